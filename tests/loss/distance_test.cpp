#include <gtest/gtest.h>

#include <random>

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
    const DistanceCache cache = buildDistanceCache(data, gen, config);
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
