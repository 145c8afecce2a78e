/*
 * Compares classes of records by distance, and joins classes below k members with their nearest
 * ones until no class is left in process. The random driver splits the classes into an in-process
 * and a finished list, then each step draws one class in process, finds its nearest partner and
 * hands both ids to the merge step. The partner comes from an optional index or from measuring
 * every class, and a run can fall back from the first to the second midway. Classes are passed on
 * by id because list positions shift as classes leave. An index in use must drop both classes
 * before a merge and file each new class right after it is appended.
 */
#include "cluster/kDist.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "model/summary.h"
#include "run/parallel.h"

// Leaves out the last attribute, which takes no part in distances or tie-breaks. The list holds
// attribute positions in rising order.
AttributeList kDist_getAttributeList(int noOfAttr, const EqTuple& eqTupleA, const EqTuple& eqTupleB) {
    AttributeList list;
    for (int j = 0; j < noOfAttr - 1; ++j) {
        const Dimension& a = eqTupleA.value[static_cast<std::size_t>(j)];
        const Dimension& b = eqTupleB.value[static_cast<std::size_t>(j)];
        // Level and value must both agree: the same value number at two levels counts as a
        // difference.
        if (a.level != b.level || a.value != b.value) list.attr.push_back(j);
    }
    list.noOfDiffAttr = static_cast<int>(list.attr.size());
    return list;
}

// Sums the level-0 entry counts of the listed attributes: tables of 16 and 7 entries give 23, an
// empty list gives 0.
int attributeWeight(const GenTable& genTable, const AttributeList& list) {
    int weight = 0;
    for (const int a : list.attr) weight += genTable[static_cast<std::size_t>(a)].levelTable[0].noOfEntry();
    return weight;
}

// The result holds the classes in process first, then the finished ones, each in list order. The
// entry at the class's own position stays 0.0, so a search for the minimum must skip it.
std::vector<float> kDist_getPairDistance(int position, const EqClass& finalEqClass, const EqClass& proEqClass,
                                         const ClusterRun& run) {
    std::vector<float> pairDistance(static_cast<std::size_t>(proEqClass.noOfEqTuple + finalEqClass.noOfEqTuple), 0.0f);
    const EqTuple& a = eqTupleAt(proEqClass, position);
    const CostRows from = costRowsOf(run.cache, a.value.data());
    const std::size_t width = from.row.size();
    // Every entry depends on its own class only, so the slots are measured in
    // parallel ranges, each numbering its records from the live ones before it.
    // A range gathers the codes and cells of a chunk of classes, then sums them.
    const auto measure = [&](const EqClass& list, std::size_t offset) {
        parallelFor(list.slot.size(), 2048, [&](std::size_t begin, std::size_t end) {
            constexpr std::size_t kChunk = 256;
            std::vector<MemoCode> codes(kChunk * width);
            std::vector<Dimension> cells(kChunk * width);
            const EqTuple* to[kChunk];
            std::size_t at[kChunk];
            float sumA[kChunk];
            float sumB[kChunk];
            // Slots include removed classes while results are indexed by live position. With slot
            // 1 removed, a range starting at slot 2 begins at position 1.
            std::size_t i = offset + static_cast<std::size_t>(positionOfSlot(list, begin));
            std::size_t s = begin;
            while (s < end) {
                std::size_t n = 0;
                bool coded = true;
                // Removed slots take no room in a chunk, so n counts gathered classes while s may
                // advance further.
                for (; s < end && n < kChunk; ++s) {
                    if (!list.alive[s]) continue;
                    const EqTuple& t = list.slot[s];
                    if (t.id != a.id) {
                        for (std::size_t q = 0; q < width; ++q) {
                            codes[n * width + q] = memoCode(run.cache.attr[q], t.value[q]);
                            cells[n * width + q] = t.value[q];
                            // One cell without a memo code clears the flag for the whole chunk,
                            // which is why the cells are gathered beside the codes.
                            coded = coded && codes[n * width + q] != kNoCode;
                        }
                        to[n] = &t;
                        at[n++] = i;
                    }
                    // The class itself is not measured but still uses up a position; otherwise
                    // every later distance would land one entry too early.
                    ++i;
                }
                sumCosts(from, run.genTable, codes.data(), cells.data(), coded, n, sumA, sumB);
                for (std::size_t c = 0; c < n; ++c) {
                    // Each live class has its own entry, so parallel ranges write to different
                    // elements and need no lock.
                    pairDistance[at[c]] = weighDistance(run.config.k, noOfMem(a), noOfMem(*to[c]), sumA[c], sumB[c]);
                }
            }
        });
    };
    measure(proEqClass, 0);
    measure(finalEqClass, static_cast<std::size_t>(proEqClass.noOfEqTuple));
    return pairDistance;
}

