#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "cluster/hierarchical.h"
#include "cluster/threeLevels.h"
#include "run/runFrame.h"
#include "testUtil.h"

namespace {

EqTuple classOf(int id, std::vector<int> values, int members) {
    EqTuple t;
    t.id = id;
    for (const int v : values) t.value.push_back(Dimension{v, 0});
    t.value.push_back(Dimension{0, 0});
    for (int m = 0; m < members; ++m) {
        t.member.push_back(id * 100 + m);
        t.sen.push_back(0);
    }
    return t;
}

std::vector<int> idsOf(const EqClass& list) {
    std::vector<int> ids;
    forEachEqTuple(list, [&](const EqTuple& t) { ids.push_back(t.id); });
    return ids;
}

// Classes in process and finished, an index holding the pairs the driver would
// hold, and the run's inputs.
struct Fixture {
    Config config;
    GenTable gen = threeLevels(3);
    DataSet noTuples;
    ClusterRun run;
    EqClass proEqClass;
    EqClass finalEqClass;
    DistIndex index = distIndex_new(hash_new(5), distStorage_new(5.0f, 100.0f));

    explicit Fixture(int k)
        : config(configWith(k)), noTuples(tableShape()), run{config, gen, buildDistanceCache(noTuples, gen, config)} {}

    static Config configWith(int k) {
        Config c;
        c.k = k;
        c.noOfTuple = 20;
        c.noOfAttr = 4;
        c.senAttr = {3};
        return c;
    }
    static DataSet tableShape() {
        DataSet d;
        d.noOfAttr = 4;
        d.noOfValue = {4, 4, 4, 2};
        return d;
    }
    // Files the pairs the driver holds: every class in process with every later
    // class in process and with every finished class.
    void fileAllPairs() {
        forEachEqTuple(proEqClass, [&](const EqTuple& t) {
            ASSERT_TRUE(kDist_createAllPairsDistEntry(index, t, proEqClass, finalEqClass, run));
        });
    }
};

}  // namespace

TEST(KDistSuppressEquivalenceTuple, RaisesEveryQuasiIdentifierToTheTop) {
    EqTuple t = classOf(0, {3, 1, 0}, 1);
    t.value[1] = Dimension{1, 1};
    t.value[2] = Dimension{0, 2};
    t.value[3] = Dimension{1, 0};
    kDist_suppressEquivalenceTuple(t, threeLevels(3), 4);
    EXPECT_EQ(t.value, (std::vector<Dimension>{{0, 2}, {0, 2}, {0, 2}, {1, 0}}));
}

