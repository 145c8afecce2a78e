#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <tuple>

#include "cluster/distIndex.h"
#include "cluster/literalPairs.h"
#include "cluster/threeLevels.h"
#include "testUtil.h"

namespace {

// Level-0 table sizes 9, 2 and 3 for attributes 0, 1, 2 (so one differing
// attribute can weigh more than two); attribute 3 is sensitive.
GenTable nineTwoThree() { return tableSizes({9, 2, 3, 1}); }

Config configWith(int k, int noOfTuple) {
    Config c;
    c.k = k;
    c.noOfTuple = noOfTuple;
    c.noOfAttr = 4;
    c.senAttr = {3};
    return c;
}

DataSet shapeOf(std::vector<int> noOfValue) {
    DataSet d;
    d.noOfAttr = 4;
    d.noOfValue = std::move(noOfValue);
    return d;
}

// A random class of `noOfQi` quasi-identifiers of threeLevels(), each cell at
// level 0 or, with a chance of one in `risen`, at level 1. In process it has 1
// to k - 1 members, else `finishedFrom` to finishedFrom + 2k - 1.
EqTuple threeLevelClass(std::mt19937& rng, int id, int noOfQi, unsigned risen, int k, bool inProcess,
                        int finishedFrom) {
    std::vector<Dimension> cells;
    for (int a = 0; a < noOfQi; ++a) {
        const int level = rng() % risen == 0 ? 1 : 0;
        cells.push_back(Dimension{static_cast<int>(rng() % (level == 0 ? 4 : 2)), level});
    }
    const int members = inProcess ? 1 + static_cast<int>(rng() % static_cast<unsigned>(k - 1))
                                  : finishedFrom + static_cast<int>(rng() % static_cast<unsigned>(2 * k));
    return classWithCells(id, cells, members);
}

}  // namespace

