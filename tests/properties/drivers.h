// properties/drivers.h: the algorithm drivers that the property tests and the
// whole-run fuzz target exercise, one row each.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "cluster/hierarchical.h"
#include "cluster/kDist.h"
#include "progressive/progressive.h"
#include "input/inputError.h"
#include "run/inputs.h"

// What every finished class of a driver must satisfy besides the common properties.
enum class FinishedRule {
    kAtLeastK,               // k or more members
    kAtLeastKOrSuppressed,   // k or more members, or every quasi-identifier at the top of its hierarchy
    kAnySize,                // trunks and the last class may hold fewer than k members
};

// A driver in one form: it may refuse its input (no result, `error` filled). It
// closes the log it is given in either case.
using DriverFn = std::optional<EqClass> (*)(DataSet&, const Config&, const GenTable&, std::FILE*, InputError&);

struct DriverRow {
    const char* name;
    Algorithm algorithm;
    DriverFn run;
    FinishedRule rule;
    // Refusals of valid input that belong to the algorithm: the start of each
    // accepted message, then a null; null when the driver accepts every valid case.
    const char* const* acceptedRefusals = nullptr;
};

// The progressive run refuses a table over alpha, and stops where its
// generalisation cannot change the classes (hierarchies that jump levels).
inline constexpr const char* kProgressiveRefusals[] = {"This data set cannot satisfy the alpha K anonymity!\n",
                                                       "anonymise: the progressive run cannot finish", nullptr};

// Whether `text` is one of the row's accepted refusals.
inline bool isAcceptedRefusal(const DriverRow& row, const std::string& text) {
    for (const char* const* r = row.acceptedRefusals; r && *r; ++r) {
        if (text.rfind(*r, 0) == 0) return true;
    }
    return false;
}

inline std::optional<EqClass> runRandomDriver(DataSet& dataSet, const Config& config, const GenTable& genTable,
                                              std::FILE* debugFile, InputError&) {
    return randomMain(dataSet, config, genTable, debugFile);
}

inline std::optional<EqClass> runProgressiveDriver(DataSet& dataSet, const Config& config, const GenTable& genTable,
                                                   std::FILE* debugFile, InputError& error) {
    return progressiveMain(dataSet, config, genTable, debugFile, error);
}

inline constexpr DriverRow kDrivers[] = {
    {"random", Algorithm::kRandom, &runRandomDriver, FinishedRule::kAtLeastK},
    {"hierarchical", Algorithm::kHierarchical, &hierachicalMain, FinishedRule::kAtLeastKOrSuppressed},
    {"progressive", Algorithm::kProgressive, &runProgressiveDriver, FinishedRule::kAnySize,
     kProgressiveRefusals},
};
