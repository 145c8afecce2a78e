/*
 * Runs the minimum-loss search on a loaded table and turns its groups into the equivalence classes
 * the tool works with. Settings come from the configuration and the run, and a feasibility check
 * stands between them and the search, so an infeasible table ends with an error instead of a
 * result. The statistics go to the run's streams before the groups are converted one by one, each
 * tuple's sensitive flag being read back from the data set.
 */
#include "minloss/driver.h"

#include <algorithm>

#include "input/limits.h"
#include "minloss/minloss.h"

std::uint64_t minlossBytes(const Config& config) {
    constexpr std::uint64_t kBytesPerTuple = 768;
    return bytesFor(static_cast<std::uint64_t>(config.noOfTuple), kBytesPerTuple);
}

std::optional<EqClass> runMinloss(RunRecord& run, InputError& error) {
    const Config& config = run.inputs.config;
    const DataSet& dataSet = run.inputs.dataSet;
    MinlossSettings settings;
    settings.k = config.k;
    settings.alpha = config.alpha;
    // Just the first sensitive attribute counts towards alpha, so the list must not be empty here.
    settings.sensitiveAttr = config.senAttr[0];
    // An effort of zero or below means the run set none.
    settings.effort = run.settings.effort > 0 ? run.settings.effort : kDefaultMinlossEffort;
    // The callback holds its own copy of the pointer, because this local ends with the block while
    // the search reports later.
    if (Progress* progress = run.streams.progress) {
        // The line names the step and counts within it.
        settings.progress = [progress](const char* step, long long done, long long total) {
            progress->unit = step;
            progress->total = total;
            progress->countsLeft = false;
            showProgress(*progress, done);
        };
    }
    if (!feasibleTable(dataSet, settings)) {
        // The input checks refuse such a table before a run starts.
        error = {config.dataFile + ": no grouping of this table holds k and alpha\n", false};
        return std::nullopt;
    }
    printBoth(run.streams, "Minimum-loss Algorithm....\n");
    const MinlossResult result = minimiseLoss(dataSet, config, run.inputs.genTable, settings);
    const SearchStats& s = result.stats;
    printBoth(run.streams, "Points: %d of records with equal quasi-identifiers (sensitive ones over alpha apart)\n",
              result.noOfPoint);
    if (result.noOfPart > 1) {
        printBoth(run.streams, "Parts: %d grouped on their own, the largest of %d points\n", result.noOfPart,
                  result.largestPart);
    }
    if (result.noOfUnit > 0) printBoth(run.streams, "Units: %d within alpha\n", result.noOfUnit);
    if (result.startKeys > 0) {
        printBoth(run.streams, "Starts: loss %.4f of the cheapest cut of %d sorted sequences, %.4f of the layers (both for k alone)",
                  result.cutLoss, result.startKeys, result.layeredLoss);
    } else {
        printBoth(run.streams, "Starts: loss %.4f of the layers (for k alone)", result.layeredLoss);
    }
    // A negative loss marks that there was no start from coarse points; a loss of exactly 0 is
    // still printed. The line stays open until the next print ends it.
    if (result.coarseLoss >= 0.0) printBoth(run.streams, ", %.4f from coarse points", result.coarseLoss);
    printBoth(run.streams, "; searched from %.4f\n", s.startLoss);
    printBoth(run.streams,
              "Search: %d rounds, %lld moves, %lld swaps, %lld chains, %lld branches, %lld dissolved, %lld split, "
              "%lld re-cut",
              s.rounds, static_cast<long long>(s.moves), static_cast<long long>(s.swaps),
              static_cast<long long>(s.chains), static_cast<long long>(s.branches),
              static_cast<long long>(s.dissolves), static_cast<long long>(s.splits), static_cast<long long>(s.recuts));
    if (s.pairSplits > 0) printBoth(run.streams, "; %lld pairs of groups split again", static_cast<long long>(s.pairSplits));
    if (s.regions > 0) printBoth(run.streams, "; %lld regions solved again", static_cast<long long>(s.regions));
    printBoth(run.streams, "\n");
    EqClass finalEqClass = new_equivalenceClass();
    int smallest = 0;
    int id = 0;
    for (const MinlossGroup& g : result.group) {
        EqTuple t;
        t.value = g.cells;
        t.value.resize(static_cast<std::size_t>(config.noOfAttr));  // the sensitive cell stays (0, 0)
        t.member = g.member;
        for (const int m : g.member) {
            const int flag = dataSet.tuple(m)[settings.sensitiveAttr].value == 1 ? 1 : 0;
            // Flags stay in step with the members: values 1, 0, 1 give flags 1, 0, 1 and a count
            // of 2. A value other than 1 counts as not sensitive.
            t.sen.push_back(flag);
            t.noOfSen += flag;
        }
        t.id = id++;
        // Zero stands for no group so far: sizes 7, 5, 9 leave 7, 5, 5. The size must be read
        // before the tuple is moved away below.
        smallest = smallest == 0 ? noOfMem(t) : std::min(smallest, noOfMem(t));
        insertEqTupleIntoEqClass(finalEqClass, std::move(t));
    }
    printBoth(run.streams, "Groups: %d, the smallest of %d records\n", finalEqClass.noOfEqTuple, smallest);
    return finalEqClass;
}
