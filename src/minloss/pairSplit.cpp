#include "minloss/pairSplit.h"

#include <algorithm>
#include <limits>
#include <set>

#include "minloss/boxSplit.h"
#include "run/parallel.h"

namespace {

// The common cells of points, raised one point at a time: with the lca tables of
// every tree when all have one (the lookups of AttrTree::lca), else by the trees.
struct CellRise {
    const PointSet& points;
    std::size_t q;
    const TreeTables* tables = nullptr;

    // Raises `mine` to its common cells with `leaf`; whether some cell rose.
    bool operator()(int* mine, const int* leaf) const {
        bool rose = false;
        if (tables) {
            for (std::size_t a = 0; a < q; ++a) {
                const int up = tables->lca(static_cast<int>(a), mine[a], leaf[a]);
                rose |= up != mine[a];
                mine[a] = up;
            }
            return rose;
        }
        for (std::size_t a = 0; a < q; ++a) {
            const int up = points.tree[a].lca(mine[a], leaf[a]);
            rose |= up != mine[a];
            mine[a] = up;
        }
        return rose;
    }
    // cellLoss: the same sum in the same order.
    double loss(const int* cell) const {
        if (!tables) return cellLoss(points, cell);
        double sum = 0.0;
        for (std::size_t a = 0; a < q; ++a) sum += tables->cost[a][static_cast<std::size_t>(cell[a])];
        return sum;
    }
};

// The state of the branch and bound of splitExactly.
struct Split {
    const PointSet& points;
    const std::vector<int>& members;
    int k;
    double alpha;
    std::size_t q;
    std::vector<int> cells;  // per depth, the common cells of both sides (2 x q), -1: side empty
    std::vector<double> cost;  // per depth, the loss of one record on each side (2)
    std::vector<long long> w;  // per side, records so far
    std::vector<long long> s;
    std::vector<char> at;      // the side of every member so far
    double best;
    std::vector<char> bestSide;
    long long restW = 0;       // records of the members not yet placed
    const CellRise& rise;

    // The fewest records side x can end with: k, and enough for its sensitive ones to hold alpha.
    long long least(int x) const {
        long long n = std::max<long long>(w[x], k);
        if (withinAlpha(s[x], n, alpha)) return n;
        if (!(alpha > 0.0)) return std::numeric_limits<long long>::max() / 4;
        n = std::max(n, static_cast<long long>(static_cast<double>(s[x]) / alpha));
        while (!withinAlpha(s[x], n, alpha)) ++n;
        return n;
    }
    bool holds(int x) const { return w[x] == 0 || (w[x] >= k && withinAlpha(s[x], w[x], alpha)); }

    void place(std::size_t depth) {
        const int* c = cells.data() + depth * 2 * q;
        const double c0 = cost[depth * 2];
        const double c1 = cost[depth * 2 + 1];
        double bound = static_cast<double>(w[0]) * c0 + static_cast<double>(w[1]) * c1;
        if (w[1] > 0) {
            // Both sides keep their cells or rise, and each ends with at least k
            // records: the rest goes where it costs least, as far as k allows.
            const long long total = w[0] + w[1] + restW;
            const long long least0 = least(0);
            const long long least1 = least(1);
            if (least0 + least1 > total) return;
            bound = c0 <= c1 ? static_cast<double>(total - least1) * c0 + static_cast<double>(least1) * c1
                             : static_cast<double>(least0) * c0 + static_cast<double>(total - least0) * c1;
        }
        if (!(bound < best)) return;
        if (depth == members.size()) {
            if (holds(0) && holds(1)) {
                best = bound;
                bestSide = at;
            }
            return;
        }
        const int p = members[depth];
        const int* leaf = points.leafOf(p);
        const long long pw = points.weight[static_cast<std::size_t>(p)];
        const long long ps = points.sensitive[static_cast<std::size_t>(p)];
        restW -= pw;
        for (int x = 0; x < (depth == 0 ? 1 : 2); ++x) {
            int* next = cells.data() + (depth + 1) * 2 * q;
            std::copy(c, c + 2 * q, next);
            int* mine = next + static_cast<std::size_t>(x) * q;
            double* nextCost = cost.data() + (depth + 1) * 2;
            nextCost[0] = c0;
            nextCost[1] = c1;
            bool rose = true;
            if (c[static_cast<std::size_t>(x) * q] < 0) {
                std::copy(leaf, leaf + q, mine);
            } else {
                rose = rise(mine, leaf);
            }
            if (rose) nextCost[x] = rise.loss(mine);
            w[x] += pw;
            s[x] += ps;
            at[depth] = static_cast<char>(x);
            // A side that the rest cannot bring to k, or whose share the rest cannot bring within alpha, fails.
            const long long other = w[1 - x];
            const bool hopeless = (other > 0 && other + restW < k) ||
                                  !withinAlpha(s[x], w[x] + restW, alpha);
            if (!hopeless) place(depth + 1);
            w[x] -= pw;
            s[x] -= ps;
        }
        restW += pw;
    }
};

}  // namespace

