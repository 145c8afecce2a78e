// minloss/driver.h: the minimum-loss search as an algorithm of the tool: run
// inside the run frame, with its own short log lines and the common report.
#pragma once

#include <cstdio>
#include <optional>

#include "input/config.h"
#include "input/dataSet.h"
#include "input/hierarchy.h"
#include "input/inputError.h"
#include "model/eqClass.h"

// The default search effort: rounds of the whole neighbourhood.
inline constexpr int kDefaultMinlossEffort = 2;

// The refusal of a table that no grouping can make (alpha,k)-anonymous: one line,
// for the start of a run; nothing when the table is feasible.
std::optional<InputError> minlossRefusal(const DataSet& dataSet, const Config& config);

// Runs the search and reports it. Returns the finished classes, one per group.
// Closes `debugFile`.
std::optional<EqClass> minlossMain(const DataSet& dataSet, const Config& config, const GenTable& genTable,
                                   std::FILE* debugFile, InputError& error, int effort = kDefaultMinlossEffort);
