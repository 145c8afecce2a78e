// loss/distance.h: level costs, the distance between two classes and their merge.
// Distances are compared for equality and decide ties, so every step keeps the
// precision it is given here: single precision unless double is named.
#pragma once

#include <cstdint>
#include <unordered_map>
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
// same single-precision result as walking.
struct AttributeCosts {
    std::unordered_map<std::uint64_t, int> nodeOf;  // (level, value) -> node
    std::vector<std::vector<int>> nodeAt;            // [level][value]: node, or -1; empty when values are sparse
    int noOfNode = 0;
    std::vector<float> cost;  // noOfNode x noOfNode pairs of (costA, costB); empty when too large
};
struct DistanceCache {
    std::vector<AttributeCosts> attr;  // one per quasi-identifier
};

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

// A new class with the members of A, then B, A's id, and the common cells of
// every quasi-identifier; the sensitive cell is (0, 0).
EqTuple mergeTwoEquivalenceTuple(int noOfAttr, const GenTable& genTable, const EqTuple& eqTupleA,
                                 const EqTuple& eqTupleB);