TEST(DistIndexClosestPair, TieBreaksInOrder) {
    // Two-level hierarchies: a differing attribute costs 1 per side, weighed by
    // the members of the side.
    const GenTable gen = nineTwoThree();
    const Config config = configWith(5, 20);
    const ClusterRun run{config, gen, buildDistanceCache(shapeOf({9, 2, 3, 2}), gen, config), {}};
    struct Class {
        std::vector<Dimension> cells;
        int members;
    };
    struct Case {
        const char* what;
        std::vector<Class> inProcess;  // ids 0, 1, ... in this order
        std::pair<int, int> expected;
    };
    const Dimension z{0, 0};
    const Dimension o{1, 0};
    const Case cases[] = {
        // (0, 1): 2 x 2 over attributes 1 and 2 (weight 5); (0, 2): 4 x 1 over attribute 0 (weight 9).
        {"fewest differing attributes, though heavier and filed later", {{{z, z, z}, 1}, {{z, o, o}, 1}, {{o, z, z}, 3}},
         {0, 2}},
        {"smaller level-0 size (2 < 9), though filed later", {{{z, z, z}, 1}, {{o, z, z}, 1}, {{z, o, z}, 1}}, {0, 2}},
        // (0, 3) and (1, 2) differ in attribute 1 alone; position 0 files its pairs
        // before position 1 does, though class 3 is newer than class 2.
        {"equal weights: filed first", {{{z, z, z}, 1}, {{o, z, z}, 1}, {{o, o, z}, 1}, {{z, o, z}, 1}}, {0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EqClass pro;
        for (std::size_t i = 0; i < c.inProcess.size(); ++i) {
            insertEqTupleIntoEqClass(pro, classWithCells(static_cast<int>(i), c.inProcess[i].cells, c.inProcess[i].members));
        }
        DistIndex index(run);
        int failed = -1;
        ASSERT_TRUE(index.fileInitial(pro, EqClass{}, failed));
        const std::optional<ClassPair> closest = index.closestPair();
        ASSERT_TRUE(closest);
        EXPECT_EQ(std::make_pair(closest->id1, closest->id2), c.expected);
    }
    DistIndex empty(run);
    EXPECT_FALSE(empty.closestPair());
    EXPECT_EQ(empty.nearestDistance(0), -1.0f);
}

TEST(DistIndexFiling, DistanceThatIsNotANumberFails) {
    GenTable gen = threeLevels(3);
    gen[1].noOfLevel = 1;  // a single level: its costs divide zero by zero
    gen[1].levelTable.assign(1, GeneralizedLevelTable{});
    const Config config = configWith(3, 20);
    const ClusterRun run{config, gen, buildDistanceCache(shapeOf({4, 4, 4, 2}), gen, config), {}};
    EqClass pro;
    EqClass fin;
    insertEqTupleIntoEqClass(pro, classWithCells(0, {{0, 0}, {0, 0}, {0, 0}}, 1));
    insertEqTupleIntoEqClass(pro, classWithCells(1, {{1, 0}, {0, 0}, {0, 0}}, 1));
    DistIndex index(run);
    int failed = -1;
    EXPECT_FALSE(index.fileInitial(pro, fin, failed));
    EXPECT_EQ(failed, 0);

    DistIndex later(run);
    EqClass one;
    insertEqTupleIntoEqClass(one, classWithCells(0, {{0, 0}, {0, 0}, {0, 0}}, 1));
    ASSERT_TRUE(later.fileInitial(one, fin, failed));
    EXPECT_FALSE(later.file(classWithCells(1, {{1, 0}, {0, 0}, {0, 0}}, 1), true));
}

TEST(DistIndexNearest, KeptPairsUpToABound) {
    // Class 0 in process, finished classes 1 .. 12 that differ from it in
    // attribute 0 only: distance 1 + members. k is large enough for the member
    // weights to stay as they are. Classes 8 and 9 have 8 members each.
    const GenTable gen = nineTwoThree();
    const Config config = configWith(100, 200);
    const ClusterRun run{config, gen, buildDistanceCache(shapeOf({9, 2, 3, 2}), gen, config), {}};
    const Dimension z{0, 0};
    const Dimension o{1, 0};
    const auto filed = [&](DistIndex& index) {
        EqClass pro;
        EqClass fin;
        insertEqTupleIntoEqClass(pro, classWithCells(0, {z, z, z}, 1));
        for (int j = 1; j <= 12; ++j) insertEqTupleIntoEqClass(fin, classWithCells(j, {o, z, z}, j == 9 ? 8 : j));
        int failed = -1;
        ASSERT_TRUE(index.fileInitial(pro, fin, failed));
    };
    ASSERT_EQ(kNearestKept, 8);
    const auto closestPartner = [&](DistIndex& index) { return index.closestPair()->id2; };
    {
        SCOPED_TRACE("measured again once every kept pair has gone");
        DistIndex index(run);
        filed(index);
        for (int j = 1; j <= 10; ++j) {
            EXPECT_EQ(closestPartner(index), j);
            index.drop(j);
        }
        EXPECT_EQ(index.nearestDistance(0), 12.0f);
    }
    {
        SCOPED_TRACE("a new pair beyond the bound is not kept");
        DistIndex index(run);
        filed(index);
        index.drop(1);
        index.drop(2);
        EXPECT_EQ(closestPartner(index), 3);  // six pairs kept, all up to class 8's
        // At distance 9 like classes 8 and 9, filed after both; class 9 is not kept.
        ASSERT_TRUE(index.file(classWithCells(13, {o, z, z}, 8), false));
        for (int j = 3; j <= 8; ++j) index.drop(j);
        EXPECT_EQ(closestPartner(index), 9);
        index.drop(9);
        EXPECT_EQ(closestPartner(index), 13);
    }
}

// Random filing, moving and dropping of classes, as the driver does them,
// against the literal list: after every step the closest pair, the nearest
// distance of every class in process and every pair with its distance, in
// filing order, must agree.
TEST(DistIndexClosestPair, AgreesWithTheLiteralListOfPairs) {
    std::mt19937 rng(11);
    const GenTable gen = threeLevels(3);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const int k = 2 + static_cast<int>(rng() % 4);
        const Config config = configWith(k, 200);
        const ClusterRun run{config, gen, buildDistanceCache(shapeOf({4, 4, 4, 2}), gen, config), {}};
        // Few distinct cells and sizes, so that ties run down to the filing order.
        const auto randomClass = [&](int id, bool inProcess) { return threeLevelClass(rng, id, 3, 4, k, inProcess, 1); };
        EqClass pro;
        EqClass fin;
        int nextId = 0;
        const int p0 = 2 + static_cast<int>(rng() % 12);
        const int f0 = static_cast<int>(rng() % 6);
        for (int i = 0; i < p0; ++i) insertEqTupleIntoEqClass(pro, randomClass(nextId++, true));
        for (int i = 0; i < f0; ++i) insertEqTupleIntoEqClass(fin, randomClass(nextId++, false));

        LiteralPairs plain;
        for (int i = 0; i < p0; ++i) {
            for (int j = i + 1; j < p0; ++j) plain.file(config, gen, eqTupleAt(pro, i), eqTupleAt(pro, j));
            plain.fileWith(config, gen, eqTupleAt(pro, i), fin);
        }
        DistIndex index(run);
        int failed = -1;
        ASSERT_TRUE(index.fileInitial(pro, fin, failed));

        const auto fileNew = [&](EqTuple t, bool inProcess) {
            insertEqTupleIntoEqClass(inProcess ? pro : fin, std::move(t));
            const EqClass& list = inProcess ? pro : fin;
            const EqTuple& added = eqTupleAt(list, list.noOfEqTuple - 1);
            plain.fileWith(config, gen, added, pro);
            if (inProcess) plain.fileWith(config, gen, added, fin);
            ASSERT_TRUE(index.file(added, inProcess));
        };
        const auto removeAt = [&](EqClass& list, int position) {
            const int id = eqTupleAt(list, position).id;
            plain.drop(id);
            index.drop(id);
            return removeEqTupleFromEqClass(list, position);
        };
        for (int step = 0; step < 40 && pro.noOfEqTuple > 0; ++step) {
            const unsigned what = rng() % 5;
            if (what == 0) {
                const bool inProcess = rng() % 2 == 0;
                fileNew(randomClass(nextId++, inProcess), inProcess);
            } else if (what == 1) {
                // A class in process changes its cells and is finished (a suppression).
                EqTuple t = removeAt(pro, static_cast<int>(rng() % static_cast<unsigned>(pro.noOfEqTuple)));
                t.value[rng() % 3] = Dimension{0, 2};
                fileNew(std::move(t), false);
            } else if (what == 2 && fin.noOfEqTuple > 0) {
                // A finished class loses members and is appended again (a split).
                EqTuple t = removeAt(fin, static_cast<int>(rng() % static_cast<unsigned>(fin.noOfEqTuple)));
                if (noOfMem(t) > 1) kDist_splitEquivalenceTuple(t, 1, 4);
                fileNew(std::move(t), false);
            } else {
                // A merge: two classes go, a new one with the first id comes.
                const int pa = static_cast<int>(rng() % static_cast<unsigned>(pro.noOfEqTuple));
                EqTuple a = removeAt(pro, pa);
                if (fin.noOfEqTuple > 0 && rng() % 2 == 0) {
                    removeAt(fin, static_cast<int>(rng() % static_cast<unsigned>(fin.noOfEqTuple)));
                }
                const bool inProcess = rng() % 3 != 0;
                fileNew(randomClass(a.id, inProcess), inProcess);
            }

            const LiteralPairs::Entry* best = plain.closest();
            const std::optional<ClassPair> closest = index.closestPair();
            ASSERT_EQ(closest.has_value(), best != nullptr);
            if (best) {
                EXPECT_EQ(std::tie(closest->id1, closest->id2), std::tie(best->id1, best->id2));
                EXPECT_EQ(closest->key.dist, best->dist);
            }
            forEachEqTuple(pro, [&](const EqTuple& t) {
                EXPECT_EQ(index.nearestDistance(t.id), plain.nearest(t.id)) << t.id;
            });
            const std::vector<ClassPair> pairs = index.listPairs();
            ASSERT_EQ(pairs.size(), plain.entry.size());
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                EXPECT_EQ(std::tie(pairs[i].id1, pairs[i].id2, pairs[i].key.dist),
                          std::tie(plain.entry[i].id1, plain.entry[i].id2, plain.entry[i].dist))
                    << "pair " << i;
            }
        }
    }
}


