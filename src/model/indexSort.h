// model/indexSort.h: the descending index sort. The order it leaves among equal
// keys decides group members and representatives, so the exchange scheme is fixed.
#pragma once

#include <cstdint>
#include <utility>

// Hoare partition around the first key of lo..hi, descending; every exchange is
// made in both arrays. `greater(a, b)` tells whether key a sorts before key b.
template <class Key, class Greater>
int partitionBy(Key* key, int* index, int lo, int hi, Greater greater) {
    const Key x = key[lo];  // a copy: it keeps its value when its element moves
    int i = lo - 1;
    int j = hi + 1;
    for (;;) {
        do {
            --j;
        } while (greater(x, key[j]));
        do {
            ++i;
        } while (greater(key[i], x));
        if (i >= j) return j;
        std::swap(key[i], key[j]);
        std::swap(index[i], index[j]);
    }
}

// Sorts lo..hi descending, carrying `index` along. Every partition works on the
// same range as the plain recursive scheme, so the result is the same; the
// smaller part is sorted by recursion and the larger one by iteration, which
// bounds the depth by log2 of the length.
template <class Key, class Greater>
void quicksortBy(Key* key, int* index, int lo, int hi, Greater greater) {
    while (lo < hi) {
        const int p = partitionBy(key, index, lo, hi, greater);
        if (p - lo < hi - p) {
            quicksortBy(key, index, lo, p, greater);
            lo = p + 1;
        } else {
            quicksortBy(key, index, p + 1, hi, greater);
            hi = p;
        }
    }
}

// The partition step on 32-bit keys.
int partition_i(int* index, std::int32_t* key, int lo, int hi);

// Sorts key[lo..hi] in descending order in place and applies every exchange to
// `index` as well. Not stable: the order of equal keys follows the scheme above.
void quicksort_i(int* index, std::int32_t* key, int lo, int hi);
