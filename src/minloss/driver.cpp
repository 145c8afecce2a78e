#include "minloss/driver.h"

#include <algorithm>

#include "minloss/minloss.h"
#include "run/output.h"
#include "run/runFrame.h"

namespace {

MinlossSettings settingsOf(const Config& config, int effort) {
    MinlossSettings settings;
    settings.k = config.k;
    settings.alpha = config.alpha;
    settings.sensitiveAttr = config.senAttr[0];
    settings.effort = effort;
    return settings;
}

}  // namespace

std::optional<InputError> minlossRefusal(const DataSet& dataSet, const Config& config) {
    const std::string why = infeasibility(dataSet, settingsOf(config, 0));
    if (why.empty()) return std::nullopt;
    return InputError{config.dataFile + ": " + why + "\n", false};
}

std::optional<EqClass> minlossMain(const DataSet& dataSet, const Config& config, const GenTable& genTable,
                                   std::FILE* debugFile, InputError& error, int effort) {
    if (std::optional<InputError> refusal = minlossRefusal(dataSet, config)) {
        std::fclose(debugFile);
        error = *refusal;
        return std::nullopt;
    }
    RunFrame frame = beginRun(debugFile);
    printBoth(frame.debugFile, "Minimum-loss Algorithm....\n");
    const MinlossResult result = minimiseLoss(dataSet, config, genTable, settingsOf(config, effort));
    const SearchStats& s = result.stats;
    printBoth(frame.debugFile, "Points: %d distinct quasi-identifier tuples\n", result.noOfPoint);
    printBoth(frame.debugFile, "Start: loss %.4f of the cheapest cut of %d sorted sequences, %.4f of the layers\n",
              result.cutLoss, result.startKeys, result.layeredLoss);
    printBoth(frame.debugFile,
              "Search: %d rounds, %lld moves, %lld swaps, %lld chains, %lld branches, %lld dissolved, %lld split, "
              "%lld re-cut\n",
              s.rounds, static_cast<long long>(s.moves), static_cast<long long>(s.swaps),
              static_cast<long long>(s.chains), static_cast<long long>(s.branches), static_cast<long long>(s.dissolves),
              static_cast<long long>(s.splits), static_cast<long long>(s.recuts));
    EqClass finalEqClass = new_equivalenceClass();
    const int sen = config.senAttr[0];
    int smallest = 0;
    int id = 0;
    for (const MinlossGroup& g : result.group) {
        EqTuple t;
        t.value = g.cells;
        t.value.resize(static_cast<std::size_t>(config.noOfAttr));
        t.member = g.member;
        for (const int m : g.member) {
            const int flag = dataSet.tuple(m)[sen].value == 1 ? 1 : 0;
            t.sen.push_back(flag);
            t.noOfSen += flag;
        }
        t.id = id++;
        smallest = smallest == 0 ? noOfMem(t) : std::min(smallest, noOfMem(t));
        insertEqTupleIntoEqClass(finalEqClass, std::move(t));
    }
    printBoth(frame.debugFile, "Groups: %d, the smallest of %d records\n", finalEqClass.noOfEqTuple, smallest);
    reportRun(frame, finalEqClass, config, genTable);
    return finalEqClass;
}
