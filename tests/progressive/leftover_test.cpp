/*
 * Tests how members left in process are moved to the final list after the trunks are cut.
 * calculateGreatestPossRemovalCount works out how many may go, and removeGreatestPossTuples spends
 * that budget first on the stubs, joining them to their own trunks, and then on other classes that
 * satisfy the conditions. Members move in order, and stubs left empty are dropped from the list in
 * process.
 */
#include "progressive/leftover.h"

#include <gtest/gtest.h>

#include "progressive/fixture.h"
#include "progressive/progressive.h"

using namespace progressive_test;

// With 3 sensitive members and alpha 0.25, 3 / 0.25 = 12 must stay, so 20 - 12 = 8 may go. With 3
// of 5 at alpha 0.5, 6 would have to stay, and the negative result becomes 0. The empty class has
// no flags at all, whatever its sensitive column says.
TEST(RemovalBudget, KeepsTheSensitiveShareOfWhatStaysWithinAlpha) {
    const struct {
        int members;
        int sensitive;
        double alpha;
        int expected;
    } cases[] = {{20, 3, 0.25, 8}, {5, 3, 0.5, 0}, {0, 1, 0.5, 0}};
    for (const auto& c : cases) {
        const EqClass pro = eqClassOf({eqTupleOfSize(0, c.members, c.sensitive)});
        EXPECT_EQ(calculateGreatestPossRemovalCount(pro, settings(1, c.alpha)), c.expected) << c.members;
    }
}

// finalEqClass: four older classes, then the trunks of the stubs at positions 1
// and 3 of proEqClass. The classes at 0 and 2 satisfy (alpha,k), so further
// removal would take them.
struct StubFixture {
    Config config = settings(1, 0.5);
    EqClass pro = eqClassOf({eqTupleOfSize(10, 1, 0, 100), eqTupleOfSize(11, 2, 0, 110), eqTupleOfSize(12, 1, 0, 120),
                             eqTupleOfSize(13, 3, 0, 130)});
    EqClass final = eqClassOf({eqTupleOfSize(0, 1, 0), eqTupleOfSize(1, 1, 0), eqTupleOfSize(2, 1, 0),
                               eqTupleOfSize(3, 1, 0), eqTuple(11, {50}, {1}), eqTuple(13, {60}, {1})});
    // Entry n pairs the stub at this position with the final class at 4 + n, so 1 goes with
    // position 4 (id 11) and 3 with position 5 (id 13).
    std::vector<int> trunkIndex{1, 3};
};

TEST(RemoveGreatestPossTuples, TheBudgetGoesToTheStubsFirst) {
    const struct {
        const char* what;
        int budget;
        bool emptyLastStub;  // the stub at position 3 has lost its members
        std::vector<int> finalSizes;
        std::vector<int> proSizes;
    } cases[] = {
        {"smaller than the stubs: ends inside the second stub, no further removal", 4, false, {1, 1, 1, 1, 3, 3},
         {1, 1, 1}},
        {"what the stubs use up exactly: no further removal", 5, false, {1, 1, 1, 1, 3, 4}, {1, 1}},
        {"zero: nothing moves, the empty stub is cleaned up", 0, true, {1, 1, 1, 1, 1, 1}, {1, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each case, because the call changes both lists.
        StubFixture f;
        if (c.emptyLastStub) {
            // member and sen run in parallel, so both are cleared; noOfSen is 0 already.
            eqTupleAt(f.pro, 3).member.clear();
            eqTupleAt(f.pro, 3).sen.clear();
        }
        // The 4 is the position in final of the first trunk. With a budget of 4, the first stub
        // gives its 2 members and the second gives 2 of its 3, leaving one behind.
        removeGreatestPossTuples(f.pro, f.config, f.final, f.trunkIndex, 4, c.budget);
        EXPECT_EQ(sizesOf(f.final), c.finalSizes);
        EXPECT_EQ(sizesOf(f.pro), c.proSizes);
    }
    // The parts taken with a budget of 4, member by member: the empty first stub is gone.
    StubFixture f;
    removeGreatestPossTuples(f.pro, f.config, f.final, f.trunkIndex, 4, 4);
    EXPECT_EQ(eqTupleAt(f.final, 4).member, (Ints{50, 110, 111}));
    EXPECT_EQ(eqTupleAt(f.final, 4).sen, (Ints{1, 0, 0}));
    EXPECT_EQ(eqTupleAt(f.final, 4).noOfSen, 1);
    EXPECT_EQ(eqTupleAt(f.final, 5).member, (Ints{60, 130, 131}));
    // The stub was at position 3 and moved to 2 when the emptied one before it was dropped.
    EXPECT_EQ(eqTupleAt(f.pro, 2).member, (Ints{132}));
}

// With a budget of 10, A takes 4, B is passed over, and the 6 left are at least k = 3, so 6
// members of C go. With a budget of 6, only 2 are left after A, less than k, and C stays whole.
TEST(FurtherRemoval, MovesWholeClassesThenThePartThatFitsWhenAtLeastKRemain) {
    // A: 4 members, 1 sensitive; B: 2 members (below k); C: 8 members, 1 sensitive.
    const struct {
        int budget;
        std::vector<int> finalSizes;
        std::vector<int> proSizes;
    } cases[] = {{10, {4, 6}, {2, 2}}, {6, {4}, {2, 8}}};
    for (const auto& c : cases) {
        const Config config = settings(3, 0.5);
        EqClass pro = eqClassOf({eqTupleOfSize(0, 4, 1, 0), eqTupleOfSize(1, 2, 0, 10), eqTupleOfSize(2, 8, 1, 20)});
        EqClass final = new_equivalenceClass();
        removeGreatestPossTuples(pro, config, final, {}, 0, c.budget);
        EXPECT_EQ(sizesOf(final), c.finalSizes) << c.budget;
        EXPECT_EQ(sizesOf(pro), c.proSizes) << c.budget;
    }
}

TEST(FurtherRemoval, APartMovedKeepsItsOwnCellsAndCounts) {
    const Config config = settings(3, 0.5);
    GenTable genTable(2);
    genTable[0].noOfLevel = 2;
    genTable[0].levelTable.resize(2);
    // Value 0 at level 0 rises to value 4 at level 1.
    insertGeneralizedLevelTable(genTable[0].levelTable[0], 0, 1, 4);
    EqClass pro = eqClassOf({eqTuple(2, {20, 21, 22, 23, 24, 25, 26, 27}, {0, 1, 0, 0, 0, 0, 0, 1})});
    EqClass final = new_equivalenceClass();

    removeGreatestPossTuples(pro, config, final, {}, 0, 6);
    // Generalising the remainder after the move shows that the moved part has cells of its own;
    // shared cells would rise in both lists.
    generalizeEqClass(pro, 0, config, genTable);

    const EqTuple& part = eqTupleAt(final, 0);
    EXPECT_EQ(part.member, (Ints{20, 21, 22, 23, 24, 25}));
    // The flags sit at members 21 and 27, so a cut after six members leaves one sensitive member
    // on either side.
    EXPECT_EQ(part.noOfSen, 1);
    EXPECT_EQ(part.id, 2);
    EXPECT_EQ(part.value[0], (Dimension{0, 0}));
    EXPECT_EQ(eqTupleAt(pro, 0).noOfSen, 1);
    EXPECT_EQ(eqTupleAt(pro, 0).value[0], (Dimension{4, 1}));
}
