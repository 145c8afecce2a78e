/*
 * Binds the descending sort templates to signed 32-bit keys, so negative keys end up last.
 */
#include "model/indexSort.h"

#include <functional>

int partition_i(int* index, std::int32_t* key, int lo, int hi) {
    return partitionBy(key, index, lo, hi, std::greater<std::int32_t>());
}

void quicksort_i(int* index, std::int32_t* key, int lo, int hi) {
    quicksortBy(key, index, lo, hi, std::greater<std::int32_t>());
}
