// cluster/nearestIndex.h: the nearest class of a class in process, found without
// measuring every class.
//
// The classes of both lists are filed in a trie over their quasi-identifier
// cells, one level per attribute, the attributes whose smallest step costs most
// nearest the root; a wide attribute (too many cells for a pair table) comes
// last and takes a level for each level of its hierarchy, its ancestors first.
// A node keeps its classes in a bucket until they are too many to measure one
// by one. A search walks the trie cheapest branch first and
// leaves out every branch whose lower bound already exceeds the best distance
// found: the costs of the attributes on the path so far, plus the least costs of
// the climb attributes below that the node's summary gives (cluster/cellSummary.h),
// weighted by the fewest members a class below can pay with. Costs are never negative and rounding is
// monotone, so the bound holds up to the rounding of a sum in another order,
// which a small slack covers. Every class that is not left out is measured
// exactly as the full scan measures it, so the winner is the same class under
// the same tie-breaks: distance, differing attributes, summed level-0 table
// sizes, combined position.
// Lists only lose classes and gain them at the end, so the combined position of
// a class is ordered by (its list, the order in which it was filed).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "cluster/cellSummary.h"
#include "input/hierarchy.h"
#include "loss/distance.h"
#include "model/eqClass.h"

struct NearestClass {
    int id = -1;
    bool final = false;  // held by finalEqClass
};

class NearestIndex {
public:
    // A node holds up to this many classes in a bucket before it bursts into children.
    static constexpr std::size_t kDefaultBucket = 64;

    // The index of a run whose every quasi-identifier has memo cells; none otherwise.
    // `summaryBits`: the most bits a node's summary keeps per attribute and level.
    static std::optional<NearestIndex> make(const DistanceCache& cache, const GenTable& genTable, int k,
                                            std::size_t bucket = kDefaultBucket,
                                            int summaryBits = CellSummary::kDefaultBits);

    // Files a class just appended to its list. False, with nothing filed, when one
    // of its cells has no memo cell; the caller then stops using the index.
    bool file(const EqTuple& t, bool final);
    // Takes a filed class out, found by its cells and id.
    void drop(const EqTuple& t);

    // The nearest class of `a`, a filed class with fewer than k members, among all
    // other filed classes; id -1 when there is none.
    NearestClass nearest(const EqTuple& a);

private:
    struct Entry {
        int id;
        int noOfMem;
        std::int64_t filed;  // orders the classes of one list as the list does
        bool final;
    };
    // A node holds its classes in a bucket until the bucket outgrows bucket_; it
    // then bursts into children, one per cell of its level's attribute. Buckets
    // at the deepest level hold classes with equal cells and never burst.
    // What a search reads of a child before it enters it lies in the parent,
    // child after child, so that a walk over the children reads on in memory
    // instead of fetching each child's node.
    struct Node {
        bool burst = false;
        std::vector<int> child;  // burst: the children
        // Per child the summary of its classes below, and its own word: its
        // cell (low half) and the fewest members of a class below with fewer
        // than k (high half; 0: no such class).
        CellSummary::Children held;
        std::vector<Entry> entry;         // bucket: the classes
        std::vector<MemoCode> cells; // and their cells, by attribute, one class after another
        int count = 0;  // classes below

        MemoCode code(std::size_t j) const { return static_cast<MemoCode>(held.own(j)); }
        int fewest(std::size_t j) const { return static_cast<int>(held.own(j) >> 32); }
        void setFewest(std::size_t j, int fewest) {
            held.own(j) = (held.own(j) & 0xFFFFFFFFULL) | static_cast<std::uint64_t>(fewest) << 32;
        }
    };
    // The fewest members of a class below k in node n's bucket or below its children; 0: none.
    int fewestOf(const Node& n) const;
    struct Best {
        float dist;
        int noOfDiff;
        int weight;
        bool final;
        std::int64_t filed;
        int id;
    };

    NearestIndex() = default;
    bool codesOf(const EqTuple& t, std::vector<MemoCode>& codes) const;
    int newNode();
    // Files one class into the bucket of node n, at trie depth `depth`.
    void fill(int n, std::size_t depth, const Entry& e, const MemoCode* cells);
    // Rebuilds the summary of node n, at trie depth `depth` and child j of
    // `parent`, from its bucket or children; false when it is unchanged.
    bool resummarise(Node& parent, std::size_t j, const Node& n, std::size_t depth);
    void visit(int node, std::size_t depth, float sumA, float sumB);
    // Measures the classes of a bucket at trie depth `depth`, whose path costs sumA and sumB.
    void scanBucket(const Node& bucket, std::size_t depth, float sumA, float sumB);
    void offer(const Best& candidate);

    int k_ = 0;
    const GenTable* genTable_ = nullptr;
    std::size_t bucket_ = kDefaultBucket;
    // A trie level branches on one attribute: on its cells, or, for a wide
    // attribute, on the ancestors of its cells at one level of its hierarchy
    // above the cells (an attribute's ancestor levels precede its cells, top
    // first), so that its summaries below bound it jointly with the others.
    struct Level {
        int attr;
        int ancestor;  // the hierarchy level; -1: the cells themselves
    };
    static std::vector<Level> trieLevels(const DistanceCache& cache, const std::vector<int>& order);
    MemoCode codeAt(const MemoCode* cells, std::size_t depth) const;

    std::vector<Level> level_;                    // by trie depth
    std::vector<std::vector<int>> unknown_;       // by trie depth: the attributes whose cells lie deeper
    const DistanceCache* cache_ = nullptr;
    std::vector<int> level0Size_;                 // per attribute
    std::vector<Node> node_;                      // node 0 is the root
    std::vector<int> freeNode_;
    std::int64_t nextFiled_ = 0;
    std::vector<MemoCode> codes_;            // scratch: cells of the class at hand, by attribute
    CellSummary summary_;
    std::vector<std::uint64_t> one_;         // scratch: the summary of one class

    // The search in progress.
    struct Search {
        int id = -1;
        int noOfMem = 0;
        float weightA = 0;      // A's members, as the distance weighs them
        float finalWeight = 0;  // the least weight of a class with k members or more
        double slack = 1;
        std::vector<MemoCode> codeA;        // by attribute
        CostRows rowsA;                          // memo rows of A's cells
        CellSummary::Query query;
        std::vector<std::vector<std::pair<float, int>>> branch;  // per depth: bound, child
        bool found = false;
        Best best{};
    } search_;
};
