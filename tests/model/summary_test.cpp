/*
 * Tests how tuples with equal cell values are grouped into a Summary. tableOf builds a DataSet
 * from plain rows, createSummary gathers equal tuples into groups in descending key order, and
 * valuesOf strips the levels for comparison. The cases cover the order of groups and members, the
 * copied representative, and keys too wide for 32 and 64 bits.
 */
#include <gtest/gtest.h>

#include "model/summary.h"

namespace {

DataSet tableOf(std::vector<int> radix, const std::vector<std::vector<int>>& rows) {
    DataSet data;
    data.noOfAttr = static_cast<int>(radix.size());
    data.noOfTuple = static_cast<int>(rows.size());
    // Moved only after noOfAttr has been read from radix.size().
    data.noOfValue = std::move(radix);
    for (const auto& row : rows) {
        for (const int v : row) data.cells.push_back(Dimension{v, 0});
    }
    return data;
}

std::vector<int> valuesOf(const SummaryGroup& g) {
    std::vector<int> v;
    for (const Dimension& d : g.value) v.push_back(d.value);
    return v;
}

}  // namespace

TEST(CreateSummary, SixTuplesInDescendingKeyOrder) {
    const DataSet data = tableOf({3, 2, 2}, {{0, 1, 0}, {2, 0, 1}, {0, 1, 1}, {2, 0, 1}, {1, 1, 0}, {0, 1, 0}});
    const int all[] = {0, 1, 2};
    // With radices 3, 2, 2 the key is (v0 * 2 + v1) * 2 + v2, so {2, 0, 1} gives (2 * 2 + 0) * 2 +
    // 1 = 9. The groups below follow the keys 9, 6, 3, 2.
    EXPECT_EQ(createListFromData(data, 3, all), (std::vector<std::int32_t>{2, 9, 3, 9, 6, 2}));
    const Summary s = createSummary(data);
    ASSERT_EQ(s.noOfGroup, 4);
    const std::vector<std::vector<int>> values = {{2, 0, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}};
    const std::vector<std::vector<int>> members = {{1, 3}, {4}, {2}, {5, 0}};
    for (int g = 0; g < 4; ++g) {
        EXPECT_EQ(valuesOf(s.group[static_cast<std::size_t>(g)]), values[static_cast<std::size_t>(g)]);
        EXPECT_EQ(s.group[static_cast<std::size_t>(g)].member, members[static_cast<std::size_t>(g)]);
        EXPECT_EQ(s.group[static_cast<std::size_t>(g)].noOfMem, static_cast<int>(members[static_cast<std::size_t>(g)].size()));
    }
}

TEST(CreateSummary, RepresentativeIsTheFirstMemberAndLevelsAreIgnored) {
    DataSet data = tableOf({2, 2}, {{1, 0}, {1, 0}, {1, 0}, {1, 0}});
    data.cells[4].level = 1;  // tuple 2, attribute 0: same value, other level
    const Summary s = createSummary(data);
    ASSERT_EQ(s.noOfGroup, 1);
    EXPECT_EQ(s.group[0].member, (std::vector<int>{2, 3, 0, 1}));
    EXPECT_EQ(s.group[0].value[0].level, 1);  // a copy of tuple 2
}

TEST(MixedRadixKey, WrapsModulo2To32) {
    const DataSet data = tableOf({65536, 65536}, {{32768, 0}});
    const int all[] = {0, 1};
    // 32768 * 65536 is 2^31, one above INT32_MAX, and wraps to INT32_MIN.
    EXPECT_EQ(mixedRadixKey(data, data.tuple(0), 2, all), INT32_MIN);
}

TEST(CreateSummary, WideKeysKeepDistinctTuplesApart) {
    // 2^16 x 2^16 radices: 32-bit keys would wrap; the grouping must not.
    const DataSet wide = tableOf({65536, 65536}, {{32768, 0}, {0, 0}, {32768, 0}, {1, 5}});
    Summary s = createSummary(wide);
    ASSERT_EQ(s.noOfGroup, 3);
    // The key 2^31 is the greatest here; wrapped to 32 bits it would be negative and this group
    // would come last.
    EXPECT_EQ(valuesOf(s.group[0]), (std::vector<int>{32768, 0}));
    EXPECT_EQ(s.group[0].member.size(), 2u);
    EXPECT_EQ(valuesOf(s.group[2]), (std::vector<int>{0, 0}));

    // 24 attributes of radix 10: beyond 64-bit keys, compared cell by cell.
    std::vector<int> radix(24, 10);
    std::vector<std::vector<int>> rows = {std::vector<int>(24, 3), std::vector<int>(24, 3), std::vector<int>(24, 3)};
    rows[1][23] = 4;
    rows[2][0] = 9;
    const DataSet many = tableOf(radix, rows);
    // The attribute list is 24 zeros, so it names attribute 0 repeatedly; all radices are 10, so
    // the product is still 10^24, above 2^64 (about 1.8 * 10^19).
    ASSERT_EQ(keyWidthFor(many, 24, std::vector<int>(24).data()), KeyWidth::kCells);
    s = createSummary(many);
    ASSERT_EQ(s.noOfGroup, 3);
    // Row 2 leads with 9 in its first cell; row 1 beats row 0 only in the last cell, 4 against 3.
    EXPECT_EQ(s.group[0].member, std::vector<int>{2});
    EXPECT_EQ(s.group[1].member, std::vector<int>{1});
    EXPECT_EQ(s.group[2].member, std::vector<int>{0});
}