// The same random filing, moving and dropping of classes on an index that
// measures every class and on indexes that search the trie: after every step
// each class in process must keep the same pairs under the same bound. Tables of
// a few hundred classes, so that classes keep their pairs up to a bound; few
// distinct cells, so that ties run down to the filing order.
// The later rounds have a larger k, so that the classes in process fall into
// every band of member counts the trie's nodes keep their radii by.
TEST(DistIndexSearch, TrieKeepsWhatTheScanKeeps) {
    std::mt19937 rng(24);
    const GenTable gen = threeLevels(4);
    for (int round = 0; round < 18; ++round) {
        SCOPED_TRACE(round);
        const int k = round < 12 ? 2 + static_cast<int>(rng() % 5) : 8 + static_cast<int>(rng() % 33);
        Config config = configWith(k, 5000);
        config.noOfAttr = 5;
        // Four tuples with every value, so that every cell has a memo cell.
        DataSet shape = shapeOf({4, 4, 4, 4, 2});
        shape.noOfAttr = 5;
        shape.noOfTuple = 4;
        for (int v = 0; v < 4; ++v) {
            for (int a = 0; a < 5; ++a) shape.cells.push_back(Dimension{a < 4 ? v : 0, 0});
        }
        const ClusterRun run{config, gen, buildDistanceCache(shape, gen, config), {}};
        // The climb form for every attribute: the trie then keeps node summaries too.
        const ClusterRun climbRun{config, gen, buildDistanceCache(shape, gen, config, MemoForms{.maxPairCells = 0}), {}};
        const auto randomClass = [&](int id, bool inProcess) { return threeLevelClass(rng, id, 4, 5, k, inProcess, k); };
        EqClass pro;
        EqClass fin;
        int nextId = 0;
        const int p0 = 50 + static_cast<int>(rng() % 250);
        const int f0 = static_cast<int>(rng() % 60);
        for (int i = 0; i < p0; ++i) insertEqTupleIntoEqClass(pro, randomClass(nextId++, true));
        for (int i = 0; i < f0; ++i) insertEqTupleIntoEqClass(fin, randomClass(nextId++, false));

        DistIndex scan(run, PairSearch{.useTrie = false});
        std::vector<DistIndex> searched;
        for (const std::size_t bucket : {std::size_t{1}, ClassTrie::kDefaultBucket}) {
            searched.emplace_back(run, PairSearch{.bucket = bucket});
            searched.emplace_back(climbRun, PairSearch{.bucket = bucket});
        }
        int failed = -1;
        ASSERT_TRUE(scan.fileInitial(pro, fin, failed));
        for (DistIndex& index : searched) ASSERT_TRUE(index.fileInitial(pro, fin, failed));

        const auto fileNew = [&](EqTuple t, bool inProcess) {
            insertEqTupleIntoEqClass(inProcess ? pro : fin, std::move(t));
            const EqClass& list = inProcess ? pro : fin;
            const EqTuple& added = eqTupleAt(list, list.noOfEqTuple - 1);
            ASSERT_TRUE(scan.file(added, inProcess));
            for (DistIndex& index : searched) ASSERT_TRUE(index.file(added, inProcess));
        };
        const auto removeAt = [&](EqClass& list, int position) {
            const int id = eqTupleAt(list, position).id;
            scan.drop(id);
            for (DistIndex& index : searched) index.drop(id);
            return removeEqTupleFromEqClass(list, position);
        };
        for (int step = 0; step < 300 && pro.noOfEqTuple > 1; ++step) {
            const unsigned what = rng() % 4;
            if (what == 0) {
                const bool inProcess = rng() % 2 == 0;
                fileNew(randomClass(nextId++, inProcess), inProcess);
            } else if (what == 1 && fin.noOfEqTuple > 0) {
                removeAt(fin, static_cast<int>(rng() % static_cast<unsigned>(fin.noOfEqTuple)));
            } else {
                // The closest pair of all goes, a new class with the first id comes.
                const std::optional<ClassPair> closest = scan.closestPair();
                ASSERT_TRUE(closest);
                for (DistIndex& index : searched) {
                    const std::optional<ClassPair> found = index.closestPair();
                    ASSERT_TRUE(found);
                    ASSERT_EQ(std::tie(found->id1, found->id2, found->key), std::tie(closest->id1, closest->id2, closest->key));
                }
                for (const int id : {closest->id1, closest->id2}) {
                    const int at = kDist_findEqTupleIndex(id, pro);
                    if (at >= 0) {
                        removeAt(pro, at);
                    } else {
                        removeAt(fin, kDist_findEqTupleIndex(id, fin));
                    }
                }
                const bool inProcess = rng() % 4 != 0;
                fileNew(randomClass(closest->id1, inProcess), inProcess);
            }
            forEachEqTuple(pro, [&](const EqTuple& t) {
                SCOPED_TRACE("class " + std::to_string(t.id) + ", step " + std::to_string(step));
                const float nearest = scan.nearestDistance(t.id);
                const DistIndex::Kept kept = scan.keptPairs(t.id);
                for (DistIndex& index : searched) {
                    ASSERT_EQ(index.nearestDistance(t.id), nearest);
                    const DistIndex::Kept found = index.keptPairs(t.id);
                    ASSERT_EQ(found.pairs, kept.pairs);
                    ASSERT_EQ(found.bound, kept.bound);
                }
            });
        }
        for (const DistIndex& index : searched) ASSERT_TRUE(index.searchesTrie()) << "a class without memo cells";
    }
}