// Works in two passes: the first finds the smallest distance, the second compares attributes only
// among the classes at that distance. Returns a position in the joint numbering of pairDistance,
// or -1 if there is no entry besides the class's own.
int kDist_getMinDistIndex(int position, const EqClass& proEqClass, const EqClass& finalEqClass,
                          const std::vector<float>& pairDistance, const GenTable& genTable, int noOfAttr) {
    const int total = static_cast<int>(pairDistance.size());
    float minDist = -1.0f;
    bool haveMin = false;
    for (int i = 0; i < total; ++i) {
        if (i == position) continue;
        // The flag admits the first candidate, since no distance of zero or more would be below
        // the starting -1.0.
        if (!haveMin || pairDistance[static_cast<std::size_t>(i)] < minDist) {
            minDist = pairDistance[static_cast<std::size_t>(i)];
            haveMin = true;
        }
    }
    const EqTuple& a = eqTupleAt(proEqClass, position);
    const int p = proEqClass.noOfEqTuple;
    int best = -1;
    int bestDiff = 0;
    int bestWeight = 0;
    for (int i = 0; i < total; ++i) {
        // Exact comparison of floats works here because minDist is a copy of one of these entries.
        if (i == position || pairDistance[static_cast<std::size_t>(i)] != minDist) continue;
        // With 5 classes in process, entry 7 is position 2 of the finished list.
        const EqTuple& c = i < p ? eqTupleAt(proEqClass, i) : eqTupleAt(finalEqClass, i - p);
        const AttributeList diff = kDist_getAttributeList(noOfAttr, a, c);
        const int weight = attributeWeight(genTable, diff);
        // Fewest differing attributes first, then the smaller weight; the earlier
        // position wins every remaining tie.
        if (best < 0 || diff.noOfDiffAttr < bestDiff || (diff.noOfDiffAttr == bestDiff && weight < bestWeight)) {
            best = i;
            bestDiff = diff.noOfDiffAttr;
            bestWeight = weight;
        }
    }
    return best;
}

namespace {

// The id must be in one of the two lists. The reference is meant for immediate use, as removing or
// inserting classes can change what it refers to.
EqTuple& classWithId(int id, EqClass& proEqClass, EqClass& finalEqClass) {
    const int p = kDist_findEqTupleIndex(id, proEqClass);
    return p >= 0 ? eqTupleAt(proEqClass, p) : eqTupleAt(finalEqClass, kDist_findEqTupleIndex(id, finalEqClass));
}

}  // namespace

// Takes at least one class below k. With k = 5, sizes 3 and 4 merge into one class of 7; sizes 3
// and 8 become 5 and 6. Returns false as soon as the callback refuses a class, with the lists
// already changed.
bool mergeOrComplete(const ClusterRun& run, EqClass& proEqClass, EqClass& finalEqClass, int idA, int idB,
                     const std::function<bool(const EqTuple&)>& file) {
    const int k = run.config.k;
    const int noOfAttr = run.config.noOfAttr;
    const int nA = noOfMem(classWithId(idA, proEqClass, finalEqClass));
    const int nB = noOfMem(classWithId(idB, proEqClass, finalEqClass));
    // From 2k members on, filling the smaller class to k leaves at least k in the other. The sum
    // is taken in long long so that it cannot overflow an int.
    if (static_cast<long long>(nA) + nB < 2LL * k) {
        // The merged class is built while both sources are still in their lists.
        EqTuple m = mergeTwoEquivalenceTuple(noOfAttr, run.genTable, classWithId(idA, proEqClass, finalEqClass),
                                             classWithId(idB, proEqClass, finalEqClass));
        kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, idA, nA, k);
        kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, idB, nB, k);
        // The target list is chosen before the move, while m still has its members to count.
        EqClass& into = noOfMem(m) >= k ? finalEqClass : proEqClass;
        kDist_insertEqTuple2ProcFinal(proEqClass, finalEqClass, std::move(m), k);
        return file(eqTupleAt(into, into.noOfEqTuple - 1));
    }
    // Exactly one of the two is below k: it takes what it lacks from the other.
    const int idS = nA >= k ? idB : idA;
    const int idL = nA >= k ? idA : idB;
    const int nS = nA >= k ? nB : nA;
    const int nL = nA >= k ? nA : nB;
    // The split takes the members out of the larger class where it stands: with k = 5 and nS = 3,
    // two members leave it.
    std::optional<EqTuple> q =
        kDist_splitEquivalenceTuple(classWithId(idL, proEqClass, finalEqClass), k - nS, noOfAttr);
    EqTuple m = mergeTwoEquivalenceTuple(noOfAttr, run.genTable, classWithId(idS, proEqClass, finalEqClass), *q);
    kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, idS, nS, k);
    // The size passed is the one after the split, nL + nS - k, which is still at least k. The rest
    // is taken out and appended again so that it is filed as a new class at the list's end.
    std::optional<EqTuple> rest = kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, idL, nL - (k - nS), k);
    // Both have k members or more: the merged class, then the rest, end finalEqClass.
    kDist_insertEqTuple2ProcFinal(proEqClass, finalEqClass, std::move(m), k);
    kDist_insertEqTuple2ProcFinal(proEqClass, finalEqClass, std::move(*rest), k);
    // The two are filed in list order, and the second is not tried when the first fails.
    return file(eqTupleAt(finalEqClass, finalEqClass.noOfEqTuple - 2)) &&
           file(eqTupleAt(finalEqClass, finalEqClass.noOfEqTuple - 1));
}

