#include "cluster/distIndex.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "run/output.h"

namespace {

auto orderOf(const DistEntry& e) { return std::tie(e.dist, e.noOfDiffAttr, e.weight, e.seq); }

// Heap order: true when a comes after b, so that the closest entry is on top.
struct LaterEntry {
    const std::vector<DistEntry>* entry;
    bool operator()(std::uint32_t a, std::uint32_t b) const { return orderOf((*entry)[b]) < orderOf((*entry)[a]); }
};

ClassPairs& pairsOfId(DistIndex& index, int id) {
    if (static_cast<std::size_t>(id) >= index.pairsOf.size()) index.pairsOf.resize(static_cast<std::size_t>(id) + 1);
    return index.pairsOf[static_cast<std::size_t>(id)];
}

void release(DistIndex& index, std::uint32_t e) {
    if (--index.entry[e].heldBy == 0) index.freeEntry.push_back(e);
}

ClosestKey keyOf(const DistEntry& e, std::uint32_t at, int classId) {
    return {e.dist, e.noOfDiffAttr, e.weight, e.seq, at, classId};
}

// Brings the class's top and its record in `closest` up to date: dropped entries
// leave the top of the heap, and the heap is rebuilt once they outnumber the live ones.
void refreshClass(DistIndex& index, int id) {
    ClassPairs& c = index.pairsOf[static_cast<std::size_t>(id)];
    const LaterEntry later{&index.entry};
    while (!c.heap.empty() && !index.entry[c.heap.front()].filed) {
        std::pop_heap(c.heap.begin(), c.heap.end(), later);
        release(index, c.heap.back());
        c.heap.pop_back();
    }
    if (c.heap.size() > 2 * static_cast<std::size_t>(c.noOfLive) + 32) {
        std::vector<std::uint32_t> kept;
        kept.reserve(static_cast<std::size_t>(c.noOfLive));
        for (const std::uint32_t e : c.heap) {
            if (index.entry[e].filed) {
                kept.push_back(e);
            } else {
                release(index, e);
            }
        }
        std::make_heap(kept.begin(), kept.end(), later);
        c.heap = std::move(kept);
    }
    if (c.heap.empty()) {
        if (c.registered) index.closest.erase(*c.registered);
        c.registered.reset();
        return;
    }
    const std::uint32_t top = c.heap.front();
    if (c.registered && c.registered->seq == index.entry[top].seq) return;
    if (c.registered) index.closest.erase(*c.registered);
    c.registered = keyOf(index.entry[top], top, id);
    index.closest.insert(*c.registered);
}

void pushToClass(DistIndex& index, int id, std::uint32_t e) {
    ClassPairs& c = pairsOfId(index, id);
    c.heap.push_back(e);
    ++c.noOfLive;
    ++index.entry[e].heldBy;
    if (index.bulk) return;
    std::push_heap(c.heap.begin(), c.heap.end(), LaterEntry{&index.entry});
    refreshClass(index, id);
}

}  // namespace

bool operator<(const ClosestKey& a, const ClosestKey& b) {
    return std::tie(a.dist, a.noOfDiffAttr, a.weight, a.seq, a.classId) <
           std::tie(b.dist, b.noOfDiffAttr, b.weight, b.seq, b.classId);
}

long long kDist_hashSize(int noOfTuple) {
    if (noOfTuple <= 200) return 5;
    const long long n = noOfTuple;
    return n * n / 200 - 1;
}

float kDist_largestDistance(const Config& config) {
    const long long weights = std::min(2LL * config.k - 1, static_cast<long long>(config.noOfTuple));
    return static_cast<float>(static_cast<double>(weights) * (config.noOfAttr - 1));
}

Hash hash_new(long long noOfSlot) {
    Hash hash;
    hash.noOfSlot = std::max(1LL, noOfSlot);
    return hash;
}

DistStorage distStorage_new(float slotWidth, float largestDistance) {
    DistStorage storage;
    storage.slotWidth = slotWidth;
    storage.noOfSlot = static_cast<long long>(largestDistance / slotWidth) + 2;
    return storage;
}

DistIndex distIndex_new(Hash hash, DistStorage storage) {
    DistIndex index;
    index.hash = std::move(hash);
    index.storage = storage;
    return index;
}

