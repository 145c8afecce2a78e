// cluster/hierarchical.h: hierarchical closest-pair clustering with suppression.
//
// After rare values are generalised away, every pair of classes with at least
// one class in process gets an entry in the pair-distance index. Each step merges
// the closest pair (or completes the smaller class to exactly k with members
// split off the larger one), then suppresses the classes in process that are
// farther from every other class than their threshold: all their
// quasi-identifiers rise to the top and they are finished, whatever their size.
#pragma once

#include <cstdint>
#include <optional>

#include "cluster/distIndex.h"
#include "cluster/kDist.h"
#include "input/inputError.h"
#include "run/run.h"

// (noOfAttr - 1) x noOfMem: the loss of the class's cells at the top level.
float suppressionThreshold(const Config& config, const EqTuple& eqTuple);

// Raises every quasi-identifier of the class, step by step from its level, through
// the level tables up to the one below the top.
void kDist_suppressEquivalenceTuple(EqTuple& eqTuple, const GenTable& genTable, int noOfAttr);

// Suppresses the class with this id, which is in proEqClass: drops its entries,
// raises it, moves it to the end of finalEqClass and files its pairs with the
// classes in process. False on a distance that is not a number.
bool suppressClass(DistIndex& index, int id, EqClass& finalEqClass, EqClass& proEqClass, const ClusterRun& run);

// The initial pass: files every pair of a class in process with a later class in
// process and with every finished class, flags the classes whose nearest
// distance exceeds their threshold, then suppresses the flagged ones from the
// last position down.
bool kDist_calculatePairDistanceWithSuppression(DistIndex& index, EqClass& finalEqClass, EqClass& proEqClass,
                                                const ClusterRun& run);

// One merge step on the closest pair; logs the pair. Needs two classes in process.
bool kDist_findMinDistForGeneralization(DistIndex& index, EqClass& proEqClass, EqClass& finalEqClass,
                                        const ClusterRun& run);

// One sweep over proEqClass that suppresses each class examined whose nearest
// distance exceeds its threshold; the class that moves into a suppressed class's
// position waits for the next sweep. Classes whose nearest distance cannot have
// risen since the index last saw them are passed over without a look.
bool kDist_suppressIteration(DistIndex& index, EqClass& proEqClass, EqClass& finalEqClass, const ClusterRun& run);

// The hierarchical driver. Generalises a copy of the table. Returns the finished
// classes, or nothing with `error` set.
std::optional<EqClass> runHierarchical(RunRecord& run, InputError& error);
// The same with the pair index finding its pairs the given way; every way gives
// the same run.
std::optional<EqClass> runHierarchicalWith(RunRecord& run, InputError& error, PairSearch search);

// A lower bound of the memory of the pair index and of the generalised copy of
// the table.
std::uint64_t hierarchicalBytes(const Config& config);

inline constexpr Algorithm kHierarchicalAlgorithm{
    "hierarchical", &runHierarchical, {.hierarchyCodes = true, .ownBytes = &hierarchicalBytes}};
