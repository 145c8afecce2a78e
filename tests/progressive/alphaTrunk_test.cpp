/*
 * Tests how a class is split into a trunk, which goes to the final list, and a stub, which stays
 * in process. eqClass_isPotentialTrunk decides whether a class can give a trunk,
 * splitEqClass_Trunk cuts it out of the source, and removePreciseAlphaTrunk does both over a whole
 * list and returns the positions it split. removeLastOne covers the case where one class is left
 * and no test on k or alpha may hold it back. All bounds rest on ceiling, so the precision of
 * alpha changes the results.
 */
#include "progressive/alphaTrunk.h"

#include <gtest/gtest.h>

#include "progressive/fixture.h"

using namespace progressive_test;

namespace {

// A class of `members` members, the first `sensitive` of them sensitive, under k and alpha.
struct ClassCase {
    const char* what;
    int k;
    double alpha;
    int members;
    int sensitive;
    // Holds the yes/no answer (1 or 0) in the potential-trunk test, and the trunk size in the
    // split test.
    int expected;
};

}  // namespace

// The fraction is cut off towards zero and 1 is added if anything was lost, so -1.5 becomes -1 and
// then 0, where std::ceil would give -1. 0.2f widened to double is slightly above 0.2, so 5 times
// it is just over 1 and rounds up to 2.
TEST(Ceiling, RoundsUpWhateverWasCutOff) {
    const struct {
        double x;
        int expected;
    } cases[] = {{2.0, 2}, {2.5, 3}, {0.0, 0}, {-1.5, 0}, {5 * fileAlpha(0.2f), 2}};
    for (const auto& c : cases) EXPECT_EQ(ceiling(c.x), c.expected) << c.x;
}

