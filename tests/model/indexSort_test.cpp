/*
 * Checks quicksort_i, which sorts keys in place in descending order and moves an index array along
 * with them. A table of small inputs pins the exact index order, ties included. Random and ordered
 * inputs are then compared with plainQuicksort, which drives the same partition_i by simple
 * recursion, and a million ascending keys test the depth. Index arrays start as 0, 1, 2, ..., so
 * the sorted index tells where a key stood before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "model/indexSort.h"

namespace {

// The scheme as plainly written: recursion on both parts, left part first.
void plainQuicksort(int* index, std::int32_t* key, int lo, int hi) {
    // hi is inclusive, so an empty range arrives as lo = 0, hi = -1 and ends here, as does a
    // single element.
    if (lo >= hi) return;
    const int p = partition_i(index, key, lo, hi);
    // Position p belongs to the left part, so p must stay below hi; with p == hi this call would
    // repeat itself without end.
    plainQuicksort(index, key, lo, p);
    plainQuicksort(index, key, p + 1, hi);
}

}  // namespace

TEST(QuicksortI, OrderOfEqualKeysFollowsTheExchangeScheme) {
    struct Case {
        std::vector<std::int32_t> keys;
        std::vector<std::int32_t> sortedKeys;
        std::vector<int> sortedIndex;
    };
    // Equal keys change places: {7, 7} gives index {1, 0}. The sort is therefore not stable, and
    // the index column is the strict part of the test.
    const Case cases[] = {
        {{2, 1, 0, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {5, 4, 3, 0, 1, 2}},
        {{1, 2, 3}, {3, 2, 1}, {2, 1, 0}},
        {{3, 2, 1}, {3, 2, 1}, {0, 1, 2}},
        {{7, 7}, {7, 7}, {1, 0}},
        {{4, 4, 4, 4}, {4, 4, 4, 4}, {2, 3, 0, 1}},
        {{4, 4, 4}, {4, 4, 4}, {1, 2, 0}},
        {{2, 2, 1, 1}, {2, 2, 1, 1}, {1, 0, 3, 2}},
        {{1, 1, 0, 0, 1, 0}, {1, 1, 1, 0, 0, 0}, {1, 4, 0, 5, 2, 3}},
        {{-1, 0}, {0, -1}, {1, 0}},
        {{9}, {9}, {0}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::int32_t> keys = c.keys;
        std::vector<int> index(keys.size());
        for (std::size_t i = 0; i < index.size(); ++i) index[i] = static_cast<int>(i);
        // The cast comes before the subtraction, so an empty vector gives hi = -1 and not a
        // wrapped size_t.
        quicksort_i(index.data(), keys.data(), 0, static_cast<int>(keys.size()) - 1);
        EXPECT_EQ(keys, c.sortedKeys);
        EXPECT_EQ(index, c.sortedIndex) << "keys " << testing::PrintToString(c.keys);
    }
}

TEST(QuicksortI, SkippingScansAndBoundedRecursionGiveThePlainResult) {
    // Ordered and organ-pipe inputs make the long scans that the scan index skips.
    std::mt19937 rng(12345);
    for (int round = 0; round < 240; ++round) {
        const int n = static_cast<int>(rng() % 6000);
        // Every third round draws from at most 20 values, which makes many ties.
        const int range = 1 + static_cast<int>(rng() % (round % 3 == 0 ? 20 : 5000));
        std::vector<std::int32_t> keys(static_cast<std::size_t>(n));
        for (auto& k : keys) k = static_cast<std::int32_t>(rng() % static_cast<unsigned>(range));
        if (round % 4 == 1) std::sort(keys.begin(), keys.end());
        if (round % 4 == 2) std::sort(keys.rbegin(), keys.rend());
        if (round % 4 == 3) {
            std::sort(keys.begin(), keys.begin() + n / 2);
            std::sort(keys.begin() + n / 2, keys.end(), std::greater<>());
        }
        std::vector<std::int32_t> plainKeys = keys;
        std::vector<int> index(keys.size());
        for (std::size_t i = 0; i < index.size(); ++i) index[i] = static_cast<int>(i);
        std::vector<int> plainIndex = index;
        quicksort_i(index.data(), keys.data(), 0, n - 1);
        plainQuicksort(plainIndex.data(), plainKeys.data(), 0, n - 1);
        // Comparing the index is stricter than comparing keys, because it also shows the order
        // among ties.
        ASSERT_EQ(index, plainIndex) << "round " << round;
    }
}

TEST(QuicksortI, SortedInputDoesNotExhaustTheStack) {
    // Ordered input splits off one element per partition; the scheme as written
    // would recurse this deep (and scan quadratically without the scan index).
    const int n = 1000000;
    std::vector<std::int32_t> keys(n);
    std::vector<int> index(n);
    for (int i = 0; i < n; ++i) {
        keys[static_cast<std::size_t>(i)] = i;
        index[static_cast<std::size_t>(i)] = i;
    }
    quicksort_i(index.data(), keys.data(), 0, n - 1);
    for (int i = 0; i < n; ++i) ASSERT_EQ(index[static_cast<std::size_t>(i)], n - 1 - i);
}
