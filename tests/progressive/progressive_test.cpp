/*
 * Tests the progressive algorithm from its single steps up to whole runs of the program. A run
 * checks the table against alpha, then goes through iterations: finish what can be finished, list
 * both class lists, choose an attribute, generalise it and merge classes that have become equal.
 * The first tests drive merging, generalising and the alpha check directly, and one calls
 * executeRun on tables built by hand. The rest write input files, run the program, and compare its
 * status, standard output, standard error and debug.txt with text built by the listing helpers.
 */
#include "progressive/progressive.h"

#include <gtest/gtest.h>

#include <map>

#include "model/summary.h"
#include "progressive/fixture.h"
#include "testUtil.h"

using namespace progressive_test;

namespace {

// One quasi-identifier with radix 8 and the sensitive attribute.
DataSet twoAttributes() {
    DataSet d;
    d.noOfAttr = 2;
    d.noOfValue = {8, 2};
    return d;
}

// The sen flags are all 0 even when sensitiveCell is 1, so a test can vary the cell without
// touching the counts.
EqTuple classWithValue(int id, int qi, std::vector<int> member, int sensitiveCell = 0) {
    // Sized before member is moved from on the next line.
    std::vector<int> sen(member.size(), 0);
    return eqTuple(id, std::move(member), sen, {{qi, 0}, {sensitiveCell, 0}});
}

}  // namespace

// The sensitive attribute is not part of the key, so both classes have equal keys. The index sort
// swaps such a pair, which puts class 1 first: its id and cells survive, and its member 3 comes
// before 1 and 2.
TEST(MergeEqClass, EqualKeysMergeInTheOrderTheIndexSortLeaves) {
    const Config config = settings(1, 0.5);
    EqClass list = eqClassOf({classWithValue(0, 5, {1, 2}, 1), classWithValue(1, 5, {3}, 0)});
    mergeEqClass(list, twoAttributes(), config);

    ASSERT_EQ(list.noOfEqTuple, 1);
    const EqTuple& merged = eqTupleAt(list, 0);
    EXPECT_EQ(merged.member, (Ints{3, 1, 2}));
    EXPECT_EQ(merged.id, 1);
    // Classes that differ only in the sensitive cell merge; the first sorted one gives the cells.
    EXPECT_EQ(merged.value[1], (Dimension{0, 0}));
}

// The key 7 leads although its class stood second. The two classes with key 5 follow in swapped
// order, so class 2 gives the id and its member 3 comes before 1.
TEST(MergeEqClass, GroupsComeInDescendingKeyOrder) {
    const Config config = settings(1, 0.5);
    EqClass list = eqClassOf({classWithValue(0, 5, {1}), classWithValue(1, 7, {2}), classWithValue(2, 5, {3})});
    mergeEqClass(list, twoAttributes(), config);

    ASSERT_EQ(list.noOfEqTuple, 2);
    EXPECT_EQ(eqTupleAt(list, 0).member, (Ints{2}));
    EXPECT_EQ(eqTupleAt(list, 1).member, (Ints{3, 1}));
    EXPECT_EQ(eqTupleAt(list, 1).id, 2);
}

TEST(GeneralizeEqClass, EveryClassUsesTheTableOfTheFirstClassLevel) {
    // Level 0: 0 jumps to (6, level 2), 1 rises to (3, level 1); level 1: 3 rises to (6, level 2).
    GenTable genTable(2);
    genTable[0].noOfLevel = 3;
    genTable[0].levelTable.resize(3);
    // The arguments after the table are the value to replace, the new level and the new value.
    insertGeneralizedLevelTable(genTable[0].levelTable[0], 0, 2, 6);
    insertGeneralizedLevelTable(genTable[0].levelTable[0], 1, 1, 3);
    insertGeneralizedLevelTable(genTable[0].levelTable[1], 3, 2, 6);
    const Config config = settings(1, 0.5);
    EqClass list = eqClassOf({classWithValue(0, 0, {0}), classWithValue(1, 1, {1})});

    generalizeEqClass(list, 0, config, genTable);
    EXPECT_EQ(eqTupleAt(list, 0).value[0], (Dimension{6, 2}));
    EXPECT_EQ(eqTupleAt(list, 1).value[0], (Dimension{3, 1}));

    // The first class stands at the top, whose table is empty: nothing rises.
    generalizeEqClass(list, 0, config, genTable);
    // This class stands at level 1, whose table would raise 3 to (6, level 2); it stays because
    // the first class, now at level 2, selects the table.
    EXPECT_EQ(eqTupleAt(list, 1).value[0], (Dimension{3, 1}));
}