TEST(KDistFindMinDistForGeneralization, MergesOrCompletesTheSmallerClassToK) {
    struct Case {
        const char* what;
        int membersOfLarge;
        std::vector<int> finalIds;
        std::vector<int> finalSizes;
    };
    const Case cases[] = {
        {"2 + 7 < 2k: one class of 9", 7, {0}, {9}},
        {"2 + 9 >= 2k: 2 + 3 split off, then the remaining 6", 9, {0, 1}, {5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(5);
        insertEqTupleIntoEqClass(f.proEqClass, classOf(0, {0, 0, 0}, 2));
        insertEqTupleIntoEqClass(f.finalEqClass, classOf(1, {1, 0, 0}, c.membersOfLarge));
        f.fileAllPairs();
        std::FILE* log = std::tmpfile();
        g_debugFilePtr = log;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(kDist_findMinDistForGeneralization(f.index, f.proEqClass, f.finalEqClass, f.run));
        const std::string merging = "  ************************ Merging (0, 1) **********************\n";
        EXPECT_EQ(testing::internal::GetCapturedStdout(), merging);
        std::rewind(log);
        char line[128] = {};
        ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
        EXPECT_EQ(line, merging);
        std::fclose(log);
        g_debugFilePtr = nullptr;

        EXPECT_EQ(f.proEqClass.noOfEqTuple, 0);
        EXPECT_EQ(idsOf(f.finalEqClass), c.finalIds);
        std::vector<int> sizes;
        forEachEqTuple(f.finalEqClass, [&](const EqTuple& t) { sizes.push_back(noOfMem(t)); });
        EXPECT_EQ(sizes, c.finalSizes);
        EXPECT_FALSE(kDist_findDistEntryWithMinDist(f.index)) << "no pairs of two finished classes";
    }
}

TEST(KDistSuppressIteration, SuppressesAboveTheThresholdNotAtIt) {
    Fixture f(5);
    // Two single-member classes that differ fully in two attributes: distance 4,
    // above their threshold of 3.
    insertEqTupleIntoEqClass(f.proEqClass, classOf(0, {0, 0, 0}, 1));
    insertEqTupleIntoEqClass(f.proEqClass, classOf(1, {3, 3, 0}, 1));
    f.fileAllPairs();
    ASSERT_TRUE(kDist_suppressIteration(f.index, f.proEqClass, f.finalEqClass, f.run));
    EXPECT_EQ(idsOf(f.proEqClass), std::vector<int>{1});
    EXPECT_EQ(idsOf(f.finalEqClass), std::vector<int>{0});
    EXPECT_EQ(eqTupleAt(f.finalEqClass, 0).value[0], (Dimension{0, 2}));

    // Class 1 now meets the suppressed class at a distance of exactly its threshold.
    EXPECT_EQ(kDist_findMinDist_proEqTuple(f.index, 1), 3.0f);
    ASSERT_TRUE(kDist_suppressIteration(f.index, f.proEqClass, f.finalEqClass, f.run));
    EXPECT_EQ(idsOf(f.proEqClass), std::vector<int>{1});
}

TEST(KDistCalculatePairDistanceWithSuppression, FlaggedClassesArriveInReverseOrder) {
    Fixture f(5);
    // Any two of these differ fully in two attributes; class 4 is near class 0.
    insertEqTupleIntoEqClass(f.proEqClass, classOf(0, {0, 0, 0}, 1));
    insertEqTupleIntoEqClass(f.proEqClass, classOf(1, {3, 3, 0}, 1));
    insertEqTupleIntoEqClass(f.proEqClass, classOf(2, {0, 3, 3}, 1));
    insertEqTupleIntoEqClass(f.proEqClass, classOf(3, {3, 0, 3}, 1));
    insertEqTupleIntoEqClass(f.finalEqClass, classOf(4, {0, 0, 1}, 5));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(kDist_calculatePairDistanceWithSuppression(f.index, f.finalEqClass, f.proEqClass, f.run));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "   ~~~ 0 ~~~~\n");
    EXPECT_EQ(idsOf(f.proEqClass), std::vector<int>{0});
    EXPECT_EQ(idsOf(f.finalEqClass), (std::vector<int>{4, 3, 2, 1}));
    // The suppressed classes pair with the class left in process only.
    EXPECT_NE(kDist_findDistEntry(f.index, 0, 3), nullptr);
    EXPECT_EQ(kDist_findDistEntry(f.index, 1, 3), nullptr);
    EXPECT_EQ(kDist_findDistEntry(f.index, 1, 4), nullptr);
}

TEST(HierachicalMain, DistanceThatIsNotANumberOrStuckPassEndTheRun) {
    struct Case {
        const char* what;
        bool singleLevel;  // attribute 0 has one level: its distances divide zero by zero
        InputError expected;
    };
    const Case cases[] = {
        {"not a number", true, {"No enough dist slot!\n", true}},
        {"pre-generalisation without progress", false, {"pre-generalisation: attribute 0", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GenTable gen = threeLevels(3);
        DataSet d;
        d.noOfAttr = 4;
        d.noOfTuple = 4;
        d.noOfValue = {4, 4, 4, 2};
        // Attribute 0 holds 0 once: rare for k = 2.
        const int first = c.singleLevel ? 0 : 2;
        for (const auto& row : {std::vector<int>{0, 0, 1}, {first, 1, 0}, {first, 0, 0}, {first, 1, 1}}) {
            for (const int v : row) d.cells.push_back(Dimension{v, 0});
            d.cells.push_back(Dimension{0, 0});
        }
        if (c.singleLevel) {
            gen[0].noOfLevel = 1;
            gen[0].levelTable.assign(1, GeneralizedLevelTable{});
        } else {
            // Level 0 of attribute 0 has one entry, for a value no tuple holds.
            gen[0].levelTable[0] = GeneralizedLevelTable{};
            insertGeneralizedLevelTable(gen[0].levelTable[0], 3, 1, 1);
        }
        Config config = Fixture::configWith(2);
        config.noOfTuple = 4;
        ScratchDir dir;
        std::FILE* log = std::fopen((dir.path + "/debug.txt").c_str(), "w");
        InputError error;
        testing::internal::CaptureStdout();
        const std::optional<EqClass> result = hierachicalMain(d, config, gen, log, error);
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(result);
        EXPECT_EQ(error.toStdout, c.expected.toStdout);
        EXPECT_EQ(error.text.rfind(c.expected.text, 0), 0u) << error.text;
        EXPECT_EQ(g_debugFilePtr, nullptr);
    }
}

TEST(HierarchicalRun, GoldenOutputs) {
    struct Case {
        const char* what;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"bundled example", EXAMPLES_DIR "/coded", TEST_DATA_DIR "/example_hierarchical"},
        {"generated table with merges and suppressions", TEST_DATA_DIR "/hierarchical_generated/input",
         TEST_DATA_DIR "/hierarchical_generated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        for (const auto& entry : std::filesystem::directory_iterator(c.input)) {
            std::filesystem::copy(entry.path(), dir.path + "/" + entry.path().filename().string());
        }
        const RunOutput run = runProgram(dir.path, "--algorithm hierarchical");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(maskTimes(run.out), readFile(c.expected + "/stdout"));
        EXPECT_EQ(maskTimes(dir.read("debug.txt")), readFile(c.expected + "/debug.txt"));
    }
}

TEST(HierarchicalRun, SmallTablesAtTheEdges) {
    const std::string hierarchy = "3\n3\n2\n\n6\n0 0 0 1 0\n0 0 1 1 0\n0 1 0 2 0\n1 0 0 1 0\n1 0 1 1 0\n1 1 0 2 0\n";
    const std::string tail = "\n3\ntuples.txt\ncounts.txt\nhierarchy.txt\nout.txt\n0.5\n1\n2\n";
    struct Case {
        const char* what;
        std::string conf, tuples;
        std::string out;  // between the start lines and the report
        std::string distortion;
    };
    const Case cases[] = {
        {"every class already has k members: no iteration", "2\n4" + tail, "0 0 0\n0 0 1\n1 1 0\n1 1 1\n",
         "Calculating the pair distsance with suppression (final:2, proc:0).....\nStarting.....\n", "0.0000"},
        {"one class in process, none finished: suppressed in iteration 1", "2\n1" + tail, "0 1 0\n",
         "Calculating the pair distsance with suppression (final:0, proc:1).....\n   ~~~ 0 ~~~~\nStarting.....\n"
         "Iteration no 1\n",
         "2.0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        writeCase(dir, c.conf, c.tuples, "2 2 2\n", hierarchy);
        const RunOutput run = runProgram(dir.path, "--algorithm hierarchical");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(maskTimes(run.out), "Preprocessing....\nCreating Summary....\n" + c.out +
                                          "Calculating the distortion...\nDistortion: " + c.distortion +
                                          "\nUser time : X seconds\nSystem time : X seconds\n\n");
    }
}