std::optional<long long> kDist_distSlotOf(const DistStorage& storage, float dist) {
    if (std::isnan(dist)) return std::nullopt;
    const float q = dist / storage.slotWidth;
    // Distances have a bound far below this; the clamp only keeps the conversion defined.
    if (q >= 9.0e18f) return 9000000000000000000LL;
    return static_cast<long long>(q);
}

long long kDist_hashSlotOf(const Hash& hash, int id1, int id2) {
    return (static_cast<long long>(id1) + id2) % hash.noOfSlot;
}

DistEntry distEntry_new(float dist, const EqTuple& first, const EqTuple& second, const GenTable& genTable,
                        int noOfAttr) {
    DistEntry e;
    e.dist = dist;
    e.id1 = first.id < second.id ? first.id : second.id;
    e.id2 = first.id < second.id ? second.id : first.id;
    const AttributeList diff = kDist_getAttributeList(noOfAttr, first, second);
    e.noOfDiffAttr = diff.noOfDiffAttr;
    e.weight = kDist_getAttributeWeight(genTable, diff);
    return e;
}

bool kDist_insertDistEntry(DistIndex& index, const DistEntry& entry) {
    const std::optional<long long> slot = kDist_distSlotOf(index.storage, entry.dist);
    if (!slot) return false;
    index.storage.noOfSlot = std::max(index.storage.noOfSlot, *slot + 1);
    std::uint32_t e = 0;
    if (index.freeEntry.empty()) {
        e = static_cast<std::uint32_t>(index.entry.size());
        index.entry.push_back(entry);
    } else {
        e = index.freeEntry.back();
        index.freeEntry.pop_back();
        index.entry[e] = entry;
    }
    DistEntry& filed = index.entry[e];
    filed.seq = index.noOfFiled++;
    filed.filed = true;
    filed.heldBy = 0;
    std::vector<absl::flat_hash_map<int, std::uint32_t>>& byId = index.hash.entryOfPartner;
    if (static_cast<std::size_t>(entry.id1) >= byId.size()) byId.resize(static_cast<std::size_t>(entry.id1) + 1);
    byId[static_cast<std::size_t>(entry.id1)].emplace(entry.id2, e);
    pushToClass(index, entry.id1, e);
    if (entry.id2 != entry.id1) pushToClass(index, entry.id2, e);
    return true;
}

void kDist_beginBulkFiling(DistIndex& index) { index.bulk = true; }

void kDist_endBulkFiling(DistIndex& index) {
    index.bulk = false;
    for (std::size_t id = 0; id < index.pairsOf.size(); ++id) {
        ClassPairs& c = index.pairsOf[id];
        std::make_heap(c.heap.begin(), c.heap.end(), LaterEntry{&index.entry});
        refreshClass(index, static_cast<int>(id));
    }
}

const DistEntry* kDist_findDistEntry(const DistIndex& index, int idA, int idB) {
    const int lo = std::min(idA, idB);
    if (lo < 0 || static_cast<std::size_t>(lo) >= index.hash.entryOfPartner.size()) return nullptr;
    const absl::flat_hash_map<int, std::uint32_t>& partners = index.hash.entryOfPartner[static_cast<std::size_t>(lo)];
    const auto it = partners.find(std::max(idA, idB));
    return it == partners.end() ? nullptr : &index.entry[it->second];
}

void kDist_removeAllDistEntryFromHashAndDistStorage(DistIndex& index, int id) {
    if (id < 0 || static_cast<std::size_t>(id) >= index.pairsOf.size()) return;
    ClassPairs& c = index.pairsOf[static_cast<std::size_t>(id)];
    std::vector<int> partners;
    partners.reserve(static_cast<std::size_t>(c.noOfLive));
    for (const std::uint32_t e : c.heap) {
        DistEntry& d = index.entry[e];
        if (!d.filed) continue;
        d.filed = false;
        if (d.id2 == id) index.hash.entryOfPartner[static_cast<std::size_t>(d.id1)].erase(d.id2);
        const int other = d.id1 == id ? d.id2 : d.id1;
        --index.pairsOf[static_cast<std::size_t>(other)].noOfLive;
        partners.push_back(other);
    }
    for (const std::uint32_t e : c.heap) release(index, e);
    if (static_cast<std::size_t>(id) < index.hash.entryOfPartner.size()) {
        index.hash.entryOfPartner[static_cast<std::size_t>(id)] = {};
    }
    if (c.registered) index.closest.erase(*c.registered);
    c = ClassPairs{};
    for (const int other : partners) refreshClass(index, other);
}

