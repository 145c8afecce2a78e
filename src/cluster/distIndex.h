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
#include <memory>
#include <utility>
#include <vector>

#include "cluster/classTrie.h"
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

inline constexpr long long kNoFiling = INT64_MIN;
// How many of its closest pairs a class in process keeps.
inline constexpr int kNearestKept = 8;

// The index of one run. Its state is private; the drivers file a class right
// after appending it to its list, drop a class before it leaves or changes, and
// ask for the closest pair of all and for the nearest distance of a class.
// How the index finds the classes a class must be measured against; every way
// finds the same pairs. With the trie (when every cell has a memo cell and no
// distance can be a NaN), a class finds its closest pairs and the classes whose
// kept pairs it enters without measuring every class.
struct PairSearch {
    bool useTrie = true;  // false: measure every class
    std::size_t bucket = ClassTrie::kDefaultBucket;
    MemoForms memo = {};  // of the run's distance memo
};

class DistIndex {
public:
    explicit DistIndex(const ClusterRun& run, PairSearch search = {});
    ~DistIndex();
    DistIndex(DistIndex&&) noexcept;
    DistIndex& operator=(DistIndex&&) noexcept;

    // The initial pass over the classes: every class in process files its pairs
    // with the later ones in process and with every finished class, in position
    // order. Sets the nearest pair of every class in process. False, with
    // `failedRow` the first position that files a distance that is not a number,
    // on failure.
    bool fileInitial(const EqClass& proEqClass, const EqClass& finalEqClass, int& failedRow);

    // The class, just appended to proEqClass (`inProcess`) or to finalEqClass,
    // files its pairs: with every class the index knows when it is in process,
    // with the classes in process otherwise. False on a distance that is not a
    // number.
    bool file(const EqTuple& eqTuple, bool inProcess);

    // Drops every pair of the class with this id; the class leaves the index.
    void drop(int id);

    // The closest pair of all, or none when there is no pair.
    std::optional<ClassPair> closestPair();

    // The nearest distance of the class in process with this id, or -1.0 when it
    // has no pair (or the index does not know it).
    float nearestDistance(int id);

    // The first class in process after the one with filing number `after`, in
    // list order, whose closest distance may have risen since settle() last saw
    // it (every class in process at first); taken out of the set. None when
    // there is none.
    std::optional<int> nextUnsettled(long long after);

    // The filing number of the class with this id, or kNoFiling.
    long long filingOf(int id) const;

    // Notes the class in process as settled: it is unsettled again when the
    // partner of its closest pair leaves. A class without a pair stays
    // unsettled, since its first pair may lie at any distance.
    void settle(int id);

    // Every pair of the index with its key, in filing order. Quadratic: for tests.
    std::vector<ClassPair> listPairs() const;

    // For tests: whether the trie is in use, and the pairs the class in process
    // with this id keeps, in pair order, with the partner's id, and the bound up
    // to which it keeps them (none: it keeps all its pairs).
    bool searchesTrie() const;
    struct Kept {
        std::vector<std::pair<PairKey, int>> pairs;
        std::optional<PairKey> bound;
    };
    Kept keptPairs(int id) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};
