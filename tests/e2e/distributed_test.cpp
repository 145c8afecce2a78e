// The distributed run on one process (what every rank of a job runs): it gives
// the table that encode and a run with --output give, its reduced figures are
// those verify measures, it refuses what encode refuses with the same message,
// and it leaves nothing at the output path when it fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "cluster/hierarchical.h"
#include "cluster/kDist.h"
#include "distributed/distributedTable.h"
#include "progressive/progressive.h"
#include "testUtil.h"

namespace {

const std::string kFixture = TEST_DATA_DIR "/quoted_table";
// The single quotes are shell quoting and keep each name=path pair one word even if the fixture
// path has a space in it. The string is built from kFixture during static initialisation, which
// runs from top to bottom within a file, so kFixture has to stay above it.
const std::string kHierarchies = " --hierarchy 'city=" + kFixture + "/people_hierarchy_city.csv' --hierarchy 'age=" +
                                 kFixture + "/people_hierarchy_age.csv'";
// request() fills in the same columns, sensitive value and k field by field. Change both together,
// since the tests compare what the two ways of asking give.
const std::string kColumns = " --qi city,age --sensitive disease --sensitive-value flu --k 3";

// Looks at the direct entries of `dir` and not into its subfolders, and matches the marker
// anywhere in the name. The tests call it after successes and failures alike, as neither may leave
// such a file behind.
bool hasPartialFile(const std::string& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().find(".partial-") != std::string::npos) return true;
    }
    return false;
}

// The request of kColumns and kHierarchies on `table`.
DistributedRequest request(const std::string& table, const Algorithm& algorithm, const std::string& output) {
    DistributedRequest r;
    r.args.tablePath = table;
    r.args.qiNames = {"city", "age"};
    r.args.hierarchyPath = {{"city", kFixture + "/people_hierarchy_city.csv"},
                            {"age", kFixture + "/people_hierarchy_age.csv"}};
    r.args.sensitiveName = "disease";
    r.args.sensitiveValue = "flu";
    r.k = 3;
    // The request keeps a pointer, so the algorithm object has to outlive it. alpha is not set
    // here; a test that wants a bound sets it on the returned request.
    r.algorithm = &algorithm;
    r.outputPath = output;
    return r;
}

// Captures the summary through a temporary file, because the printer writes to a FILE*. The rewind
// is needed between writing and reading the same stream, and `c` is an int so that EOF stays
// distinct from a byte of value 255.
std::string summaryOf(const DistributedRequest& r, const DistributedReport& report) {
    std::FILE* out = std::tmpfile();
    printDistributedReport(out, r, report);
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    return text;
}

// Takes one double, so callers cast their counts and print them with %.0f: a count of 4 under
// "groups: %.0f" gives "groups: 4". Text beyond 127 characters would be cut off.
std::string format(const char* pattern, double value) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

}  // namespace

