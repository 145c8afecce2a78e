#include "cluster/distIndex.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <tuple>

#include "run/parallel.h"

// A pair as one of the closest of a class: its key and the other class, named
// by id and filing number, so that a pair dropped with its class is recognised.
struct NearPair {
    PairKey key;
    int partner = 0;
    long long partnerFiling = 0;
};

// The classes the index knows, one slot each in no particular order: the
// classes in process and the finished ones. A class is copied in when it files
// its pairs and leaves when its pairs are dropped.
struct DistIndex::State {
    explicit State(const ClusterRun& r) : run(r) {}
    const ClusterRun& run;

    int noOfQi = 0;
    std::vector<int> attrWeight;  // per quasi-identifier: its level-0 table size

    long long nextFiling = 0;
    long long noOfInitialRows = 0;  // filing numbers below this and not negative: the initial pass

    // Per class slot.
    std::vector<int> id;
    std::vector<int> members;
    std::vector<long long> filing;
    std::vector<char> inProcess;
    std::vector<MemoCode> code;  // noOfQi memo codes per slot
    std::vector<Dimension> cell;      // noOfQi cells per slot
    // Of a class in process: its closest pairs, at most kNearestKept of them in
    // pair order, the first noOfNearest of its kNearestKept places. When
    // `bounded`, they are all its pairs up to `bound` (some may have been dropped
    // since), else all its pairs.
    std::vector<NearPair> nearest;
    std::vector<std::uint8_t> noOfNearest;
    std::vector<char> bounded;
    std::vector<PairKey> bound;

    // The closest pair of every class in process, as a min-heap of candidates: a
    // class's kept pairs only lose their front between updates (the partner goes),
    // so an entry may be stale but never above the class's current closest pair;
    // the closest pair of all is found by correcting the heap's top until it holds.
    struct Front {
        PairKey key;
        int id = 0;
        long long filing = 0;
    };
    std::vector<Front> fronts;

    // The suppression sweep looks only at the classes in process whose closest
    // pair may have risen since it last looked: a class's closest distance rises
    // only when the partner of its closest pair leaves. `unsettled` holds them by
    // (filing number, id), which is their list order; a settled class waits in
    // the watch list of its closest partner, by the partner's id, as (id, filing).
    std::set<std::pair<long long, int>> unsettled;
    std::vector<std::vector<std::pair<int, long long>>> watchers;

    std::vector<int> slotOfId;            // by id; -1 when absent
    std::vector<long long> filingOfId;    // by id; kNoFiling when absent
    bool allCoded = true;       // every cell of every class so far has a memo cell

    // Every class the index knows, when every cell has a memo cell and no
    // distance can be a NaN: a class then finds the classes it must be measured
    // against through the trie instead of measuring every class. Without it,
    // every class is measured.
    std::optional<ClassTrie> trie;
    ClassTrie::Scratch scratch;  // of the searches on the calling thread
};

