#include "cluster/kDist.h"

#include <algorithm>
#include <cstdlib>

#include "model/summary.h"
#include "run/parallel.h"
#include "run/progress.h"

AttributeList kDist_getAttributeList(int noOfAttr, const EqTuple& eqTupleA, const EqTuple& eqTupleB) {
    AttributeList list;
    for (int j = 0; j < noOfAttr - 1; ++j) {
        const Dimension& a = eqTupleA.value[static_cast<std::size_t>(j)];
        const Dimension& b = eqTupleB.value[static_cast<std::size_t>(j)];
        if (a.level != b.level || a.value != b.value) list.attr.push_back(j);
    }
    list.noOfDiffAttr = static_cast<int>(list.attr.size());
    return list;
}

int attributeWeight(const GenTable& genTable, const AttributeList& list) {
    int weight = 0;
    for (const int a : list.attr) weight += genTable[static_cast<std::size_t>(a)].levelTable[0].noOfEntry();
    return weight;
}

std::vector<float> kDist_getPairDistance(int position, const EqClass& finalEqClass, const EqClass& proEqClass,
                                         const ClusterRun& run) {
    std::vector<float> pairDistance(static_cast<std::size_t>(proEqClass.noOfEqTuple + finalEqClass.noOfEqTuple), 0.0f);
    const EqTuple& a = eqTupleAt(proEqClass, position);
    const DistanceFrom from = distanceFrom(run.config, run.genTable, run.cache, a);
    // Every entry depends on its own class only, so the slots are measured in
    // parallel ranges, each numbering its records from the live ones before it.
    const auto measure = [&](const EqClass& list, std::size_t offset) {
        parallelFor(list.slot.size(), 2048, [&](std::size_t begin, std::size_t end) {
            std::size_t i = offset + static_cast<std::size_t>(positionOfSlot(list, begin));
            const auto width = static_cast<std::size_t>(list.packWidth);
            if (width > 0) {
                // Removed slots keep valid codes; their sums are computed and dropped.
                constexpr std::size_t kChunk = 1024;
                float sumA[kChunk];
                float sumB[kChunk];
                const int nFrom = noOfMem(a);
                for (std::size_t s0 = begin; s0 < end; s0 += kChunk) {
                    const std::size_t n = std::min(kChunk, end - s0);
                    packedCostSums(from, list.packed.data() + s0 * width, width, n, sumA, sumB);
                    for (std::size_t c = 0; c < n; ++c) {
                        const std::size_t s = s0 + c;
                        if (!list.alive[s]) continue;
                        if (list.packedId[s] != a.id) {
                            pairDistance[i] = weighDistance(run.config.k, nFrom, list.packedMembers[s], sumA[c], sumB[c]);
                        }
                        ++i;
                    }
                }
                return;
            }
            const EqTuple* batch[kDistanceBatch] = {};
            std::size_t at[kDistanceBatch] = {};
            float out[kDistanceBatch];
            int n = 0;
            const auto flush = [&] {
                distanceToMany(from, batch, n, out);
                for (int b = 0; b < n; ++b) pairDistance[at[b]] = out[b];
                n = 0;
            };
            for (std::size_t s = begin; s < end; ++s) {
                if (!list.alive[s]) continue;
                if (list.slot[s].id != a.id) {
                    batch[n] = &list.slot[s];
                    at[n++] = i;
                    if (n == kDistanceBatch) flush();
                }
                ++i;
            }
            flush();
        });
    };
    measure(proEqClass, 0);
    measure(finalEqClass, static_cast<std::size_t>(proEqClass.noOfEqTuple));
    return pairDistance;
}

