// model/indexSort.h: the descending index sort. The order it leaves among equal
// keys decides group members and representatives, so the exchange scheme is fixed.
#pragma once

#include <algorithm>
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

// What the sort knows about its partitions: how many large ranges in a row split
// off almost nothing (ordered input does that every time, random input hardly
// ever), and the scan index, built once that count shows the scans go quadratic.
template <class Key, class Greater>
struct ScanState {
    std::optional<ScanIndex<Key, Greater>> index;
    int lopsidedInRow = 0;
    int n = 0;
};

// Hoare partition around the first key of lo..hi, descending; every exchange is
// made in both arrays. `greater(a, b)` tells whether key a sorts before key b.
// Once the scan index exists, a scan that runs long continues through it, which
// stops at exactly the position the step-by-step scan would reach.
template <class Key, class Greater>
int partitionBy(Key* key, int* index, int lo, int hi, Greater greater, ScanState<Key, Greater>* scan = nullptr) {
    constexpr int kShortScan = 64;
    const Key x = key[lo];  // a copy: it keeps its value when its element moves
    int i = lo - 1;
    int j = hi + 1;
    const bool useIndex = scan && scan->index;
    for (;;) {
        --j;
        for (int steps = 1; greater(x, key[j]); ++steps) {
            if (useIndex && steps == kShortScan) {
                j = scan->index->prevNotAfter(1, 0, scan->index->size - 1, lo, j, x);
                break;
            }
            --j;
        }
        ++i;
        for (int steps = 1; greater(key[i], x); ++steps) {
            if (useIndex && steps == kShortScan) {
                i = scan->index->nextNotBefore(1, 0, scan->index->size - 1, i, hi, x);
                break;
            }
            ++i;
        }
        if (i >= j) return j;
        std::swap(key[i], key[j]);
        std::swap(index[i], index[j]);
        if (scan && scan->index) {
            scan->index->set(i, key[i]);
            scan->index->set(j, key[j]);
        }
    }
}

template <class Key, class Greater>
void quicksortRange(Key* key, int* index, int lo, int hi, Greater greater, ScanState<Key, Greater>* scan) {
    constexpr int kLargeRange = 1024;
    constexpr int kLopsided = 64;    // the smaller part below 1/64 of the range
    constexpr int kBuildAfter = 16;  // lopsided large partitions in a row
    while (lo < hi) {
        const int p = partitionBy(key, index, lo, hi, greater, scan);
        const int range = hi - lo + 1;
        if (range >= kLargeRange && !scan->index) {
            const int smaller = std::min(p - lo + 1, hi - p);
            scan->lopsidedInRow = smaller * kLopsided < range ? scan->lopsidedInRow + 1 : 0;
            if (scan->lopsidedInRow >= kBuildAfter) scan->index.emplace(key, scan->n, greater);
        }
        if (p - lo < hi - p) {
            quicksortRange(key, index, lo, p, greater, scan);
            lo = p + 1;
        } else {
            quicksortRange(key, index, p + 1, hi, greater, scan);
            hi = p;
        }
    }
}

// Sorts lo..hi descending, carrying `index` along. Every partition works on the
// same range and makes the same exchanges as the plain recursive scheme, so the
// result is the same; the smaller part is sorted by recursion and the larger one
// by iteration, which bounds the depth by log2 of the length, and on input that
// makes the scans quadratic (ordered keys) long scans skip ahead through the
// scan index.
template <class Key, class Greater>
void quicksortBy(Key* key, int* index, int lo, int hi, Greater greater) {
    if (lo >= hi) return;
    ScanState<Key, Greater> scan;
    scan.n = hi + 1;
    quicksortRange(key, index, lo, hi, greater, &scan);
}

// The partition step on 32-bit keys, scanning step by step.
int partition_i(int* index, std::int32_t* key, int lo, int hi);

// Sorts key[lo..hi] in descending order in place and applies every exchange to
// `index` as well. Not stable: the order of equal keys follows the scheme above.
void quicksort_i(int* index, std::int32_t* key, int lo, int hi);
