// run/inputs.h: everything a run reads and checks before its driver starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "input/config.h"
#include "input/dataSet.h"
#include "input/hierarchy.h"
#include "input/inputError.h"

struct RunInputs {
    Config config;
    DataSet dataSet;
    GenTable genTable;
};

// What an algorithm asks of its inputs beyond what every run needs.
struct InputNeeds {
    bool alphaShare = false;      // 0 < alpha <= 1
    bool hierarchyCodes = false;  // every code of the table and the hierarchy in range
    bool kTuples = false;         // at least k tuples
    bool alphaTable = false;      // at most alpha x noOfTuple sensitive tuples in the whole table
    // A lower bound of the memory of the algorithm's own structures (an index,
    // say), for the check before it starts; null when it has none.
    std::uint64_t (*ownBytes)(const Config& config) = nullptr;
};

struct Algorithm;

// Reads the settings file, the table and the hierarchy, in that order, and makes
// the checks the chosen algorithm needs. Stops at the first problem; nothing is
// written anywhere. Relative paths in the settings file start from its folder,
// which for "conf.txt" is the working directory.
std::optional<RunInputs> loadInputs(const std::string& configPath, const Algorithm& algorithm, InputError& error);

// The checks of the settings alone that the chosen algorithm needs, made before
// the table is read.
bool checkConfigFor(const Config& config, const Algorithm& algorithm, const std::string& configPath,
                    InputError& error);

// A lower bound of the memory a driver claims beyond its inputs, for the check
// before it starts: the classes every algorithm builds, and its own structures.
std::uint64_t runWorkingBytes(const RunInputs& inputs, const Algorithm& algorithm);

// The checks of loadInputs that need all three inputs at once, the memory of the
// run among them; `configPath` only names the settings file in messages.
bool checkRunInputs(const RunInputs& inputs, const Algorithm& algorithm, const std::string& configPath,
                    InputError& error);
