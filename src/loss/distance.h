// loss/distance.h: level costs, the distance between two classes and their merge.
// Distances are compared for equality and decide ties, so every step keeps the
// precision it is given here: single precision unless double is named.
#pragma once

#include <cstdint>
#include <vector>

#include "input/config.h"
#include "input/hierarchy.h"
#include "model/eqClass.h"

// The cost of one step up from `level` in a hierarchy of `noOfLevel` levels:
// 1 / (noOfLevel - level - 1), divided in double precision, stored in single.
float distanceMeasure(int level, int noOfLevel);
// The single-precision sum of the step costs of levels 0 to noOfLevel - 2.
float distanceMeasureTotal(int noOfLevel);

// The normalised cost of bringing each of two cells of one attribute to their
// common value: the lower cell rises to the level of the higher one, then both
// rise in turn until their values agree. The hierarchy must be complete.
void calculateDistanceBetweenDimension(const GeneralizedAllTable& allTable, const Dimension& cellA,
                                       const Dimension& cellB, float& costA, float& costB);
// The common cell the same walk reaches, as seen from cellA.
Dimension generalizeTwoDimension(const GeneralizedAllTable& allTable, const Dimension& cellA, const Dimension& cellB);

// Memoised cell costs: per quasi-identifier, the costs of every pair of the cells
// that the hierarchy and the table can produce, each computed by the walk above.
// A class distance then sums looked-up costs in attribute order, which gives the
// same single-precision result as walking. A cell (value, level) sits at
// level x stride + value of the table; an attribute whose codes do not fit such a
// grid of at most kMaxMemoCells cells keeps no table and is walked, and so is a
// cell the table cannot produce (a class built by hand).
struct AttributeCosts {
    int stride = 0;           // noOfValue of the attribute
    int noOfCell = 0;         // noOfLevel x stride
    std::vector<float> cost;  // noOfCell x noOfCell pairs of (costA, costB); empty: walk
    std::vector<char> real;   // per cell: 1 when its costs are in the table

    // The memo cell of `c`, or -1 when its costs must be walked.
    int cellOf(const Dimension& c) const {
        if (cost.empty() || c.value < 0 || c.value >= stride || c.level < 0 || c.level * stride >= noOfCell) return -1;
        const int at = c.level * stride + c.value;
        return real[static_cast<std::size_t>(at)] ? at : -1;
    }
};
struct DistanceCache {
    std::vector<AttributeCosts> attr;  // one per quasi-identifier
};
inline constexpr int kMaxMemoCells = 1024;

// Builds the memo for every quasi-identifier of the run.
DistanceCache buildDistanceCache(const DataSet& dataSet, const GenTable& genTable, const Config& config);

// The distance between two classes: per side the summed cell costs, weighted by
// the members that pay them. When the two hold 2k members or more, the larger
// one gives up only what the smaller one lacks: the first class's weight is
// replaced by k - wB when it holds k or more, otherwise the second's by k - wA.
float calculateDistanceBetweenEquivalenceTuple(const Config& config, const GenTable& genTable,
                                               const EqTuple& eqTupleA, const EqTuple& eqTupleB);
// The same, through the memo.
float calculateDistanceBetweenEquivalenceTuple(const Config& config, const GenTable& genTable,
                                               const DistanceCache& cache, const EqTuple& eqTupleA,
                                               const EqTuple& eqTupleB);

// The weights of a class distance applied to the two summed costs.
inline float weighDistance(int k, int noOfMemA, int noOfMemB, float sumA, float sumB) {
    long long wA = noOfMemA;
    long long wB = noOfMemB;
    if (wA + wB >= 2LL * k) {
        if (wA >= k) {
            wA = k - wB;
        } else {
            wB = k - wA;
        }
    }
    return static_cast<float>(wA) * sumA + static_cast<float>(wB) * sumB;
}

// The distance from one class to many others: the memo row of every cell of
// `from` is looked up once. Gives exactly calculateDistanceBetweenEquivalenceTuple.
struct DistanceFrom {
    const Config& config;
    const GenTable& genTable;
    const EqTuple& from;
    std::vector<const float*> row;  // per quasi-identifier: the memo row of from's cell, or null
    std::vector<const AttributeCosts*> memo;
};
DistanceFrom distanceFrom(const Config& config, const GenTable& genTable, const DistanceCache& cache,
                          const EqTuple& from);

// The distances to up to kDistanceBatch classes at once, out[b] for to[b]. Each
// class sums its costs in attribute order, but the classes' sums are
// independent, so they proceed side by side.
inline constexpr int kDistanceBatch = 16;
inline void distanceToMany(const DistanceFrom& d, const EqTuple* const* to, int n, float* out) {
    float sumA[kDistanceBatch] = {};
    float sumB[kDistanceBatch] = {};
    const std::size_t noOfQi = d.row.size();
    for (std::size_t i = 0; i < noOfQi; ++i) {
        if (const float* row = d.row[i]) {
            for (int b = 0; b < n; ++b) {
                const Dimension& c = to[b]->value[i];
                const int cell = d.memo[i]->cellOf(c);
                float ca = 0.0f;
                float cb = 0.0f;
                if (cell >= 0) {
                    ca = row[static_cast<std::size_t>(cell) * 2];
                    cb = row[static_cast<std::size_t>(cell) * 2 + 1];
                } else {
                    calculateDistanceBetweenDimension(d.genTable[i], d.from.value[i], c, ca, cb);
                }
                sumA[b] = sumA[b] + ca;
                sumB[b] = sumB[b] + cb;
            }
        } else {
            for (int b = 0; b < n; ++b) {
                float ca = 0.0f;
                float cb = 0.0f;
                calculateDistanceBetweenDimension(d.genTable[i], d.from.value[i], to[b]->value[i], ca, cb);
                sumA[b] = sumA[b] + ca;
                sumB[b] = sumB[b] + cb;
            }
        }
    }
    const int nFrom = noOfMem(d.from);
    for (int b = 0; b < n; ++b) out[b] = weighDistance(d.config.k, nFrom, noOfMem(*to[b]), sumA[b], sumB[b]);
}

// The summed costs of many classes given by their compact codes, `width` per
// class, each code the memo cell level x stride + value of one quasi-identifier:
// sumA[c] and sumB[c] for codes[c * width ...]. Each class adds its costs in
// attribute order; the classes proceed side by side, one
// attribute at a time. Needs a memo row for every quasi-identifier.
inline void packedCostSums(const DistanceFrom& d, const std::uint16_t* codes, std::size_t width, std::size_t n,
                           float* sumA, float* sumB) {
    for (std::size_t c = 0; c < n; ++c) sumA[c] = sumB[c] = 0.0f;
    for (std::size_t i = 0; i < width; ++i) {
        const float* row = d.row[i];
        const std::uint16_t* code = codes + i;
        for (std::size_t c = 0; c < n; ++c) {
            const std::size_t at = static_cast<std::size_t>(code[c * width]) * 2;
            sumA[c] = sumA[c] + row[at];
            sumB[c] = sumB[c] + row[at + 1];
        }
    }
}

// A new class with the members of A, then B, A's id, and the common cells of
// every quasi-identifier; the sensitive cell is (0, 0).
EqTuple mergeTwoEquivalenceTuple(int noOfAttr, const GenTable& genTable, const EqTuple& eqTupleA,
                                 const EqTuple& eqTupleB);