// A new class at exactly the radius of a class in process, whose kept pairs it
// enters: it differs in a lighter attribute than the pair at the bound. The
// least costs of the branch that holds the class give exactly that distance when
// weighted by the fewest members of the class's band (4 to 7), which holds a
// class of 7 too; every other class of the branch keeps its pairs at distance 0.
// A heavier weight, or a bound that prunes at equality, would leave it out.
TEST(DistIndexSearch, NewClassAtExactlyTheRadiusEntersThroughTheTrie) {
    const GenTable gen = nineTwoThree();
    const Config config = configWith(100, 200);  // the weights stay the members
    // Nine tuples that hold every value, so that every cell has a memo cell.
    DataSet shape = shapeOf({9, 2, 3, 2});
    shape.noOfTuple = 9;
    for (int v = 0; v < 9; ++v) {
        for (const int values : {9, 2, 3, 2}) shape.cells.push_back(Dimension{v % values, 0});
    }
    const ClusterRun run{config, gen, buildDistanceCache(shape, gen, config), {}};
    const ClusterRun climbRun{config, gen, buildDistanceCache(shape, gen, config, MemoForms{.maxPairCells = 0}), {}};
    EqClass pro;
    int nextId = 0;
    const auto add = [&](int copies, std::vector<int> cells, int members) {
        for (int c = 0; c < copies; ++c) insertEqTupleIntoEqClass(pro, classOf(nextId++, cells, members));
    };
    // Class 0 keeps eight pairs at distance 5 (5 members, one attribute apart):
    // class 1 (attribute 1, of weight 2), then the first seven of the nine
    // singletons of cell 1 in attribute 0 (weight 9).
    add(1, {0, 0, 0}, 4);
    add(1, {0, 1, 0}, 1);
    add(9, {1, 0, 0}, 1);
    add(1, {8, 0, 0}, 7);
    add(8, {8, 0, 0}, 1);
    ASSERT_EQ(kNearestKept, 8);
    // At distance 5 in attribute 2 (weight 3): kept second.
    const EqTuple entering = classOf(nextId, {0, 0, 1}, 1);

    DistIndex scan(run, PairSearch{.useTrie = false});
    int failed = -1;
    ASSERT_TRUE(scan.fileInitial(pro, EqClass{}, failed));
    ASSERT_EQ(scan.keptPairs(0).bound->dist, 5.0f);
    ASSERT_TRUE(scan.file(entering, true));
    const DistIndex::Kept kept = scan.keptPairs(0);
    ASSERT_EQ(kept.pairs.size(), 8u);
    EXPECT_EQ(kept.pairs[1].second, entering.id);
    for (const ClusterRun* r : {&run, &climbRun}) {
        for (const std::size_t bucket : {std::size_t{1}, std::size_t{2}, ClassTrie::kDefaultBucket}) {
            SCOPED_TRACE("bucket " + std::to_string(bucket) + (r == &run ? ", pair tables" : ", climbs"));
            DistIndex index(*r, PairSearch{.bucket = bucket});
            ASSERT_TRUE(index.fileInitial(pro, EqClass{}, failed));
            ASSERT_TRUE(index.file(entering, true));
            ASSERT_TRUE(index.searchesTrie()) << "a class without memo cells";
            const DistIndex::Kept found = index.keptPairs(0);
            EXPECT_EQ(found.pairs, kept.pairs);
            EXPECT_EQ(found.bound, kept.bound);
        }
    }
}
