// End to end: encode a CSV table, run with --output, verify the result; the
// verifier's refusals; runs that fail leave no table behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "input/config.h"
#include "input/dataSet.h"
#include "input/hierarchy.h"
#include "testUtil.h"

namespace {

const std::string kFixture = TEST_DATA_DIR "/quoted_table";
// No --hierarchy option is given: encode finds people_hierarchy_city.csv and
// people_hierarchy_age.csv beside the table. The single quotes keep a path with spaces in one
// argument. Without --dir the coded files land in the folder the program runs in.
const std::string kEncode = "encode '" + kFixture +
                            "/people.csv' --qi city,age --sensitive disease --sensitive-value flu --k 3 --alpha 0.5";

// The extra text follows "--k 3" directly, so it has to begin with a space: " --alpha 0.5" works,
// while "--alpha 0.5" would turn the value of k into "3--alpha".
std::string verifyArgs(const std::string& anonymised, const std::string& extra = "") {
    return "verify '" + anonymised + "' '" + kFixture + "/people.csv' --qi city,age --k 3" + extra;
}

// Any temporary output left in the folder.
bool hasPartialFile(const std::string& dir) {
    // Looks at the direct entries of the folder, not into subfolders, so a test that encodes with
    // --dir has to pass that subfolder. A folder that does not exist makes directory_iterator
    // throw.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().find(".partial-") != std::string::npos) return true;
    }
    return false;
}

// Reads the coded inputs that encode wrote, with their paths made absolute.
void readCoded(const ScratchDir& dir, Config& config, DataSet& dataSet, GenTable& genTable) {
    // ASSERT_TRUE needs a function returning void, hence the output parameters. It leaves just
    // this function: after a failed read the caller goes on with the objects it passed in, still
    // unchanged, because the copies are made at the very end.
    InputError error;
    std::optional<Config> c = readConfig(dir.path + "/conf.txt", error);
    ASSERT_TRUE(c) << error.text;
    // conf.txt names its files relative to its own folder, where the test process does not run.
    // outputFile stays as it is, since nothing here opens it.
    for (std::string* path : {&c->dataFile, &c->noOfValueFile, &c->genFile}) *path = dir.path + "/" + *path;
    std::optional<DataSet> d = readData(*c, error);
    ASSERT_TRUE(d) << error.text;
    std::optional<GenTable> g = readGen(*c, error);
    ASSERT_TRUE(g) << error.text;
    EXPECT_TRUE(checkHierarchyComplete(*d, *g, *c, error)) << error.text;
    EXPECT_TRUE(checkHierarchyCodes(*d, *g, *c, error)) << error.text;
    config = *c;
    dataSet = *d;
    genTable = *g;
}

}  // namespace