namespace {

using Index = DistIndex::State;

// Classes measured in one go by the cost kernels.
constexpr std::size_t kChunk = 512;
// Below this many classes a scan stays on the calling thread.
constexpr std::size_t kMinParallel = 4096;

auto orderOf(const PairKey& k) {
    return std::tie(k.dist, k.noOfDiffAttr, k.weight, k.filedBy, k.otherFinished, k.otherFiling);
}

std::size_t slotOf(const Index& index, int id) {
    return static_cast<std::size_t>(index.slotOfId[static_cast<std::size_t>(id)]);
}

bool knows(const Index& index, int id) {
    return id >= 0 && static_cast<std::size_t>(id) < index.slotOfId.size() &&
           index.slotOfId[static_cast<std::size_t>(id)] >= 0;
}

// The class side of the scans: its slot and the memo rows of its cells.
struct From {
    std::size_t slot = 0;
    CostRows rows;
};

From fromSlot(const Index& index, const ClusterRun& run, std::size_t slot) {
    return From{slot, costRowsOf(run.cache, index.cell.data() + slot * static_cast<std::size_t>(index.noOfQi))};
}

// The distances from `from` to the classes of slots begin .. begin + n - 1, as
// calculateDistanceBetweenEquivalenceTuple measures them.
void distances(const Index& index, const ClusterRun& run, const From& from, std::size_t begin, std::size_t n,
               float* out) {
    const auto nq = static_cast<std::size_t>(index.noOfQi);
    float sumA[kChunk];
    float sumB[kChunk];
    sumCosts(from.rows, run.genTable, index.code.data() + begin * nq, index.cell.data() + begin * nq, index.allCoded,
             n, sumA, sumB);
    const int k = run.config.k;
    const int nFrom = index.members[from.slot];
    for (std::size_t s = 0; s < n; ++s) out[s] = weighDistance(k, nFrom, index.members[begin + s], sumA[s], sumB[s]);
}

// The key of the pair of the classes in slots a and b at distance d. The
// distance does not depend on the side it is measured from: the walk treats its
// two cells alike, and a pair holds at most one class of k or more members.
PairKey keyOf(const Index& index, std::size_t a, std::size_t b, float d) {
    PairKey key;
    key.dist = d;
    const auto nq = static_cast<std::size_t>(index.noOfQi);
    for (std::size_t i = 0; i < nq; ++i) {
        if (index.cell[a * nq + i] != index.cell[b * nq + i]) {
            ++key.noOfDiffAttr;
            key.weight += index.attrWeight[i];
        }
    }
    const long long fa = index.filing[a];
    const long long fb = index.filing[b];
    const bool initial = fa >= 0 && fb >= 0 && fa < index.noOfInitialRows && fb < index.noOfInitialRows;
    const bool aFiled = initial ? fa < fb : fa > fb;
    const std::size_t other = aFiled ? b : a;
    key.filedBy = aFiled ? fa : fb;
    key.otherFinished = index.inProcess[other] ? 0 : 1;
    key.otherFiling = index.filing[other];
    return key;
}

NearPair nearPair(const Index& index, std::size_t partner, const PairKey& key) {
    return {key, index.id[partner], index.filing[partner]};
}

// Inserts the pair into the ordered places [first, first + n), keeping at most
// kNearestKept; returns the new count and whether one fell off the end.
int insertNear(NearPair* first, int n, const NearPair& pair, bool& fellOff) {
    int at = n;
    while (at > 0 && pair.key < first[at - 1].key) --at;
    fellOff = n == kNearestKept;
    if (at == kNearestKept) return n;
    const int last = fellOff ? n - 1 : n;
    for (int i = last; i > at; --i) first[i] = first[i - 1];
    first[at] = pair;
    return fellOff ? n : n + 1;
}

// The closest pairs of one class among those seen, and how many were seen.
struct Closest {
    NearPair pair[kNearestKept];
    int n = 0;
    long long seen = 0;
    void offer(const Index& index, std::size_t fromSlot, std::size_t to, float d) {
        ++seen;
        if (n == kNearestKept && !(d <= pair[n - 1].key.dist)) return;  // farther, or not a number
        if (std::isnan(d)) return;
        const PairKey k = keyOf(index, fromSlot, to, d);
        bool fellOff = false;
        n = insertNear(pair, n, nearPair(index, to, k), fellOff);
    }
    void offer(const Closest& other) {
        seen += other.seen;
        bool fellOff = false;
        for (int i = 0; i < other.n; ++i) n = insertNear(pair, n, other.pair[i], fellOff);
    }
};

Closest closestInRange(const Index& index, const ClusterRun& run, const From& from, std::size_t begin,
                       std::size_t end) {
    Closest closest;
    float d[kChunk];
    for (std::size_t s0 = begin; s0 < end; s0 += kChunk) {
        const std::size_t n = std::min(kChunk, end - s0);
        distances(index, run, from, s0, n, d);
        for (std::size_t c = 0; c < n; ++c) {
            if (s0 + c != from.slot) closest.offer(index, from.slot, s0 + c, d[c]);
        }
    }
    return closest;
}

NearPair* nearestOf(Index& index, std::size_t slot) {
    return index.nearest.data() + slot * static_cast<std::size_t>(kNearestKept);
}

// Heap order of the fronts: the smallest key on top, ties by id and filing.
bool laterFront(const Index::Front& a, const Index::Front& b) {
    return std::tie(b.key, b.id, b.filing) < std::tie(a.key, a.id, a.filing);
}

void pushFront(Index& index, std::size_t slot) {
    index.fronts.push_back({nearestOf(index, slot)->key, index.id[slot], index.filing[slot]});
    std::push_heap(index.fronts.begin(), index.fronts.end(), laterFront);
}

// The distance up to which the class in process in `slot` keeps a pair offered to it.
float radiusOf(const Index& index, std::size_t slot) {
    return index.bounded[slot] ? index.bound[slot].dist : ClassTrie::kNoRadius;
}

// `quietly`: the trie's nodes are brought up to date later, all at once.
void setNearest(Index& index, std::size_t slot, const Closest& closest, bool quietly = false) {
    std::copy_n(closest.pair, closest.n, nearestOf(index, slot));
    index.noOfNearest[slot] = static_cast<std::uint8_t>(closest.n);
    index.bounded[slot] = closest.seen > closest.n ? 1 : 0;
    if (closest.n > 0) {
        index.bound[slot] = closest.pair[closest.n - 1].key;
        pushFront(index, slot);
    }
    if (index.trie) {
        if (quietly) {
            index.trie->setRadiusQuietly(index.id[slot], radiusOf(index, slot));
        } else {
            index.trie->setRadius(index.id[slot], radiusOf(index, slot));
        }
    }
}

ClassTrie::From trieFrom(const Index& index, std::size_t slot) {
    const auto nq = static_cast<std::size_t>(index.noOfQi);
    return index.trie->from(index.id[slot], index.code.data() + slot * nq, index.members[slot]);
}

// The farthest distance a class with these closest pairs so far can still take in.
float limitOf(const Closest& closest) {
    return closest.n == kNearestKept ? closest.pair[kNearestKept - 1].key.dist : ClassTrie::kNoRadius;
}

// The closest pairs of the class in process in `slot`, searched in the trie:
// every class that may come within the farthest of the closest so far is
// measured, as the scan measures it.
Closest searchClosest(const Index& index, std::size_t slot, ClassTrie::Scratch& scratch) {
    Closest closest;
    index.trie->search(
        trieFrom(index, slot), scratch, true, false, [&] { return limitOf(closest); },
        [&](int id, float d) { closest.offer(index, slot, slotOf(index, id), d); }, [](int, float) {});
    closest.seen = static_cast<long long>(index.id.size()) - 1;  // as if every other class had been measured
    return closest;
}

// Measures the class in process in `slot` against every other class.
void remeasure(Index& index, const ClusterRun& run, std::size_t slot) {
    if (index.trie) {
        setNearest(index, slot, searchClosest(index, slot, index.scratch));
        return;
    }
    const From from = fromSlot(index, run, slot);
    Closest closest;
    std::mutex mutex;
    parallelFor(index.id.size(), kMinParallel, [&](std::size_t begin, std::size_t end) {
        const Closest part = closestInRange(index, run, from, begin, end);
        const std::lock_guard<std::mutex> lock(mutex);
        closest.offer(part);
    });
    setNearest(index, slot, closest);
}

// Offers a new pair to the class in process in `slot`: kept when it falls
// within the bound of its kept pairs. True when it became the front.
bool offerPair(Index& index, std::size_t slot, const NearPair& pair) {
    if (index.bounded[slot] && index.bound[slot] < pair.key) return false;
    NearPair* kept = nearestOf(index, slot);
    const bool front = index.noOfNearest[slot] == 0 || pair.key < kept[0].key;
    bool fellOff = false;
    const int n = insertNear(kept, index.noOfNearest[slot], pair, fellOff);
    index.noOfNearest[slot] = static_cast<std::uint8_t>(n);
    if (fellOff) {
        index.bounded[slot] = 1;
        index.bound[slot] = kept[n - 1].key;
        if (index.trie) index.trie->setRadius(index.id[slot], index.bound[slot].dist);
    }
    return front;
}

// The closest pair of the class in process in `slot` that still exists, or
// none: kept pairs whose other class has gone are passed over, and the class
// is measured again when none is left of a bounded set.
const NearPair* closestOf(Index& index, const ClusterRun& run, std::size_t slot) {
    NearPair* kept = nearestOf(index, slot);
    int n = index.noOfNearest[slot];
    int gone = 0;
    while (gone < n && index.filingOfId[static_cast<std::size_t>(kept[gone].partner)] != kept[gone].partnerFiling) ++gone;
    if (gone > 0) {
        std::copy(kept + gone, kept + n, kept);
        n -= gone;
        index.noOfNearest[slot] = static_cast<std::uint8_t>(n);
    }
    if (n == 0 && index.bounded[slot]) {
        remeasure(index, run, slot);
        n = index.noOfNearest[slot];
    }
    return n > 0 ? kept : nullptr;
}

std::size_t addClass(Index& index, const ClusterRun& run, const EqTuple& t, bool inProcess, long long filing) {
    const auto nq = static_cast<std::size_t>(index.noOfQi);
    if (static_cast<std::size_t>(t.id) >= index.slotOfId.size()) {
        index.slotOfId.resize(static_cast<std::size_t>(t.id) + 1, -1);
        index.filingOfId.resize(static_cast<std::size_t>(t.id) + 1, kNoFiling);
    }
    const std::size_t slot = index.id.size();
    index.slotOfId[static_cast<std::size_t>(t.id)] = static_cast<int>(slot);
    index.filingOfId[static_cast<std::size_t>(t.id)] = filing;
    if (inProcess) index.unsettled.emplace(filing, t.id);
    index.id.push_back(t.id);
    index.members.push_back(noOfMem(t));
    index.filing.push_back(filing);
    index.inProcess.push_back(inProcess ? 1 : 0);
    for (std::size_t i = 0; i < nq; ++i) {
        const MemoCode c = memoCode(run.cache.attr[i], t.value[i]);
        index.code.push_back(c);
        index.allCoded = index.allCoded && c != kNoCode;
        index.cell.push_back(t.value[i]);
    }
    index.nearest.resize(index.nearest.size() + kNearestKept);
    index.noOfNearest.push_back(0);
    index.bounded.push_back(0);
    index.bound.emplace_back();
    // A class without memo cells cannot be filed in the trie: from then on every
    // class is measured.
    if (index.trie && !index.allCoded) index.trie.reset();
    if (index.trie) {
        index.trie->insert(t.id, index.code.data() + slot * nq, index.members[slot], inProcess, ClassTrie::kNoRadius);
    }
    return slot;
}

// Moves the class of the last slot into `slot` and drops the last slot.
void removeSlot(Index& index, std::size_t slot) {
    const auto nq = static_cast<std::size_t>(index.noOfQi);
    const std::size_t last = index.id.size() - 1;
    const auto gone = static_cast<std::size_t>(index.id[slot]);
    if (index.trie) index.trie->remove(index.id[slot]);
    index.slotOfId[gone] = -1;
    index.filingOfId[gone] = kNoFiling;
    if (gone < index.watchers.size()) {
        // Whoever had its closest pair with the class must look again.
        for (const auto& [id, filing] : index.watchers[gone]) {
            if (index.filingOfId[static_cast<std::size_t>(id)] == filing) index.unsettled.emplace(filing, id);
        }
        std::vector<std::pair<int, long long>>().swap(index.watchers[gone]);
    }
    if (slot != last) {
        index.slotOfId[static_cast<std::size_t>(index.id[last])] = static_cast<int>(slot);
        index.id[slot] = index.id[last];
        index.members[slot] = index.members[last];
        index.filing[slot] = index.filing[last];
        index.inProcess[slot] = index.inProcess[last];
        std::copy_n(index.code.begin() + static_cast<std::ptrdiff_t>(last * nq), nq,
                    index.code.begin() + static_cast<std::ptrdiff_t>(slot * nq));
        std::copy_n(index.cell.begin() + static_cast<std::ptrdiff_t>(last * nq), nq,
                    index.cell.begin() + static_cast<std::ptrdiff_t>(slot * nq));
        std::copy_n(nearestOf(index, last), kNearestKept, nearestOf(index, slot));
        index.noOfNearest[slot] = index.noOfNearest[last];
        index.bounded[slot] = index.bounded[last];
        index.bound[slot] = index.bound[last];
    }
    index.id.pop_back();
    index.members.pop_back();
    index.filing.pop_back();
    index.inProcess.pop_back();
    index.code.resize(last * nq);
    index.cell.resize(last * nq);
    index.nearest.resize(last * kNearestKept);
    index.noOfNearest.pop_back();
    index.bounded.pop_back();
    index.bound.pop_back();
}

bool fileInitialPairs(Index& index, const EqClass& proEqClass, const EqClass& finalEqClass,
                            const ClusterRun& run, int& failedRow) {
    const long long p = proEqClass.noOfEqTuple;
    const long long f = finalEqClass.noOfEqTuple;
    long long row = 0;
    forEachEqTuple(proEqClass, [&](const EqTuple& t) { addClass(index, run, t, true, row++); });
    long long position = 0;
    forEachEqTuple(finalEqClass, [&](const EqTuple& t) { addClass(index, run, t, false, position++ - f); });
    index.noOfInitialRows = p;
    index.nextFiling = p;
    if (index.trie) {
        // Each class in process searches its closest pairs; the searches only read.
        std::vector<Closest> closest(static_cast<std::size_t>(p));
        parallelFor(static_cast<std::size_t>(p), 64, [&](std::size_t begin, std::size_t end) {
            ClassTrie::Scratch scratch = index.trie->scratch();
            for (std::size_t r = begin; r < end; ++r) closest[r] = searchClosest(index, r, scratch);
        });
        for (std::size_t r = 0; r < static_cast<std::size_t>(p); ++r) setNearest(index, r, closest[r], true);
        index.trie->refresh();
        return true;
    }
    // Slots 0 .. p - 1 hold the classes in process in position order. Each is
    // measured against every class; it files the pairs with later slots.
    std::vector<Closest> closest(static_cast<std::size_t>(p));
    std::vector<char> notANumber(static_cast<std::size_t>(p), 0);
    parallelFor(static_cast<std::size_t>(p), 2, [&](std::size_t begin, std::size_t end) {
        float d[kChunk];
        for (std::size_t r = begin; r < end; ++r) {
            const From from = fromSlot(index, run, r);
            Closest b;
            for (std::size_t s0 = 0; s0 < index.id.size(); s0 += kChunk) {
                const std::size_t n = std::min(kChunk, index.id.size() - s0);
                distances(index, run, from, s0, n, d);
                for (std::size_t c = 0; c < n; ++c) {
                    const std::size_t s = s0 + c;
                    if (s == r) continue;
                    if (s > r && std::isnan(d[c])) notANumber[r] = 1;
                    b.offer(index, r, s, d[c]);
                }
            }
            closest[r] = b;
        }
    });
    for (std::size_t r = 0; r < static_cast<std::size_t>(p); ++r) {
        if (notANumber[r]) {
            failedRow = static_cast<int>(r);
            return false;
        }
        setNearest(index, r, closest[r]);
    }
    return true;
}

bool filePairs(Index& index, const EqTuple& eqTuple, bool inProcess, const ClusterRun& run) {
    const std::size_t slot = addClass(index, run, eqTuple, inProcess, index.nextFiling++);
    if (index.trie) {
        // One walk finds the new class's own closest pairs (when it is in
        // process) and the classes in process whose kept pairs it enters.
        Closest own;
        std::vector<std::pair<std::size_t, float>> entered;
        index.trie->search(
            trieFrom(index, slot), index.scratch, inProcess, true, [&] { return limitOf(own); },
            [&](int id, float d) { own.offer(index, slot, slotOf(index, id), d); },
            [&](int id, float d) { entered.emplace_back(slotOf(index, id), d); });
        for (const auto& [s, d] : entered) {
            if (!(index.bounded[s] && index.bound[s].dist < d) &&
                offerPair(index, s, nearPair(index, slot, keyOf(index, s, slot, d)))) {
                pushFront(index, s);
            }
        }
        if (inProcess) {
            own.seen = static_cast<long long>(index.id.size()) - 1;  // as if every other class had been measured
            setNearest(index, slot, own);
        }
        return true;
    }
    const From from = fromSlot(index, run, slot);
    Closest own;
    bool notANumber = false;
    std::vector<std::size_t> newFront;  // classes in process whose closest pair is now the new one
    std::mutex mutex;
    parallelFor(index.id.size(), kMinParallel, [&](std::size_t begin, std::size_t end) {
        Closest part;
        bool nan = false;
        std::vector<std::size_t> front;
        float d[kChunk];
        for (std::size_t s0 = begin; s0 < end; s0 += kChunk) {
            const std::size_t n = std::min(kChunk, end - s0);
            distances(index, run, from, s0, n, d);
            for (std::size_t c = 0; c < n; ++c) {
                const std::size_t s = s0 + c;
                if (s == slot || !(inProcess || index.inProcess[s])) continue;
                if (std::isnan(d[c])) {
                    nan = true;
                    continue;
                }
                if (inProcess) part.offer(index, slot, s, d[c]);
                // Only a pair within the partner's bound can be kept.
                if (index.inProcess[s] && !(index.bounded[s] && index.bound[s].dist < d[c]) &&
                    offerPair(index, s, nearPair(index, slot, keyOf(index, s, slot, d[c])))) {
                    front.push_back(s);
                }
            }
        }
        const std::lock_guard<std::mutex> lock(mutex);
        own.offer(part);
        notANumber = notANumber || nan;
        newFront.insert(newFront.end(), front.begin(), front.end());
    });
    for (const std::size_t s : newFront) pushFront(index, s);
    if (notANumber) return false;
    if (inProcess) setNearest(index, slot, own);
    return true;
}

void dropClass(Index& index, int id) {
    if (knows(index, id)) removeSlot(index, slotOf(index, id));
}

std::optional<ClassPair> findClosestPair(Index& index, const ClusterRun& run) {
    // Every class in process with a pair has an entry at or below its closest
    // pair, so a top that is still its class's closest pair is the closest of all.
    // Equal keys name the same pair, from either side.
    std::vector<Index::Front>& heap = index.fronts;
    while (!heap.empty()) {
        const Index::Front top = heap.front();
        std::pop_heap(heap.begin(), heap.end(), laterFront);
        heap.pop_back();
        if (!knows(index, top.id) || index.filingOfId[static_cast<std::size_t>(top.id)] != top.filing) continue;
        const std::size_t s = slotOf(index, top.id);
        if (!index.inProcess[s]) continue;
        const NearPair* pair = closestOf(index, run, s);
        if (!pair) continue;
        heap.push_back({pair->key, top.id, top.filing});
        std::push_heap(heap.begin(), heap.end(), laterFront);
        if (pair->key == top.key) {
            const int a = top.id;
            const int b = pair->partner;
            return ClassPair{std::min(a, b), std::max(a, b), pair->key};
        }
    }
    return std::nullopt;
}

float nearestDistanceOf(Index& index, int id, const ClusterRun& run) {
    if (!knows(index, id)) return -1.0f;
    const std::size_t s = slotOf(index, id);
    if (!index.inProcess[s]) return -1.0f;
    const NearPair* pair = closestOf(index, run, s);
    return pair ? pair->key.dist : -1.0f;
}

std::optional<int> nextUnsettledAfter(Index& index, long long after) {
    auto it = index.unsettled.upper_bound({after, INT32_MAX});
    while (it != index.unsettled.end()) {
        const auto [filing, id] = *it;
        it = index.unsettled.erase(it);
        // Entries of classes that have left since are passed over.
        if (knows(index, id) && index.filingOfId[static_cast<std::size_t>(id)] == filing &&
            index.inProcess[slotOf(index, id)]) {
            return id;
        }
    }
    return std::nullopt;
}

long long filingNumberOf(const Index& index, int id) {
    return knows(index, id) ? index.filingOfId[static_cast<std::size_t>(id)] : kNoFiling;
}

void settleClass(Index& index, int id, const ClusterRun& run) {
    if (!knows(index, id)) return;
    const std::size_t s = slotOf(index, id);
    const NearPair* pair = closestOf(index, run, s);
    if (!pair) {
        index.unsettled.emplace(index.filing[s], id);
        return;
    }
    const auto partner = static_cast<std::size_t>(pair->partner);
    if (partner >= index.watchers.size()) index.watchers.resize(partner + 1);
    index.watchers[partner].emplace_back(id, index.filing[s]);
}

std::vector<ClassPair> allPairs(const Index& index, const ClusterRun& run) {
    std::vector<ClassPair> pairs;
    const std::size_t n = index.id.size();
    std::vector<float> d(n);
    for (std::size_t a = 0; a < n; ++a) {
        const From from = fromSlot(index, run, a);
        for (std::size_t s0 = 0; s0 < n; s0 += kChunk) distances(index, run, from, s0, std::min(kChunk, n - s0), &d[s0]);
        for (std::size_t b = 0; b < n; ++b) {
            if (b == a || !(index.inProcess[a] || index.inProcess[b])) continue;
            if (index.id[a] > index.id[b]) continue;  // each pair once, from its smaller id
            pairs.push_back({index.id[a], index.id[b], keyOf(index, a, b, d[b])});
        }
    }
    const auto filed = [](const PairKey& k) { return std::tie(k.filedBy, k.otherFinished, k.otherFiling); };
    std::sort(pairs.begin(), pairs.end(), [&](const ClassPair& x, const ClassPair& y) { return filed(x.key) < filed(y.key); });
    return pairs;
}

// True when no distance can be a NaN, so that the pairs a search leaves
// unmeasured could not fail a filing: every memo cost is finite and not
// negative, and the weights are at least 1.
bool noDistanceIsANaN(const ClusterRun& run) {
    const auto finite = [](float c) { return std::isfinite(c) && c >= 0.0f; };
    for (const AttributeCosts& memo : run.cache.attr) {
        if (!std::all_of(memo.climb.begin(), memo.climb.end(), finite)) return false;
        const auto n = static_cast<std::size_t>(memo.cost.empty() ? 0 : memo.noOfCell);
        for (std::size_t i = 0; i < n; ++i) {
            if (!memo.real[i]) continue;
            for (std::size_t j = 0; j < n; ++j) {
                if (!memo.real[j]) continue;
                for (std::size_t side = 0; side < 2; ++side) {
                    if (!finite(memo.cost[(i * n + j) * 2 + side])) return false;
                }
            }
        }
    }
    return true;
}

}  // namespace