// The test passes while sensitive tuples / all tuples <= alpha, equality included: 1 of 4 passes
// at 0.25 and 2 of 4 fails at 0.4. Only code 1 counts, so {2, 2, 1, 0} also has a ratio of 0.25.
TEST(DataSetAlphaTest, CountsTheTuplesWhoseSensitiveCellHoldsOne) {
    const struct {
        const char* what;
        std::vector<int> sensitive;  // the sensitive cell of each tuple
        double alpha;
        int expected;
    } cases[] = {
        {"no sensitive tuple", {0, 0, 0, 0}, fileAlpha(0.3f), 1},
        {"ratio equal to alpha", {1, 0, 0, 0}, 0.25, 1},
        {"every tuple sensitive", {1, 1, 1}, fileAlpha(0.9f), 0},
        {"every tuple sensitive, alpha 1", {1, 1, 1}, 1.0, 1},
        {"codes other than 1 are not sensitive", {2, 2, 1, 0}, 0.25, 1},
        {"one too many", {1, 1, 0, 0}, fileAlpha(0.4f), 0},
    };
    for (const auto& c : cases) {
        DataSet d;
        d.noOfAttr = 2;
        d.noOfTuple = static_cast<int>(c.sensitive.size());
        d.noOfValue = {1, 3};
        for (const int s : c.sensitive) d.cells.insert(d.cells.end(), {{0, 0}, {s, 0}});
        EXPECT_EQ(isAlphaKAnonymity(createSummary(d), settings(1, c.alpha)), c.expected) << c.what;
    }
}

TEST(ProgressiveMain, ClassesThatComeBackToAnEarlierStateEndTheRunWithAnError) {
    // Hand-made tables no hierarchy file would pass: level 0 maps 0 to (2, level 1)
    // and level 1 maps 2 back to (0, level 2); value 1 has no entry. Whichever of
    // the two classes stands first chooses the table, so the cell of the class
    // with value 0 or 2 goes to and fro for ever, and neither class can finish.
    DataSet d = twoAttributes();
    d.noOfTuple = 2;
    // The class with value 1 sorts first, at level 0, so iteration 1 turns 0 into (2, level 1).
    // That class now leads, and iteration 2 turns 2 into (0, level 2). Value 1 leads again, and
    // iteration 3 turns 0 into (2, level 1), the state already seen after iteration 1.
    d.cells = {{0, 0}, {0, 0}, {1, 0}, {0, 0}};
    GenTable genTable(2);
    genTable[0].noOfLevel = 3;
    genTable[0].levelTable.resize(3);
    insertGeneralizedLevelTable(genTable[0].levelTable[0], 0, 1, 2);
    insertGeneralizedLevelTable(genTable[0].levelTable[1], 2, 2, 0);
    genTable[1].noOfLevel = 1;
    genTable[1].levelTable.resize(1);
    InputError error;
    // k = 10 is more than the two tuples together, so no class can become a trunk.
    const RunInputs inputs{settings(10, 0.5), d, genTable};
    std::FILE* silent = std::fopen("/dev/null", "w");
    RunRecord run{inputs, RunStreams{silent, std::tmpfile()}, RunSettings{}};
    EXPECT_FALSE(executeRun(kProgressiveAlgorithm, run, error));
    std::fclose(silent);
    EXPECT_EQ(error.text,
              "anonymise: the progressive run cannot finish: by iteration 3 the classes in process had come back to "
              "an earlier state without any class finishing\n");
    // The message is meant for standard error, unlike the refusal of a table over alpha, which the
    // program prints on standard output.
    EXPECT_FALSE(error.toStdout);
}

// ---- whole runs of the program -------------------------------------------

namespace {

// A run of the program's progressive algorithm on these files, written to a
// fresh directory (a "debug.txt" among them is there before the run).
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
    std::string debug;
    // Kept beside the text so that a test can check that the log was created even when it is
    // empty.
    bool debugExists = false;
};

RunResult runProgressive(const std::map<std::string, std::string>& files) {
    ScratchDir dir;
    for (const auto& [name, text] : files) dir.write(name, text);
    const RunOutput output = runProgram(dir.path, "--algorithm progressive");
    return {output.status, output.out, output.err, dir.read("debug.txt"), dir.exists("debug.txt")};
}

