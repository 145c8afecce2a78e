// run/inputs.h: everything a run reads and checks before its driver starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "input/config.h"
#include "input/dataSet.h"
#include "input/hierarchy.h"
#include "input/inputError.h"

enum class Algorithm { kRandom, kHierarchical, kProgressive };

struct RunInputs {
    Config config;
    DataSet dataSet;
    GenTable genTable;
};

// Reads the settings file, the table and the hierarchy, in that order, and makes
// the checks the chosen algorithm needs. Stops at the first problem; nothing is
// written anywhere.
std::optional<RunInputs> loadInputs(const std::string& configPath, Algorithm algorithm, InputError& error);

// The checks of the settings alone that the chosen algorithm needs, made before
// the table is read.
bool checkConfigFor(const Config& config, Algorithm algorithm, const std::string& configPath, InputError& error);

// A lower bound of the memory a driver claims beyond its inputs, for the check
// before it starts. Structures of one algorithm alone (the pair index of the
// hierarchical driver) add their own estimate here.
std::uint64_t runWorkingBytes(const RunInputs& inputs, Algorithm algorithm);

// The checks of loadInputs that need all three inputs at once, the memory of the
// run among them; `configPath` only names the settings file in messages.
bool checkRunInputs(const RunInputs& inputs, Algorithm algorithm, const std::string& configPath, InputError& error);
