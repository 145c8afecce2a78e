/*
 * Runs the iterations that move classes from the list in process to the finished list until the
 * first is empty. In an iteration the trunks are split off, the budget is worked out from what
 * remains and spent, and the classes left are generalised on one attribute and merged. A guard
 * then compares the merged list with earlier ones and ends the run with an error when it can make
 * no more headway. The order matters: the stub positions hold only until the list is swept and
 * merged.
 */
#include "progressive/progressive.h"

#include <string>
#include <vector>

#include "model/summary.h"
#include "progressive/alphaTrunk.h"
#include "progressive/entropy.h"
#include "progressive/leftover.h"
#include "run/output.h"

namespace {

// What decides the rest of a run once no class finishes or merges: the classes in
// process, in order, with their sizes and cells.
struct ProcessState {
    std::vector<int> id;
    std::vector<int> size;
    // The cells of all classes in one flat vector, in list order.
    std::vector<Dimension> cells;

    // The defaulted comparison covers all three vectors, lengths included, so the same classes in
    // another order count as a different state.
    friend bool operator==(const ProcessState&, const ProcessState&) = default;
};

ProcessState processStateOf(const EqClass& list) {
    ProcessState state;
    forEachEqTuple(list, [&](const EqTuple& t) {
        state.id.push_back(t.id);
        state.size.push_back(noOfMem(t));
        state.cells.insert(state.cells.end(), t.value.begin(), t.value.end());
    });
    return state;
}

// Finds a run that can no longer end. Classes only leave the list in process or
// merge, so after an iteration that did neither, only the cells and the order of
// the classes can have changed; the run is deterministic, so a state seen before
// repeats for ever. Each state is compared with the one before the iteration and
// with a checkpoint that moves at growing powers of two (Brent), which finds a
// cycle of any length without keeping every state.
struct LoopGuard {
    ProcessState previous;
    ProcessState checkpoint;
    // The number of iterations without progress after which the checkpoint moves; it doubles at
    // each move.
    int power = 1;
    int sinceCheckpoint = 0;
    int noOfFinal = 0;
    int noOfProcess = 0;
};

LoopGuard startLoopGuard(const EqClass& proEqClass) {
    LoopGuard guard;
    // noOfFinal keeps its 0, so the guard has to be started while the finished list is still
    // empty.
    guard.previous = processStateOf(proEqClass);
    guard.checkpoint = guard.previous;
    guard.noOfProcess = proEqClass.noOfEqTuple;
    return guard;
}

// Records the state after an iteration; an error text when the run repeats.
std::optional<std::string> checkProgress(LoopGuard& guard, const EqClass& proEqClass, const EqClass& finalEqClass,
                                         int iteration, int attr) {
    ProcessState now = processStateOf(proEqClass);
    // Compared with the counts of the previous iteration, so this has to be worked out before the
    // two lines below overwrite them.
    const bool progress = finalEqClass.noOfEqTuple != guard.noOfFinal || proEqClass.noOfEqTuple != guard.noOfProcess;
    guard.noOfFinal = finalEqClass.noOfEqTuple;
    guard.noOfProcess = proEqClass.noOfEqTuple;
    std::optional<std::string> stuck;
    if (progress) {
        // Progress makes older states unreachable, so the search for a cycle starts again from
        // here.
        guard.checkpoint = now;
        guard.power = 1;
        guard.sinceCheckpoint = 0;
    } else if (now == guard.previous) {
        stuck = "anonymise: the progressive run cannot finish: iteration " + std::to_string(iteration) +
                " left both class lists as they were (generalising attribute " + std::to_string(attr) +
                " changed no class in process)\n";
    } else if (now == guard.checkpoint) {
        // For states A, B, A, B with the checkpoint on A, the first B moves it to B and the second
        // B is caught here. A state that merely stands still was caught by the branch above.
        stuck = "anonymise: the progressive run cannot finish: by iteration " + std::to_string(iteration) +
                " the classes in process had come back to an earlier state without any class finishing\n";
    } else if (++guard.sinceCheckpoint == guard.power) {
        guard.checkpoint = now;
        guard.power *= 2;
        guard.sinceCheckpoint = 0;
    }
    guard.previous = std::move(now);
    return stuck;
}

}  // namespace

void generalizeEqClass(EqClass& list, int attr, const Config&, const GenTable& genTable) {
    // The level is read from the first class, so an empty list has to stop here.
    if (list.noOfEqTuple == 0) return;
    const int level = eqTupleAt(list, 0).value[static_cast<std::size_t>(attr)].level;
    const GeneralizedLevelTable& levelTable =
        genTable[static_cast<std::size_t>(attr)].levelTable[static_cast<std::size_t>(level)];
    forEachEqTuple(list, [&](EqTuple& t) { generalizeEquivalenceTuple(t, attr, levelTable); });
}

