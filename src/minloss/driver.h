// minloss/driver.h: the minimum-loss search as an algorithm of the tool.
#pragma once

#include <cstdint>
#include <optional>

#include "input/config.h"
#include "run/run.h"

// The search effort when the run sets none: rounds of the whole neighbourhood.
inline constexpr int kDefaultMinlossEffort = 2;

// Every group of the result holds at least k tuples and at most alpha x its
// tuples are sensitive; every cell is the lowest common ancestor of its group's
// values. Prints a few lines on the search to out and to the log.
std::optional<EqClass> runMinloss(RunRecord& run, InputError& error);

// The memory of the search beyond the classes: points, neighbour lists, sorted
// sequences and the groups' cell tables, at most a few hundred bytes a tuple.
std::uint64_t minlossBytes(const Config& config);

inline constexpr Algorithm kMinlossAlgorithm{
    "minloss", &runMinloss,
    {.kTuples = true, .alphaTable = true, .ownBytes = &minlossBytes}};
