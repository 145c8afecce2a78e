// properties/drivers.h: the algorithm drivers that the property tests and the
// whole-run fuzz target exercise, one row each.
#pragma once

#include <optional>
#include <string>

#include "cluster/hierarchical.h"
#include "cluster/kDist.h"
#include "minloss/driver.h"
#include "progressive/progressive.h"
#include "input/inputError.h"
#include "run/run.h"

// What every finished class of a driver must satisfy besides the common properties.
enum class FinishedRule {
    kAtLeastK,               // k or more members
    kAtLeastKOrSuppressed,   // k or more members, or every quasi-identifier at the top of its hierarchy
    kAnySize,                // trunks and the last class may hold fewer than k members
    kAtLeastKWithinAlpha,    // k or more members, and at most alpha x members sensitive
};

struct DriverRow {
    const char* name;
    const Algorithm* algorithm;
    FinishedRule rule;
    // Refusals of valid input that belong to the algorithm: a part of each
    // accepted message, then a null; null when the driver accepts every valid case.
    const char* const* acceptedRefusals = nullptr;
};

// The progressive run refuses a table over alpha, and stops where its
// generalisation cannot change the classes (hierarchies that jump levels).
inline constexpr const char* kProgressiveRefusals[] = {"This data set cannot satisfy the alpha K anonymity!\n",
                                                       "anonymise: the progressive run cannot finish", nullptr};

// The minimum-loss run refuses a table that holds more sensitive tuples than alpha
// allows even as one group.
inline constexpr const char* kMinlossRefusals[] = {"allows, so no grouping can hold alpha\n", nullptr};

// Whether `text` is one of the row's accepted refusals.
inline bool isAcceptedRefusal(const DriverRow& row, const std::string& text) {
    for (const char* const* r = row.acceptedRefusals; r && *r; ++r) {
        if (text.find(*r) != std::string::npos) return true;
    }
    return false;
}

inline constexpr DriverRow kDrivers[] = {
    {"random", &kRandomAlgorithm, FinishedRule::kAtLeastK},
    {"hierarchical", &kHierarchicalAlgorithm, FinishedRule::kAtLeastKOrSuppressed},
    {"progressive", &kProgressiveAlgorithm, FinishedRule::kAnySize, kProgressiveRefusals},
    {"minloss", &kMinlossAlgorithm, FinishedRule::kAtLeastKWithinAlpha, kMinlossRefusals},
};
