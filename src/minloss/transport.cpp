#include "minloss/transport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <queue>
#include <utility>

#include "minloss/spare.h"
#include "run/parallel.h"

namespace {

// Costs of the flow in units of 1e-6 of a record's loss.
constexpr double kCostScale = 1e6;

// A min-cost flow by primal-dual augmentation: shortest paths by reduced costs
// (Dijkstra), then a blocking flow over the edges on some shortest path. Integer
// costs, so that "on a shortest path" is exact. Edges are kept in the order added
// and searched in that order, so the flow is the same on every run.
class MinCostFlow {
public:
    explicit MinCostFlow(int nodes) : adj_(static_cast<std::size_t>(nodes)) {}

    // Returns the index of the edge (its flow: flowOf(index)).
    int add(int from, int to, int cap, std::int64_t cost) {
        const auto e = static_cast<int>(to_.size());
        to_.push_back(to);
        cap_.push_back(cap);
        cost_.push_back(cost);
        adj_[static_cast<std::size_t>(from)].push_back(e);
        to_.push_back(from);
        cap_.push_back(0);
        cost_.push_back(-cost);
        adj_[static_cast<std::size_t>(to)].push_back(e + 1);
        return e;
    }
    int flowOf(int edge) const { return cap_[static_cast<std::size_t>(edge) ^ 1U]; }

    // The flow of least cost among the largest from s to t.
    void run(int s, int t) {
        const std::size_t n = adj_.size();
        constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max() / 4;
        std::vector<std::int64_t> pot(n, 0);
        std::vector<std::int64_t> dist(n);
        std::vector<int> depth(n);
        std::vector<std::size_t> next(n);
        using Item = std::pair<std::int64_t, int>;
        for (;;) {
            std::fill(dist.begin(), dist.end(), kFar);
            std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
            dist[static_cast<std::size_t>(s)] = 0;
            heap.emplace(0, s);
            while (!heap.empty()) {
                const auto [d, u] = heap.top();
                heap.pop();
                if (d > dist[static_cast<std::size_t>(u)]) continue;
                if (u == t) break;  // the nodes not yet settled lie at least as far as t
                for (const int e : adj_[static_cast<std::size_t>(u)]) {
                    if (cap_[static_cast<std::size_t>(e)] <= 0) continue;
                    const int v = to_[static_cast<std::size_t>(e)];
                    const std::int64_t nd = d + reduced(e, u, pot);
                    if (nd < dist[static_cast<std::size_t>(v)]) {
                        dist[static_cast<std::size_t>(v)] = nd;
                        heap.emplace(nd, v);
                    }
                }
            }
            const std::int64_t reach = dist[static_cast<std::size_t>(t)];
            if (reach >= kFar) return;
            for (std::size_t v = 0; v < n; ++v) pot[v] += std::min(dist[v], reach);
            // Blocking flows over the edges of reduced cost 0 until t is cut off from s by them.
            for (;;) {
                std::fill(depth.begin(), depth.end(), -1);
                std::vector<int> queue{s};
                depth[static_cast<std::size_t>(s)] = 0;
                for (std::size_t i = 0; i < queue.size(); ++i) {
                    const int u = queue[i];
                    for (const int e : adj_[static_cast<std::size_t>(u)]) {
                        const int v = to_[static_cast<std::size_t>(e)];
                        if (cap_[static_cast<std::size_t>(e)] <= 0 || depth[static_cast<std::size_t>(v)] >= 0 ||
                            reduced(e, u, pot) != 0) {
                            continue;
                        }
                        depth[static_cast<std::size_t>(v)] = depth[static_cast<std::size_t>(u)] + 1;
                        queue.push_back(v);
                    }
                }
                if (depth[static_cast<std::size_t>(t)] < 0) break;
                std::fill(next.begin(), next.end(), 0);
                while (push(s, t, pot, depth, next) > 0) {
                }
            }
        }
    }

private:
    std::int64_t reduced(int e, int u, const std::vector<std::int64_t>& pot) const {
        return cost_[static_cast<std::size_t>(e)] + pot[static_cast<std::size_t>(u)] -
               pot[static_cast<std::size_t>(to_[static_cast<std::size_t>(e)])];
    }
    // One augmenting path of the level graph from s to t, depth first, along the
    // edges not yet found dead (`next`); returns what it carries, 0 when none is left.
    int push(int s, int t, const std::vector<std::int64_t>& pot, const std::vector<int>& depth,
             std::vector<std::size_t>& next) {
        std::vector<int> path;
        for (int u = s;;) {
            if (u == t) {
                int carried = std::numeric_limits<int>::max();
                for (const int e : path) carried = std::min(carried, cap_[static_cast<std::size_t>(e)]);
                for (const int e : path) {
                    cap_[static_cast<std::size_t>(e)] -= carried;
                    cap_[static_cast<std::size_t>(e) ^ 1U] += carried;
                }
                return carried;
            }
            const std::vector<int>& out = adj_[static_cast<std::size_t>(u)];
            std::size_t& i = next[static_cast<std::size_t>(u)];
            while (i < out.size()) {
                const int e = out[i];
                const int v = to_[static_cast<std::size_t>(e)];
                if (cap_[static_cast<std::size_t>(e)] > 0 &&
                    depth[static_cast<std::size_t>(v)] == depth[static_cast<std::size_t>(u)] + 1 && reduced(e, u, pot) == 0) {
                    break;
                }
                ++i;
            }
            if (i < out.size()) {
                path.push_back(out[i]);
                u = to_[static_cast<std::size_t>(out[i])];
                continue;
            }
            if (path.empty()) return 0;
            // A dead end: back one edge, which is dead too.
            const int e = path.back();
            path.pop_back();
            u = to_[static_cast<std::size_t>(e) ^ 1U];
            ++next[static_cast<std::size_t>(u)];
        }
    }

