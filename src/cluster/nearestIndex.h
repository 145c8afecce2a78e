// cluster/nearestIndex.h: the nearest class of a class in process, found without
// measuring every class.
//
// The classes of both lists are filed in a trie over their quasi-identifier
// cells, one level per attribute, the attributes whose smallest step costs most
// nearest the root. A search walks the trie cheapest branch first and leaves out
// every branch whose lower bound already exceeds the best distance found: the
// costs of the attributes on the path so far, weighted by the fewest members a
// class below can pay with. Costs are never negative and rounding is monotone,
// so the bound holds up to the rounding of a sum in another order, which a small
// slack covers. Every class that is not left out is measured exactly as the full
// scan measures it, so the winner is the same class under the same tie-breaks:
// distance, differing attributes, summed level-0 table sizes, combined position.
// Lists only lose classes and gain them at the end, so the combined position of
// a class is ordered by (its list, the order in which it was filed).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "input/hierarchy.h"
#include "loss/distance.h"
#include "model/eqClass.h"

struct NearestClass {
    int id = -1;
    bool final = false;  // held by finalEqClass
};

class NearestIndex {
public:
    // The index of a run whose every quasi-identifier has a memo table; none otherwise.
    static std::optional<NearestIndex> make(const DistanceCache& cache, const GenTable& genTable, int k);

    // Files a class just appended to its list. False, with nothing filed, when one
    // of its cells has no memo cell; the caller then stops using the index.
    bool insert(const EqTuple& t, bool final);
    // Takes a filed class out, found by its cells and id.
    void remove(const EqTuple& t);

    // The nearest class of `a`, a filed class with fewer than k members, among all
    // other filed classes; id -1 when there is none.
    NearestClass nearest(const EqTuple& a);

private:
    struct Entry {
        int id;
        int noOfMem;
        std::int64_t filed;  // orders the classes of one list as the list does
        std::uint16_t last;  // the cell of the deepest trie attribute
        bool final;
    };
    // Inner nodes have children, one per cell of their level's attribute; the
    // nodes of the deepest level hold the classes.
    struct Node {
        std::vector<std::uint16_t> code;
        std::vector<int> child;
        std::vector<Entry> entry;
        int count = 0;  // classes below
        int small = 0;  // of which with fewer than k members
    };
    struct Best {
        float dist;
        int noOfDiff;
        int weight;
        bool final;
        std::int64_t filed;
        int id;
    };

    NearestIndex() = default;
    bool codesOf(const EqTuple& t, std::vector<std::uint16_t>& codes) const;
    int newNode();
    void visit(int node, int depth, float sumA, float sumB, int noOfDiff, int weight);
    void offer(const Best& candidate);

    int k_ = 0;
    std::vector<int> order_;                      // trie depth -> attribute
    std::vector<const AttributeCosts*> memo_;     // per attribute
    std::vector<int> level0Size_;                 // per attribute
    std::vector<Node> node_;                      // node 0 is the root
    std::vector<int> freeNode_;
    std::int64_t nextFiled_ = 0;
    std::vector<std::uint16_t> codes_;            // scratch: cells of the class at hand, by depth

    // The search in progress.
    struct Search {
        int id = -1;
        int noOfMem = 0;
        float weightA = 0;      // A's members, as the distance weighs them
        float finalWeight = 0;  // the least weight of a class with k members or more
        double slack = 1;
        std::vector<std::uint16_t> codeA;        // by depth
        std::vector<const float*> rowByDepth;    // memo row of A's cell
        std::vector<const float*> rowByAttr;
        std::vector<std::uint16_t> path;         // by attribute
        std::vector<std::vector<std::pair<float, int>>> branch;  // per depth: bound, child
        bool found = false;
        Best best{};
    } search_;
};
