#include <gtest/gtest.h>

#include <random>

#include "input/config.h"
#include "input/dataSet.h"
#include "loss/distance.h"
#include "testUtil.h"
#include "loss/distortion.h"

namespace {

// One quasi-identifier with three levels: 0,1 -> 10 and 2,3 -> 11 at level 1;
// 10,11 -> 20 at level 2. The sensitive attribute has one level.
GenTable threeLevels() {
    GenTable gen(2);
    gen[0].noOfLevel = 3;
    gen[0].levelTable.resize(3);
    for (const auto& [v, g] : std::vector<std::pair<int, int>>{{0, 10}, {1, 10}, {2, 11}, {3, 11}}) {
        insertGeneralizedLevelTable(gen[0].levelTable[0], v, 1, g);
    }
    insertGeneralizedLevelTable(gen[0].levelTable[1], 10, 2, 20);
    insertGeneralizedLevelTable(gen[0].levelTable[1], 11, 2, 20);
    gen[1].noOfLevel = 1;
    gen[1].levelTable.resize(1);
    return gen;
}

// Every pair of cells that attribute `a` of the memo looks up must cost what
// the walk costs, bit for bit, on both sides; and its real cells must be the
// whole chains above the table's cells.
void expectEveryPairWalks(const GeneralizedAllTable& table, const AttributeCosts& memo) {
    ASSERT_TRUE(memo.coded());
    DistanceCache one;
    one.attr.push_back(memo);
    for (int i = 0; i < memo.noOfCell; ++i) {
        if (!memo.real[static_cast<std::size_t>(i)]) continue;
        const Dimension ci{i % memo.stride, i / memo.stride};
        const CostRows rows = costRowsOf(one, &ci);
        ASSERT_TRUE(rows.complete);
        for (int j = 0; j < memo.noOfCell; ++j) {
            if (!memo.real[static_cast<std::size_t>(j)]) continue;
            const Dimension cj{j % memo.stride, j / memo.stride};
            float walkA = -1.0f;
            float walkB = -1.0f;
            calculateDistanceBetweenDimension(table, ci, cj, walkA, walkB);
            float costA = -1.0f;
            float costB = -1.0f;
            cellCosts(rows, 0, static_cast<MemoCode>(j), costA, costB);
            ASSERT_EQ(costA, walkA) << i << " vs " << j;
            ASSERT_EQ(costB, walkB) << i << " vs " << j;
        }
    }
}

// A place-code hierarchy: `regions` regions of `fan` districts of `fan` places,
// one level per step, the place codes 0.. at level 0, the sensitive attribute after it.
GenTable placeCodes(int regions, int fan, DataSet& data) {
    GenTable gen(2);
    gen[0].noOfLevel = 4;
    gen[0].levelTable.resize(4);
    const int places = regions * fan * fan;
    for (int p = 0; p < places; ++p) insertGeneralizedLevelTable(gen[0].levelTable[0], p, 1, p / fan);
    for (int d = 0; d < regions * fan; ++d) insertGeneralizedLevelTable(gen[0].levelTable[1], d, 2, d / fan);
    for (int r = 0; r < regions; ++r) insertGeneralizedLevelTable(gen[0].levelTable[2], r, 3, 0);
    gen[1].noOfLevel = 1;
    gen[1].levelTable.resize(1);
    data.noOfAttr = 2;
    data.noOfValue = {places, 1};
    data.noOfTuple = places;
    for (int p = 0; p < places; ++p) {
        data.cells.push_back(Dimension{p, 0});
        data.cells.push_back(Dimension{0, 0});
    }
    return gen;
}

Config configWith(int k) {
    Config c;
    c.k = k;
    c.noOfAttr = 2;
    return c;
}

}  // namespace

TEST(DistanceMeasure, LevelCostsAndTotals) {
    EXPECT_EQ(distanceMeasure(0, 4), static_cast<float>(1.0 / 3));
    EXPECT_EQ(distanceMeasure(1, 4), 0.5f);
    EXPECT_EQ(distanceMeasure(2, 4), 1.0f);
    EXPECT_EQ(distanceMeasureTotal(3), 1.5f);
    EXPECT_EQ(static_cast<double>(distanceMeasureTotal(4)), 1.8333333730697632);
    EXPECT_EQ(distanceMeasureTotal(1), 0.0f);
}

