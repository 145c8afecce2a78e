// The parts of a distributed run: the layout of values along a hierarchy, the
// choice of a cut, and which leaves of the plan are cut and where parts go.
#include <gtest/gtest.h>

#include "distributed/cutPlan.h"

namespace {

// A hierarchy of three levels from rows {value, group}, the top '*'; codes in
// the order of the rows, as the hierarchy reader gives them.
LabelHierarchy twoGroups(const std::vector<std::pair<std::string, std::string>>& rows) {
    LabelHierarchy h;
    h.label.resize(3);
    h.parent.resize(2);
    h.code.resize(3);
    for (const auto& [value, group] : rows) {
        if (!h.code[1].count(group)) {
            h.code[1][group] = static_cast<int>(h.label[1].size());
            h.label[1].push_back(group);
            h.parent[1].push_back(0);
        }
        h.code[0][value] = static_cast<int>(h.label[0].size());
        h.label[0].push_back(value);
        h.parent[0].push_back(h.code[1][group]);
    }
    h.label[2] = {"*"};
    return h;
}

// Counts of one attribute: records and sensitive records by level-0 code.
PartCounts countsOf(const std::vector<CutAxis>& axes, const std::vector<std::vector<int>>& records,
                    const std::vector<int>& sensitive = {}) {
    PartCounts counts = emptyPartCounts(axes);
    for (std::size_t r = 0; r < records.size(); ++r) {
        countRecord(counts, axes, records[r].data(), !sensitive.empty() && sensitive[r] == 1);
    }
    return counts;
}

std::vector<std::vector<int>> repeat(const std::vector<std::pair<std::vector<int>, int>>& runs) {
    std::vector<std::vector<int>> records;
    for (const auto& [codes, times] : runs) {
        for (int i = 0; i < times; ++i) records.push_back(codes);
    }
    return records;
}

}  // namespace

TEST(CutAxis, SiblingsLieTogetherAndCutsBetweenGroupsWeighMost) {
    // Codes 0..4 in file order: a1 b1 a2 b2 a3.
    const CutAxis axis = makeCutAxis(twoGroups({{"a1", "A"}, {"b1", "B"}, {"a2", "A"}, {"b2", "B"}, {"a3", "A"}}));
    EXPECT_EQ(axis.position, (std::vector<int>{0, 3, 1, 4, 2}));  // a1 a2 a3 | b1 b2
    // Between siblings the values meet at level 1, whose loss is (1/2) / (1/2 + 1).
    const double sibling = 0.5 / 1.5;
    EXPECT_EQ(axis.cutWorth, (std::vector<double>{0.0, sibling, sibling, 1.0, sibling}));
}

TEST(ChooseCut, WorthBalanceAndAdmissibility) {
    // Values a1 a2 a3 | b1 b2 (codes 0 1 2 | 3 4 after the layout).
    const std::vector<CutAxis> axes{makeCutAxis(twoGroups({{"a1", "A"}, {"a2", "A"}, {"a3", "A"}, {"b1", "B"}, {"b2", "B"}}))};
    struct Case {
        const char* name;
        std::vector<std::vector<int>> records;
        std::vector<int> sensitive;
        CutRules rules;
        int position;  // -1: no cut
    };
    const Case cases[] = {
        {"the group boundary, balanced enough, wins over the median",
         repeat({{{0}, 30}, {{1}, 30}, {{2}, 10}, {{3}, 20}, {{4}, 10}}), {}, {5, std::nullopt, 0.75}, 3},
        {"an unbalanced group boundary gives way to the most even sibling cut",
         repeat({{{0}, 40}, {{1}, 40}, {{2}, 10}, {{3}, 5}, {{4}, 5}}), {}, {5, std::nullopt, 0.75}, 1},
        {"a side below k is refused", repeat({{{0}, 4}, {{1}, 10}, {{3}, 3}}), {}, {4, std::nullopt, 0.75}, 1},
        {"no side of k at all: no cut", repeat({{{0}, 3}, {{3}, 3}}), {}, {4, std::nullopt, 0.75}, -1},
        {"one value: no cut", repeat({{{2}, 50}}), {}, {1, std::nullopt, 0.75}, -1},
        {"empty values between two present ones: the boundary of most worth",
         repeat({{{0}, 10}, {{4}, 10}}), {}, {1, std::nullopt, 0.75}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Cut> cut = chooseCut(axes, countsOf(axes, c.records, c.sensitive), c.rules);
        if (c.position < 0) {
            EXPECT_FALSE(cut);
            continue;
        }
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->attribute, 0);
        EXPECT_EQ(cut->position, c.position);
        EXPECT_EQ(cut->left + cut->right, static_cast<std::int64_t>(c.records.size()));
    }
}