// One quasi-identifier (two values under one top value) and the sensitive
// attribute; `tuples` gives the rows.
std::map<std::string, std::string> table(const std::string& k, const std::string& alpha, const std::string& tuples) {
    // Rows are counted by line ends, so the last row needs its newline too.
    const int rows = static_cast<int>(std::count(tuples.begin(), tuples.end(), '\n'));
    // A row of gen.txt reads attribute, level, value, new level, new value: "0 0 1 1 0" raises
    // value 1 of attribute 0 from level 0 to value 0 at level 1. The first line gives the number
    // of levels per attribute and the second the number of rows. The last two lines of conf.txt
    // are the number of sensitive attributes and their list, here attribute 1.
    return {{"conf.txt", k + "\n" + std::to_string(rows) + "\n2\ntuples.txt\nvalues.txt\ngen.txt\nout.txt\n" + alpha +
                             "\n1\n1\n"},
            {"tuples.txt", tuples},
            {"values.txt", "2 2\n"},
            {"gen.txt", "2 2\n4\n0 0 0 1 0\n0 0 1 1 0\n1 0 0 1 0\n1 0 1 1 0\n"}};
}

std::string listing(const std::string& body) { return "---------------------------------------------\n" + body; }

// The listing of one class; `members` and `sens` as printed, each entry followed by a blank.
std::string eqClassListing(int position, const std::string& value, int id, int noOfSen, const std::string& members,
                           const std::string& sens) {
    // The count comes from the blanks, so "2 3 " is 2 and "" is 0. noOfSen is passed separately
    // because an emptied class keeps its old value. Cells in `value` print as (level value).
    const int noOfMember = static_cast<int>(std::count(members.begin(), members.end(), ' '));
    return "      ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n      Eq. Class " + std::to_string(position) +
           ". \n           Value         : " + value + "\n           id            : " + std::to_string(id) +
           "\n           No. of Members: " + std::to_string(noOfMember) +
           "\n           No. of Sens   : " + std::to_string(noOfSen) + "\n           Members : \n              " +
           members + "\n           Sens : \n              " + sens + "\n\n";
}

const char* const kReport =
    "Calculating the distortion...\n"
    "Distortion: %s\n";

// The log has a heading above the times that standard output lacks. X stands where maskTimes
// replaces the measured seconds, which differ from run to run.
std::string report(const char* distortion, bool log) {
    char head[128];
    std::snprintf(head, sizeof head, kReport, distortion);
    return std::string(head) + (log ? "Execution Time\n--------------\n" : "") +
           "User time : X seconds\nSystem time : X seconds\n\n";
}

}  // namespace

// Two of three tuples are sensitive, about 0.67 against alpha 0.5. The old log is put there first,
// so an empty debug.txt afterwards shows that the run cleared it before refusing.
TEST(ProgressiveRun, ATableOverAlphaIsRefusedAndLeavesAnEmptyLog) {
    auto files = table("1", "0.5", "0 1\n1 1\n0 0\n");
    files["debug.txt"] = "old log\n";
    const RunResult run = runProgressive(files);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "This data set cannot satisfy the alpha K anonymity!\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.debugExists);
    EXPECT_EQ(run.debug, "");
}

TEST(ProgressiveRun, ASingleClassFinishesInOneIteration) {
    // The emptied class keeps its noOfSen in the listing; the budget is 0.
    const RunResult run = runProgressive(table("5", "0.5", "0 1\n0 0\n0 0\n"));
    const std::string lists =
        "Iteration 1.....\n############## proEqClass ##################\n" +
        listing("No. of Eq. Classes: 1\n") + eqClassListing(0, "(0 0) (0 1) ", 0, 1, "", "") +
        "############## finalEqClass ##################\n" + listing("No. of Eq. Classes: 1\n") +
        eqClassListing(0, "(0 0) (0 1) ", 0, 1, "0 2 1 ", "1 0 0 ") + "Iteration 1.....\n";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(maskTimes(run.out), "Starting.....\n" + lists + report("0.0000", false));
    EXPECT_EQ(maskTimes(run.debug), "Starting.....\n" + lists + report("0.0000", true));
    EXPECT_EQ(run.err, "");
}

