/*
 * Checks how equivalence classes are compared, how the nearest one is chosen and how one is split
 * in two. The number of differing attributes and their level-0 sizes, taken from the table sizes
 * below, break ties between equal distances. Cells are written value first, then level, for
 * attributes 0 to 2. Each test builds its own classes, so no state passes between them.
 */
#include <gtest/gtest.h>

#include "cluster/kDist.h"
#include "testUtil.h"

namespace {

// Level-0 table sizes 4, 2 and 3 for attributes 0, 1, 2; attribute 3 is sensitive.
GenTable fourTwoThree() { return tableSizes({4, 2, 3, 1}); }

}  // namespace

TEST(KDistGetAttributeList, LevelOrValueDiffersSensitiveIgnored) {
    const EqTuple a = classWithCells(0, {{1, 0}, {0, 1}, {2, 0}}, 1);
    EqTuple b = classWithCells(1, {{1, 0}, {0, 0}, {3, 0}}, 1);
    // Attribute 1 differs in level alone (1 against 0) and attribute 2 in value alone (2 against
    // 3). Both count, while position 3 must stay out of the list.
    b.value[3] = Dimension{1, 0};
    const AttributeList list = kDist_getAttributeList(4, a, b);
    EXPECT_EQ(list.noOfDiffAttr, 2);
    EXPECT_EQ(list.attr, (std::vector<int>{1, 2}));
    EXPECT_EQ(kDist_getAttributeList(4, a, a).noOfDiffAttr, 0);
}

TEST(KDistGetMinDistIndex, TieBreaksInOrder) {
    const GenTable gen = fourTwoThree();
    const std::vector<Dimension> base = {{0, 0}, {0, 0}, {0, 0}};
    auto differing = [&](std::vector<int> attrs) {
        std::vector<Dimension> cells = base;
        for (const int a : attrs) cells[static_cast<std::size_t>(a)].value = 1;
        return cells;
    };
    struct Case {
        const char* what;
        std::vector<std::vector<int>> proDiffs;    // classes after the picked one (position 0)
        std::vector<std::vector<int>> finalDiffs;  // finished classes
        std::vector<float> distance;               // by combined position, picked one first
        int expected;
    };
    // Positions in final continue after those of pro: with two classes in pro, the first finished
    // one is position 2, as in the last case, where 0.5 beats 1.0.
    const Case cases[] = {
        {"smallest distance", {{0}, {0, 1}}, {}, {0, 2.0f, 1.0f}, 2},
        {"fewer differing attributes", {{0, 1}, {2}}, {}, {0, 1.0f, 1.0f}, 2},
        {"smaller level-0 size (2 < 4)", {{0}, {1}}, {}, {0, 1.0f, 1.0f}, 2},
        {"earlier position on a full tie", {{1}, {1}}, {{1}}, {0, 1.0f, 1.0f, 1.0f}, 1},
        {"a class in process before a finished one", {}, {{2}}, {0, 1.0f}, 1},
        {"finished class nearer", {{2}}, {{2}}, {0, 1.0f, 0.5f}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EqClass pro;
        EqClass final;
        int id = 0;
        insertEqTupleIntoEqClass(pro, classWithCells(id++, base, 1));
        for (const auto& d : c.proDiffs) insertEqTupleIntoEqClass(pro, classWithCells(id++, differing(d), 1));
        for (const auto& d : c.finalDiffs) insertEqTupleIntoEqClass(final, classWithCells(id++, differing(d), 3));
        EXPECT_EQ(kDist_getMinDistIndex(0, pro, final, c.distance, gen, 4), c.expected);
    }
}

TEST(KDistGetMinDistIndex, SkipsThePickedClassByPosition) {
    const GenTable gen = fourTwoThree();
    EqClass pro;
    EqClass final;
    for (int id = 0; id < 3; ++id) insertEqTupleIntoEqClass(pro, classWithCells(id, {{id, 0}, {0, 0}, {0, 0}}, 1));
    // The picked class (position 1) holds the smallest entry, 0, which is never considered.
    EXPECT_EQ(kDist_getMinDistIndex(1, pro, final, {3.0f, 0.0f, 2.0f}, gen, 4), 2);
}

TEST(KDistSplitEquivalenceTuple, FirstMembersLeaveTheRestStays) {
    EqTuple b = classWithCells(4, {{3, 1}, {0, 0}, {0, 0}}, 5);
    b.sen = {0, 1, 0, 1, 0};
    b.noOfSen = 2;
    // Members, flags and the sensitive count must move together: flags 0 and 1 leave with 400 and
    // 401, so one sensitive member goes and one stays.
    const std::optional<EqTuple> q = kDist_splitEquivalenceTuple(b, 2, 4);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->id, 4);
    EXPECT_EQ(q->member, (std::vector<int>{400, 401}));
    EXPECT_EQ(q->noOfSen, 1);
    EXPECT_EQ(q->value, b.value);
    EXPECT_EQ(b.member, (std::vector<int>{402, 403, 404}));
    EXPECT_EQ(b.sen, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(b.noOfSen, 1);
    // Taking all 3 remaining members would empty b, so nothing is returned and b keeps them.
    EXPECT_FALSE(kDist_splitEquivalenceTuple(b, 3, 4));
    EXPECT_EQ(noOfMem(b), 3);
}