TEST(ChooseCut, SensitiveShareOfBothSides) {
    const std::vector<CutAxis> axes{makeCutAxis(twoGroups({{"a1", "A"}, {"a2", "A"}, {"b1", "B"}}))};
    // 10 a1 (all sensitive), 10 a2, 10 b1: alpha 0.5 refuses a1 | a2 b1 (share 1 on the left)
    // and takes a1 a2 | b1 (share 0.5 and 0).
    const auto records = repeat({{{0}, 10}, {{1}, 10}, {{2}, 10}});
    std::vector<int> sensitive(30, 0);
    std::fill(sensitive.begin(), sensitive.begin() + 10, 1);
    CutRules rules;
    rules.k = 5;
    rules.alpha = 0.5;
    rules.balancedShare = 1.0;
    const std::optional<Cut> cut = chooseCut(axes, countsOf(axes, records, sensitive), rules);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->position, 2);
    rules.alpha = 0.4;  // a1 a2 now holds too many as well: nothing is admissible
    EXPECT_FALSE(chooseCut(axes, countsOf(axes, records, sensitive), rules));
}

TEST(ChooseCut, TheAttributeWithTheWorthierCut) {
    // Attribute 0 can only be cut between siblings, attribute 1 between groups.
    const LabelHierarchy h = twoGroups({{"a1", "A"}, {"a2", "A"}, {"b1", "B"}});
    const std::vector<CutAxis> axes{makeCutAxis(h), makeCutAxis(h)};
    const auto records = repeat({{{0, 0}, 10}, {{1, 0}, 10}, {{0, 2}, 10}, {{1, 2}, 10}});
    const std::optional<Cut> cut = chooseCut(axes, countsOf(axes, records), CutRules{});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->attribute, 1);
    EXPECT_EQ(cut->position, 2);
}

TEST(Plan, LeavesToCutAndAssignment) {
    const std::vector<CutAxis> axes{makeCutAxis(twoGroups({{"a1", "A"}, {"a2", "A"}, {"b1", "B"}, {"b2", "B"}}))};
    Plan plan = startPlan(100);
    EXPECT_TRUE(leavesToCut(plan, 1).empty());  // one rank: the whole table
    EXPECT_EQ(leavesToCut(plan, 4), std::vector<int>{0});
    applyCut(plan, 0, Cut{0, 2, 70, 30});
    // The bound is 1.5 x 100 / 4 = 38: the part of 70 is cut, the one of 30 not yet.
    EXPECT_EQ(leavesToCut(plan, 4), std::vector<int>{1});
    applyCut(plan, 1, Cut{0, 1, 40, 30});
    applyCut(plan, 3, std::nullopt);  // 40 records with no admissible cut
    EXPECT_TRUE(plan.node[3].closed);
    // Parts 40 (closed), 30, 30: fewer than 4 ranks, the largest open leaf is cut next.
    EXPECT_EQ(leavesToCut(plan, 4), (std::vector<int>{2}));
    EXPECT_EQ(partsOf(plan), (std::vector<int>{2, 3, 4}));
    // A record lands in the leaf of its values: a2 (position 1) goes left of the first cut, then right.
    const int a2 = 1;
    const int b1 = 2;
    EXPECT_EQ(leafOf(plan, axes, &a2), 4);
    EXPECT_EQ(leafOf(plan, axes, &b1), 2);
    // Largest first, each to the least loaded rank: 40 -> 0, then both parts of 30 -> 1.
    EXPECT_EQ(assignParts(plan, partsOf(plan), 2), (std::vector<int>{1, 0, 1}));
}

TEST(Plan, MorePartsThanRanksWhileARankIsOverloaded) {
    Plan plan = startPlan(100);
    applyCut(plan, 0, Cut{0, 2, 70, 30});
    // No part above 1.5 x 100 / 2 = 75, but rank 0 would hold 70 > 1.2 x 50: cut its part.
    EXPECT_EQ(leavesToCut(plan, 2), std::vector<int>{1});
    applyCut(plan, 1, Cut{0, 1, 40, 30});
    // 40 on rank 0, 30 + 30 on rank 1: within the bound, the plan is done.
    EXPECT_EQ(assignParts(plan, partsOf(plan), 2), (std::vector<int>{1, 0, 1}));
    EXPECT_TRUE(leavesToCut(plan, 2).empty());
}
