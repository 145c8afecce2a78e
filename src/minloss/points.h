// minloss/points.h: the table as the loss-minimising search sees it: one tree per
// quasi-identifier, the distinct quasi-identifier tuples as weighted points, and
// the loss of a group of points.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "input/config.h"
#include "input/dataSet.h"
#include "input/hierarchy.h"

// The hierarchy of one quasi-identifier as a tree over the cells the table's
// values can rise to. Node 0 is the root (the common top cell).
struct AttrTree {
    std::vector<int> parent;    // -1 for the root
    std::vector<int> level;     // hierarchy level of the node's cell
    std::vector<double> cost;   // loss of one cell at the node, as the distortion counts it
    std::vector<Dimension> cell;
    std::vector<double> levelCost;  // loss of one cell at every level, 0 to the top
    // A row per node: its level, then its ancestor at the lowest node of every
    // level L or above (the node itself below its own level).
    std::vector<int> path;
    // On trees of at most kLcaTableNodes nodes, the lowest common ancestor of
    // every pair of nodes, a row per node; shared by the copies of the tree.
    static constexpr std::size_t kLcaTableNodes = 256;
    std::shared_ptr<const std::vector<std::uint8_t>> lcaTable;
    const std::uint8_t* lcaRows = nullptr;  // lcaTable's data, or null
    std::size_t lcaSide = 0;                 // the nodes of a row

    // The lowest common ancestor of two nodes: from the table, or the first level
    // from the higher of their levels up where their ancestors meet.
    int lca(int u, int v) const {
        if (lcaRows) return lcaRows[static_cast<std::size_t>(u) * lcaSide + static_cast<std::size_t>(v)];
        return pathLca(u, v);
    }
    // The child of `node` on the way up from `leaf` (a node under it), or node
    // itself when leaf is node: the first ancestor of leaf other than node, from
    // the level below node's down (levels rise along every path).
    int childToward(int node, int leaf) const {
        const std::size_t row = levelCost.size() + 1;
        const int* pl = path.data() + static_cast<std::size_t>(leaf) * row;
        const int top = path[static_cast<std::size_t>(node) * row];
        for (int l = top - 1; l >= pl[0]; --l) {
            if (pl[l + 1] != node) return pl[l + 1];
        }
        return leaf;
    }
    int pathLca(int u, int v) const {
        if (u == v) return u;
        const std::size_t row = levelCost.size() + 1;
        const int* pu = path.data() + static_cast<std::size_t>(u) * row;
        const int* pv = path.data() + static_cast<std::size_t>(v) * row;
        for (std::size_t l = static_cast<std::size_t>(std::max(pu[0], pv[0])) + 1;; ++l) {
            if (pu[l] == pv[l]) return pu[l];
        }
    }
};

struct PointSet;

// The lca tables and cell costs of all trees side by side, for the loops that
// fold many points: `all` when every tree has a table and there are at most
// kMaxQi quasi-identifiers; the lookups are those of AttrTree::lca.
struct TreeTables {
    static constexpr int kMaxQi = 32;
    // The loops over a group's points keep their cells in registers, unrolled
    // per count of quasi-identifiers, up to this many.
    static constexpr int kFastQi = 16;
    bool all = false;
    std::array<const std::uint8_t*, kMaxQi> rows;  // the first noOfQi are set
    std::array<std::size_t, kMaxQi> side;
    std::array<const double*, kMaxQi> cost;
    explicit TreeTables(const PointSet& points);
    int lca(int a, int u, int v) const {
        return rows[static_cast<std::size_t>(a)][static_cast<std::size_t>(u) * side[static_cast<std::size_t>(a)] + static_cast<std::size_t>(v)];
    }
};

// Records with equal quasi-identifier cells, kept together by the search (in
// two points when they are over alpha).
struct PointSet {
    int noOfQi = 0;
    std::vector<AttrTree> tree;     // per quasi-identifier
    std::vector<int> leaf;          // noOfQi nodes per point
    std::vector<int> weight;        // records per point
    std::vector<int> sensitive;     // sensitive records per point
    std::vector<int> firstTuple;    // lowest tuple index of each point; points are in this order
    std::vector<int> pointOfTuple;  // per tuple

    int noOfPoint() const { return static_cast<int>(weight.size()); }
    const int* leafOf(int p) const { return leaf.data() + static_cast<std::size_t>(p) * static_cast<std::size_t>(noOfQi); }
};

// Builds the trees and the points. Needs complete hierarchies (every value of the
// table rises entry by entry to one common top cell). A tuple is sensitive when
// its cell senAttr[0] holds exactly 1. Records with equal cells are one point,
// or two when they hold more sensitive records than alpha allows: the others
// with as many sensitive records as alpha allows (a point within alpha, which
// costs nothing as a group of its own), and the sensitive rest.
PointSet buildPointSet(const DataSet& dataSet, const Config& config, const GenTable& genTable, double alpha);

// The share bound: n_sensitive <= alpha x n, exactly. alpha is the single-precision
// value of the settings widened to double, so the product is exact.
inline bool withinAlpha(long long sensitive, long long weight, double alpha) {
    return static_cast<double>(sensitive) <= alpha * static_cast<double>(weight);
}

// The loss of one record in a group whose common cells are `lca`.
inline double cellLoss(const PointSet& points, const int* lca) {
    double s = 0.0;
    for (int a = 0; a < points.noOfQi; ++a) s += points.tree[static_cast<std::size_t>(a)].cost[static_cast<std::size_t>(lca[a])];
    return s;
}

// The common cells of a set of points, written to `lca` (noOfQi nodes).
void commonCells(const PointSet& points, const int* member, int count, int* lca);

// A set of points with its totals, common cells and loss.
struct PointGroup {
    std::vector<int> member;
    long long w = 0;  // records
    long long s = 0;  // sensitive records
    std::vector<int> lca;
    double loss = 0.0;
};

// Fills the totals, common cells and loss of group.member (not empty).
void summarise(const PointSet& points, PointGroup& group);
// One summarised group per point, group p holding point p alone.
std::vector<PointGroup> singletonGroups(const PointSet& points);
// The loss of the union of two groups, from their common cells.
double unionLoss(const PointSet& points, const PointGroup& a, const PointGroup& b);
// The loss of the union of one group with each of many others, as unionLoss
// prices it: per quasi-identifier with an lca table, the cost of the common cell
// of the group's cell with every node, looked up once.
class UnionPricer {
public:
    UnionPricer(const PointSet& points, const PointGroup& a);
    // The loss of the union with a group of common cells `cells` and `w` records.
    double unionLoss(const int* cells, long long w) const {
        double c = 0.0;
        for (std::size_t x = 0; x < row_.size(); ++x) {
            c += row_[x] ? row_[x][cells[x]] : costOf(x, cells[x]);
        }
        return static_cast<double>(w_ + w) * c;
    }

private:
    double costOf(std::size_t x, int cell) const;
    const PointSet& points_;
    const PointGroup& a_;
    long long w_;
    std::vector<double> costs_;         // the rows, one after another
    std::vector<const double*> row_;  // per quasi-identifier, its row in costs_, or null
};
// Adds b's points to a; b is left as it was.
void absorb(const PointSet& points, PointGroup& a, const PointGroup& b);