double splitExactly(const PointSet& points, const std::vector<int>& members, int k, double alpha, double below,
                    std::vector<char>& side) {
    const auto q = static_cast<std::size_t>(points.noOfQi);
    // The members farthest first (each the one whose nearest placed member is
    // farthest, the first on a tie), so that the cells rise and bound early.
    const std::size_t n = members.size();
    std::vector<int> order(n);
    std::vector<double> nearest(n, std::numeric_limits<double>::max());
    std::vector<char> placed(n, 0);
    std::vector<int> pair(q);
    const TreeTables tables(points);
    const CellRise rise{points, q, tables.all ? &tables : nullptr};
    std::size_t last = 0;
    for (std::size_t i = 0; i < n; ++i) {
        order[i] = static_cast<int>(last);
        placed[last] = 1;
        const int* from = points.leafOf(members[last]);
        std::size_t next = n;
        for (std::size_t j = 0; j < n; ++j) {
            if (placed[j]) continue;
            std::copy(from, from + q, pair.begin());
            rise(pair.data(), points.leafOf(members[j]));
            nearest[j] = std::min(nearest[j], rise.loss(pair.data()));
            if (next == n || nearest[j] > nearest[next]) next = j;
        }
        last = next;
    }
    std::vector<int> sorted(n);
    for (std::size_t i = 0; i < n; ++i) sorted[i] = members[static_cast<std::size_t>(order[i])];
    Split search{points, sorted, k, alpha, q, std::vector<int>((members.size() + 1) * 2 * q, -1),
                 std::vector<double>((members.size() + 1) * 2, 0.0), {0, 0}, {0, 0}, std::vector<char>(members.size(), 0), below, {}, 0, rise};
    for (const int p : sorted) search.restW += points.weight[static_cast<std::size_t>(p)];
    search.place(0);
    if (search.bestSide.empty()) return -1.0;
    side.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) side[static_cast<std::size_t>(order[i])] = search.bestSide[i];
    return search.best;
}