std::optional<DistEntry> kDist_findDistEntryWithMinDist(DistIndex& index) {
    if (index.closest.empty()) return std::nullopt;
    return index.entry[index.closest.begin()->entry];
}

float kDist_findMinDist_proEqTuple(DistIndex& index, int id) {
    if (id < 0 || static_cast<std::size_t>(id) >= index.pairsOf.size()) return -1.0f;
    const ClassPairs& c = index.pairsOf[static_cast<std::size_t>(id)];
    return c.registered ? c.registered->dist : -1.0f;
}

bool kDist_createAllDistEntry(DistIndex& index, const EqTuple& eqTuple, const EqClass& list, const ClusterRun& run) {
    bool ok = true;
    forEachEqTuple(list, [&](const EqTuple& u) {
        if (!ok || u.id == eqTuple.id) return;
        const float d = calculateDistanceBetweenEquivalenceTuple(run.config, run.genTable, run.cache, eqTuple, u);
        ok = kDist_insertDistEntry(index, distEntry_new(d, eqTuple, u, run.genTable, run.config.noOfAttr));
    });
    return ok;
}

bool kDist_createAllPairsDistEntry(DistIndex& index, const EqTuple& eqTuple, const EqClass& proEqClass,
                                   const EqClass& finalEqClass, const ClusterRun& run) {
    if (!kDist_createAllDistEntry(index, eqTuple, proEqClass, run)) return false;
    return noOfMem(eqTuple) >= run.config.k || kDist_createAllDistEntry(index, eqTuple, finalEqClass, run);
}

bool kDist_createAllPairsDistEntrySuppression(DistIndex& index, const EqTuple& eqTuple, const EqClass& proEqClass,
                                              const ClusterRun& run) {
    return kDist_createAllDistEntry(index, eqTuple, proEqClass, run);
}

void printDistStorage(std::FILE* stream, const DistIndex& index) {
    // The literal layout: every slot holds its entries in filing order, and an
    // entry's position in its slot is its rank there.
    std::vector<const DistEntry*> filed;
    for (const DistEntry& e : index.entry) {
        if (e.filed) filed.push_back(&e);
    }
    std::sort(filed.begin(), filed.end(), [](const DistEntry* a, const DistEntry* b) { return a->seq < b->seq; });
    std::map<long long, std::vector<const DistEntry*>> distSlot;
    std::map<long long, std::vector<const DistEntry*>> hashSlot;
    std::map<const DistEntry*, int> hashSlotNo;
    for (const DistEntry* e : filed) {
        distSlot[*kDist_distSlotOf(index.storage, e->dist)].push_back(e);
        std::vector<const DistEntry*>& h = hashSlot[kDist_hashSlotOf(index.hash, e->id1, e->id2)];
        hashSlotNo[e] = static_cast<int>(h.size());
        h.push_back(e);
    }
    static const std::vector<const DistEntry*> kEmpty;
    for (long long i = 0; i < index.storage.noOfSlot; ++i) {
        const auto found = distSlot.find(i);
        const std::vector<const DistEntry*>& slot = found == distSlot.end() ? kEmpty : found->second;
        printBoth(stream, " ~~~~~ Slot No. %lld ~~~~~~\n", i);
        printBoth(stream, "    noOfEntry : %d\n", static_cast<int>(slot.size()));
        for (std::size_t j = 0; j < slot.size(); ++j) {
            const DistEntry* e = slot[j];
            printBoth(stream, "     %d. (%d, %d)\n", static_cast<int>(j), e->id1, e->id2);
            printBoth(stream, "         hashSlot: %p\n",
                      static_cast<const void*>(&hashSlot[kDist_hashSlotOf(index.hash, e->id1, e->id2)]));
            printBoth(stream, "         distSlot: %p\n", static_cast<const void*>(&slot));
            printBoth(stream, "         dist    : %.6f\n", static_cast<double>(e->dist));
            printBoth(stream, "         hashSlotNo: %d\n", hashSlotNo[e]);
            printBoth(stream, "         distSlotNo: %d\n", static_cast<int>(j));
        }
    }
}