void mergeEqClass(EqClass& list, const DataSet& dataSet, const Config& config) {
    // These pointers lead into list, which therefore must stay untouched until the merged list is
    // complete.
    std::vector<EqTuple*> cls;
    cls.reserve(static_cast<std::size_t>(list.noOfEqTuple));
    forEachEqTuple(list, [&](EqTuple& t) { cls.push_back(&t); });
    // The sort key is columns 0 to noOfAttr - 2 of the data set; its last column takes no part.
    std::vector<int> attrs(static_cast<std::size_t>(dataSet.noOfAttr - 1));
    for (int a = 0; a < dataSet.noOfAttr - 1; ++a) attrs[static_cast<std::size_t>(a)] = a;
    const SortedRuns sorted = sortByKey(dataSet, list.noOfEqTuple, dataSet.noOfAttr - 1, attrs.data(),
                                        [&](int i) { return cls[static_cast<std::size_t>(i)]->value.data(); });
    EqClass merged = new_equivalenceClass();
    // runStart has one entry more than there are groups: 0, 2, 3 stands for two groups, the first
    // at sorted positions 0 and 1, the second at position 2.
    for (std::size_t g = 0; g + 1 < sorted.runStart.size(); ++g) {
        const EqTuple& first = *cls[static_cast<std::size_t>(sorted.index[static_cast<std::size_t>(sorted.runStart[g])])];
        EqTuple r;
        r.value.assign(first.value.begin(), first.value.begin() + config.noOfAttr);
        r.id = first.id;
        for (int p = sorted.runStart[g]; p < sorted.runStart[g + 1]; ++p) {
            EqTuple& t = *cls[static_cast<std::size_t>(sorted.index[static_cast<std::size_t>(p)])];
            // member and sen are appended in the same order, which keeps the two vectors parallel.
            r.member.insert(r.member.end(), t.member.begin(), t.member.end());
            r.sen.insert(r.sen.end(), t.sen.begin(), t.sen.end());
            r.noOfSen += t.noOfSen;
        }
        insertEqTupleIntoEqClass(merged, std::move(r));
    }
    list = std::move(merged);
}

std::optional<EqClass> runProgressive(RunRecord& run, InputError& error) {
    const Config& config = run.inputs.config;
    const DataSet& dataSet = run.inputs.dataSet;
    const RunStreams& streams = run.streams;
    const Summary summary = createSummary(dataSet);
    // Tested on the whole table before any class is built.
    if (!isAlphaKAnonymity(summary, config)) {
        error = {"This data set cannot satisfy the alpha K anonymity!\n", true};
        return std::nullopt;
    }
    EqClass proEqClass = generateEquivalenceClass(dataSet, summary, config);
    EqClass finalEqClass = new_equivalenceClass();
    printLogFirst(streams, "Starting.....\n");
    LoopGuard guard = startLoopGuard(proEqClass);
    for (int i = 1; proEqClass.noOfEqTuple > 0; ++i) {
        showRunProgress(streams, proEqClass.noOfEqTuple);
        // Taken before the trunks are added, so that the trunk for trunkIndex[i] is found at
        // finalBase + i.
        const int finalBase = finalEqClass.noOfEqTuple;
        std::vector<int> trunkIndex;
        // A single class goes to removeLastOne and leaves trunkIndex empty, so the budget step has
        // no stubs to serve.
        if (proEqClass.noOfEqTuple == 1) {
            removeLastOne(proEqClass, config, finalEqClass);
        } else {
            trunkIndex = removePreciseAlphaTrunk(proEqClass, config, finalEqClass);
        }
        printLogFirst(streams, "Iteration %d.....\n", i);
        printLogFirst(streams, "############## proEqClass ##################\n");
        printEquivalenceClass(streams, proEqClass, config.noOfAttr);
        printLogFirst(streams, "############## finalEqClass ##################\n");
        printEquivalenceClass(streams, finalEqClass, config.noOfAttr);
        // Worked out after the split, because the members that left with the trunks no longer
        // count towards the allowance.
        const int budget = calculateGreatestPossRemovalCount(proEqClass, config);
        removeGreatestPossTuples(proEqClass, config, finalEqClass, trunkIndex, finalBase, budget);
        printLogFirst(streams, "Iteration %d.....\n", i);
        // The steps below need at least one class to choose an attribute from and to generalise.
        if (proEqClass.noOfEqTuple == 0) break;

        const int best = chooseBestAttribute(proEqClass, dataSet, config);
        printBoth(streams, " Best Attribute No. : %d\n", best);
        generalizeEqClass(proEqClass, best, config, run.inputs.genTable);
        printLogFirst(streams, "After Generalization .....\n");
        mergeEqClass(proEqClass, dataSet, config);
        printLogFirst(streams, "After Merging .....\n");
        printOut(streams, "\n");

        // Checked after merging, so that classes made equal by this generalisation count as
        // progress.
        if (std::optional<std::string> stuck = checkProgress(guard, proEqClass, finalEqClass, i, best)) {
            error = {std::move(*stuck), false};
            return std::nullopt;
        }
    }
    return finalEqClass;
}