// After the merge the class has 4 members but 1 sensitive one, where a trunk would need ceiling(3
// * 0.5) = 2, so it finishes as the last class. The merge puts the class with id 1 first, which
// gives the members 0 1 2 3. Four tuples have each risen one level in attribute 0, in line with
// the distortion of 4.
TEST(ProgressiveRun, GeneralisesMergesAndFinishesTheMergedClass) {
    // k = 3: neither class can finish; attribute 0 rises and the classes merge.
    const RunResult run = runProgressive(table("3", "0.5", "0 1\n0 0\n1 0\n1 0\n"));
    const std::string first =
        "Iteration 1.....\n############## proEqClass ##################\n" + listing("No. of Eq. Classes: 2\n") +
        eqClassListing(0, "(0 1) (0 0) ", 0, 0, "2 3 ", "0 0 ") + eqClassListing(1, "(0 0) (0 1) ", 1, 1, "0 1 ", "1 0 ") +
        "############## finalEqClass ##################\n" + listing("No. of Eq. Classes: 0\n") + "Iteration 1.....\n";
    const std::string steps = "After Generalization .....\nAfter Merging .....\n";
    const std::string second =
        "Iteration 2.....\n############## proEqClass ##################\n" + listing("No. of Eq. Classes: 1\n") +
        eqClassListing(0, "(1 0) (0 1) ", 1, 1, "", "") +
        "############## finalEqClass ##################\n" + listing("No. of Eq. Classes: 1\n") +
        eqClassListing(0, "(1 0) (0 1) ", 1, 1, "0 1 2 3 ", "1 0 0 0 ") + "Iteration 2.....\n";
    EXPECT_EQ(run.status, 0);
    // Standard output has one more line end after the merging step than the log has, so the two
    // expected texts are built separately.
    EXPECT_EQ(maskTimes(run.out), "Starting.....\n" + first + " Best Attribute No. : 0\n" + steps + "\n" + second +
                                      report("4.0000", false));
    EXPECT_EQ(maskTimes(run.debug), "Starting.....\n" + first + " Best Attribute No. : 0\n" + steps + second +
                                        report("4.0000", true));
}

// Two of four tuples are sensitive, exactly alpha, so the table is accepted. The classes differ in
// attribute 1 and cannot merge, and with 2 members apiece they stay below k = 3. Attributes 0 and
// 2 have a single value, so the choice falls back to attribute 0. Iteration 1 raises it from level
// 0 to level 1, which counts as a change; in iteration 2 there is no higher level and the run
// stops.
TEST(ProgressiveRun, ClassesThatCanNoLongerChangeEndTheRunWithAnError) {
    // Attribute 1 is a quasi-identifier and the sensitive flag, so it is never
    // chosen; once attribute 0 stands at its top, nothing changes any more.
    std::map<std::string, std::string> files{
        {"conf.txt", "3\n4\n3\ntuples.txt\nvalues.txt\ngen.txt\nout.txt\n0.5\n1\n1\n"},
        {"tuples.txt", "0 1 0\n0 1 0\n0 0 0\n0 0 0\n"},
        {"values.txt", "1 2 1\n"},
        {"gen.txt", "2 2 1\n3\n0 0 0 1 0\n1 0 0 1 0\n1 0 1 1 0\n"}};
    const RunResult run = runProgressive(files);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "anonymise: the progressive run cannot finish: iteration 2 left both class lists as they were "
              "(generalising attribute 0 changed no class in process)\n");
    // The second iteration is listed before the run gives up; there is no third one and no
    // distortion report.
    EXPECT_NE(run.out.find("Iteration 2....."), std::string::npos);
    EXPECT_EQ(run.out.find("Iteration 3....."), std::string::npos);
    EXPECT_EQ(run.out.find("Distortion"), std::string::npos);
}

// Alpha must lie above 0 and may be 1, and k must be at least 1. The rows hold no sensitive tuple,
// so only the settings can cause the refusal.
TEST(ProgressiveRun, SettingsOutsideTheValidDomainAreRefusedBeforeTheLogIsTouched) {
    const struct {
        const char* k;
        const char* alpha;
        const char* expectedError;
    } cases[] = {
        {"1", "0", "conf.txt: alpha is 0 but the progressive algorithm needs 0 < alpha <= 1\n"},
        {"1", "1.5", "conf.txt: alpha is 1.5 but the progressive algorithm needs 0 < alpha <= 1\n"},
        {"1", "-0.5", "conf.txt: alpha is -0.5 but the progressive algorithm needs 0 < alpha <= 1\n"},
        {"0", "0.5", "conf.txt:1: k must be at least 1, found 0\n"},
    };
    for (const auto& c : cases) {
        auto files = table(c.k, c.alpha, "0 0\n1 0\n");
        files["debug.txt"] = "old log\n";
        const RunResult run = runProgressive(files);
        EXPECT_EQ(run.status, 1) << c.alpha;
        EXPECT_EQ(run.err, c.expectedError);
        EXPECT_EQ(run.out, "");
        // The old log survives, so these checks come before debug.txt is opened for writing,
        // whereas a table over alpha is refused only after the log has been emptied.
        EXPECT_EQ(run.debug, "old log\n");
    }
}
