/*
 * Checks the hierarchical k-anonymity clustering at three scales. Single steps (suppression,
 * merging, the sweeps) run on a few hand-made classes held by a fixture, where each distance can
 * be worked out by hand. Whole runs go through executeRun, to see how they are abandoned, or
 * through the program itself, whose output is compared with stored or spelled-out text. Finally,
 * generated tables go both through the driver and through a plain all-pairs model written here,
 * and the two must agree on the merges and on the finished classes, order included. Ties are
 * decided by the order in which pairs are filed, so the model has to file its pairs in the
 * driver's order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <tuple>

#include "cluster/hierarchical.h"
#include "cluster/literalPairs.h"
#include "cluster/preGeneralize.h"
#include "cluster/threeLevels.h"
#include "model/summary.h"
#include "run/run.h"
#include "testUtil.h"

namespace {

// Classes in process and finished, an index holding the pairs the driver would
// hold, and the run's inputs.
struct Fixture {
    Config config;
    // Members are initialised in declaration order, so config, gen and noTuples must stay above
    // run, which is built from them, and run above index.
    GenTable gen = threeLevels(3);
    DataSet noTuples;
    ClusterRun run;
    EqClass proEqClass;
    EqClass finalEqClass;
    DistIndex index;

    // Starts with both class lists empty and no pairs filed. A test inserts its classes first and
    // then calls fileAllPairs, unless the step under test files the initial pairs itself.
    explicit Fixture(int k)
        : config(configWith(k)),
          noTuples(tableShape()),
          run{config, gen, buildDistanceCache(noTuples, gen, config), {}},
          index(run) {}

    static Config configWith(int k) {
        Config c;
        c.k = k;
        c.noOfTuple = 20;
        c.noOfAttr = 4;
        c.senAttr = {3};
        return c;
    }
    // Gives the number of values per attribute but no cells: the distance cache is built from a
    // table without tuples, and the classes are inserted by hand.
    static DataSet tableShape() {
        DataSet d;
        d.noOfAttr = 4;
        d.noOfValue = {4, 4, 4, 2};
        return d;
    }
    // Files the pairs the driver holds: every class in process with every later
    // class in process and with every finished class.
    void fileAllPairs() {
        int failed = -1;
        // A failed ASSERT leaves this helper only, not the test that called it; the test would go
        // on with an incomplete index.
        ASSERT_TRUE(index.fileInitial(proEqClass, finalEqClass, failed));
    }
};

}  // namespace

TEST(KDistSuppressEquivalenceTuple, RaisesEveryQuasiIdentifierToTheTop) {
    EqTuple t = classOf(0, {3, 1, 0}, 1);
    // The three quasi-identifiers start at levels 0, 1 and 2, so the climb is tried from the
    // bottom, from the middle and from a cell already at the top. The fourth cell is the sensitive
    // attribute and must keep its value.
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
    // With k = 5 the limit 2k is 10. A total of 9 cannot give two classes of 5, so everything
    // merges under the first id. A total of 11 can: class 0 takes 3 members to reach 5, and class
    // 1 keeps its id with 9 - 3 = 6.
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
        // The merge line goes both to stdout and to the log, so both are caught and compared with
        // the same text.
        f.run.streams.log = log;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(kDist_findMinDistForGeneralization(f.index, f.proEqClass, f.finalEqClass, f.run));
        const std::string merging = "  ************************ Merging (0, 1) **********************\n";
        EXPECT_EQ(testing::internal::GetCapturedStdout(), merging);
        // The step leaves the stream positioned after what it wrote; reading starts from the
        // beginning.
        std::rewind(log);
        char line[128] = {};
        ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
        EXPECT_EQ(line, merging);
        std::fclose(log);
        // The stream is closed, and the run must not keep a pointer to it.
        f.run.streams.log = nullptr;

        EXPECT_EQ(f.proEqClass.noOfEqTuple, 0);
        EXPECT_EQ(idsOf(f.finalEqClass), c.finalIds);
        std::vector<int> sizes;
        forEachEqTuple(f.finalEqClass, [&](const EqTuple& t) { sizes.push_back(noOfMem(t)); });
        EXPECT_EQ(sizes, c.finalSizes);
        EXPECT_FALSE(f.index.closestPair()) << "no pairs of two finished classes";
    }
}

TEST(KDistSuppressIteration, SuppressesAboveTheThresholdNotAtIt) {
    Fixture f(5);
    // Two single-member classes that differ fully in two attributes: distance 4,
    // above their threshold of 3.
    insertEqTupleIntoEqClass(f.proEqClass, classOf(0, {0, 0, 0}, 1));
    // Each differing attribute costs 1 per side and member, so two attributes over two sides give
    // 2 x 2 x 1 = 4.
    insertEqTupleIntoEqClass(f.proEqClass, classOf(1, {3, 3, 0}, 1));
    f.fileAllPairs();
    ASSERT_TRUE(kDist_suppressIteration(f.index, f.proEqClass, f.finalEqClass, f.run));
    EXPECT_EQ(idsOf(f.proEqClass), std::vector<int>{1});
    EXPECT_EQ(idsOf(f.finalEqClass), std::vector<int>{0});
    EXPECT_EQ(eqTupleAt(f.finalEqClass, 0).value[0], (Dimension{0, 2}));

    // Class 1 now meets the suppressed class at a distance of exactly its threshold.
    EXPECT_EQ(f.index.nearestDistance(1), 3.0f);
    // Suppressed class 0 is at the top already and adds nothing, while class 1 has to climb in
    // three attributes with one member: 3 x 1 = 3. That equals the threshold, and as the
    // comparison is strict class 1 stays in process.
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
    // Here the finished list comes before the list in process, unlike in the other steps; both
    // have the same type, so the compiler would not notice a swap. The pass files the initial
    // pairs itself, hence no call of fileAllPairs.
    ASSERT_TRUE(kDist_calculatePairDistanceWithSuppression(f.index, f.finalEqClass, f.proEqClass, f.run));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "   ~~~ 0 ~~~~\n");
    EXPECT_EQ(idsOf(f.proEqClass), std::vector<int>{0});
    // All three were judged on the initial pairs, before any of them moved. Had class 3 been
    // suppressed and refiled first, classes 1 and 2 would be only 3 away from it, not above their
    // threshold, and would have stayed in process.
    EXPECT_EQ(idsOf(f.finalEqClass), (std::vector<int>{4, 3, 2, 1}));
    // The suppressed classes pair with the class left in process only, filed in
    // the order they were suppressed.
    std::vector<std::pair<int, int>> pairs;
    for (const ClassPair& p : f.index.listPairs()) pairs.emplace_back(p.id1, p.id2);
    EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{0, 4}, {0, 3}, {0, 2}, {0, 1}}));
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
        // In the single-level case attribute 0 holds 0 in all four rows and the other two
        // attributes hold each value twice, so with k = 2 no value is rare and the run gets as far
        // as measuring distances. Otherwise attribute 0 holds 0 once and 2 three times, which
        // gives pre-generalisation something to raise.
        for (const auto& row : {std::vector<int>{0, 0, 1}, {first, 1, 0}, {first, 0, 0}, {first, 1, 1}}) {
            for (const int v : row) d.cells.push_back(Dimension{v, 0});
            // Cells are stored row by row with noOfAttr cells each, so every row of three
            // quasi-identifiers needs its sensitive cell before the next one starts.
            d.cells.push_back(Dimension{0, 0});
        }
        if (c.singleLevel) {
            gen[0].noOfLevel = 1;
            gen[0].levelTable.assign(1, GeneralizedLevelTable{});
        } else {
            // Level 0 of attribute 0 has one entry, for a value no tuple holds.
            gen[0].levelTable[0] = GeneralizedLevelTable{};
            // The only entry is for value 3, so the rare 0 finds no parent and stays rare however
            // often the pass is repeated.
            insertGeneralizedLevelTable(gen[0].levelTable[0], 3, 1, 1);
        }
        Config config = Fixture::configWith(2);
        config.noOfTuple = 4;
        ScratchDir dir;
        // Opened here but closed by the run, even when it is abandoned, so the test must not close
        // it again.
        std::FILE* log = std::fopen((dir.path + "/debug.txt").c_str(), "w");
        InputError error;
        const RunInputs inputs{config, d, gen};
        RunRecord run{inputs, RunStreams{stdout, log}, RunSettings{}};
        testing::internal::CaptureStdout();
        const std::optional<EqClass> result = executeRun(kHierarchicalAlgorithm, run, error);
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(result);
        EXPECT_EQ(error.toStdout, c.expected.toStdout);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: the message may go on after the expected text.
        EXPECT_EQ(error.text.rfind(c.expected.text, 0), 0u) << error.text;
        EXPECT_EQ(run.streams.log, nullptr) << "the run closes its log";
        EXPECT_EQ(dir.read("debug.txt").find("Distortion"), std::string::npos) << "an abandoned run has no report";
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
        // The program works in a scratch copy, so that the log it writes there does not land among
        // the test data.
        for (const auto& entry : std::filesystem::directory_iterator(c.input)) {
            std::filesystem::copy(entry.path(), dir.path + "/" + entry.path().filename().string());
        }
        const RunOutput run = runProgram(dir.path, "--algorithm hierarchical");
        EXPECT_EQ(run.status, 0);
        // Only the fresh output is masked, so the stored files must already hold the masked form
        // of the times.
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
    // In the first case the tuples agree in pairs on their first two columns, which makes two
    // classes of 2 = k that are finished before the loop. In the second a lone class has no
    // partner to be measured against or merged with, so the initial pass leaves it and the first
    // iteration suppresses it.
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

namespace {

// The hierarchical algorithm as literally described, over the literal list of
// every pair.
struct LiteralRun {
    // The ids of each merged pair, in the order the merges were made.
    std::vector<std::pair<int, int>> merges;
    // Counts the merges whose two classes held at least 2k members together. Like the next counter
    // it only serves to show that the tables reach this branch.
    int noOfSplit = 0;
    int noOfSweepSuppression = 0;  // suppressions after the initial pass
    EqClass finalEqClass;
};

// Pre-generalises its own copy of the table, groups it into classes, sets aside those with k
// members, files every pair and makes the initial suppression pass. It then merges the closest
// pair and sweeps for suppressions until no class is left in process.
LiteralRun literalHierarchical(DataSet dataSet, const Config& config, const GenTable& gen) {
    const int k = config.k;
    const int noOfAttr = config.noOfAttr;
    LiteralPairs pairs;
    const ClusterRun step{config, gen, DistanceCache{}, RunStreams{}};  // for the shared merge-or-complete step
    const auto fileWith = [&](const EqTuple& c, const EqClass& list) { pairs.fileWith(config, gen, c, list); };
    InputError error;
    // ASSERT cannot be used in a function that returns a value, so a failure here is recorded and
    // the model runs on.
    EXPECT_TRUE(prepProcessDataSet(dataSet, k, gen, error));
    const Summary summary = createSummary(dataSet);
    EqClass pro = generateEquivalenceClass(dataSet, summary, config);
    EqClass fin = new_equivalenceClass();
    kDist_moveSatisfiedEqClass(pro, fin, k);
    // Looks in process first and then among the finished classes; the id must be in one of the two
    // lists.
    const auto find = [&](int id) -> EqTuple& {
        const int at = kDist_findEqTupleIndex(id, pro);
        return at >= 0 ? eqTupleAt(pro, at) : eqTupleAt(fin, kDist_findEqTupleIndex(id, fin));
    };
    // A class with k members or more is finished and pairs with classes in process only, because a
    // pair of two finished classes could never be merged to any use.
    const auto fileNew = [&](const EqTuple& t) {
        fileWith(t, pro);
        if (noOfMem(t) < k) fileWith(t, fin);
    };
    // The old pairs go first, as their distances no longer hold once the cells are raised. The
    // class has left the list in process by the time it is filed again, so it cannot meet itself.
    const auto suppress = [&](int id) {
        pairs.drop(id);
        EqTuple t = removeEqTupleFromEqClass(pro, kDist_findEqTupleIndex(id, pro));
        kDist_suppressEquivalenceTuple(t, gen, noOfAttr);
        insertEqTupleIntoEqClass(fin, std::move(t));
        // Read back from the end of the finished list, because t has been moved from.
        fileWith(eqTupleAt(fin, fin.noOfEqTuple - 1), pro);
    };

    const int p = pro.noOfEqTuple;
    // For each position, first the later classes in process and then the finished ones. This order
    // settles ties between equally close pairs, so changing it would change the merges.
    for (int i = 0; i < p; ++i) {
        for (int j = i + 1; j < p; ++j) pairs.file(config, gen, eqTupleAt(pro, i), eqTupleAt(pro, j));
        fileWith(eqTupleAt(pro, i), fin);
    }
    std::vector<int> flagged;
    for (int i = 0; i < p; ++i) {
        if (pairs.nearest(eqTupleAt(pro, i).id) > suppressionThreshold(config, eqTupleAt(pro, i))) flagged.push_back(i);
    }
    // Working from the back keeps the remaining positions valid: with 1, 2 and 3 flagged, removing
    // 3 leaves 1 and 2 where they were.
    for (auto it = flagged.rbegin(); it != flagged.rend(); ++it) suppress(eqTupleAt(pro, *it).id);

    LiteralRun out;
    while (pro.noOfEqTuple > 0) {
        // The last class in process is suppressed even if finished classes could take it in, and
        // it is not counted as a sweep suppression.
        if (pro.noOfEqTuple == 1) {
            suppress(eqTupleAt(pro, 0).id);
            continue;
        }
        // A copy, since dropping the two ids below removes this entry from the list. With two or
        // more classes in process there is always a pair to find.
        const LiteralPairs::Entry e = *pairs.closest();
        const int idA = e.id1;
        const int idB = e.id2;
        out.merges.emplace_back(idA, idB);
        // Must be counted before the merge, which changes the members of both classes.
        if (noOfMem(find(idA)) + noOfMem(find(idB)) >= 2 * k) ++out.noOfSplit;
        pairs.drop(idA);
        pairs.drop(idB);
        mergeOrComplete(step, pro, fin, idA, idB, [&](const EqTuple& t) {
            fileNew(t);
            return true;
        });
        for (int i = 0; i < pro.noOfEqTuple; ++i) {
            const EqTuple& c = eqTupleAt(pro, i);
            // Unlike the initial pass, the sweep suppresses as it goes: the suppressed class is
            // filed again at once, and classes judged later in the sweep are already measured
            // against it.
            if (pairs.nearest(c.id) > suppressionThreshold(config, c)) {
                suppress(c.id);
                ++out.noOfSweepSuppression;
            }
        }
    }
    out.finalEqClass = std::move(fin);
    return out;
}

// A table of `noOfQi` quasi-identifiers: each has 2 to 6 values under 2 to 4
// levels of non-increasing sizes, every value rising to value x size(l + 1) /
// size(l), one top value. Values are skewed a little, and rows repeat earlier
// ones with one cell changed, so that classes of every size occur.
struct GeneratedTable {
    Config config;
    DataSet dataSet;
    GenTable gen;
};

GeneratedTable generatedTable(std::mt19937& rng, int noOfQi, int noOfTuple, int k) {
    GeneratedTable t;
    t.config.k = k;
    t.config.noOfTuple = noOfTuple;
    t.config.noOfAttr = noOfQi + 1;
    t.config.senAttr = {noOfQi};
    t.gen.resize(static_cast<std::size_t>(noOfQi) + 1);
    t.dataSet.noOfTuple = noOfTuple;
    t.dataSet.noOfAttr = noOfQi + 1;
    for (int a = 0; a < noOfQi; ++a) {
        std::vector<int> size{2 + static_cast<int>(rng() % 5)};
        const int levels = 2 + static_cast<int>(rng() % 3);
        // Leaves room for the single top value pushed below, so that size ends with one entry per
        // level. With two levels the loop does not run.
        while (static_cast<int>(size.size()) < levels - 1) {
            size.push_back(1 + static_cast<int>(rng() % static_cast<unsigned>(size.back())));
        }
        size.push_back(1);
        GeneralizedAllTable& table = t.gen[static_cast<std::size_t>(a)];
        table.noOfLevel = levels;
        table.levelTable.resize(static_cast<std::size_t>(levels));
        for (int l = 0; l + 1 < levels; ++l) {
            for (int v = 0; v < size[static_cast<std::size_t>(l)]; ++v) {
                // Integer division keeps neighbours together and the parent below size(l + 1).
                // With 5 values under 2, the values 0, 1 and 2 rise to 0, while 3 and 4 rise to 1,
                // as 3 x 2 / 5 = 1.
                insertGeneralizedLevelTable(table.levelTable[static_cast<std::size_t>(l)], v, l + 1,
                                            v * size[static_cast<std::size_t>(l) + 1] / size[static_cast<std::size_t>(l)]);
            }
        }
        t.dataSet.noOfValue.push_back(size[0]);
    }
    // The sensitive attribute gets levels without entries, as it is not generalised.
    t.gen[static_cast<std::size_t>(noOfQi)].noOfLevel = 2;
    t.gen[static_cast<std::size_t>(noOfQi)].levelTable.resize(2);
    t.dataSet.noOfValue.push_back(2);
    std::vector<std::vector<int>> rows;
    for (int r = 0; r < noOfTuple; ++r) {
        std::vector<int> row;
        if (!rows.empty() && rng() % 4 == 0) {
            row = rows[rng() % rows.size()];
            const auto a = rng() % static_cast<unsigned>(noOfQi);
            // The new value may equal the old one, which makes the row an exact repeat.
            row[a] = static_cast<int>(rng() % static_cast<unsigned>(t.dataSet.noOfValue[a]));
        } else {
            for (int a = 0; a < noOfQi; ++a) {
                const auto m = static_cast<unsigned>(t.dataSet.noOfValue[static_cast<std::size_t>(a)]);
                // The smaller of two draws favours low values: with two values, 1 needs both draws
                // to be 1 and so comes up one time in four.
                row.push_back(static_cast<int>(std::min(rng() % m, rng() % m)));
            }
            row.push_back(static_cast<int>(rng() % 3 == 0));
        }
        rows.push_back(row);
        for (const int v : row) t.dataSet.cells.push_back(Dimension{v, 0});
    }
    return t;
}

// Picks the merges out of the driver's log. A line counts only if the fixed text and both numbers
// match; the text must follow the driver's wording, or the result is empty.
std::vector<std::pair<int, int>> mergesLogged(const std::string& log) {
    std::vector<std::pair<int, int>> merges;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        int a = 0;
        int b = 0;
        if (std::sscanf(line.c_str(), "  ************************ Merging (%d, %d)", &a, &b) == 2) merges.emplace_back(a, b);
    }
    return merges;
}

}  // namespace

// The driver against the literal algorithm on generated tables of a few hundred
// classes: the same merges in the same order, and the same finished classes.
TEST(HierarchicalRun, AgreesWithTheLiteralAllPairsAlgorithm) {
    // The fixed seed gives the same tables on every run, so a failing round can be repeated.
    std::mt19937 rng(5);
    int noOfSplit = 0;
    int noOfSweepSuppression = 0;
    for (int round = 0; round < 12; ++round) {
        const int noOfQi = 3 + round % 3;
        const int k = 2 + static_cast<int>(rng() % 6);
        const GeneratedTable t = generatedTable(rng, noOfQi, 300 + static_cast<int>(rng() % 500), k);
        SCOPED_TRACE(testing::Message() << "round " << round << ", k " << k);
        const LiteralRun literal = literalHierarchical(t.dataSet, t.config, t.gen);
        noOfSplit += literal.noOfSplit;
        noOfSweepSuppression += literal.noOfSweepSuppression;

        const RunInputs inputs{t.config, t.dataSet, t.gen};
        char* logBytes = nullptr;
        std::size_t logSize = 0;
        // The memory stream sets logBytes and logSize reliably only once it is flushed or closed.
        // The run closes its log, so both can be read after executeRun returns.
        RunRecord run{inputs, RunStreams{stdout, open_memstream(&logBytes, &logSize)}, RunSettings{}};
        InputError error;
        testing::internal::CaptureStdout();
        const std::optional<EqClass> result = executeRun(kHierarchicalAlgorithm, run, error);
        testing::internal::GetCapturedStdout();
        const std::string logged(logBytes, logSize);
        // The buffer belongs to the caller. It is freed before the first ASSERT, which could leave
        // the test early.
        std::free(logBytes);
        ASSERT_TRUE(result);
        EXPECT_EQ(inputs.dataSet.cells, t.dataSet.cells) << "the driver generalises its own copy";

        EXPECT_EQ(mergesLogged(logged), literal.merges);
        // Fatal, because the loop below uses the same positions in both lists.
        ASSERT_EQ(result->noOfEqTuple, literal.finalEqClass.noOfEqTuple);
        for (int i = 0; i < result->noOfEqTuple; ++i) {
            const EqTuple& got = eqTupleAt(*result, i);
            const EqTuple& want = eqTupleAt(literal.finalEqClass, i);
            EXPECT_EQ(std::tie(got.id, got.member, got.value), std::tie(want.id, want.member, want.value)) << i;
        }
    }
    // Summed over all rounds: without these checks, tables that never split or suppress would let
    // the comparison pass while leaving those branches untried.
    EXPECT_GT(noOfSplit, 0) << "the tables exercise the split step";
    EXPECT_GT(noOfSweepSuppression, 0) << "the tables exercise the suppression sweep";
}