// Follows the fixture through the whole chain: encode writes the coded set, readCoded loads it
// with the program's own readers, both algorithms run on it, and verify judges their tables
// against the original CSV.
TEST(EncodeRunVerify, QuotedTableRoundTrip) {
    ScratchDir dir;
    const RunOutput encoded = runProgram(dir.path, kEncode);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(encoded.out + encoded.err, "");

    Config config;
    DataSet dataSet;
    GenTable genTable;
    readCoded(dir, config, dataSet, genTable);
    EXPECT_EQ(config.k, 3);
    EXPECT_EQ(config.noOfTuple, 12);
    // Coded attributes follow --qi and end with the sensitive column, so city is 0, age 1 and
    // disease 2. The name and note columns have no code.
    EXPECT_EQ(config.senAttr, std::vector<int>{2});
    // Twelve records cannot hold 20 different ages, so the counts include hierarchy values that no
    // record uses.
    EXPECT_EQ(dataSet.noOfValue, (std::vector<int>{4, 20, 2}));
    // Smith: Berlin is the first city, 21 the second age, flu the sensitive value.
    EXPECT_EQ(dataSet.tuple(0)[0].value, 0);
    EXPECT_EQ(dataSet.tuple(0)[1].value, 1);
    EXPECT_EQ(dataSet.tuple(0)[2].value, 1);
    EXPECT_EQ(dataSet.tuple(1)[2].value, 0);  // "cold", quoted in the file
    // Every level coded 0..m-1 with one entry per value, each rising one level to one top value.
    for (std::size_t a = 0; a < genTable.size(); ++a) {
        const GeneralizedAllTable& h = genTable[a];
        EXPECT_EQ(h.levelTable[0].noOfEntry(), dataSet.noOfValue[a]);
        EXPECT_EQ(h.levelTable.back().noOfEntry(), 0);
        for (int l = 0; l + 1 < h.noOfLevel; ++l) {
            const GeneralizedLevelTable& t = h.levelTable[static_cast<std::size_t>(l)];
            // Number of codes at the level that the entries of level l rise to. Below the top it
            // is that level's own entry count; the top's table is empty, so its single value has
            // to be given as 1. With three levels, l=0 takes the count of levelTable[1] and l=1
            // takes 1.
            const int above = l + 2 < h.noOfLevel ? h.levelTable[static_cast<std::size_t>(l) + 1].noOfEntry() : 1;
            for (int v = 0; v < t.noOfEntry(); ++v) {
                SCOPED_TRACE(testing::Message() << "attribute " << a << " level " << l << " value " << v);
                EXPECT_EQ(t.entry[static_cast<std::size_t>(v)].value, v);
                EXPECT_EQ(t.entry[static_cast<std::size_t>(v)].genLevel, l + 1);
                EXPECT_LT(t.entry[static_cast<std::size_t>(v)].genValue, above);
            }
        }
    }

    // Each algorithm runs twice in the same folder, without --output and then with it, to show
    // that writing the table changes neither the report nor the log. For "random" the two runs
    // must also make the same choices, or the comparison fails.
    for (const std::string algorithm : {"random", "minloss"}) {
        SCOPED_TRACE(algorithm);
        const RunOutput plain = runProgram(dir.path, "--algorithm " + algorithm);
        // Read now, because the next run writes its own debug.txt in the same folder.
        const std::string plainLog = dir.read("debug.txt");
        const RunOutput run = runProgram(dir.path, "--algorithm " + algorithm + " --output out.csv");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(maskTimes(run.out), maskTimes(plain.out));
        EXPECT_EQ(maskTimes(dir.read("debug.txt")), maskTimes(plainLog));
        const std::string table = dir.read("out.csv");
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(table.rfind("name;city;age;note;disease\r\n\"Smith; John\";", 0), 0u) << table;
        EXPECT_NE(table.find(";\"said \"\"hi\"\"\";flu\r\n"), std::string::npos) << table;
        EXPECT_NE(table.find(";\"two\r\nlines\";cold\r\n"), std::string::npos) << table;

        const RunOutput verified = runProgram(dir.path, verifyArgs("out.csv"));
        EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
        EXPECT_NE(verified.out.find("groups below k=3: none\n"), std::string::npos) << verified.out;
        const std::size_t at = run.out.find("Distortion: ");
        // "Distortion: " has 12 characters, so the number starts at at + 12 and ends before the
        // newline. For "Distortion: 8.0000" at position 0 the newline is at 18, and the length is
        // 18 - 0 - 12 = 6.
        const std::string distortion = run.out.substr(at + 12, run.out.find('\n', at) - at - 12);
        // The run works on codes and verify on the two CSV tables, so equal figures tie the
        // written table to the run's report.
        EXPECT_NE(verified.out.find("distortion: " + distortion + "\n"), std::string::npos) << verified.out;
    }
    EXPECT_FALSE(hasPartialFile(dir.path));
}

TEST(EncodeRunVerify, CodedOutputWithoutADictionary) {
    ScratchDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR "/coded")) {
        std::filesystem::copy(entry.path(), dir.path + "/" + entry.path().filename().string());
    }
    const RunOutput run = runProgram(dir.path, "--output out.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    // One line per tuple: three "value@level" cells, then the coded sensitive value.
    std::istringstream table(dir.read("out.txt"));
    std::string line;
    int lines = 0;
    while (std::getline(table, line)) {
        ++lines;
        std::istringstream cells(line);
        int value = 0, level = 0, sensitive = -1;
        char at = 0;
        for (int a = 0; a < 3; ++a) {
            // The stream reads "3@1" as the integer 3, the character '@' and the integer 1. Once a
            // read fails the stream stays failed, so a malformed cell also fails the later checks
            // on that line.
            EXPECT_TRUE(cells >> value >> at >> level && at == '@') << line;
        }
        EXPECT_TRUE(cells >> sensitive && (sensitive == 0 || sensitive == 1)) << line;
    }
    EXPECT_EQ(lines, 24);
}

