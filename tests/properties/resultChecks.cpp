/*
 * Recomputes from the inputs what a finished result claims and returns the first contradiction as
 * a sentence, or an empty string when there is none. Each class is checked for its size, its
 * members, their sensitive flags and its generalised cells, while a tally of tuples and a
 * distortion sum build up across the classes. Only after the last class can the tally show a tuple
 * left out and the sum be compared with the log.
 */
#include "properties/resultChecks.h"

#include <cstdio>
#include <vector>

namespace {

std::string classLabel(const EqTuple& t) { return "class id " + std::to_string(t.id); }

// Whether `cell` lies on the chain of level-0 `value` of attribute `a`.
bool onChain(const GeneralizedAllTable& table, int value, const Dimension& cell) {
    // Climbs from the raw value one entry at a time, taking the level from the entry because an
    // entry may jump over levels. A cell at a jumped level is therefore off the chain, as is one
    // beyond a missing entry.
    Dimension at{value, 0};
    for (;;) {
        if (at == cell) return true;
        if (at.level >= table.noOfLevel - 1) return false;
        const GeneralizedEntry* e = findGeneralizedEntry(table.levelTable[static_cast<std::size_t>(at.level)], at.value);
        if (!e) return false;
        at = Dimension{e->genValue, e->genLevel};
    }
}

// The last attribute is the sensitive one and is left out. Only levels are compared here; whether
// the values fit is left to onChain.
bool suppressed(const EqTuple& t, const GenTable& genTable, int noOfAttr) {
    for (int a = 0; a < noOfAttr - 1; ++a) {
        if (t.value[static_cast<std::size_t>(a)].level != genTable[static_cast<std::size_t>(a)].noOfLevel - 1) {
            return false;
        }
    }
    return true;
}

// The loss of a cell at `level`: the step costs 1 / (n - l - 1) of the levels below
// it, each stored in single precision and summed in double, over the
// single-precision sum of all step costs.
double cellLoss(int level, int n) {
    // For n = 3 the steps cost 1/2 and 1, so total is 1.5: level 0 loses 0, level 1 a third, and
    // level 2 exactly 1. n must be at least 2, or total stays 0. The mix of float and double
    // matters because the result is compared with the log as printed digits.
    double loss = 0.0;
    float total = 0.0f;
    for (int l = 0; l + 1 < n; ++l) {
        const float step = static_cast<float>(1.0 / (n - l - 1));
        if (l < level) loss += static_cast<double>(step);
        total += step;
    }
    return loss / static_cast<double>(total);
}

}  // namespace

std::string findBrokenProperty(const RunInputs& inputs, const EqClass& finalEqClass, FinishedRule rule,
                               const std::string& log) {
    const Config& config = inputs.config;
    const DataSet& data = inputs.dataSet;
    std::vector<int> seen(static_cast<std::size_t>(data.noOfTuple), 0);
    double distortion = 0.0;
    std::string broken;
    forEachEqTuple(finalEqClass, [&](const EqTuple& t) {
        // A return leaves only this callback, so later classes are still visited and must not
        // overwrite the first finding.
        if (!broken.empty()) return;
        // Comes first because the member loop reads sen at the index of each member.
        if (t.sen.size() != t.member.size()) {
            broken = classLabel(t) + " has " + std::to_string(t.sen.size()) + " flags for " +
                     std::to_string(t.member.size()) + " members";
            return;
        }
        const bool bigEnough = noOfMem(t) >= config.k || rule == FinishedRule::kAnySize;
        if (!bigEnough && !(rule == FinishedRule::kAtLeastKOrSuppressed && suppressed(t, inputs.genTable, config.noOfAttr))) {
            broken = classLabel(t) + " is finished with " + std::to_string(noOfMem(t)) + " members, k is " +
                     std::to_string(config.k);
            return;
        }
        int noOfSen = 0;
        for (std::size_t i = 0; i < t.member.size() && broken.empty(); ++i) {
            const int m = t.member[i];
            // Must precede the uses of m as an index into seen and the data set.
            if (m < 0 || m >= data.noOfTuple) {
                broken = classLabel(t) + " holds tuple " + std::to_string(m) + ", which does not exist";
                return;
            }
            // The tally spans all classes, so it catches a repeat within one class as well as
            // between two.
            if (++seen[static_cast<std::size_t>(m)] > 1) {
                broken = "tuple " + std::to_string(m) + " is in more than one place";
                return;
            }
            const Dimension* original = data.tuple(m);
            // Only the value 1 counts as sensitive; 0 and 2 both give flag 0.
            const int flag = original[config.senAttr[0]].value == 1 ? 1 : 0;
            noOfSen += flag;
            if (t.sen[i] != flag) broken = classLabel(t) + " flags tuple " + std::to_string(m) + " wrongly";
            for (int a = 0; a < config.noOfAttr - 1 && broken.empty(); ++a) {
                const Dimension& cell = t.value[static_cast<std::size_t>(a)];
                if (!onChain(inputs.genTable[static_cast<std::size_t>(a)], original[a].value, cell)) {
                    broken = classLabel(t) + ": cell (" + std::to_string(cell.value) + ", level " +
                             std::to_string(cell.level) + ") of attribute " + std::to_string(a) +
                             " is no ancestor of value " + std::to_string(original[a].value) + " of tuple " +
                             std::to_string(m);
                }
            }
        }
        if (broken.empty() && noOfSen != t.noOfSen) {
            broken = classLabel(t) + " counts " + std::to_string(t.noOfSen) + " sensitive members, not " +
                     std::to_string(noOfSen);
        }
        // A share equal to alpha passes: with alpha 0.5, two sensitive members of four are
        // accepted, two of three are not.
        if (broken.empty() && rule == FinishedRule::kAtLeastKWithinAlpha &&
            static_cast<double>(noOfSen) > config.alpha * static_cast<double>(noOfMem(t))) {
            broken = classLabel(t) + " holds " + std::to_string(noOfSen) + " sensitive of " +
                     std::to_string(noOfMem(t)) + " members, above alpha";
        }
        double s = 0.0;
        for (int a = 0; a < config.noOfAttr - 1; ++a) {
            s += cellLoss(t.value[static_cast<std::size_t>(a)].level, inputs.genTable[static_cast<std::size_t>(a)].noOfLevel);
        }
        // Weighted by members: three tuples in a class whose only quasi-identifier is at the top
        // add 3.
        distortion += s * noOfMem(t);
    });
    if (!broken.empty()) return broken;
    // Repeats are already excluded, so a count of 0 is the only way left for the classes to miss
    // being a partition of the table.
    for (int m = 0; m < data.noOfTuple; ++m) {
        if (seen[static_cast<std::size_t>(m)] == 0) return "tuple " + std::to_string(m) + " is in no finished class";
    }
    char expected[64];
    std::snprintf(expected, sizeof expected, "Distortion: %.4f\n", distortion);
    // The newline is part of the search, so a number with further digits does not match; it is
    // trimmed from the message.
    if (log.find(expected) == std::string::npos) {
        return "the log does not report the recomputed \"" + std::string(expected, std::string(expected).size() - 1) +
               "\"";
    }
    return "";
}
