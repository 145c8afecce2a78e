// minloss/spare.h: the units with records to spare, as a tree over the points in
// one key's order, for finding the cheapest partner of a unit over alpha without
// pricing every unit.
#pragma once

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "minloss/points.h"

// Keeps in `best`, a max-heap, the `count` least items offered so far.
template <typename T>
inline void keepCheapest(std::vector<T>& best, const T& o, std::size_t count) {
    if (best.size() == count) {
        if (!(o < best.front())) return;
        std::pop_heap(best.begin(), best.end());
        best.pop_back();
    }
    best.push_back(o);
    std::push_heap(best.begin(), best.end());
}

// Blocks of consecutive points of `order`, and a binary tree over the blocks. Every
// node holds the common cells of its points (fixed) and, of the units its points
// belong to, the most records to spare and the largest cost of one record's cells;
// a lower bound of the rate of any unit below a node follows from them.
class SpareTree {
public:
    // `order`: every point once. Every point starts as a unit of its own, with
    // alpha x records - sensitive records to spare.
    SpareTree(const PointSet& points, const std::vector<int>& order, double alpha);

    // The unit of point p now has `spare` records to spare and cells that cost
    // `cost` a record.
    void set(int p, double spare, double cost);

    // Calls visit(p) for the points whose unit has records to spare and may join
    // the unit of common cells `lca`, `w` records and `need` sensitive records
    // over alpha at a rate (the join's added loss / min(spare, need)) of at most
    // best(); best() may fall between calls. Every point that is left out belongs
    // to a unit whose rate is above best() (or to a unit also reached through
    // another point).
    template <class Best, class Visit>
    void search(const int* lca, long long w, double need, Best best, Visit visit) const {
        searchBelow(1, lca, w, need, best, visit, -1);
    }
    // The same, among the points below `node` only, taking at most `nodes` nodes
    // (no limit when negative). False when it stopped at the limit.
    template <class Best, class Visit>
    bool searchBelow(int node, const int* lca, long long w, double need, Best best, Visit visit, long long nodes) const;

    // A search of at most `nodes` nodes of the whole tree, then, when cut short,
    // of the points below nearRoot(p, span): visits the points like search(),
    // but may leave out units of a lower rate than best() ends with. When
    // neither found a unit (best() still infinite), the whole tree is searched.
    template <class Best, class Visit>
    void searchNear(int p, int span, long long nodes, const int* lca, long long w, double need, Best best,
                    Visit visit) const {
        if (searchBelow(1, lca, w, need, best, visit, nodes)) return;
        searchBelow(nearRoot(p, span), lca, w, need, best, visit, -1);
        if (best() == std::numeric_limits<double>::infinity()) search(lca, w, need, best, visit);
    }

    // The lowest node above point p that covers at least `span` points in the
    // order (or every point from its first to the end of the order) and has a
    // unit with records to spare below it; the root when none has.
    int nearRoot(int p, int span) const;
    // The positions in the order of the points below `node`: [first, second).
    std::pair<int, int> range(int node) const;

private:
    double rateBound(int node, const int* lca, long long w, double cost, double need) const;
    void pull(int node);

    static constexpr int kBlock = 2;
    const PointSet& p_;
    int q_ = 0;
    int leaves_ = 1;              // the first leaf node; a power of two
    std::vector<int> order_;      // points by position
    std::vector<int> posOf_;      // position of every point
    std::vector<double> spare_;   // by position
    std::vector<double> cost_;    // by position
    std::vector<int> cells_;      // q_ per node
    std::vector<int> fewest_;     // the fewest records of a point below the node
    std::vector<double> most_;    // the most records to spare below the node; negative: none
    std::vector<double> dearest_; // the largest cost of a record's cells below the node
};

template <class Best, class Visit>
bool SpareTree::searchBelow(int root, const int* lca, long long w, double need, Best best, Visit visit, long long nodes) const {
    const double cost = cellLoss(p_, lca);
    // A node is left out only when its bound is clearly above the best rate, so
    // that rounding in the bound never drops a unit the exact rate would choose.
    const auto above = [](double bound, double rate) { return bound > rate + 1e-9 * (rate < 0.0 ? -rate : rate) + 1e-12; };
    // The nodes of least bound first: once the least is above the best rate, so is every other.
    std::vector<std::pair<double, int>> heap{{0.0, root}};
    const auto later = [](const std::pair<double, int>& x, const std::pair<double, int>& y) { return x > y; };
    while (!heap.empty()) {
        if (nodes-- == 0) return false;
        std::pop_heap(heap.begin(), heap.end(), later);
        const auto [bound, node] = heap.back();
        heap.pop_back();
        if (above(bound, best())) break;
        if (node >= leaves_) {
            const int begin = (node - leaves_) * kBlock;
            const int end = std::min(begin + kBlock, static_cast<int>(order_.size()));
            for (int i = begin; i < end; ++i) {
                if (spare_[static_cast<std::size_t>(i)] > 0.0) visit(order_[static_cast<std::size_t>(i)]);
            }
            continue;
        }
        for (const int child : {2 * node, 2 * node + 1}) {
            if (most_[static_cast<std::size_t>(child)] <= 0.0) continue;
            const double b = rateBound(child, lca, w, cost, need);
            if (above(b, best())) continue;
            heap.emplace_back(b, child);
            std::push_heap(heap.begin(), heap.end(), later);
        }
    }
    return true;
}