TEST(CalculateDistanceBetweenDimension, ThreeLevelHierarchy) {
    const GenTable gen = threeLevels();
    struct Case {
        Dimension a, b;
        float costA, costB;
        Dimension common;
    };
    const float third = 0.5f / 1.5f;
    const Case cases[] = {
        {{0, 0}, {1, 0}, third, third, {10, 1}},
        {{0, 0}, {2, 0}, 1.0f, 1.0f, {20, 2}},
        {{0, 0}, {11, 1}, 1.0f, 1.0f / 1.5f, {20, 2}},
        {{20, 2}, {0, 0}, 0.0f, 1.0f, {20, 2}},
        {{3, 0}, {3, 0}, 0.0f, 0.0f, {3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.value << "@" << c.a.level << " vs " << c.b.value << "@" << c.b.level);
        float costA = -1.0f;
        float costB = -1.0f;
        calculateDistanceBetweenDimension(gen[0], c.a, c.b, costA, costB);
        EXPECT_EQ(costA, c.costA);
        EXPECT_EQ(costB, c.costB);
        EXPECT_EQ(generalizeTwoDimension(gen[0], c.a, c.b), c.common);
    }
}

TEST(CalculateDistanceBetweenEquivalenceTuple, WeightsFollowTheMergeRule) {
    const GenTable gen = threeLevels();
    const EqTuple a = classWithCells(0, {{0, 0}}, 1);
    const EqTuple b = classWithCells(0, {{11, 1}}, 3);
    const float twoThirds = 1.0f / 1.5f;
    struct Case {
        int k;
        const EqTuple& first;
        const EqTuple& second;
        float expected;
    };
    const Case cases[] = {
        {3, a, b, 1.0f * 1.0f + 3.0f * twoThirds},  // 1 + 3 < 6: every tuple pays
        {2, a, b, 1.0f * 1.0f + 1.0f * twoThirds},  // 1 + 3 >= 4: B pays for 2 - 1 members
        {3, b, a, 3.0f * twoThirds + 1.0f * 1.0f},
        {2, b, a, 1.0f * twoThirds + 1.0f * 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(calculateDistanceBetweenEquivalenceTuple(configWith(c.k), gen, c.first, c.second), c.expected);
    }
    EXPECT_EQ(calculateDistanceBetweenEquivalenceTuple(configWith(3), gen, a, b), 3.0f);
    // Two classes of k members: the first one's weight becomes 0.
    const EqTuple c2 = classWithCells(0, {{0, 0}}, 2);
    const EqTuple d2 = classWithCells(0, {{2, 0}}, 2);
    EXPECT_EQ(calculateDistanceBetweenEquivalenceTuple(configWith(2), gen, c2, d2), 2.0f * 1.0f);
}

// The climb form keeps per cell its ancestors and per pair of levels the cost
// of rising between them; the sums must be the walk's, including where a cell
// lies above the other and where they meet at the top.
TEST(DistanceMemo, ClimbFormCostsWhatTheWalkCosts) {
    DataSet data;
    const GenTable gen = placeCodes(5, 9, data);  // 405 places: 1,620 cells, beyond a pair table
    Config config = configWith(2);
    const DistanceCache cache = buildDistanceCache(data, gen, config);
    const AttributeCosts& memo = cache.attr[0];
    EXPECT_TRUE(memo.cost.empty());
    EXPECT_FALSE(memo.climb.empty());
    expectEveryPairWalks(gen[0], memo);
    // Only the table's cells and the chains above them have costs.
    DataSet some = data;
    some.noOfTuple = 1;
    const DistanceCache someCache = buildDistanceCache(some, gen, config);
    const AttributeCosts& few = someCache.attr[0];
    EXPECT_EQ(few.cellOf(Dimension{0, 0}), 0);
    EXPECT_EQ(few.cellOf(Dimension{1, 0}), -1);
    EXPECT_EQ(few.cellOf(Dimension{0, 3}), 3 * few.stride);
    // Without the climb form the attribute is walked.
    EXPECT_FALSE(buildDistanceCache(data, gen, config, MemoForms{.climbs = false}).attr[0].coded());
}

// The Adult hierarchies, coded by encode, in both forms: every pair of every
// attribute as the walk.
TEST(DistanceMemo, BothFormsCostWhatTheWalkCostsOnAdult) {
    ScratchDir dir;
    const std::string adult = EXAMPLES_DIR "/adult";
    std::string args = "encode '" + adult + "/adult.csv' --qi sex,age,race,marital-status,education,native-country,"
                       "workclass,occupation --sensitive salary-class --sensitive-value '>50K' --k 10";
    for (const std::string column : {"sex", "age", "race", "marital-status", "education", "native-country",
                                     "workclass", "occupation"}) {
        args += " --hierarchy '" + column + "=" + adult + "/adult_hierarchy_" + column + ".csv'";
    }
    const RunOutput encoded = runProgram(dir.path, args);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    InputError error;
    std::optional<Config> config = readConfig(dir.path + "/conf.txt", error);
    ASSERT_TRUE(config) << error.text;
    for (std::string* path : {&config->dataFile, &config->noOfValueFile, &config->genFile}) {
        *path = dir.path + "/" + *path;
    }
    const std::optional<DataSet> data = readData(*config, error);
    ASSERT_TRUE(data) << error.text;
    const std::optional<GenTable> gen = readGen(*config, error);
    ASSERT_TRUE(gen) << error.text;
    for (const MemoForms forms : {MemoForms{}, MemoForms{.maxPairCells = 0}}) {
        const DistanceCache cache = buildDistanceCache(*data, *gen, *config, forms);
        for (std::size_t a = 0; a < cache.attr.size(); ++a) {
            SCOPED_TRACE(testing::Message() << "attribute " << a << ", pair cells up to " << forms.maxPairCells);
            EXPECT_EQ(cache.attr[a].cost.empty(), forms.maxPairCells == 0);
            expectEveryPairWalks((*gen)[a], cache.attr[a]);
        }
    }
}

TEST(DistanceMemo, StepsOverALevelAreWalked) {
    DataSet data;
    GenTable gen = placeCodes(2, 3, data);
    // Place 0 rises straight to its region: the walk compares values across
    // levels, which ancestors per level cannot follow.
    gen[0].levelTable[0].entry[0].genLevel = 2;
    gen[0].levelTable[0].entry[0].genValue = 0;
    Config config = configWith(2);
    const DistanceCache climbs = buildDistanceCache(data, gen, config, MemoForms{.maxPairCells = 0});
    EXPECT_FALSE(climbs.attr[0].coded());
    // The pair form walks every pair once and keeps the result.
    const DistanceCache pairs = buildDistanceCache(data, gen, config);
    EXPECT_FALSE(pairs.attr[0].cost.empty());
    expectEveryPairWalks(gen[0], pairs.attr[0]);
}

TEST(CalculateDistanceBetweenEquivalenceTuple, MemoAgreesWithTheWalk) {
    // Adult-like shape: several attributes of 3 and 4 levels with uneven fan-out.
    std::mt19937 rng(5);
    GenTable gen(4);
    DataSet data;
    data.noOfAttr = 4;
    data.noOfValue = {12, 9, 7, 2};
    for (int a = 0; a < 3; ++a) {
        const int levels = 3 + a % 2;
        gen[a].noOfLevel = levels;
        gen[a].levelTable.resize(static_cast<std::size_t>(levels));
        int width = data.noOfValue[static_cast<std::size_t>(a)];
        for (int l = 0; l + 1 < levels; ++l) {
            const int next = l + 2 == levels ? 1 : std::max(1, width / 2);
            for (int v = 0; v < width; ++v) insertGeneralizedLevelTable(gen[a].levelTable[l], v, l + 1, v % next);
            width = next;
        }
    }
    gen[3].noOfLevel = 1;
    gen[3].levelTable.resize(1);
    data.noOfTuple = 40;
    for (int t = 0; t < 40; ++t) {
        for (int a = 0; a < 4; ++a) data.cells.push_back(Dimension{static_cast<int>(rng() % static_cast<unsigned>(data.noOfValue[a])), 0});
    }
    Config config;
    config.noOfAttr = 4;
    config.k = 3;
    // Pair tables for every attribute, then the climb form for every attribute.
    for (const MemoForms forms : {MemoForms{}, MemoForms{.maxPairCells = 0}}) {
        SCOPED_TRACE(forms.maxPairCells);
        const DistanceCache cache = buildDistanceCache(data, gen, config, forms);
        std::vector<EqTuple> classes;
        for (int t = 0; t < 40; ++t) {
            EqTuple c;
            c.value.assign(data.tuple(t), data.tuple(t) + 4);
            c.member.assign(1 + t % 4, t);
            c.sen.assign(c.member.size(), 0);
            classes.push_back(c);
        }
        for (int i = 0; i < 40; i += 2) classes.push_back(mergeTwoEquivalenceTuple(4, gen, classes[i], classes[i + 1]));
        for (const EqTuple& x : classes) {
            for (const EqTuple& y : classes) {
                ASSERT_EQ(calculateDistanceBetweenEquivalenceTuple(config, gen, cache, x, y),
                          calculateDistanceBetweenEquivalenceTuple(config, gen, x, y));
            }
        }
        // The kernel over all classes at once, along both of its loops: attribute by
        // attribute over the classes, and class by class.
        std::vector<MemoCode> codes;
        std::vector<Dimension> cells;
        for (const EqTuple& y : classes) {
            for (std::size_t i = 0; i < 3; ++i) {
                codes.push_back(memoCode(cache.attr[i], y.value[i]));
                cells.push_back(y.value[i]);
            }
        }
        std::vector<float> sumA(classes.size());
        std::vector<float> sumB(classes.size());
        for (const EqTuple& x : classes) {
            const CostRows from = costRowsOf(cache, x.value.data());
            ASSERT_TRUE(from.complete);
            for (const bool coded : {true, false}) {
                sumCosts(from, gen, codes.data(), cells.data(), coded, classes.size(), sumA.data(), sumB.data());
                for (std::size_t c = 0; c < classes.size(); ++c) {
                    ASSERT_EQ(weighDistance(config.k, noOfMem(x), noOfMem(classes[c]), sumA[c], sumB[c]),
                              calculateDistanceBetweenEquivalenceTuple(config, gen, x, classes[c]));
                }
            }
        }
    }
}

TEST(MergeTwoEquivalenceTuple, MembersOfBothWithTheFirstId) {
    const GenTable gen = threeLevels();
    EqTuple a = classWithCells(5, {{0, 0}}, 1);
    a.member = {7};
    a.sen = {1};
    a.noOfSen = 1;
    EqTuple b = classWithCells(2, {{1, 0}}, 2);
    b.member = {3, 4};
    b.value[1] = Dimension{1, 0};
    const EqTuple m = mergeTwoEquivalenceTuple(2, gen, a, b);
    EXPECT_EQ(m.id, 5);
    EXPECT_EQ(m.member, (std::vector<int>{7, 3, 4}));
    EXPECT_EQ(m.sen, (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(m.noOfSen, 1);
    EXPECT_EQ(m.value, (std::vector<Dimension>{{10, 1}, {0, 0}}));
}

TEST(CalculateDistortion, LossOfTheLevelsWeightedByMembers) {
    Config config = configWith(3);
    const GenTable three = threeLevels();
    EqClass list;
    EXPECT_EQ(calculateDistortion(list, config, three), 0.0);
    insertEqTupleIntoEqClass(list, classWithCells(0, {{10, 1}}, 3));
    EXPECT_EQ(calculateDistortion(list, config, three), 1.0);

    GenTable four(2);
    four[0].noOfLevel = 4;
    four[0].levelTable.resize(4);
    four[1].noOfLevel = 1;
    EqClass top;
    insertEqTupleIntoEqClass(top, classWithCells(0, {{0, 3}}, 3));
    const double d = calculateDistortion(top, config, four);
    EXPECT_LT(d, 3.0);
    EXPECT_GT(d, 2.9999999);
}
