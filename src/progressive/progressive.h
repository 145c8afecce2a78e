// progressive/progressive.h: the progressive (alpha,k) driver. Each iteration
// splits alpha trunks off the classes in process, spends the removal budget, then
// raises the quasi-identifier of greatest entropy one level in every class left in
// process and merges the classes that have become equal.
#pragma once

#include <optional>

#include "input/config.h"
#include "input/dataSet.h"
#include "input/hierarchy.h"
#include "input/inputError.h"
#include "model/eqClass.h"
#include "run/run.h"

// Raises cell `attr` of every class one step through the level table of that
// cell's level in the first class; a cell the table does not match stays.
void generalizeEqClass(EqClass& list, int attr, const Config& config, const GenTable& genTable);

// Rebuilds the list with one class per distinct key over the quasi-identifiers,
// in descending key order. A class takes the members of its group's classes in
// sorted order, and the cells and id of the first of them.
void mergeEqClass(EqClass& list, const DataSet& dataSet, const Config& config);

// The progressive driver; needs k >= 1 and 0 < alpha <= 1. Returns the finished
// classes, or nothing with `error` set when the table holds more sensitive tuples
// than alpha allows or the classes in process stop changing before they are all
// finished.
std::optional<EqClass> runProgressive(RunRecord& run, InputError& error);

inline constexpr Algorithm kProgressiveAlgorithm{"progressive", &runProgressive,
                                                 {.alphaShare = true, .hierarchyCodes = true}};
