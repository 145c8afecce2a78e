#include "cluster/hierarchical.h"

#include <vector>

#include "cluster/preGeneralize.h"
#include "input/limits.h"
#include "model/summary.h"

namespace {

// The list that holds the class with this id.
EqClass& listOf(int id, EqClass& proEqClass, EqClass& finalEqClass) {
    return kDist_findEqTupleIndex(id, proEqClass) >= 0 ? proEqClass : finalEqClass;
}

EqTuple& findEqTuple(int id, EqClass& proEqClass, EqClass& finalEqClass) {
    EqClass& list = listOf(id, proEqClass, finalEqClass);
    return eqTupleAt(list, kDist_findEqTupleIndex(id, list));
}

// The class last appended by kDist_insertEqTuple2ProcFinal for this member count.
const EqTuple& lastAppended(int noOfMember, int k, const EqClass& proEqClass, const EqClass& finalEqClass) {
    const EqClass& list = noOfMember < k ? proEqClass : finalEqClass;
    return eqTupleAt(list, list.noOfEqTuple - 1);
}

}  // namespace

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
    kDist_removeAllDistEntry(index, id);
    EqTuple eqTuple = removeEqTupleFromEqClass(proEqClass, kDist_findEqTupleIndex(id, proEqClass));
    kDist_suppressEquivalenceTuple(eqTuple, run.genTable, run.config.noOfAttr);
    insertEqTupleIntoEqClass(finalEqClass, std::move(eqTuple));
    return kDist_filePairs(index, eqTupleAt(finalEqClass, finalEqClass.noOfEqTuple - 1), false, run);
}

bool kDist_calculatePairDistanceWithSuppression(DistIndex& index, EqClass& finalEqClass, EqClass& proEqClass,
                                                const ClusterRun& run) {
    const int p = proEqClass.noOfEqTuple;
    int failedRow = 0;
    const bool filed = kDist_fileInitialPairs(index, proEqClass, finalEqClass, run, failedRow);
    // One progress line per 100 positions, up to the position that failed.
    for (int i = 0; i < (filed ? p : failedRow + 1); i += 100) printOut(run.streams, "   ~~~ %d ~~~~\n", i);
    if (!filed) return false;
    // Every class's nearest distance is decided before any suppression; going
    // from the last position down keeps the flagged classes at their positions.
    std::vector<int> flagged;
    for (int i = 0; i < p; ++i) {
        const EqTuple& c = eqTupleAt(proEqClass, i);
        if (kDist_findMinDist_proEqTuple(index, c.id, run) > suppressionThreshold(run.config, c)) {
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
    const int k = run.config.k;
    const int noOfAttr = run.config.noOfAttr;
    const ClassPair e = *kDist_findDistEntryWithMinDist(index, run);
    const int idA = e.id1;
    const int idB = e.id2;
    printBoth(run.streams, "  ************************ Merging (%d, %d) **********************\n", idA, idB);
    const int nA = noOfMem(findEqTuple(idA, proEqClass, finalEqClass));
    const int nB = noOfMem(findEqTuple(idB, proEqClass, finalEqClass));
    kDist_removeAllDistEntry(index, idA);
    kDist_removeAllDistEntry(index, idB);
    if (static_cast<long long>(nA) + nB < 2LL * k) {
        EqTuple m = mergeTwoEquivalenceTuple(noOfAttr, run.genTable, findEqTuple(idA, proEqClass, finalEqClass),
                                             findEqTuple(idB, proEqClass, finalEqClass));
        const int nM = noOfMem(m);
        kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, idA, nA, k);
        kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, idB, nB, k);
        kDist_insertEqTuple2ProcFinal(proEqClass, finalEqClass, std::move(m), k);
        return kDist_filePairs(index, lastAppended(nM, k, proEqClass, finalEqClass), nM < k, run);
    }
    // Exactly one of the two is below k: it takes what it lacks from the other.
    const int idS = nA >= k ? idB : idA;
    const int idL = nA >= k ? idA : idB;
    const int nS = nA >= k ? nB : nA;
    const int nL = nA >= k ? nA : nB;
    std::optional<EqTuple> q = kDist_splitEquivalenceTuple(findEqTuple(idL, proEqClass, finalEqClass), k - nS, noOfAttr);
    EqTuple m = mergeTwoEquivalenceTuple(noOfAttr, run.genTable, findEqTuple(idS, proEqClass, finalEqClass), *q);
    kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, idS, nS, k);
    std::optional<EqTuple> rest = kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, idL, nL - (k - nS), k);
    const int nRest = noOfMem(*rest);
    kDist_insertEqTuple2ProcFinal(proEqClass, finalEqClass, std::move(m), k);
    kDist_insertEqTuple2ProcFinal(proEqClass, finalEqClass, std::move(*rest), k);
    const EqTuple& merged = eqTupleAt(finalEqClass, finalEqClass.noOfEqTuple - 2);
    if (!kDist_filePairs(index, merged, false, run)) return false;
    return kDist_filePairs(index, lastAppended(nRest, k, proEqClass, finalEqClass), nRest < k, run);
}

bool kDist_suppressIteration(DistIndex& index, EqClass& proEqClass, EqClass& finalEqClass, const ClusterRun& run) {
    // The sweep goes over the classes in process in list order; the class after a
    // suppressed one slides into its position and is passed over. Only classes
    // whose closest distance may have risen since they were last looked at can
    // be above their threshold: the others are skipped without looking.
    long long after = kNoFiling;
    while (const std::optional<int> id = kDist_nextUnsettled(index, after)) {
        const int position = kDist_findEqTupleIndex(*id, proEqClass);
        const EqTuple& c = eqTupleAt(proEqClass, position);
        if (!(kDist_findMinDist_proEqTuple(index, *id, run) > suppressionThreshold(run.config, c))) {
            kDist_settle(index, *id, run);
            after = kDist_filingOf(index, *id);
            continue;
        }
        after = position + 1 < proEqClass.noOfEqTuple ? kDist_filingOf(index, eqTupleAt(proEqClass, position + 1).id)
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

    const ClusterRun run{config, genTable, buildDistanceCache(dataSet, genTable, config), r.streams};
    DistIndex index = distIndex_new(run);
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
        printOut(r.streams, "Iteration no %d\n", ++iteration);
        const bool ok = proEqClass.noOfEqTuple == 1
                            ? suppressClass(index, eqTupleAt(proEqClass, 0).id, finalEqClass, proEqClass, run)
                            : kDist_findMinDistForGeneralization(index, proEqClass, finalEqClass, run) &&
                                  kDist_suppressIteration(index, proEqClass, finalEqClass, run);
        if (!ok) return noSlot();
    }
    return finalEqClass;
}