bool operator<(const PairKey& a, const PairKey& b) { return orderOf(a) < orderOf(b); }

DistIndex::DistIndex(const ClusterRun& run, PairSearch search) : state_(std::make_unique<State>(run)) {
    State& index = *state_;
    index.noOfQi = run.config.noOfAttr - 1;
    for (int a = 0; a < index.noOfQi; ++a) {
        index.attrWeight.push_back(run.genTable[static_cast<std::size_t>(a)].levelTable[0].noOfEntry());
    }
    if (search.useTrie && noDistanceIsANaN(run)) {
        index.trie = ClassTrie::make(run.cache, run.genTable, run.config.k, search.bucket);
        if (index.trie) index.scratch = index.trie->scratch();
    }
}

DistIndex::~DistIndex() = default;
DistIndex::DistIndex(DistIndex&&) noexcept = default;
DistIndex& DistIndex::operator=(DistIndex&&) noexcept = default;

bool DistIndex::fileInitial(const EqClass& proEqClass, const EqClass& finalEqClass, int& failedRow) {
    return fileInitialPairs(*state_, proEqClass, finalEqClass, state_->run, failedRow);
}

bool DistIndex::file(const EqTuple& eqTuple, bool inProcess) { return filePairs(*state_, eqTuple, inProcess, state_->run); }

void DistIndex::drop(int id) { dropClass(*state_, id); }

std::optional<ClassPair> DistIndex::closestPair() { return findClosestPair(*state_, state_->run); }

float DistIndex::nearestDistance(int id) { return nearestDistanceOf(*state_, id, state_->run); }

std::optional<int> DistIndex::nextUnsettled(long long after) { return nextUnsettledAfter(*state_, after); }

long long DistIndex::filingOf(int id) const { return filingNumberOf(*state_, id); }

void DistIndex::settle(int id) { settleClass(*state_, id, state_->run); }

std::vector<ClassPair> DistIndex::listPairs() const { return allPairs(*state_, state_->run); }

bool DistIndex::searchesTrie() const { return state_->trie.has_value(); }

DistIndex::Kept DistIndex::keptPairs(int id) const {
    const State& index = *state_;
    Kept kept;
    if (!knows(index, id)) return kept;
    const std::size_t s = slotOf(index, id);
    const NearPair* pair = index.nearest.data() + s * static_cast<std::size_t>(kNearestKept);
    for (int j = 0; j < index.noOfNearest[s]; ++j) kept.pairs.emplace_back(pair[j].key, pair[j].partner);
    if (index.bounded[s]) kept.bound = index.bound[s];
    return kept;
}
