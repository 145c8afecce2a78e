// cluster/kDist.h: random clustering, and the class operations that the
// distance-based algorithms share.
#pragma once

#include <optional>
#include <vector>

#include "cluster/nearestIndex.h"
#include "input/config.h"
#include "input/dataSet.h"
#include "input/hierarchy.h"
#include "loss/distance.h"
#include "model/eqClass.h"
#include "run/output.h"
#include "run/run.h"

// The quasi-identifiers on which two classes differ (level or value), ascending.
struct AttributeList {
    int noOfDiffAttr = 0;
    std::vector<int> attr;
};
AttributeList kDist_getAttributeList(int noOfAttr, const EqTuple& eqTupleA, const EqTuple& eqTupleB);

// The summed level-0 table sizes of the differing attributes: the last tie-break
// between classes at equal distance.
int attributeWeight(const GenTable& genTable, const AttributeList& list);

// The shared inputs of one run of a distance-based driver, and where it prints.
struct ClusterRun {
    const Config& config;
    const GenTable& genTable;
    DistanceCache cache;
    RunStreams streams;
};

// The distance from the class at `position` of proEqClass to every class, by
// combined position (proEqClass first, then finalEqClass). A class with the same
// id keeps the entry 0.
std::vector<float> kDist_getPairDistance(int position, const EqClass& finalEqClass, const EqClass& proEqClass,
                                         const ClusterRun& run);

// The combined position of the nearest class of the class at `position`, the
// class itself left out: smallest distance, then fewest differing attributes,
// then smallest summed level-0 table size, then lowest combined position.
int kDist_getMinDistIndex(int position, const EqClass& proEqClass, const EqClass& finalEqClass,
                          const std::vector<float>& pairDistance, const GenTable& genTable, int noOfAttr);

// One step: a class in process picked with rand() is merged with its nearest
// class, or completed to exactly k with members split off that class. With an
// index that files every class of both lists, the nearest class is searched
// there and the index follows the step; without one, every class is measured.
// Both give the same class. An index that cannot file a new class is dropped.
void kDist_randomGeneralization(const ClusterRun& run, EqClass& proEqClass, EqClass& finalEqClass,
                                std::optional<NearestIndex>& index);

// Lets the scans of a list read the memo cells of its records from one compact
// array, when every quasi-identifier has a memo table. The records of the list
// must not change their cells in place afterwards.
void packCellCodes(const DistanceCache& cache, EqClass& list);

// How the random driver finds the nearest class; every way finds the same one.
struct RandomSearch {
    bool useIndex = true;  // false: measure every class at every step
    std::size_t bucket = NearestIndex::kDefaultBucket;
};

// The random driver. Needs noOfTuple >= k. Returns the finished classes; never fails.
std::optional<EqClass> runRandom(RunRecord& run, InputError& error);
// The same with a chosen way of finding the nearest class.
EqClass runRandomWith(RunRecord& run, RandomSearch search);

inline constexpr Algorithm kRandomAlgorithm{"random", &runRandom, {.kTuples = true}};
