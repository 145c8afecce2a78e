// Inputs that the fuzz targets found faults with (their raw forms are in
// fuzz/regressions/), reduced to readable cases: each is now either refused with
// a clear message, or runs to a result with every property intact.
#include <gtest/gtest.h>

#include "input/limits.h"
#include "properties/caseRun.h"
#include "properties/resultChecks.h"

namespace {

std::string conf(const std::string& k, const std::string& noOfTuple, const std::string& noOfAttr) {
    return k + "\n" + noOfTuple + "\n" + noOfAttr + "\ntuples.txt\ncounts.txt\nhierarchy.txt\nout.txt\n0.5\n1\n1\n";
}

}  // namespace

TEST(FuzzFindings, RefusedOrCompleteWithTheirProperties) {
    // The same limit on every machine; restored at the end.
    struct Limit {
        Limit() { setMemoryLimitBytes(std::uint64_t{1} << 30); }
        ~Limit() { setMemoryLimitBytes(0); }
    } limit;
    struct Finding {
        const char* name;
        CaseTexts texts;
        const char* refusal;  // a part of the message, or null when the run completes
    };
    const std::string twoLevels = "2\n1\n\n2\n0 0 0 1 0\n0 0 1 1 0\n";
    const Finding findings[] = {
        // A count far beyond the file once reserved memory for all of it.
        {"attribute count beyond the files", {conf("1", "1", "60000000"), "2 2\n", "0 1\n", twoLevels},
         "counts.txt:1: ends after 2 of 60000000 value counts"},
        {"table beyond any memory", {conf("1", "2147483647", "2147483647"), "2 2\n", "0 1\n", twoLevels},
         "tuples.txt: the table of 2147483647 tuples x 2147483647 attributes would need more than 16 EiB of memory, "
         "more than the 1.0 GiB (1073741824 bytes) this process may use"},
        // Level tables were allocated for every level the file claimed.
        {"level counts beyond any memory",
         {conf("1", "1", "3"), "2 2 2\n", "0 1 0\n", "2147483647\n2147483647\n1\n\n0\n"},
         "hierarchy.txt:1: the level tables up to attribute 0 would need "},
        // Values absent from the table reach another top value: the distance memo
        // walked between them and never ended.
        {"unused values reach another top",
         {conf("2", "3", "2"), "3 2\n", "0 0\n0 1\n0 0\n", "2\n1\n\n3\n0 0 0 1 0\n0 0 1 1 0\n0 0 2 1 1\n"},
         nullptr},
        // The completeness check kept a flag per code of the value count.
        {"value count far beyond the table", {conf("1", "1", "2"), "2147483647 2\n", "5 0\n", "2\n1\n\n1\n0 0 5 1 0\n"},
         nullptr},
    };
    for (const Finding& f : findings) {
        SCOPED_TRACE(f.name);
        const CaseRun run = runCase(f.texts, kDrivers[0]);
        if (f.refusal) {
            ASSERT_TRUE(run.refusal);
            EXPECT_NE(run.refusal->text.find(f.refusal), std::string::npos) << run.refusal->text;
        } else {
            ASSERT_FALSE(run.refusal) << run.refusal->text;
            EXPECT_EQ(findBrokenProperty(*run.inputs, *run.finalEqClass, kDrivers[0].rule, run.log), "");
        }
    }
}