// Needs at least one class in process, as the draw is taken modulo their number.
void kDist_randomGeneralization(const ClusterRun& run, EqClass& proEqClass, EqClass& finalEqClass,
                                std::optional<NearestIndex>& index) {
    const int k = run.config.k;
    const int noOfAttr = run.config.noOfAttr;
    const int p = proEqClass.noOfEqTuple;
    const int position = std::rand() % p;

    EqTuple& a = eqTupleAt(proEqClass, position);
    EqTuple* found = nullptr;
    if (index) {
        const NearestClass nearest = index->nearest(a);
        EqClass& list = nearest.final ? finalEqClass : proEqClass;
        found = &eqTupleAt(list, kDist_findEqTupleIndex(nearest.id, list));
    } else {
        const std::vector<float> pairDistance = kDist_getPairDistance(position, finalEqClass, proEqClass, run);
        const int nearest = kDist_getMinDistIndex(position, proEqClass, finalEqClass, pairDistance, run.genTable, noOfAttr);
        found = nearest < p ? &eqTupleAt(proEqClass, nearest) : &eqTupleAt(finalEqClass, nearest - p);
    }
    EqTuple& b = *found;
    if (run.streams.log) {
        std::fprintf(run.streams.log, "  ************************ Merging (%d, %d) **********************\n", a.id, b.id);
    }
    // The ids are copied because a and b refer to list records that the merge removes.
    const int idA = a.id;
    const int idB = b.id;
    if (index) {
        // Both leave the index while their records are still unchanged and in place.
        index->drop(a);
        index->drop(b);
    }
    // A class the index cannot file ends its use; the step goes on without it.
    mergeOrComplete(run, proEqClass, finalEqClass, idA, idB, [&](const EqTuple& t) {
        // After a reset, a second class from the same step skips filing, and later steps measure
        // every class instead. Returning true keeps the merge step going.
        if (index && !index->file(t, noOfMem(t) >= k)) index.reset();
        return true;
    });
}

// The loop ends because each step takes at least one class out of process: two in process leave at
// most one behind, and a partner from the finished list makes the result finished too.
EqClass runRandomWith(RunRecord& r, RandomSearch search) {
    const Config& config = r.inputs.config;
    const DataSet& dataSet = r.inputs.dataSet;
    const GenTable& genTable = r.inputs.genTable;
    printOut(r.streams, "Random Algorithm....\n");
    printOut(r.streams, "Creating Summary....\n");
    const Summary summary = createSummary(dataSet);
    printLogFirst(r.streams, "############## Summary ##################\n");
    EqClass proEqClass = generateEquivalenceClass(dataSet, summary, config);
    EqClass finalEqClass = new_equivalenceClass();
    kDist_moveSatisfiedEqClass(proEqClass, finalEqClass, config.k);
    printLogFirst(r.streams, "Starting.....\n");
    // With every class finished at once there is nothing to search.
    const bool steps = proEqClass.noOfEqTuple > 0;
    const ClusterRun run{config, genTable, steps ? buildDistanceCache(dataSet, genTable, config, search.memo) : DistanceCache{},
                         r.streams};
    std::optional<NearestIndex> index;
    // An empty result from make leaves the run on the measuring search.
    if (steps && search.useIndex) index = NearestIndex::make(run.cache, genTable, config.k, search.bucket, search.summaryBits);
    // Both lists are filed before the first step, since a finished class can be the nearest
    // partner. One refusal discards the index and the remaining classes are passed over.
    for (EqClass* list : {&proEqClass, &finalEqClass}) {
        forEachEqTuple(*list, [&](const EqTuple& t) {
            if (index && !index->file(t, list == &finalEqClass)) index.reset();
        });
    }
    int iteration = 0;
    while (proEqClass.noOfEqTuple > 0) {
        showRunProgress(r.streams, proEqClass.noOfEqTuple);
        ++iteration;
        if (iteration % 100 == 0) printOut(r.streams, "Iteration no %d\n", iteration);
        kDist_randomGeneralization(run, proEqClass, finalEqClass, index);
    }
    return finalEqClass;
}

// Always returns a result and leaves the error argument untouched.
std::optional<EqClass> runRandom(RunRecord& run, InputError&) { return runRandomWith(run, RandomSearch{}); }
