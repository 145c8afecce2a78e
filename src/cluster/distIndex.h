// cluster/distIndex.h: the pair-distance index of the hierarchical algorithm.
//
// Every pair of two classes of which at least one is in process is a pair of the
// index. The algorithm asks for the closest pair of all, for the nearest distance
// of a class in process, and drops every pair of a class that disappears or
// changes. Pairs are ordered by their distance, then the fewest differing
// quasi-identifiers, then the smallest summed level-0 table size, then the pair
// filed first.
//
// No pair is stored. Each class in process keeps its few closest pairs under
// that order, with their complete keys: all its pairs up to a bound. A pair's
// key is computed again whenever needed, since its two classes do not change
// while it exists. A class that files its pairs offers each of them to the
// partner, which keeps it when it falls within the bound. Kept pairs of a class
// that has gone are passed over; a class is measured again against every class
// only when all its kept pairs have gone. Memory is linear in the number of
// classes.
//
// Filing order. A pair is filed when the newer of its two classes files its
// pairs, and a class files its pairs right after it is appended to its list,
// against the classes of the lists in their order then (in process first). Every
// class therefore carries one filing number: the initial pass gives the classes
// in process their positions and the finished classes negative numbers in list
// order; every later filing takes the next number. Lists only lose members and
// gain at the end, so within a list the filing numbers rise in list order, and a
// class that is the older side of a pair has not moved since the pair was filed.
// The filing position of a pair is then (filing number of the class that filed
// it, list of the other class, filing number of the other class). In the initial
// pass the class at the lower position files its pairs with every later class in
// process and every finished class.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "cluster/kDist.h"
#include "input/hierarchy.h"
#include "model/eqClass.h"

// The message of a distance that cannot be filed.
inline constexpr const char* kNoDistSlotMessage = "No enough dist slot!\n";

// The order of a pair: the tie-break figures, then its filing position.
struct PairKey {
    float dist = 0.0f;
    int noOfDiffAttr = 0;  // quasi-identifiers on which the two classes differ
    int weight = 0;        // summed level-0 table sizes of those attributes
    long long filedBy = 0;     // filing number of the class that filed the pair
    int otherFinished = 0;     // 1 when the other class is a finished one
    long long otherFiling = 0;  // filing number of the other class
    friend bool operator<(const PairKey& a, const PairKey& b);
    friend bool operator==(const PairKey& a, const PairKey& b) = default;
};

// One pair, by the ids of its classes, the smaller first.
struct ClassPair {
    int id1 = 0;
    int id2 = 0;
    PairKey key;
};

// A pair as one of the closest of a class: its key and the other class, named
// by id and filing number, so that a pair dropped with its class is recognised.
struct NearPair {
    PairKey key;
    int partner = 0;
    long long partnerFiling = 0;
};
inline constexpr int kNearestKept = 8;

// The classes the index knows, one slot each in no particular order: the
// classes in process and the finished ones. A class is copied in when it files
// its pairs and leaves when its pairs are dropped.
struct DistIndex {
    int noOfQi = 0;
    std::vector<int> attrWeight;  // per quasi-identifier: its level-0 table size

    long long nextFiling = 0;
    long long noOfInitialRows = 0;  // filing numbers below this and not negative: the initial pass

    // Per class slot.
    std::vector<int> id;
    std::vector<int> members;
    std::vector<long long> filing;
    std::vector<char> inProcess;
    std::vector<std::uint16_t> code;  // noOfQi memo cells per slot; kNoCode where there is none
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
};
inline constexpr std::uint16_t kNoCode = 0xFFFF;
inline constexpr long long kNoFiling = INT64_MIN;

// An empty index for the run.
DistIndex distIndex_new(const ClusterRun& run);

// The initial pass over the classes: every class in process files its pairs
// with the later ones in process and with every finished class, in position
// order. Sets the nearest pair of every class in process. False, with `failedRow`
// the first position that files a distance that is not a number, on failure.
bool kDist_fileInitialPairs(DistIndex& index, const EqClass& proEqClass, const EqClass& finalEqClass,
                            const ClusterRun& run, int& failedRow);

// The class, just appended to proEqClass (`inProcess`) or to finalEqClass, files
// its pairs: with every class the index knows when it is in process, with the
// classes in process otherwise. False on a distance that is not a number.
bool kDist_filePairs(DistIndex& index, const EqTuple& eqTuple, bool inProcess, const ClusterRun& run);

// Drops every pair of the class with this id; the class leaves the index.
void kDist_removeAllDistEntry(DistIndex& index, int id);

// The closest pair of all, or none when there is no pair.
std::optional<ClassPair> kDist_findDistEntryWithMinDist(DistIndex& index, const ClusterRun& run);

// The nearest distance of the class in process with this id, or -1.0 when it
// has no pair (or the index does not know it).
float kDist_findMinDist_proEqTuple(DistIndex& index, int id, const ClusterRun& run);

// The first class in process after the one with filing number `after`, in list
// order, whose closest distance may have risen since kDist_settle last saw it
// (every class in process at first); taken out of the set. None when there is none.
std::optional<int> kDist_nextUnsettled(DistIndex& index, long long after);

// The filing number of the class with this id, or kNoFiling.
long long kDist_filingOf(const DistIndex& index, int id);

// Notes the class in process as settled: it is unsettled again when the partner
// of its closest pair leaves. A class without a pair stays unsettled, since its
// first pair may lie at any distance.
void kDist_settle(DistIndex& index, int id, const ClusterRun& run);

// Every pair of the index with its key, in filing order. Quadratic: for tests.
std::vector<ClassPair> kDist_listPairs(const DistIndex& index, const ClusterRun& run);