TEST(Verify, ReportsTheFiguresAndRejectsWhatDoesNotHold) {
    const std::string good = readFile(kFixture + "/anonymised.csv");
    // Changes the first match in a copy of good. If the fixture no longer has the text, find
    // returns npos and replace throws std::out_of_range, so a case cannot quietly run on an
    // unchanged table.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* what;
        std::string table;
        std::string extra;
        int status;
        std::vector<std::string> lines;  // each expected in the report
    };
    const Case cases[] = {
        {"holds", good, " --alpha 0.5 --sensitive disease --sensitive-value flu", 0,
         {"groups: 4\nsmallest group: 3 records\ngroups below k=3: none\n"
          "fully suppressed records (every quasi-identifier at its top value): 0\n"
          "largest sensitive share: 0.3333 ('flu' in column disease)\ngroups above alpha=0.5: none\n"
          "distortion: 8.0000\nnormalised certainty penalty: 40.35%\ndiscernibility metric: 36\n"
          "average group size / k: 1.0000\nresult: holds"}},
        {"a group below k", replaced("Cy;Germany;30-39", "Cy;Germany;*"), "", 1,
         {"groups below k=3: 2, holding 3 records:\n  2 records, lines 9 11: city=Germany age=30-39\n"
          "  1 record, line 13: city=Germany age=*\n",
          "result: FAILS: 2 groups below k=3\n"}},
        {"a fully suppressed record", replaced("Di;France;30-39", "Di;*;*"), "", 1,
         {"  1 record, line 14: city=* age=*\n", "fully suppressed records (every quasi-identifier at its top "
                                                    "value): 1\n"}},
        {"a share above alpha", good, " --alpha 0.3 --sensitive disease --sensitive-value flu", 1,
         {"groups above alpha=0.3: 4:\n  share 0.3333, 3 records, lines 2 4 7: city=Germany age=20-29\n",
          "result: FAILS: 4 groups above alpha=0.3\n"}},
        {"a cell that is not an ancestor", replaced("Kim;Germany", "Kim;France"), "", 1,
         {"a.csv:7: record 5 (original line 7), column 'city': 'France' is not the original 'Berlin' nor one of "
          "its generalisations\n",
          "result: FAILS: the anonymised table is not a generalisation"}},
        {"a dropped record", replaced("Ng;France;20-29;plain;cold\r\n", ""), "", 1,
         {"a.csv: 11 records, the original has 12: records were dropped\n"}},
        {"a changed column", replaced("Bo;", "Bob;"), "", 1,
         {"a.csv:12: record 10 (original line 12), column 'name': 'Bob' differs from the original 'Bo'\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.write("a.csv", c.table);
        const RunOutput run = runProgram(dir.path, verifyArgs("a.csv", c.extra));
        EXPECT_EQ(run.status, c.status) << run.err;
        // A table that does not hold is a finding, reported on standard output with status 1;
        // standard error stays empty.
        EXPECT_EQ(run.err, "");
        for (const std::string& expected : c.lines) EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
    }
}

// Encodes a copy of the fixture, lets spoil damage it, and expects the next run to fail without a
// table, a log or a temporary file. The third case damages nothing and fails through its output
// path.
TEST(FailedRun, LeavesNoOutputFile) {
    struct Case {
        const char* what;
        std::function<void(const ScratchDir&)> spoil;
        std::string err;
        std::string output = "out.csv";
    };
    // conf.txt begins with k, the single digit 3, so dropping one character and putting 13 in
    // front changes k alone. "Kim;Berlin" and its replacement both have 10 characters, so nothing
    // else in people.csv moves. The message counts tuples from 0, which makes the fifth record
    // tuple 4.
    const Case cases[] = {
        {"k above the table size",
         [](const ScratchDir& d) { d.write("conf.txt", "13" + d.read("conf.txt").substr(1)); },
         "k is 13 but the table has only 12 tuples"},
        {"table changed after encode",
         [](const ScratchDir& d) {
             std::string t = d.read("people.csv");
             t.replace(t.find("Kim;Berlin"), 10, "Kim;Munich");
             d.write("people.csv", t);
         },
         "people.csv:7: column 'city' does not match tuple 4 of tuples.txt"},
        {"a folder that does not exist", [](const ScratchDir&) {}, "missing/out.csv: cannot create the file",
         "missing/out.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        for (const char* name : {"people.csv", "people_hierarchy_city.csv", "people_hierarchy_age.csv"}) {
            std::filesystem::copy(kFixture + "/" + name, dir.path + "/" + name);
        }
        const RunOutput encoded = runProgram(
            dir.path, "encode people.csv --qi city,age --sensitive disease --sensitive-value flu --k 3");
        ASSERT_EQ(encoded.status, 0) << encoded.err;
        c.spoil(dir);
        const RunOutput run = runProgram(dir.path, "--output " + c.output);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_FALSE(dir.exists(c.output));
        EXPECT_FALSE(dir.exists("debug.txt"));
        EXPECT_FALSE(hasPartialFile(dir.path));
    }
}

TEST(Encode, RefusesInputItCannotCodeWithOneLine) {
    // Both values rise to the single top value *. This file uses semicolons while the tables use
    // commas, so the separators may differ between files.
    const std::string hierarchy = "a;*\nb;*\n";
    struct Case {
        const char* what;
        std::string table;
        std::string args;  // after the common ones; " --sensitive s" when empty
        std::string err;   // exactly
    };
    // The last escape of the byte-order mark can stand directly before q, since q is not a
    // hexadecimal digit; a column name beginning with a to f would be absorbed into it. In the CR
    // case the short record is the fourth line, after the header and two full records. Column
    // names are case-sensitive, so Q is not q. Common number parsers accept nan and inf, which
    // must be refused here.
    const Case cases[] = {
        {"a value its hierarchy lacks", "q,s\na,x\nc,y\n", "", "t.csv:3: q value 'c' has no row in t_hierarchy_q.csv\n"},
        {"a record with too few fields", "q,s\na,x\nb\n", "", "t.csv:3: 1 fields, the header has 2\n"},
        {"an unknown column", "q,s\na,x\n", " --sensitive z", "t.csv:1: no column 'z' in the header (q, s)\n"},
        {"a sensitive value no record has", "q,s\na,y\n", "",
         "t.csv: no record has the sensitive value 'x' in column 's'\n"},
        {"CR line ends count lines", "q,s\ra,x\rb,x\rb\ra,x\r", "", "t.csv:4: 1 fields, the header has 2\n"},
        {"a byte-order mark is not part of the first name", "\xEF\xBB\xBFq,s\na,x\n", " --sensitive z",
         "t.csv:1: no column 'z' in the header (q, s)\n"},
        {"a hierarchy for a column that is no quasi-identifier", "q,s\na,x\n",
         " --sensitive s --hierarchy Q=t_hierarchy_q.csv",
         "--hierarchy Q=t_hierarchy_q.csv: 'Q' is not one of the --qi columns (q)\n"},
        {"alpha not a number", "q,s\na,x\n", " --sensitive s --alpha nan",
         "--alpha: Value nan is not a number from 0 to 1 (see --help)\n"},
        {"alpha infinite", "q,s\na,x\n", " --sensitive s --alpha inf",
         "--alpha: Value inf is not a number from 0 to 1 (see --help)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.write("t.csv", c.table);
        dir.write("t_hierarchy_q.csv", hierarchy);
        const std::string args = c.args.empty() ? " --sensitive s" : c.args;
        const RunOutput run = runProgram(dir.path, "encode t.csv --qi q --sensitive-value x --k 1" + args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_FALSE(dir.exists("conf.txt"));
    }
}

// Blocks one file name per round, so a failure is met at whichever point of the placing order that
// file comes.
TEST(Encode, AFailedEncodeLeavesTheCodedSetAsItWas) {
    // Each of the five files in turn cannot be put in place (a folder has its
    // name); the encode before must survive whole, and nothing else be left.
    const char* files[] = {"tuples.txt", "valueCounts.txt", "hierarchy.txt", "dictionary.txt", "conf.txt"};
    for (const char* blocked : files) {
        SCOPED_TRACE(blocked);
        ScratchDir dir;
        const RunOutput first = runProgram(dir.path, kEncode + " --dir coded");
        ASSERT_EQ(first.status, 0) << first.err;
        // The file has to go first, because a folder cannot be created under a name already in
        // use.
        std::filesystem::remove(dir.path + "/coded/" + blocked);
        std::filesystem::create_directory(dir.path + "/coded/" + blocked);
        std::map<std::string, std::string> before;
        for (const char* f : files) {
            if (std::string(f) != blocked) before[f] = dir.read(std::string("coded/") + f);
        }
        // Another sensitive value changes every file but valueCounts.txt and hierarchy.txt.
        std::string again = kEncode + " --dir coded";
        // Replaces the first "flu" in the command. The fixture path stands earlier in it, so that
        // path must not contain these letters.
        again.replace(again.find("flu"), 3, "cold");
        const RunOutput run = runProgram(dir.path, again);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "coded/" + std::string(blocked) + ": cannot write the file: Is a directory\n");
        for (const char* f : files) {
            if (std::string(f) != blocked) {
                EXPECT_EQ(dir.read(std::string("coded/") + f), before[f]) << f;
            }
        }
        EXPECT_FALSE(hasPartialFile(dir.path + "/coded"));
    }
}

TEST(EncodeRunVerify, OutputKeepsTheByteOrderMarkAndTheLineEnds) {
    // The fixture has CR LF line ends; the same table with a byte-order mark
    // and lone CRs must give the same anonymised table in that form.
    ScratchDir crlf;
    ASSERT_EQ(runProgram(crlf.path, kEncode).status, 0);
    ASSERT_EQ(runProgram(crlf.path, "--output out.csv").status, 0);
    // Drops the line feed of each CR LF pair and puts the byte-order mark in front. Breaks inside
    // quoted fields are converted too, both in the input table and in the expected output.
    const auto toCr = [](std::string text) {
        for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
            text.erase(at + 1, 1);
        }
        return "\xEF\xBB\xBF" + text;
    };
    ScratchDir cr;
    for (const char* name : {"people_hierarchy_city.csv", "people_hierarchy_age.csv"}) {
        std::filesystem::copy(kFixture + "/" + name, cr.path + "/" + name);
    }
    cr.write("people.csv", toCr(readFile(kFixture + "/people.csv")));
    const RunOutput encoded =
        runProgram(cr.path, "encode people.csv --qi city,age --sensitive disease --sensitive-value flu --k 3");
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    const RunOutput run = runProgram(cr.path, "--output out.csv");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(cr.read("out.csv"), toCr(crlf.read("out.csv")));
    const RunOutput verified =
        runProgram(cr.path, "verify out.csv people.csv --qi city,age --k 3");
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
}

TEST(FailedRun, AWriteCutShortLeavesNothingBehind) {
    // The Adult table's debug.txt (about 1.2 MB) fits under the file-size limit,
    // its anonymised table (about 2.6 MB) does not: the run is killed by SIGXFSZ
    // halfway through --output. The limit is 2450 blocks of 512 or 1024 bytes,
    // whichever the shell counts in.
    ScratchDir dir;
    const std::string adult = EXAMPLES_DIR "/adult";
    const RunOutput encoded = runProgram(dir.path, "encode '" + adult + "/adult.csv' --qi sex,age,race,marital-status,"
                                                   "education,native-country,workclass,occupation --sensitive "
                                                   "salary-class --sensitive-value '>50K' --k 10");
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    dir.write("out.csv", "previous table\n");
    // The limit applies to this run and not to the encode before it. 2450 blocks are 1,254,400
    // bytes at 512 and 2,508,800 at 1024: the log fits under the smaller figure and the table
    // exceeds the larger.
    const RunOutput run = runProgram(dir.path, "--output out.csv", "ulimit -f 2450");
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(dir.read("out.csv"), "previous table\n");
    EXPECT_FALSE(hasPartialFile(dir.path));
}

TEST(EncodeRunVerify, MinlossOnAdultHoldsKAndAlpha) {
    ScratchDir dir;
    const std::string adult = EXAMPLES_DIR "/adult";
    const std::string qi = "sex,age,race,marital-status,education,native-country,workclass,occupation";
    std::string hierarchies;
    // Builds one --hierarchy option per quasi-identifier. The same string goes to encode and
    // verify, so both climb the same hierarchies. The list has to match qi, since a hierarchy for
    // a column outside --qi is refused.
    for (const std::string column : {"sex", "age", "race", "marital-status", "education", "native-country",
                                     "workclass", "occupation"}) {
        hierarchies += " --hierarchy '" + column + "=" + adult + "/adult_hierarchy_" + column + ".csv'";
    }
    // The quotes around >50K matter: without them the shell would take > as a redirection.
    const RunOutput encoded = runProgram(dir.path, "encode '" + adult + "/adult.csv' --qi " + qi +
                                                       " --sensitive salary-class --sensitive-value '>50K' --k 10"
                                                       " --alpha 0.5" + hierarchies);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    const RunOutput run = runProgram(dir.path, "--algorithm minloss --output anonymised.csv");
    ASSERT_EQ(run.status, 0) << run.err;
    const RunOutput verified =
        runProgram(dir.path, "verify anonymised.csv '" + adult + "/adult.csv' --qi " + qi + hierarchies +
                                 " --k 10 --alpha 0.5 --sensitive salary-class --sensitive-value '>50K'");
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("groups above alpha=0.5: none\n"), std::string::npos) << verified.out;
    EXPECT_NE(verified.out.find("result: holds"), std::string::npos) << verified.out;
    const std::size_t at = run.out.find("Distortion: ");
    // Stops before the arithmetic below: with no such line, npos + 12 would wrap round to 11 and
    // substr would cut unrelated text.
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string distortion = run.out.substr(at + 12, run.out.find('\n', at) - at - 12);
    EXPECT_NE(verified.out.find("distortion: " + distortion + "\n"), std::string::npos) << verified.out;
}