int kDist_getMinDistIndex(int position, const EqClass& proEqClass, const EqClass& finalEqClass,
                          const std::vector<float>& pairDistance, const GenTable& genTable, int noOfAttr) {
    const int total = static_cast<int>(pairDistance.size());
    float minDist = -1.0f;
    bool haveMin = false;
    for (int i = 0; i < total; ++i) {
        if (i == position) continue;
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
        if (i == position || pairDistance[static_cast<std::size_t>(i)] != minDist) continue;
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
    const int idA = a.id;
    const int idB = b.id;
    const int nA = noOfMem(a);
    const int nB = noOfMem(b);
    if (index) {
        index->remove(a);
        index->remove(b);
    }
    // Files the class that the list has just appended.
    const auto file = [&](const EqTuple& t) {
        if (index && !index->insert(t, noOfMem(t) >= k)) index.reset();
    };
    if (static_cast<long long>(nA) + nB < 2LL * k) {
        EqTuple m = mergeTwoEquivalenceTuple(noOfAttr, run.genTable, a, b);
        kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, idA, nA, k);
        kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, idB, nB, k);
        EqClass& into = noOfMem(m) >= k ? finalEqClass : proEqClass;
        kDist_insertEqTuple2ProcFinal(proEqClass, finalEqClass, std::move(m), k);
        file(eqTupleAt(into, into.noOfEqTuple - 1));
        return;
    }
    // A lacks k - nA members; B has more than k, so it is a finished class.
    std::optional<EqTuple> q = kDist_splitEquivalenceTuple(b, k - nA, noOfAttr);
    EqTuple m = mergeTwoEquivalenceTuple(noOfAttr, run.genTable, a, *q);
    kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, idA, nA, k);
    std::optional<EqTuple> rest = kDist_removeEqTupleFromProcFinal(proEqClass, finalEqClass, idB, nB - (k - nA), k);
    kDist_insertEqTuple2ProcFinal(proEqClass, finalEqClass, std::move(m), k);
    file(eqTupleAt(finalEqClass, finalEqClass.noOfEqTuple - 1));
    kDist_insertEqTuple2ProcFinal(proEqClass, finalEqClass, std::move(*rest), k);
    file(eqTupleAt(finalEqClass, finalEqClass.noOfEqTuple - 1));
}

void packCellCodes(const DistanceCache& cache, EqClass& list) {
    for (const AttributeCosts& memo : cache.attr) {
        if (memo.cost.empty() || memo.noOfCell > 65536) return;  // walked, or codes too wide
    }
    // Classes built from the table hold memo cells, and so does every class
    // merged from them; a list with any other cell keeps reading its records.
    bool allInMemo = true;
    forEachEqTuple(list, [&](const EqTuple& t) {
        for (std::size_t i = 0; i < cache.attr.size(); ++i) allInMemo = allInMemo && cache.attr[i].cellOf(t.value[i]) >= 0;
    });
    if (!allInMemo) return;
    std::vector<int> stride;
    for (const AttributeCosts& memo : cache.attr) stride.push_back(memo.stride);
    setEqClassPacking(list, static_cast<int>(stride.size()), [stride](const EqTuple& t, std::uint16_t* out) {
        for (std::size_t i = 0; i < stride.size(); ++i) {
            out[i] = static_cast<std::uint16_t>(t.value[i].level * stride[i] + t.value[i].value);
        }
    });
}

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
    const ClusterRun run{config, genTable, steps ? buildDistanceCache(dataSet, genTable, config) : DistanceCache{},
                         r.streams};
    std::optional<NearestIndex> index;
    if (steps && search.useIndex) index = NearestIndex::make(run.cache, genTable, config.k, search.bucket);
    for (EqClass* list : {&proEqClass, &finalEqClass}) {
        forEachEqTuple(*list, [&](const EqTuple& t) {
            if (index && !index->insert(t, list == &finalEqClass)) index.reset();
        });
    }
    if (steps && !index) {
        packCellCodes(run.cache, proEqClass);
        packCellCodes(run.cache, finalEqClass);
    }
    Progress progress = beginProgress(proEqClass.noOfEqTuple);
    int iteration = 0;
    while (proEqClass.noOfEqTuple > 0) {
        ++iteration;
        if (iteration % 100 == 0) {
            clearProgress(progress);
            printOut(r.streams, "Iteration no %d\n", iteration);
        }
        kDist_randomGeneralization(run, proEqClass, finalEqClass, index);
        showProgress(progress, proEqClass.noOfEqTuple);
    }
    clearProgress(progress);
    setEqClassPacking(finalEqClass, 0, nullptr);  // the codes served the scans only
    return finalEqClass;
}

std::optional<EqClass> runRandom(RunRecord& run, InputError&) { return runRandomWith(run, RandomSearch{}); }
