#include "minloss/spare.h"

SpareTree::SpareTree(const PointSet& points, const std::vector<int>& order, double alpha)
    : p_(points), q_(points.noOfQi), order_(order) {
    const auto n = order_.size();
    const auto q = static_cast<std::size_t>(q_);
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    while (static_cast<std::size_t>(leaves_) < blocks) leaves_ *= 2;
    const auto nodes = 2 * static_cast<std::size_t>(leaves_);
    posOf_.assign(n, 0);
    spare_.assign(n, 0.0);
    cost_.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const int pt = order_[i];
        posOf_[static_cast<std::size_t>(pt)] = static_cast<int>(i);
        const auto w = static_cast<double>(points.weight[static_cast<std::size_t>(pt)]);
        const auto s = static_cast<double>(points.sensitive[static_cast<std::size_t>(pt)]);
        spare_[i] = -(s - alpha * w);  // as the units count it
        cost_[i] = cellLoss(points, points.leafOf(pt));
    }
    cells_.assign(nodes * q, -1);
    fewest_.assign(nodes, 0);
    most_.assign(nodes, -1.0);
    dearest_.assign(nodes, 0.0);
    for (std::size_t b = 0; b < blocks; ++b) {
        int* cells = cells_.data() + (static_cast<std::size_t>(leaves_) + b) * q;
        const std::size_t end = std::min(n, (b + 1) * kBlock);
        commonCells(points, order_.data() + b * kBlock, static_cast<int>(end - b * kBlock), cells);
        int fewest = points.weight[static_cast<std::size_t>(order_[b * kBlock])];
        for (std::size_t i = b * kBlock; i < end; ++i) fewest = std::min(fewest, points.weight[static_cast<std::size_t>(order_[i])]);
        fewest_[static_cast<std::size_t>(leaves_) + b] = fewest;
        pull(leaves_ + static_cast<int>(b));
    }
    for (int node = leaves_ - 1; node >= 1; --node) {
        const int* l = cells_.data() + static_cast<std::size_t>(2 * node) * q;
        const int* r = cells_.data() + static_cast<std::size_t>(2 * node + 1) * q;
        int* cells = cells_.data() + static_cast<std::size_t>(node) * q;
        const bool hasL = l[0] >= 0;
        const bool hasR = r[0] >= 0;
        for (std::size_t a = 0; a < q; ++a) {
            cells[a] = !hasR ? l[a] : !hasL ? r[a] : points.tree[a].lca(l[a], r[a]);
        }
        const int fl = fewest_[static_cast<std::size_t>(2 * node)];
        const int fr = fewest_[static_cast<std::size_t>(2 * node + 1)];
        fewest_[static_cast<std::size_t>(node)] = !hasR ? fl : !hasL ? fr : std::min(fl, fr);
        pull(node);
    }
}

// The most spare and the dearest cells of the node, from its block or its children.
void SpareTree::pull(int node) {
    double most = -1.0;
    double dearest = 0.0;
    if (node >= leaves_) {
        const auto begin = static_cast<std::size_t>(node - leaves_) * kBlock;
        const std::size_t end = std::min(begin + kBlock, order_.size());
        for (std::size_t i = begin; i < end; ++i) {
            most = std::max(most, spare_[i]);
            if (spare_[i] > 0.0) dearest = std::max(dearest, cost_[i]);
        }
    } else {
        for (const int child : {2 * node, 2 * node + 1}) {
            most = std::max(most, most_[static_cast<std::size_t>(child)]);
            dearest = std::max(dearest, dearest_[static_cast<std::size_t>(child)]);
        }
    }
    most_[static_cast<std::size_t>(node)] = most;
    dearest_[static_cast<std::size_t>(node)] = dearest;
}

void SpareTree::set(int p, double spare, double cost) {
    const auto i = static_cast<std::size_t>(posOf_[static_cast<std::size_t>(p)]);
    spare_[i] = spare;
    cost_[i] = cost;
    for (int node = leaves_ + static_cast<int>(i / kBlock); node >= 1; node /= 2) pull(node);
}

// A lower bound of the rate of every unit with a point below `node`. The unit's
// cells lie below the node's common cells N: for a quasi-identifier where the
// cell U of the joining unit is not below N, the join's cell is the common
// ancestor of U and N; elsewhere it is at least U. The added loss is then at
// least w x (the bound's cost - U's cost) + the fewest records x (the bound's
// cost - the dearest cells below), and the spare at most the node's most.
double SpareTree::rateBound(int node, const int* lca, long long w, double cost, double need) const {
    const int* cells = cells_.data() + static_cast<std::size_t>(node) * static_cast<std::size_t>(q_);
    double joined = 0.0;
    for (int a = 0; a < q_; ++a) {
        const AttrTree& tree = p_.tree[static_cast<std::size_t>(a)];
        const int up = tree.lca(lca[a], cells[a]);
        joined += tree.cost[static_cast<std::size_t>(up == cells[a] ? lca[a] : up)];
    }
    const double added = static_cast<double>(w) * std::max(0.0, joined - cost) +
                         static_cast<double>(fewest_[static_cast<std::size_t>(node)]) *
                             std::max(0.0, joined - dearest_[static_cast<std::size_t>(node)]);
    return added / std::min(most_[static_cast<std::size_t>(node)], need);
}

int SpareTree::nearRoot(int p, int span) const {
    int node = leaves_ + posOf_[static_cast<std::size_t>(p)] / kBlock;
    int covered = kBlock;
    while (node > 1 && (covered < span || most_[static_cast<std::size_t>(node)] <= 0.0)) {
        node /= 2;
        covered *= 2;
    }
    return node;
}

std::pair<int, int> SpareTree::range(int node) const {
    int first = node;
    int last = node;
    while (first < leaves_) {
        first *= 2;
        last = 2 * last + 1;
    }
    const int n = static_cast<int>(order_.size());
    return {std::min(n, (first - leaves_) * kBlock), std::min(n, (last - leaves_ + 1) * kBlock)};
}
