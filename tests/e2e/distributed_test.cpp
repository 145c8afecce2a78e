// End to end on one process: `distribute` gives the table that encode and a run
// with --output give, refuses what encode refuses with the same message, and
// leaves nothing at the output path when it fails.
#include <gtest/gtest.h>

#include <filesystem>

#include "testUtil.h"

namespace {

const std::string kFixture = TEST_DATA_DIR "/quoted_table";
const std::string kHierarchies = " --hierarchy 'city=" + kFixture + "/people_hierarchy_city.csv' --hierarchy 'age=" +
                                 kFixture + "/people_hierarchy_age.csv'";
const std::string kColumns = " --qi city,age --sensitive disease --sensitive-value flu --k 3";

bool hasPartialFile(const std::string& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().find(".partial-") != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TEST(Distribute, OneProcessWritesTheTableOfEncodeAndARun) {
    for (const std::string algorithm : {"random", "hierarchical", "progressive"}) {
        SCOPED_TRACE(algorithm);
        ScratchDir dir;
        const std::string table = "'" + kFixture + "/people.csv'";
        ASSERT_EQ(runProgram(dir.path, "encode " + table + kColumns + " --alpha 0.5 --dir coded").status, 0);
        const RunOutput run = runProgram(dir.path + "/coded", "--algorithm " + algorithm + " --output ../run.csv");
        ASSERT_EQ(run.status, 0) << run.err;
        const RunOutput distributed =
            runProgram(dir.path, "distribute " + table + kColumns + " --alpha 0.5 --algorithm " + algorithm +
                                     " --output distributed.csv");
        const bool holds = distributed.out.find("result: holds\n") != std::string::npos;
        EXPECT_EQ(distributed.status, holds ? 0 : 2) << distributed.err;  // only progressive bounds alpha
        EXPECT_EQ(dir.read("distributed.csv"), dir.read("run.csv"));
        EXPECT_NE(distributed.out.find("ranks: 1, parts: 1 (12 to 12 records)\nrecords: 12\n"), std::string::npos)
            << distributed.out;
        // The figures are those verify measures on the written table.
        const RunOutput verified = runProgram(dir.path, "verify distributed.csv " + table + kColumns + " --alpha 0.5");
        EXPECT_EQ(verified.status, holds ? 0 : 1);
        for (const std::string line : {"groups: ", "smallest group: ", "largest sensitive share: ", "distortion: ",
                                       "normalised certainty penalty: ", "discernibility metric: "}) {
            const std::size_t at = verified.out.find("\n" + line);
            ASSERT_NE(at, std::string::npos) << verified.out;
            const std::string text = verified.out.substr(at, verified.out.find('\n', at + 1) - at + 1);
            EXPECT_NE(distributed.out.find(text), std::string::npos) << text << distributed.out;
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
        dir.write("out.csv", "kept\n");
        const RunOutput encoded = runProgram(dir.path, "encode t.csv" + kColumns + kHierarchies + " --dir coded");
        ASSERT_EQ(encoded.status, 1);
        const RunOutput distributed =
            runProgram(dir.path, "distribute t.csv" + kColumns + kHierarchies + " --output out.csv");
        EXPECT_EQ(distributed.status, 1);
        EXPECT_EQ(distributed.err, encoded.err);
        EXPECT_EQ(distributed.out, "");
        EXPECT_EQ(dir.read("out.csv"), "kept\n");
        EXPECT_FALSE(hasPartialFile(dir.path));
    }
}

TEST(Distribute, FailuresLeaveNothingAtTheOutputPath) {
    struct Case {
        const char* name;
        std::string args;
        std::string message;
    };
    const std::string table = "'" + kFixture + "/people.csv'";
    const Case cases[] = {
        {"the output is the table", "distribute " + table + kColumns + " --output " + table,
         kFixture + "/people.csv: is the original table; choose another --output\n"},
        {"a part the algorithm refuses",
         "distribute " + table + kColumns + " --alpha 0.2 --algorithm progressive --output out.csv",
         "part 1 of 1: This data set cannot satisfy the alpha K anonymity!\n"},
        {"a folder that cannot take the output", "distribute " + table + kColumns + " --output missing/out.csv",
         "missing/out.csv: cannot create the file: No such file or directory\n"},
        {"alpha without the sensitive column", "distribute " + table + " --qi city,age --k 3 --alpha 0.5",
         "distribute: --sensitive and --sensitive-value go together, and --alpha needs them\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const RunOutput run = runProgram(dir.path, c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_FALSE(dir.exists("out.csv"));
        EXPECT_FALSE(hasPartialFile(dir.path));
    }
}
