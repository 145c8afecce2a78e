#include "minloss/topDown.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

struct Bounds {
    int k = 1;
    double alpha = 1.0;
};

bool holds(const PointGroup& g, const Bounds& bounds) {
    return g.w >= bounds.k && withinAlpha(g.s, g.w, bounds.alpha);
}

// The parts of `g` split on quasi-identifier a: its points grouped by the child
// of its cell they lie under; the children that hold both bounds are parts, the
// others (and points at the cell itself) are pooled. While the pool is short of
// a bound, the part that joins it at the least extra loss is folded in. Empty
// when fewer than two parts remain.
std::vector<PointGroup> splitOn(const PointSet& points, const PointGroup& g, int a, const Bounds& bounds) {
    const AttrTree& tree = points.tree[static_cast<std::size_t>(a)];
    const int node = g.lca[static_cast<std::size_t>(a)];
    // The child of the cell each point lies under (the cell itself for a coarse
    // point at it), and the point, in one number: sorted by child, then point.
    std::vector<std::uint64_t> byChild;
    byChild.reserve(g.member.size());
    for (const int p : g.member) {
        const auto child = static_cast<std::uint64_t>(tree.childToward(node, points.leafOf(p)[a]));
        byChild.push_back(child << 32 | static_cast<std::uint32_t>(p));
    }
    std::sort(byChild.begin(), byChild.end());
    const auto childOf = [&](std::size_t i) { return static_cast<int>(byChild[i] >> 32); };
    std::vector<PointGroup> parts;
    PointGroup pool;
    for (std::size_t i = 0; i < byChild.size();) {
        std::size_t j = i;
        PointGroup part;
        for (; j < byChild.size() && childOf(j) == childOf(i); ++j) part.member.push_back(static_cast<int>(byChild[j] & 0xffffffffU));
        summarise(points, part);
        if (childOf(i) != node && holds(part, bounds)) {
            parts.push_back(std::move(part));
        } else if (pool.member.empty()) {
            pool = std::move(part);
        } else {
            absorb(points, pool, part);  // the same cells and loss as summarising the pool's points
        }
        i = j;
    }
    if (!pool.member.empty()) {
        while (!holds(pool, bounds) && !parts.empty()) {
            std::size_t best = 0;
            double bestCost = 0.0;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                const double cost = unionLoss(points, pool, parts[i]) - parts[i].loss;
                if (i == 0 || cost < bestCost) {
                    best = i;
                    bestCost = cost;
                }
            }
            absorb(points, pool, parts[best]);
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(best));
        }
        parts.push_back(std::move(pool));
    }
    if (parts.size() < 2) parts.clear();
    return parts;
}

// The least loss of `g` reachable with `depth` rounds of splits, each part split
// on its best quasi-identifier (or kept whole when that is cheaper).
double reachableLoss(const PointSet& points, const PointGroup& g, const Bounds& bounds, int depth);

// The best split of `g`: the quasi-identifier whose split, followed by `depth`
// further rounds, reaches the least loss (ties: the first attribute), and its
// parts; empty when no split lowers the loss.
std::vector<PointGroup> bestSplit(const PointSet& points, const PointGroup& g, const Bounds& bounds, int depth,
                                  double* reached) {
    std::vector<PointGroup> best;
    double bestLoss = g.loss;
    for (int a = 0; a < points.noOfQi; ++a) {
        std::vector<PointGroup> parts = splitOn(points, g, a, bounds);
        if (parts.empty()) continue;
        double loss = 0.0;
        for (const PointGroup& part : parts) loss += reachableLoss(points, part, bounds, depth);
        if (loss < bestLoss) {
            bestLoss = loss;
            best = std::move(parts);
        }
    }
    if (reached) *reached = bestLoss;
    return best;
}

double reachableLoss(const PointSet& points, const PointGroup& g, const Bounds& bounds, int depth) {
    if (depth == 0 || g.w < 2 * bounds.k) return g.loss;
    double reached = g.loss;
    bestSplit(points, g, bounds, depth - 1, &reached);
    return reached;
}

}  // namespace

std::vector<std::vector<int>> topDownGroups(const PointSet& points, const std::vector<int>& members, int k, double alpha,
                                            int lookAhead) {
    const Bounds bounds{k, alpha};
    std::vector<std::vector<int>> out;
    if (members.empty()) return out;
    std::vector<PointGroup> open(1);
    open[0].member = members;
    summarise(points, open[0]);
    while (!open.empty()) {
        PointGroup g = std::move(open.back());
        open.pop_back();
        std::vector<PointGroup> parts;
        if (g.w >= 2 * k) parts = bestSplit(points, g, bounds, lookAhead, nullptr);
        if (parts.empty()) {
            std::sort(g.member.begin(), g.member.end());
            out.push_back(std::move(g.member));
            continue;
        }
        for (PointGroup& part : parts) open.push_back(std::move(part));
    }
    std::sort(out.begin(), out.end(), [](const std::vector<int>& x, const std::vector<int>& y) { return x[0] < y[0]; });
    return out;
}