TEST(Distribute, OneProcessWritesTheTableOfEncodeAndARun) {
    for (const Algorithm* algorithm : {&kRandomAlgorithm, &kHierarchicalAlgorithm, &kProgressiveAlgorithm}) {
        SCOPED_TRACE(algorithm->name);
        ScratchDir dir;
        const std::string table = "'" + kFixture + "/people.csv'";
        ASSERT_EQ(runProgram(dir.path, "encode " + table + kColumns + kHierarchies + " --alpha 0.5 --dir coded").status,
                  0);
        // The run starts inside the folder encode filled, so ../run.csv lands in the scratch
        // folder, beside the distributed.csv it is compared with.
        const RunOutput run =
            runProgram(dir.path + "/coded", std::string("--algorithm ") + algorithm->name + " --output ../run.csv");
        ASSERT_EQ(run.status, 0) << run.err;
        // The distributed run starts from the CSV file itself and not from the coded folder, so
        // equal tables show that its own reading and coding agree with encode's.
        DistributedRequest r = request(kFixture + "/people.csv", *algorithm, dir.path + "/distributed.csv");
        r.alpha = 0.5;
        DistributedReport report;
        std::string error;
        ASSERT_TRUE(runDistributedTable(Comm{}, r, report, error)) << error;
        EXPECT_EQ(dir.read("distributed.csv"), dir.read("run.csv"));
        EXPECT_EQ(report.noOfRecord, 12);
        const std::string summary = summaryOf(r, report);
        EXPECT_NE(summary.find("\nranks: 1, parts: 1 (12 to 12 records)\n"), std::string::npos) << summary;
        // The reduced figures are those verify measures on the written table.
        const RunOutput verified =
            runProgram(dir.path, "verify distributed.csv " + table + kColumns + kHierarchies + " --alpha 0.5");
        // The random and hierarchical algorithms may miss alpha, so the expected outcome is
        // derived from the report. The exit status of verify and the result line of the summary
        // must then both agree with it.
        const bool holds = report.groupsBelowK == 0 && report.groupsAboveAlpha == 0;
        EXPECT_EQ(verified.status, holds ? 0 : 1);  // only progressive bounds alpha
        EXPECT_NE(summary.find(holds ? "\nresult: holds: " : "\nresult: FAILS: "), std::string::npos) << summary;
        for (const std::string& line :
             {format("groups: %.0f", static_cast<double>(report.noOfGroup)),
              format("smallest group: %.0f records", static_cast<double>(report.smallestGroup)),
              format("largest sensitive share: %.4f ('flu' in column disease)", report.largestShare), format("distortion: %.4f", report.distortion),
              format("normalised certainty penalty: %.2f%%", 100.0 * report.ncp),
              format("discernibility metric: %.0f", static_cast<double>(report.discernibility))}) {
            // The line feeds on both sides make this a whole-line match. Without them "groups: 4"
            // would also be found in "groups: 40".
            EXPECT_NE(verified.out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << verified.out;
        }
        EXPECT_FALSE(hasPartialFile(dir.path));
    }
}

TEST(Distribute, RefusesWhatEncodeRefusesWithTheSameMessage) {
    struct Case {
        const char* name;
        std::string table;
    };
    const std::string header = "name;city;age;disease\n";
    const Case cases[] = {
        {"a record of the wrong width after a quoted line feed", header + "\"a\nb\";Berlin;21;flu\nc;Paris;22\n"},
        {"a value without a hierarchy row", header + "a;Berlin;21;flu\nb;Rome;22;cold\n"},
        {"malformed quoting", header + "a;Berlin;21;flu\nb;Par\"is;22;cold\n"},
        {"no sensitive record", header + "a;Berlin;21;cold\n"},
        {"no record", header},
        {"no column 'city'", "name;town;age;disease\na;Berlin;21;flu\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.write("t.csv", c.table);
        // An older file waits at the output path, so the test can tell an untouched output from
        // one that was emptied, replaced or removed.
        dir.write("out.csv", "kept\n");
        const std::string table = dir.path + "/t.csv";
        // encode gets the same absolute path as the distributed run, because the two messages are
        // compared in full and may name the table.
        const RunOutput encoded = runProgram(dir.path, "encode " + table + kColumns + kHierarchies + " --dir coded");
        ASSERT_EQ(encoded.status, 1);
        DistributedReport report;
        std::string error;
        EXPECT_FALSE(runDistributedTable(Comm{}, request(table, kRandomAlgorithm, dir.path + "/out.csv"), report, error));
        EXPECT_EQ(error, encoded.err);
        EXPECT_EQ(dir.read("out.csv"), "kept\n");
        EXPECT_FALSE(hasPartialFile(dir.path));
    }
}

TEST(Distribute, FailuresLeaveNothingAtTheOutputPath) {
    struct Case {
        const char* name;
        const Algorithm& algorithm;
        std::optional<double> alpha;
        std::string output;  // in the scratch folder, else as it is
        std::string message;  // after the output path when it starts with ':'
    };
    const std::string table = kFixture + "/people.csv";
    const Case cases[] = {
        {"the output is the table", kRandomAlgorithm, std::nullopt, table,
         table + ": is the original table; choose another --output\n"},
        {"a part the algorithm refuses", kProgressiveAlgorithm, 0.2, "out.csv",
         "part 1 of 1: This data set cannot satisfy the alpha K anonymity!\n"},
        {"a folder that cannot take the output", kRandomAlgorithm, std::nullopt, "missing/out.csv",
         ": cannot create the file: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // The first case points the output at the shared fixture itself, so it relies on the
        // refusal coming before anything is written there. The other outputs are placed in the
        // scratch folder.
        const std::string output = c.output == table ? table : dir.path + "/" + c.output;
        DistributedRequest r = request(table, c.algorithm, output);
        r.alpha = c.alpha;
        DistributedReport report;
        std::string error;
        EXPECT_FALSE(runDistributedTable(Comm{}, r, report, error));
        // The scratch path is known only once the folder exists, so a message that begins with the
        // output path is stored from its colon on and completed here.
        EXPECT_EQ(error, c.message[0] == ':' ? output + c.message : c.message);
        EXPECT_FALSE(dir.exists("out.csv"));
        EXPECT_FALSE(hasPartialFile(dir.path));
    }
}
