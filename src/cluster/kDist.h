// cluster/kDist.h: random clustering, and the class operations that the
// distance-based algorithms share.
#pragma once

#include <functional>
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

// The step both clustering drivers take on a pair of classes A and B, at least
// one of them in process, after taking both out of their search. When they hold
// fewer than 2k members they merge into one class (A's id, A's members first).
// Otherwise the one below k takes the members it lacks from the front of the
// other, and what is left of the other stays a class of its own. `file` is
// called on every class the step appends, in the order appended, once both lists
// hold them; a false from it ends the step, which then returns false.
bool mergeOrComplete(const ClusterRun& run, EqClass& proEqClass, EqClass& finalEqClass, int idA, int idB,
                     const std::function<bool(const EqTuple&)>& file);

// One step: a class in process picked with rand() is merged with its nearest
// class, or completed to exactly k with members split off that class. With an
// index that files every class of both lists, the nearest class is searched
// there and the index follows the step; without one, every class is measured.
// Both give the same class. An index that cannot file a new class is dropped.
void kDist_randomGeneralization(const ClusterRun& run, EqClass& proEqClass, EqClass& finalEqClass,
                                std::optional<NearestIndex>& index);

// How the random driver finds the nearest class; every way finds the same one.
struct RandomSearch {
    bool useIndex = true;  // false: measure every class at every step
    std::size_t bucket = NearestIndex::kDefaultBucket;
    int summaryBits = CellSummary::kDefaultBits;  // of the index's node summaries
    MemoForms memo = {};   // of the run's distance memo
};

// The random driver. Needs noOfTuple >= k. Returns the finished classes; never fails.
std::optional<EqClass> runRandom(RunRecord& run, InputError& error);
// The same with a chosen way of finding the nearest class.
EqClass runRandomWith(RunRecord& run, RandomSearch search);

inline constexpr Algorithm kRandomAlgorithm{"random", &runRandom, {.kTuples = true}};
