#include "cluster/hierarchical.h"

#include <vector>

#include "cluster/preGeneralize.h"
#include "input/limits.h"
#include "model/summary.h"

float suppressionThreshold(const Config& config, const EqTuple& eqTuple) {
    return static_cast<float>(static_cast<long long>(config.noOfAttr - 1) * noOfMem(eqTuple));
}

void kDist_suppressEquivalenceTuple(EqTuple& eqTuple, const GenTable& genTable, int noOfAttr) {
    for (int a = 0; a < noOfAttr - 1; ++a) {
        const GeneralizedAllTable& table = genTable[static_cast<std::size_t>(a)];
        for (int l = eqTuple.value[static_cast<std::size_t>(a)].level; l <= table.noOfLevel - 2; ++l) {
            generalizeEquivalenceTuple(eqTuple, a, table.levelTable[static_cast<std::size_t>(l)]);
        }
    }
}

bool suppressClass(DistIndex& index, int id, EqClass& finalEqClass, EqClass& proEqClass, const ClusterRun& run) {
    index.drop(id);
    EqTuple eqTuple = removeEqTupleFromEqClass(proEqClass, kDist_findEqTupleIndex(id, proEqClass));
    kDist_suppressEquivalenceTuple(eqTuple, run.genTable, run.config.noOfAttr);
    insertEqTupleIntoEqClass(finalEqClass, std::move(eqTuple));
    return index.file(eqTupleAt(finalEqClass, finalEqClass.noOfEqTuple - 1), false);
}

bool kDist_calculatePairDistanceWithSuppression(DistIndex& index, EqClass& finalEqClass, EqClass& proEqClass,
                                                const ClusterRun& run) {
    const int p = proEqClass.noOfEqTuple;
    int failedRow = 0;
    const bool filed = index.fileInitial(proEqClass, finalEqClass, failedRow);
    // One progress line per 100 positions, up to the position that failed.
    for (int i = 0; i < (filed ? p : failedRow + 1); i += 100) printOut(run.streams, "   ~~~ %d ~~~~\n", i);
    if (!filed) return false;
    // Every class's nearest distance is decided before any suppression; going
    // from the last position down keeps the flagged classes at their positions.
    std::vector<int> flagged;
    for (int i = 0; i < p; ++i) {
        const EqTuple& c = eqTupleAt(proEqClass, i);
        if (index.nearestDistance(c.id) > suppressionThreshold(run.config, c)) {
            flagged.push_back(c.id);
        }
    }
    for (auto it = flagged.rbegin(); it != flagged.rend(); ++it) {
        if (!suppressClass(index, *it, finalEqClass, proEqClass, run)) return false;
    }
    return true;
}

bool kDist_findMinDistForGeneralization(DistIndex& index, EqClass& proEqClass, EqClass& finalEqClass,
                                        const ClusterRun& run) {
    const ClassPair e = *index.closestPair();
    const int idA = e.id1;
    const int idB = e.id2;
    printBoth(run.streams, "  ************************ Merging (%d, %d) **********************\n", idA, idB);
    index.drop(idA);
    index.drop(idB);
    return mergeOrComplete(run, proEqClass, finalEqClass, idA, idB,
                           [&](const EqTuple& t) { return index.file(t, noOfMem(t) < run.config.k); });
}

bool kDist_suppressIteration(DistIndex& index, EqClass& proEqClass, EqClass& finalEqClass, const ClusterRun& run) {
    // The sweep goes over the classes in process in list order; the class after a
    // suppressed one slides into its position and is passed over. Only classes
    // whose closest distance may have risen since they were last looked at can
    // be above their threshold: the others are skipped without looking.
    long long after = kNoFiling;
    while (const std::optional<int> id = index.nextUnsettled(after)) {
        const int position = kDist_findEqTupleIndex(*id, proEqClass);
        const EqTuple& c = eqTupleAt(proEqClass, position);
        if (!(index.nearestDistance(*id) > suppressionThreshold(run.config, c))) {
            index.settle(*id);
            after = index.filingOf(*id);
            continue;
        }
        after = position + 1 < proEqClass.noOfEqTuple ? index.filingOf(eqTupleAt(proEqClass, position + 1).id)
                                                      : INT64_MAX;
        if (!suppressClass(index, *id, finalEqClass, proEqClass, run)) return false;
    }
    return true;
}

std::uint64_t hierarchicalBytes(const Config& config) {
    const auto noOfTuple = static_cast<std::uint64_t>(config.noOfTuple);
    const auto noOfAttr = static_cast<std::uint64_t>(config.noOfAttr);
    // The generalised copy of the table.
    const std::uint64_t table = bytesFor(bytesFor(noOfTuple, noOfAttr), sizeof(Dimension));
    // The pair index: a slot per class (cells, memo codes, bookkeeping) and the
    // few closest pairs of every class in process; at most one class per tuple.
    constexpr std::uint64_t kSlotBytes = 64;
    constexpr std::uint64_t kKeptPairBytes = 8 * 32;
    const std::uint64_t perClass = addBytes(bytesFor(noOfAttr, sizeof(Dimension) + 2), kSlotBytes + kKeptPairBytes);
    return addBytes(table, bytesFor(noOfTuple, perClass));
}

std::optional<EqClass> runHierarchical(RunRecord& r, InputError& error) {
    return runHierarchicalWith(r, error, PairSearch{});
}

std::optional<EqClass> runHierarchicalWith(RunRecord& r, InputError& error, PairSearch search) {
    const Config& config = r.inputs.config;
    const GenTable& genTable = r.inputs.genTable;
    const int k = config.k;
    printOut(r.streams, "Preprocessing....\n");
    DataSet dataSet = r.inputs.dataSet;  // the pass generalises its own copy
    if (!prepProcessDataSet(dataSet, k, genTable, error)) return std::nullopt;
    printOut(r.streams, "Creating Summary....\n");
    const Summary summary = createSummary(dataSet);
    EqClass proEqClass = generateEquivalenceClass(dataSet, summary, config);
    EqClass finalEqClass = new_equivalenceClass();
    kDist_moveSatisfiedEqClass(proEqClass, finalEqClass, k);

    const ClusterRun run{config, genTable, buildDistanceCache(dataSet, genTable, config, search.memo), r.streams};
    DistIndex index(run, search);
    const auto noSlot = [&] {
        error = {kNoDistSlotMessage, true};
        return std::nullopt;
    };

    printLogFirst(r.streams, "Calculating the pair distsance with suppression (final:%d, proc:%d).....\n",
                  finalEqClass.noOfEqTuple, proEqClass.noOfEqTuple);
    if (!kDist_calculatePairDistanceWithSuppression(index, finalEqClass, proEqClass, run)) return noSlot();
    printLogFirst(r.streams, "Starting.....\n");
    int iteration = 0;
    while (proEqClass.noOfEqTuple > 0) {
        showRunProgress(r.streams, proEqClass.noOfEqTuple);
        printOut(r.streams, "Iteration no %d\n", ++iteration);
        const bool ok = proEqClass.noOfEqTuple == 1
                            ? suppressClass(index, eqTupleAt(proEqClass, 0).id, finalEqClass, proEqClass, run)
                            : kDist_findMinDistForGeneralization(index, proEqClass, finalEqClass, run) &&
                                  kDist_suppressIteration(index, proEqClass, finalEqClass, run);
        if (!ok) return noSlot();
    }
    return finalEqClass;
}