// Three conditions must hold: at least k members, at least ceiling(k * alpha) sensitive ones, and
// at most ceiling(members * alpha) sensitive ones. For 5 members at alpha 0.5 the last bound is
// ceiling(2.5) = 3; for 4 members it is 2, so 3 sensitive are too many.
TEST(PotentialTrunk, NeedsKMembersEnoughSensitiveAndNoMoreThanTheBound) {
    const ClassCase cases[] = {
        {"2 sensitive of 5, bound 3", 2, 0.5, 5, 2, 1},
        {"fewer members than k", 6, 0.5, 5, 2, 0},
        {"no sensitive member", 2, 0.5, 5, 0, 0},
        {"more sensitive than the bound", 2, 0.5, 4, 3, 0},
        {"alpha 0.2 from the file: k = 5 asks for 2 sensitive", 5, fileAlpha(0.2f), 10, 1, 0},
        {"alpha 0.2 from the file: 2 sensitive suffice", 5, fileAlpha(0.2f), 10, 2, 1},
        {"alpha 1, all members sensitive", 3, 1.0, 3, 3, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(eqClass_isPotentialTrunk(eqTupleOfSize(0, c.members, c.sensitive), settings(c.k, c.alpha)), c.expected)
            << c.what;
    }
}

TEST(SplitTrunk, TakesTheSensitiveMembersThenTheFirstOthers) {
    EqTuple source = eqTuple(7, {10, 11, 12, 13, 14}, {0, 1, 0, 1, 0}, {{3, 1}, {1, 0}});
    const Config config = settings(2, 0.5);
    ASSERT_EQ(eqClass_isPotentialTrunk(source, config), 1);

    const EqTuple trunk = splitEqClass_Trunk(source, config);

    // Two sensitive members at alpha 0.5 need a trunk of 3, since ceiling(3 * 0.5) = 2 while
    // ceiling(2 * 0.5) = 1. So 11 and 13 go first and 10 fills the last place.
    EXPECT_EQ(trunk.member, (Ints{11, 13, 10}));
    EXPECT_EQ(trunk.sen, (Ints{1, 1, 0}));
    EXPECT_EQ(trunk.noOfSen, 2);
    EXPECT_EQ(trunk.id, 7);
    EXPECT_EQ(trunk.value, source.value);
    // The split changes its argument: what is left keeps its order, its id and a recounted
    // noOfSen.
    EXPECT_EQ(source.member, (Ints{12, 14}));
    EXPECT_EQ(source.sen, (Ints{0, 0}));
    EXPECT_EQ(source.noOfSen, 0);
    EXPECT_EQ(source.id, 7);
}

// The size is the smallest n with ceiling(n * alpha) >= sensitive. At exactly 0.2, n = 5 gives 1
// and n = 6 is needed for 2 sensitive; at the slightly larger file value n = 5 is enough.
TEST(SplitTrunk, SizeIsTheSmallestWhoseBoundAdmitsEverySensitiveMember) {
    const ClassCase cases[] = {
        {"alpha 0.5, 1 sensitive", 1, 0.5, 9, 1, 1},
        {"alpha 0.5, 2 sensitive", 1, 0.5, 9, 2, 3},
        {"alpha 0.5, 3 sensitive", 1, 0.5, 9, 3, 5},
        {"alpha 0.2 as read from the file", 1, fileAlpha(0.2f), 10, 2, 5},
        {"alpha exactly 0.2", 1, 0.2, 10, 2, 6},
        {"a trunk smaller than k", 6, 0.5, 8, 3, 5},
        {"alpha 1 takes every member", 3, 1.0, 3, 3, 3},
    };
    for (const auto& c : cases) {
        EqTuple source = eqTupleOfSize(0, c.members, c.sensitive);
        const EqTuple trunk = splitEqClass_Trunk(source, settings(c.k, c.alpha));
        EXPECT_EQ(noOfMem(trunk), c.expected) << c.what;
        EXPECT_EQ(noOfMem(source), c.members - c.expected) << c.what;
    }
}

TEST(RemovePreciseAlphaTrunk, AppendsTheTrunksInPositionOrderAndKeepsEveryStubInPlace) {
    const Config config = settings(2, 0.5);
    EqClass pro = eqClassOf({eqTupleOfSize(0, 4, 2, 0), eqTupleOfSize(1, 3, 0, 10), eqTupleOfSize(2, 2, 1, 20)});
    EqClass final = eqClassOf({eqTupleOfSize(9, 2, 0, 90)});

    // Class 0 gives a trunk of 3 out of 4 and class 2 a trunk of 1 out of 2; class 1 has no
    // sensitive member. The n-th returned position belongs to the n-th trunk appended to final, a
    // pairing that the later handling of stubs relies on.
    EXPECT_EQ(removePreciseAlphaTrunk(pro, config, final), (Ints{0, 2}));

    EXPECT_EQ(sizesOf(pro), (Ints{1, 3, 1}));
    EXPECT_EQ(sizesOf(final), (Ints{2, 3, 1}));
    EXPECT_EQ(eqTupleAt(final, 1).id, 0);
    EXPECT_EQ(eqTupleAt(final, 2).id, 2);
}

TEST(RemovePreciseAlphaTrunk, WithoutPotentialTrunkChangesNeitherList) {
    const Config config = settings(2, 0.5);
    // The first class has no sensitive member, the second has 3 where ceiling(4 * 0.5) allows 2.
    EqClass pro = eqClassOf({eqTupleOfSize(0, 4, 0), eqTupleOfSize(1, 4, 3)});
    EqClass final = new_equivalenceClass();

    EXPECT_TRUE(removePreciseAlphaTrunk(pro, config, final).empty());
    EXPECT_EQ(sizesOf(pro), (Ints{4, 4}));
    EXPECT_EQ(final.noOfEqTuple, 0);
}

TEST(RemoveLastOne, FinishesTheOnlyClassHoweverSmall) {
    const Config config = settings(5, 0.5);
    // One member under k = 5 would fail the trunk test, yet the class is moved whole.
    EqClass pro = eqClassOf({eqTuple(3, {8}, {1})});
    EqClass final = new_equivalenceClass();

    removeLastOne(pro, config, final);

    ASSERT_EQ(final.noOfEqTuple, 1);
    EXPECT_EQ(eqTupleAt(final, 0).member, (Ints{8}));
    EXPECT_EQ(eqTupleAt(final, 0).id, 3);
    // The emptied class stays until the clean-up and is listed with its old noOfSen.
    ASSERT_EQ(pro.noOfEqTuple, 1);
    EXPECT_EQ(noOfMem(eqTupleAt(pro, 0)), 0);
    EXPECT_EQ(eqTupleAt(pro, 0).noOfSen, 1);
}

TEST(RemoveLastOne, LeavesTwoClassesAlone) {
    EqClass pro = eqClassOf({eqTupleOfSize(0, 1, 1), eqTupleOfSize(1, 1, 0)});
    EqClass final = new_equivalenceClass();
    removeLastOne(pro, settings(1, 0.5), final);
    EXPECT_EQ(final.noOfEqTuple, 0);
    EXPECT_EQ(sizesOf(pro), (Ints{1, 1}));
}
