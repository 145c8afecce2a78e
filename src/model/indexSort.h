// model/indexSort.h: the descending index sort. The order it leaves among equal
// keys decides group members and representatives, so the exchange scheme is fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Finds, for the partition scans, the next key that stops a scan without
// stepping over the others one by one. It mirrors the key array: every
// exchange of the sort is applied to it too. Each node keeps the key that sorts
// first and the one that sorts last below it.
template <class Key, class Greater>
struct ScanIndex {
    int size = 0;  // leaves: a power of two
    std::vector<Key> first;
    std::vector<Key> last;
    Greater greater;

    ScanIndex(const Key* key, int n, Greater g) : greater(g) {
        size = 1;
        while (size < n) size *= 2;
        first.assign(static_cast<std::size_t>(2 * size), key[0]);
        last.assign(static_cast<std::size_t>(2 * size), key[0]);
        for (int p = 0; p < n; ++p) first[static_cast<std::size_t>(size + p)] = last[static_cast<std::size_t>(size + p)] = key[p];
        for (int v = size - 1; v >= 1; --v) pull(v);
    }

    void pull(int v) {
        const auto l = static_cast<std::size_t>(2 * v);
        first[static_cast<std::size_t>(v)] = greater(first[l + 1], first[l]) ? first[l + 1] : first[l];
        last[static_cast<std::size_t>(v)] = greater(last[l], last[l + 1]) ? last[l + 1] : last[l];
    }

    void set(int p, const Key& k) {
        int v = size + p;
        first[static_cast<std::size_t>(v)] = last[static_cast<std::size_t>(v)] = k;
        for (v /= 2; v >= 1; v /= 2) pull(v);
    }

    // The largest position in lo..j whose key does not sort after x, or lo - 1.
    int prevNotAfter(int v, int nl, int nr, int lo, int j, const Key& x) const {
        if (nr < lo || nl > j || greater(x, first[static_cast<std::size_t>(v)])) return lo - 1;
        if (nl == nr) return nl;
        const int mid = (nl + nr) / 2;
        const int r = prevNotAfter(2 * v + 1, mid + 1, nr, lo, j, x);
        return r >= lo ? r : prevNotAfter(2 * v, nl, mid, lo, j, x);
    }

    // The smallest position in i..hi whose key does not sort before x, or hi + 1.
    int nextNotBefore(int v, int nl, int nr, int i, int hi, const Key& x) const {
        if (nr < i || nl > hi || greater(last[static_cast<std::size_t>(v)], x)) return hi + 1;
        if (nl == nr) return nl;
        const int mid = (nl + nr) / 2;
        const int r = nextNotBefore(2 * v, nl, mid, i, hi, x);
        return r <= hi ? r : nextNotBefore(2 * v + 1, mid + 1, nr, i, hi, x);
    }
};

// Hoare partition around the first key of lo..hi, descending; every exchange is
// made in both arrays. `greater(a, b)` tells whether key a sorts before key b.
// A scan that runs long continues through the scan index (built on first need),
// which stops at exactly the position the step-by-step scan would reach.
template <class Key, class Greater>
int partitionBy(Key* key, int* index, int lo, int hi, Greater greater, std::optional<ScanIndex<Key, Greater>>* scan = nullptr,
                int n = 0) {
    constexpr int kShortScan = 64;
    const Key x = key[lo];  // a copy: it keeps its value when its element moves
    int i = lo - 1;
    int j = hi + 1;
    for (;;) {
        --j;
        for (int steps = 0; greater(x, key[j]); ++steps) {
            if (scan && steps == kShortScan) {
                if (!*scan) scan->emplace(key, n, greater);
                j = (*scan)->prevNotAfter(1, 0, (*scan)->size - 1, lo, j, x);
                break;
            }
            --j;
        }
        ++i;
        for (int steps = 0; greater(key[i], x); ++steps) {
            if (scan && steps == kShortScan) {
                if (!*scan) scan->emplace(key, n, greater);
                i = (*scan)->nextNotBefore(1, 0, (*scan)->size - 1, i, hi, x);
                break;
            }
            ++i;
        }
        if (i >= j) return j;
        std::swap(key[i], key[j]);
        std::swap(index[i], index[j]);
        if (scan && *scan) {
            (*scan)->set(i, key[i]);
            (*scan)->set(j, key[j]);
        }
    }
}

template <class Key, class Greater>
void quicksortRange(Key* key, int* index, int lo, int hi, Greater greater, std::optional<ScanIndex<Key, Greater>>* scan, int n) {
    while (lo < hi) {
        const int p = partitionBy(key, index, lo, hi, greater, scan, n);
        if (p - lo < hi - p) {
            quicksortRange(key, index, lo, p, greater, scan, n);
            lo = p + 1;
        } else {
            quicksortRange(key, index, p + 1, hi, greater, scan, n);
            hi = p;
        }
    }
}

// Sorts lo..hi descending, carrying `index` along. Every partition works on the
// same range and makes the same exchanges as the plain recursive scheme, so the
// result is the same; the smaller part is sorted by recursion and the larger one
// by iteration, which bounds the depth by log2 of the length, and long scans
// (ordered input) skip ahead through the scan index.
template <class Key, class Greater>
void quicksortBy(Key* key, int* index, int lo, int hi, Greater greater) {
    if (lo >= hi) return;
    std::optional<ScanIndex<Key, Greater>> scan;
    quicksortRange(key, index, lo, hi, greater, &scan, hi + 1);
}

// The partition step on 32-bit keys, scanning step by step.
int partition_i(int* index, std::int32_t* key, int lo, int hi);

// Sorts key[lo..hi] in descending order in place and applies every exchange to
// `index` as well. Not stable: the order of equal keys follows the scheme above.
void quicksort_i(int* index, std::int32_t* key, int lo, int hi);
