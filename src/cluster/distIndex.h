// cluster/distIndex.h: the pair-distance index of the hierarchical algorithm.
//
// It holds one entry per unordered pair of classes and answers three questions:
// the entry of a given pair, the closest pair of all, and the nearest distance of
// one class; and it drops every pair of a class that is about to disappear.
//
// The closest pair is the smallest distance, then the fewest differing
// quasi-identifiers, then the smallest summed level-0 table size, then the entry
// filed first. Entries are kept per class in a heap ordered that way, and the
// tops of all classes in one ordered set, so the closest pair and the nearest
// distance of a class cost O(log n) and dropping a class costs time in
// proportion to its pairs. A pair is found through hash maps keyed by its ids.
// Dropped entries leave the heaps of their partners lazily.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <vector>

#include "cluster/kDist.h"
#include "input/hierarchy.h"
#include "model/eqClass.h"

// The message of a distance that cannot be filed.
inline constexpr const char* kNoDistSlotMessage = "No enough dist slot!\n";

// One pair of classes. The classes are named by id, since records move inside
// their lists; a class keeps its id and its cells while it has entries.
struct DistEntry {
    float dist = 0.0f;
    int id1 = 0;           // the smaller id
    int id2 = 0;           // the larger id
    int noOfDiffAttr = 0;  // quasi-identifiers on which the two classes differ
    int weight = 0;        // summed level-0 table sizes of those attributes
    std::uint64_t seq = 0;  // filing order
    bool filed = false;
    std::uint8_t heldBy = 0;  // class heaps that still refer to the entry
};

// The hash of the pairs, in two levels: by the smaller id, then by the larger
// one. Keeping a class's pairs together keeps filing a class's pairs in cache.
// `noOfSlot` is the nominal slot count of the sizing rule; it only numbers the
// slots of the diagnostic dump.
struct Hash {
    long long noOfSlot = 1;
    std::vector<absl::flat_hash_map<int, std::uint32_t>> entryOfPartner;  // [id1][id2] -> entry
};

// The distance slots: slot i covers the distances whose dist / slotWidth, in
// single precision and truncated, is i. Only the dump lays entries out by slot;
// the count grows to cover every filed distance.
struct DistStorage {
    float slotWidth = 5.0f;
    long long noOfSlot = 0;
};

// The closest entry of one class, as ordered in DistIndex::closest.
struct ClosestKey {
    float dist = 0.0f;
    int noOfDiffAttr = 0;
    int weight = 0;
    std::uint64_t seq = 0;
    std::uint32_t entry = 0;
    int classId = 0;
    friend bool operator<(const ClosestKey& a, const ClosestKey& b);
};

// The entries of one class, a min-heap in closest-pair order; it may still hold
// entries that were dropped through the partner class.
struct ClassPairs {
    std::vector<std::uint32_t> heap;
    int noOfLive = 0;
    std::optional<ClosestKey> registered;  // this class's record in DistIndex::closest
};

struct DistIndex {
    Hash hash;
    DistStorage storage;
    std::vector<DistEntry> entry;
    std::vector<std::uint32_t> freeEntry;
    std::vector<ClassPairs> pairsOf;  // by class id
    std::set<ClosestKey> closest;
    std::uint64_t noOfFiled = 0;
    bool bulk = false;  // between kDist_beginBulkFiling and kDist_endBulkFiling
};

// The slot count of the hash: 5 up to 200 tuples, else noOfTuple^2 / 200 - 1,
// computed in 64 bits so that any table size works.
long long kDist_hashSize(int noOfTuple);
// The largest distance a pair can have: per side at most one unit per
// quasi-identifier, and the two weights sum to at most min(2k - 1, noOfTuple).
float kDist_largestDistance(const Config& config);

Hash hash_new(long long noOfSlot);
// (int)(largestDistance / slotWidth) + 2 slots, the division in single precision.
DistStorage distStorage_new(float slotWidth, float largestDistance);
DistIndex distIndex_new(Hash hash, DistStorage storage);

// The slot of a distance, (dist / slotWidth) truncated; nothing for a distance
// that is not a number.
std::optional<long long> kDist_distSlotOf(const DistStorage& storage, float dist);
// The slot of a pair, (id1 + id2) mod noOfSlot.
long long kDist_hashSlotOf(const Hash& hash, int id1, int id2);

// A new unfiled entry: the class with the smaller id first, the tie-break
// figures computed from the two classes as they are now.
DistEntry distEntry_new(float dist, const EqTuple& first, const EqTuple& second, const GenTable& genTable,
                        int noOfAttr);

// Files the entry in the hash and in the storage. False, filing nothing, for a
// distance that is not a number. The pair must not be filed yet.
bool kDist_insertDistEntry(DistIndex& index, const DistEntry& entry);

// Bulk filing: until the end call, insertions skip the ordering, so the closest
// pair and the nearest distances are not available; the end call orders all.
void kDist_beginBulkFiling(DistIndex& index);
void kDist_endBulkFiling(DistIndex& index);

// The entry of the unordered pair, or none.
const DistEntry* kDist_findDistEntry(const DistIndex& index, int idA, int idB);

// Drops every entry of the class with this id.
void kDist_removeAllDistEntryFromHashAndDistStorage(DistIndex& index, int id);

// The closest entry of all, or none when the index is empty.
std::optional<DistEntry> kDist_findDistEntryWithMinDist(DistIndex& index);

// The smallest distance of the class's entries, or -1.0 when it has none.
float kDist_findMinDist_proEqTuple(DistIndex& index, int id);

// Files an entry between the class and every class of the list with another id,
// in list order, the distance measured from the class. False on a distance that
// is not a number; the entries before it stay filed.
bool kDist_createAllDistEntry(DistIndex& index, const EqTuple& eqTuple, const EqClass& list, const ClusterRun& run);
// The pairs of a new class: with proEqClass, then with finalEqClass when the
// class has fewer than k members (a small class may pair with anything), else
// with proEqClass only.
bool kDist_createAllPairsDistEntry(DistIndex& index, const EqTuple& eqTuple, const EqClass& proEqClass,
                                   const EqClass& finalEqClass, const ClusterRun& run);
// The pairs of a suppressed class: with proEqClass only.
bool kDist_createAllPairsDistEntrySuppression(DistIndex& index, const EqTuple& eqTuple, const EqClass& proEqClass,
                                              const ClusterRun& run);

// Diagnostic dump of the filed entries laid out by distance slot, each slot in
// filing order, to standard output and then to `stream`, line by line.
void printDistStorage(std::FILE* stream, const DistIndex& index);