    std::vector<std::vector<int>> adj_;
    std::vector<int> to_;
    std::vector<int> cap_;
    std::vector<std::int64_t> cost_;
};

// Points of one record with equal cells, as one node of the flow.
struct Cells {
    std::vector<int> member;  // ascending
};

std::vector<Cells> byCells(const PointSet& points, const std::vector<int>& chosen) {
    std::map<std::vector<int>, int> index;
    std::vector<Cells> out;
    for (const int p : chosen) {
        const int* leaf = points.leafOf(p);
        const auto [it, fresh] = index.emplace(std::vector<int>(leaf, leaf + points.noOfQi), static_cast<int>(out.size()));
        if (fresh) out.emplace_back();
        out[static_cast<std::size_t>(it->second)].member.push_back(p);
    }
    return out;
}

}  // namespace

std::vector<std::vector<int>> transportUnits(const PointSet& points, const Ancestors& ancestors,
                                             const std::vector<SortKey>& keys, double alpha, int reach) {
    const int n = points.noOfPoint();
    std::vector<std::vector<int>> units;
    const auto singles = [&] {
        units.clear();
        for (int p = 0; p < n; ++p) units.push_back({p});
        return units;
    };
    // The partners one sensitive record needs.
    int need = 1;
    constexpr int kMostNeed = 16;
    while (need <= kMostNeed && !withinAlpha(1, 1 + need, alpha)) ++need;
    if (need > kMostNeed || withinAlpha(1, 1, alpha) || n == 0) return singles();
    std::vector<int> sources;
    std::vector<int> sinks;
    for (int p = 0; p < n; ++p) {
        if (points.weight[static_cast<std::size_t>(p)] != 1) continue;
        (points.sensitive[static_cast<std::size_t>(p)] == 1 ? sources : sinks).push_back(p);
    }
    const std::vector<Cells> from = byCells(points, sources);
    const std::vector<Cells> to = byCells(points, sinks);
    if (from.empty() || to.empty()) return singles();
    std::vector<int> cellsOfSink(static_cast<std::size_t>(n), -1);
    for (std::size_t j = 0; j < to.size(); ++j) cellsOfSink[static_cast<std::size_t>(to[j].member[0])] = static_cast<int>(j);

    // The cheapest partners of every source, one point per set of equal cells.
    const KeyOrders orders = keyOrders(points, ancestors, keys, 1);
    SpareTree tree(points, orders.order[0], alpha);
    for (int p = 0; p < n; ++p) {
        if (cellsOfSink[static_cast<std::size_t>(p)] < 0) tree.set(p, -1.0, cellLoss(points, points.leafOf(p)));
    }
    const double excess = 1.0 - alpha;
    using Offer = std::pair<double, int>;  // (the join's added loss, sink cells)
    std::vector<std::vector<Offer>> offers(from.size());
    const auto f = static_cast<int>(from.size());
    const auto g = static_cast<int>(to.size());
    parallelFor(from.size(), 64, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            PointGroup u;
            u.member = {from[i].member[0]};
            summarise(points, u);
            std::vector<Offer> best;  // a max-heap of the `reach` cheapest so far
            const auto bestRate = [&] {
                return static_cast<int>(best.size()) < reach ? std::numeric_limits<double>::infinity()
                                                             : best.front().first / std::min(alpha, excess);
            };
            tree.search(u.lca.data(), u.w, excess, bestRate, [&](int pt) {
                PointGroup v;
                v.member = {pt};
                summarise(points, v);
                const Offer o{unionLoss(points, u, v) - u.loss - v.loss, cellsOfSink[static_cast<std::size_t>(pt)]};
                if (static_cast<int>(best.size()) == reach) {
                    if (!(o < best.front())) return;
                    std::pop_heap(best.begin(), best.end());
                    best.pop_back();
                }
                best.push_back(o);
                std::push_heap(best.begin(), best.end());
            });
            std::sort(best.begin(), best.end());
            offers[i] = std::move(best);
        }
    });

    // The source, then the sources' cells, the sinks' cells, the sink.
    const int sink = 1 + f + g;
    MinCostFlow flow(sink + 1);
    for (int i = 0; i < f; ++i) flow.add(0, 1 + i, need * static_cast<int>(from[static_cast<std::size_t>(i)].member.size()), 0);
    std::vector<std::vector<std::pair<int, int>>> edges(from.size());  // (edge, sink cells)
    for (int i = 0; i < f; ++i) {
        for (const Offer& o : offers[static_cast<std::size_t>(i)]) {
            const auto cost = static_cast<std::int64_t>(std::llround(o.first * kCostScale));
            edges[static_cast<std::size_t>(i)].emplace_back(flow.add(1 + i, 1 + f + o.second, need * static_cast<int>(from[static_cast<std::size_t>(i)].member.size()), cost), o.second);
        }
    }
    for (int j = 0; j < g; ++j) flow.add(1 + f + j, sink, static_cast<int>(to[static_cast<std::size_t>(j)].member.size()), 0);
    flow.run(0, sink);

    // Every source takes its partners in the order of its offers, the sinks' points in id order.
    std::vector<std::size_t> taken(to.size(), 0);
    std::vector<bool> placed(static_cast<std::size_t>(n), false);
    for (int i = 0; i < f; ++i) {
        std::vector<int> partners;
        for (const auto& [edge, j] : edges[static_cast<std::size_t>(i)]) {
            const std::vector<int>& member = to[static_cast<std::size_t>(j)].member;
            for (int c = flow.flowOf(edge); c > 0; --c) partners.push_back(member[taken[static_cast<std::size_t>(j)]++]);
        }
        const std::vector<int>& member = from[static_cast<std::size_t>(i)].member;
        for (std::size_t r = 0; (r + 1) * static_cast<std::size_t>(need) <= partners.size(); ++r) {
            std::vector<int> unit{member[r]};
            unit.insert(unit.end(), partners.begin() + static_cast<std::ptrdiff_t>(r * static_cast<std::size_t>(need)),
                        partners.begin() + static_cast<std::ptrdiff_t>((r + 1) * static_cast<std::size_t>(need)));
            std::sort(unit.begin(), unit.end());
            for (const int p : unit) placed[static_cast<std::size_t>(p)] = true;
            units.push_back(std::move(unit));
        }
    }
    for (int p = 0; p < n; ++p) {
        if (!placed[static_cast<std::size_t>(p)]) units.push_back({p});
    }
    std::sort(units.begin(), units.end(), [](const auto& x, const auto& y) { return x[0] < y[0]; });
    return units;
}
