// properties/drivers.h: the algorithm drivers that the property tests and the
// whole-run fuzz target exercise, one row each.
#pragma once

#include <cstdio>
#include <optional>

#include "cluster/hierarchical.h"
#include "cluster/kDist.h"
#include "input/inputError.h"
#include "run/inputs.h"

// What every finished class of a driver must satisfy besides the common properties.
enum class FinishedRule {
    kAtLeastK,               // k or more members
    kAtLeastKOrSuppressed,   // k or more members, or every quasi-identifier at the top of its hierarchy
};

// A driver in one form: it may refuse its input (no result, `error` filled). It
// closes the log it is given in either case.
using DriverFn = std::optional<EqClass> (*)(DataSet&, const Config&, const GenTable&, std::FILE*, InputError&);

struct DriverRow {
    const char* name;
    Algorithm algorithm;
    DriverFn run;
    FinishedRule rule;
};

inline std::optional<EqClass> runRandomDriver(DataSet& dataSet, const Config& config, const GenTable& genTable,
                                              std::FILE* debugFile, InputError&) {
    return randomMain(dataSet, config, genTable, debugFile);
}

inline constexpr DriverRow kDrivers[] = {
    {"random", Algorithm::kRandom, &runRandomDriver, FinishedRule::kAtLeastK},
    {"hierarchical", Algorithm::kHierarchical, &hierachicalMain, FinishedRule::kAtLeastKOrSuppressed},
    // On generated cases the progressive driver finishes some classes below k and
    // refuses some tables on alpha; its row needs a rule (and accepted refusals) of its own.
};