namespace {

// The passes of splitPairs (`size` 2), splitTriples (3) and splitQuads (4): a
// group with each `size` - 1 of its nearest candidates.
int splitNear(const PointSet& points, const KeyOrders& orders, std::vector<std::vector<int>>& groups, int k,
              double alpha, const PairSplitReach& reach, const std::set<std::vector<int>>* settled, std::size_t size) {
    const auto q = static_cast<std::size_t>(points.noOfQi);
    int taken = 0;
    std::vector<PointGroup> g(groups.size());
    std::vector<int> cells(groups.size() * q);
    std::vector<int> groupOf(static_cast<std::size_t>(points.noOfPoint()), 0);
    const auto file = [&](std::size_t i) {
        for (const int p : g[i].member) groupOf[static_cast<std::size_t>(p)] = static_cast<int>(i);
        summarise(points, g[i]);
        std::copy(g[i].lca.begin(), g[i].lca.end(), cells.begin() + static_cast<std::ptrdiff_t>(i * q));
    };
    for (std::size_t i = 0; i < groups.size(); ++i) {
        g[i].member = std::move(groups[i]);
        file(i);
    }
    // Groups changed by the last pass; in the first, every group.
    std::vector<char> fresh(g.size(), 1);
    for (std::size_t i = 0; settled && i < g.size(); ++i) {
        std::vector<int> members = g[i].member;
        std::sort(members.begin(), members.end());
        fresh[i] = settled->count(members) == 0;
    }
    for (int pass = 0; pass < reach.passes; ++pass) {
        // Every fresh group's nearest candidates, by the extra loss of joining them.
        std::vector<std::vector<std::size_t>> nearest(g.size());
        parallelEach(g.size(), [&](std::size_t i) {
            if (!fresh[i] || g[i].member.empty()) return;
            const UnionPricer pricer(points, g[i]);
            std::vector<std::pair<double, std::size_t>> order;
            const auto offer = [&](std::size_t h) {
                if (h == i || g[h].member.empty() || g[i].member.size() + g[h].member.size() > static_cast<std::size_t>(reach.most)) return;
                order.emplace_back(pricer.unionLoss(cells.data() + h * q, g[h].w) - g[i].loss - g[h].loss, h);
            };
            // The groups met, each once, ascending.
            std::vector<std::size_t> seen;
            std::vector<char> met(g.size(), 0);
            for (const int p : g[i].member) {
                for (std::size_t key = 0; key < orders.order.size(); ++key) {
                    if (orders.position[key].empty()) continue;
                    const std::vector<int>& seq = orders.order[key];
                    const int at = orders.position[key][static_cast<std::size_t>(p)];
                    for (int d = std::max(-reach.span, -at); d <= reach.span && at + d < static_cast<int>(seq.size()); ++d) {
                        const auto h = static_cast<std::size_t>(groupOf[static_cast<std::size_t>(seq[static_cast<std::size_t>(at + d)])]);
                        if (!met[h]) seen.push_back(h);
                        met[h] = 1;
                    }
                }
            }
            std::sort(seen.begin(), seen.end());
            for (const std::size_t h : seen) offer(h);
            const std::size_t c = std::min(order.size(), static_cast<std::size_t>(reach.near));
            std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(c), order.end());
            for (std::size_t j = 0; j < c; ++j) nearest[i].push_back(order[j].second);
        });
        // The groups tried together, ascending: a group with each size - 1 of its candidates.
        std::vector<std::vector<std::size_t>> tuples;
        for (std::size_t i = 0; i < g.size(); ++i) {
            const std::vector<std::size_t>& c = nearest[i];
            if (size == 2) {
                for (const std::size_t h : c) tuples.push_back({std::min(i, h), std::max(i, h)});
                continue;
            }
            // The candidates taken, as a mask of size - 1 bits over c, in ascending order of masks.
            for (unsigned mask = 0; mask < (1U << c.size()); ++mask) {
                if (static_cast<std::size_t>(__builtin_popcount(mask)) != size - 1) continue;
                std::vector<std::size_t> t{i};
                std::size_t held = g[i].member.size();
                for (std::size_t j = 0; j < c.size(); ++j) {
                    if (!((mask >> j) & 1U)) continue;
                    t.push_back(c[j]);
                    held += g[c[j]].member.size();
                }
                std::sort(t.begin(), t.end());
                if (held <= static_cast<std::size_t>(reach.most)) tuples.push_back(std::move(t));
            }
        }
        std::sort(tuples.begin(), tuples.end());
        tuples.erase(std::unique(tuples.begin(), tuples.end()), tuples.end());
        struct Trial {
            double gain = 0.0;
            std::vector<int> members;
            std::vector<char> side;
        };
        std::vector<Trial> trial(tuples.size());
        parallelEach(tuples.size(), [&](std::size_t t) {
            Trial& x = trial[t];
            double old = 0.0;
            for (const std::size_t a : tuples[t]) {
                x.members.insert(x.members.end(), g[a].member.begin(), g[a].member.end());
                old += g[a].loss;
            }
            const double loss = reach.fourBoxSteps > 0 ? splitByFourBoxes(points, x.members, k, old - 1e-9, x.side, reach.fourBoxSteps)
                                : reach.boxes      ? splitByBoxes(points, x.members, k, old - 1e-9, x.side, true)
                                                   : splitExactly(points, x.members, k, alpha, old - 1e-9, x.side);
            if (loss >= 0.0) x.gain = old - loss;
        });
        std::vector<std::size_t> byGain;
        for (std::size_t t = 0; t < tuples.size(); ++t) {
            if (trial[t].gain > 0.0) byGain.push_back(t);
        }
        std::stable_sort(byGain.begin(), byGain.end(),
                         [&](std::size_t x, std::size_t y) { return trial[x].gain > trial[y].gain; });
        std::fill(fresh.begin(), fresh.end(), 0);
        int now = 0;
        for (const std::size_t t : byGain) {
            std::vector<std::size_t> to = tuples[t];
            if (std::any_of(to.begin(), to.end(), [&](std::size_t a) { return fresh[a] != 0; })) continue;
            ++now;
            for (const std::size_t a : to) {
                fresh[a] = 1;
                g[a].member.clear();
            }
            // The sides past the groups tried (split by boxes) are new groups, after the others.
            const char sides = *std::max_element(trial[t].side.begin(), trial[t].side.end());
            while (to.size() <= static_cast<std::size_t>(sides)) {
                g.emplace_back();
                fresh.push_back(1);
                cells.resize(g.size() * q);
                to.push_back(g.size() - 1);
            }
            for (std::size_t m = 0; m < trial[t].members.size(); ++m) {
                g[to[static_cast<std::size_t>(trial[t].side[m])]].member.push_back(trial[t].members[m]);
            }
            for (const std::size_t a : to) {
                if (!g[a].member.empty()) file(a);
            }
        }
        taken += now;
        if (now == 0) break;
    }
    groups.clear();
    for (PointGroup& x : g) {
        if (x.member.empty()) continue;
        std::sort(x.member.begin(), x.member.end());
        groups.push_back(std::move(x.member));
    }
    std::sort(groups.begin(), groups.end(), [](const auto& x, const auto& y) { return x[0] < y[0]; });
    return taken;
}

}  // namespace

int splitPairs(const PointSet& points, const KeyOrders& orders, std::vector<std::vector<int>>& groups, int k,
               double alpha, const PairSplitReach& reach, const std::set<std::vector<int>>* settled) {
    return splitNear(points, orders, groups, k, alpha, reach, settled, 2);
}

int splitTriples(const PointSet& points, const KeyOrders& orders, std::vector<std::vector<int>>& groups, int k,
                 const PairSplitReach& reach) {
    PairSplitReach boxes = reach;
    boxes.boxes = true;
    return splitNear(points, orders, groups, k, 1.0, boxes, nullptr, 3);
}

int splitQuads(const PointSet& points, const KeyOrders& orders, std::vector<std::vector<int>>& groups, int k,
               const PairSplitReach& reach) {
    PairSplitReach boxes = reach;
    boxes.boxes = true;
    return splitNear(points, orders, groups, k, 1.0, boxes, nullptr, 4);
}
