/*
 * Puts points in orders where neighbours share fine cells, and cuts a sequence of points into
 * consecutive runs at the least total loss. The sort keys list tree levels by what parting there
 * costs, and sorting looks each point's cell up in the ancestor tables, so buildAncestors has to
 * come before any sort. Orders of the whole set can be stored with those tables by rankPoints;
 * subsetOrders and sortByPlace then order a part of the points from the stored places, reading no
 * cells. cutSequence takes a sequence as given and finds its runs by dynamic programming over
 * prefixes.
 */
#include "minloss/cuts.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <limits>
#include <numeric>

#include "run/parallel.h"

// At most one key per attribute comes back, whatever `count` asks. The keys hold the same parts
// and differ only in how equal penalties are ordered: key r lets attribute r go first.
std::vector<SortKey> sortKeys(const PointSet& points, int count) {
    const int q = points.noOfQi;
    struct Part {
        KeyPart part;
        double penalty;
    };
    std::vector<SortKey> keys;
    for (int r = 0; r < std::min(count, q); ++r) {
        std::vector<Part> parts;
        for (int a = 0; a < q; ++a) {
            const std::vector<double>& cost = points.tree[static_cast<std::size_t>(a)].levelCost;
            for (int l = 0; l + 1 < static_cast<int>(cost.size()); ++l) {
                // The penalty is the loss one level up, since points in different cells of level l
                // can meet at l + 1 at the earliest. With level costs 0, 0.3 and 1, level 0 gets
                // 0.3 and level 1 gets 1, so level 1 sorts first; the top level gets no part.
                parts.push_back({{a, l}, cost[static_cast<std::size_t>(l) + 1]});
            }
        }
        // Rotates the attributes so that r has rank 0: with q = 3 and r = 1, attributes 0, 1, 2
        // rank 2, 0, 1.
        const auto rank = [&](int a) { return (a - r + q) % q; };
        std::stable_sort(parts.begin(), parts.end(), [&](const Part& x, const Part& y) {
            if (x.penalty != y.penalty) return x.penalty > y.penalty;
            return rank(x.part.attr) < rank(y.part.attr);
        });
        SortKey key;
        for (const Part& p : parts) key.push_back(p.part);
        keys.push_back(key);
    }
    return keys;
}

// Fills at[attribute][level][node] with the first node at or above that level on the way up from
// the node. A node already that high maps to itself, so trees whose branches skip levels work too.
Ancestors buildAncestors(const PointSet& points) {
    Ancestors out;
    for (const AttrTree& tree : points.tree) {
        const std::size_t noOfNode = tree.parent.size();
        std::vector<std::vector<int>> byLevel(tree.levelCost.size(), std::vector<int>(noOfNode));
        for (std::size_t l = 0; l < byLevel.size(); ++l) {
            for (std::size_t v = 0; v < noOfNode; ++v) {
                int u = static_cast<int>(v);
                while (tree.level[static_cast<std::size_t>(u)] < static_cast<int>(l)) u = tree.parent[static_cast<std::size_t>(u)];
                byLevel[l][v] = u;
            }
        }
        out.at.push_back(std::move(byLevel));
    }
    return out;
}

void sortByKey(const PointSet& points, const Ancestors& ancestors, const SortKey& key, std::vector<int>& items) {
    // Many items: by id, then by one key part after another from the last, each
    // pass counting and stable, which gives the same order as the comparisons
    // below; parts at the top (one cell for all) need no pass.
    constexpr std::size_t kCountingFrom = 4096;
    if (items.size() >= kCountingFrom) {
        // The passes keep the order of equal cells, so starting by id makes the id the last
        // tie-break, as in the comparison below. keyOrders hands in ascending ids and skips this
        // sort.
        if (!std::is_sorted(items.begin(), items.end())) std::sort(items.begin(), items.end());
        std::vector<int> sorted(items.size());
        std::vector<int> cell(items.size());
        std::vector<int> count;
        for (std::size_t k = key.size(); k-- > 0;) {
            const KeyPart& part = key[k];
            const AttrTree& tree = points.tree[static_cast<std::size_t>(part.attr)];
            if (static_cast<std::size_t>(part.level) + 1 >= tree.levelCost.size()) continue;
            const std::vector<int>& up = ancestors.at[static_cast<std::size_t>(part.attr)][static_cast<std::size_t>(part.level)];
            count.assign(tree.cell.size() + 1, 0);
            for (std::size_t i = 0; i < items.size(); ++i) {
                cell[i] = up[static_cast<std::size_t>(points.leafOf(items[i])[part.attr])];
                // Counting one slot further on makes the running sum below give each cell its
                // first place. Cells 2, 0, 2 over three nodes count as 0, 1, 0, 2 and sum to 0, 1,
                // 1, 3: cell 0 starts at 0, cell 2 at 1.
                ++count[static_cast<std::size_t>(cell[i]) + 1];
            }
            for (std::size_t c = 1; c < count.size(); ++c) count[c] += count[c - 1];
            // Going through the items forwards and raising the cell's place after each keeps the
            // pass stable, which the earlier passes rely on.
            for (std::size_t i = 0; i < items.size(); ++i) sorted[static_cast<std::size_t>(count[static_cast<std::size_t>(cell[i])]++)] = items[i];
            items.swap(sorted);
        }
        return;
    }
    std::sort(items.begin(), items.end(), [&](int x, int y) {
        const int* lx = points.leafOf(x);
        const int* ly = points.leafOf(y);
        for (const KeyPart& part : key) {
            const std::vector<int>& up = ancestors.at[static_cast<std::size_t>(part.attr)][static_cast<std::size_t>(part.level)];
            const int ax = up[static_cast<std::size_t>(lx[part.attr])];
            const int ay = up[static_cast<std::size_t>(ly[part.attr])];
            if (ax != ay) return ax < ay;
        }
        return x < y;
    });
}

// Sorts all points by the first `count` keys; the lists of the other keys stay empty, which
// subsetOrders checks for.
KeyOrders keyOrders(const PointSet& points, const Ancestors& ancestors, const std::vector<SortKey>& keys,
                    std::size_t count) {
    const auto n = static_cast<std::size_t>(points.noOfPoint());
    KeyOrders out{std::vector<std::vector<int>>(keys.size()), std::vector<std::vector<int>>(keys.size())};
    // Each task writes only the two lists of its own key, and both outer vectors have their full
    // size beforehand, so the tasks need no lock.
    parallelEach(std::min(count, keys.size()), [&](std::size_t i) {
        std::vector<int>& order = out.order[i];
        order.resize(n);
        std::iota(order.begin(), order.end(), 0);
        sortByKey(points, ancestors, keys[i], order);
        out.position[i].resize(n);
        // `position` is the inverse of `order`: the point at place j has position j.
        for (std::size_t j = 0; j < n; ++j) out.position[i][static_cast<std::size_t>(order[j])] = static_cast<int>(j);
    });
    return out;
}

// Keeps the keys beside their orders, so that rankedOrders can tell whether a later request is for
// the same ones.
void rankPoints(const PointSet& points, const std::vector<SortKey>& keys, Ancestors& ancestors) {
    ancestors.ranked = keyOrders(points, ancestors, keys, keys.size());
    ancestors.rankedKeys = keys;
}

// Returns the stored orders only for exactly the same keys in the same sequence and the same
// number of points, else null. The pointer leads into `ancestors`, so it must not outlive it or a
// new call of rankPoints.
const KeyOrders* rankedOrders(const PointSet& points, const Ancestors& ancestors, const std::vector<SortKey>& keys) {
    const KeyOrders& ranked = ancestors.ranked;
    if (keys.empty() || ranked.order.size() != keys.size() || ancestors.rankedKeys != keys) return nullptr;
    if (ranked.position[0].size() != static_cast<std::size_t>(points.noOfPoint())) return nullptr;
    return &ranked;
}

// The result speaks of places in `members`, not of point ids. If members 7, 2, 5 stand at places
// 4, 9, 1 among all, the order becomes 2, 0, 1 and the positions 1, 2, 0.
KeyOrders subsetOrders(const KeyOrders& all, const std::vector<int>& members) {
    const std::size_t m = members.size();
    KeyOrders out{std::vector<std::vector<int>>(all.order.size()), std::vector<std::vector<int>>(all.order.size())};
    std::vector<std::uint64_t> placed(m);  // place among all << 32 | place among members
    for (std::size_t key = 0; key < all.order.size(); ++key) {
        if (all.position[key].empty()) continue;
        for (std::size_t i = 0; i < m; ++i) {
            // With the place among all in the high half, plain integer sorting orders by it, and
            // the low half carries along which member it was.
            placed[i] = static_cast<std::uint64_t>(all.position[key][static_cast<std::size_t>(members[i])]) << 32 | i;
        }
        std::sort(placed.begin(), placed.end());
        out.order[key].resize(m);
        out.position[key].resize(m);
        for (std::size_t j = 0; j < m; ++j) {
            const auto i = static_cast<std::size_t>(placed[j] & 0xffffffffU);
            out.order[key][j] = static_cast<int>(i);
            out.position[key][i] = static_cast<int>(j);
        }
    }
    return out;
}

// Gives the order of sortByKey while comparing single integers: ids become places, are sorted, and
// are turned back through the inverse list. The key's lists must be filled.
void sortByPlace(const KeyOrders& orders, std::size_t key, std::vector<int>& items) {
    const std::vector<int>& position = orders.position[key];
    const std::vector<int>& order = orders.order[key];
    for (int& x : items) x = position[static_cast<std::size_t>(x)];
    std::sort(items.begin(), items.end());
    for (int& x : items) x = order[static_cast<std::size_t>(x)];
}

namespace {

// What the runs of cutSequence from one start read.
struct Runs {
    const PointSet& points;
    const TreeTables& tables;
    const std::vector<int>& seq;
    int n;
    int cap;
    int k;
    double alpha;
    long long enough;
    // The sequence's leaves (Q per point), records and sensitive records, in its order.
    std::vector<int> leaves;
    std::vector<long long> weight;
    std::vector<long long> sensitive;
};

// The runs of cutSequence from start i, for Q quasi-identifiers that all have
// tables: the same sums in the same order, with the run's cells in registers
// and the leaves of the sequence side by side, in its order.
template <int Q>
void runsFrom(const Runs& r, int i, std::vector<double>& best, std::vector<int>& from) {
    int cell[Q];
    const int* first = r.leaves.data() + static_cast<std::size_t>(i) * Q;
    for (int a = 0; a < Q; ++a) cell[a] = first[a];
    long long w = 0;
    long long s = 0;
    // Comparing the cap with what is left, rather than i + cap with n, keeps a very large cap from
    // overflowing.
    const int end = r.cap < r.n - i ? i + r.cap : r.n;
    for (int j = i; j < end; ++j) {
        const int* leaf = r.leaves.data() + static_cast<std::size_t>(j) * Q;
        // The cells must widen before the checks below, because a point at which no run may end
        // still belongs to every longer run.
        for (int a = 0; a < Q; ++a) cell[a] = r.tables.lca(a, cell[a], leaf[a]);
        w += r.weight[static_cast<std::size_t>(j)];
        s += r.sensitive[static_cast<std::size_t>(j)];
        // Goes on instead of stopping: further points can bring the records up to k or lower the
        // sensitive share.
        if (w < r.k || !withinAlpha(s, w, r.alpha)) continue;
        double cost = 0.0;
        for (int a = 0; a < Q; ++a) cost += r.tables.cost[static_cast<std::size_t>(a)][cell[a]];
        const double total = best[static_cast<std::size_t>(i)] + static_cast<double>(w) * cost;
        // Starts come in ascending order, so the strict comparison leaves a tie with the earliest
        // start, that is, the longest last run. The loop in cutSequence must do likewise for both
        // to give the same cut.
        if (total < best[static_cast<std::size_t>(j) + 1]) {
            best[static_cast<std::size_t>(j) + 1] = total;
            from[static_cast<std::size_t>(j) + 1] = i;
        }
        // Reached only by a run that passed both checks, so one too sensitive grows past this
        // bound. The run that first reaches it has already been tried.
        if (w >= r.enough) break;
    }
}

using RunsFrom = void (*)(const Runs&, int, std::vector<double>&, std::vector<int>&);
constexpr int kFastQi = TreeTables::kFastQi;
template <std::size_t... Q>
constexpr std::array<RunsFrom, sizeof...(Q)> runsFromTable(std::index_sequence<Q...>) {
    // Entry Q serves Q attributes, so the count is the index. Entry 0 is null, and the inner
    // choice of 1 avoids building runsFrom<0>, whose cell array would have no elements.
    return {(Q == 0 ? nullptr : &runsFrom<static_cast<int>(Q == 0 ? 1 : Q)>)...};
}
constexpr std::array<RunsFrom, kFastQi + 1> kRunsFrom = runsFromTable(std::make_index_sequence<kFastQi + 1>{});

}  // namespace

// best[j] is the least loss of cutting the first j points into allowed runs, and from[j] is where
// the last of these runs starts. Returns the loss with the exclusive run ends in `runEnd`, or -1
// with no ends when no cut is allowed; an empty sequence costs 0.
double cutSequence(const PointSet& points, const std::vector<int>& seq, int k, double alpha, int cap,
                   std::vector<int>& runEnd) {
    const int n = static_cast<int>(seq.size());
    const int q = points.noOfQi;
    constexpr double kNone = std::numeric_limits<double>::infinity();
    std::vector<double> best(static_cast<std::size_t>(n) + 1, kNone);
    std::vector<int> from(static_cast<std::size_t>(n) + 1, -1);
    best[0] = 0.0;
    std::vector<int> lca(static_cast<std::size_t>(q));
    const long long enough = 3LL * k;
    const TreeTables tables(points);
    // Without tables for every attribute, or with too many attributes, this is null and the
    // general loop below climbs the trees instead.
    const RunsFrom fast = tables.all && q <= kFastQi ? kRunsFrom[static_cast<std::size_t>(q)] : nullptr;
    Runs runs{points, tables, seq, n, cap, k, alpha, enough, {}, {}, {}};
    if (fast) {
        runs.leaves.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(q));
        runs.weight.resize(static_cast<std::size_t>(n));
        runs.sensitive.resize(static_cast<std::size_t>(n));
        for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
            const int p = seq[j];
            std::copy(points.leafOf(p), points.leafOf(p) + q, runs.leaves.begin() + static_cast<std::ptrdiff_t>(j) * q);
            runs.weight[j] = points.weight[static_cast<std::size_t>(p)];
            runs.sensitive[j] = points.sensitive[static_cast<std::size_t>(p)];
        }
    }
    for (int i = 0; i < n; ++i) {
        // A run ends after its start, so best[i] is final by now; infinity means that no allowed
        // cut ends here and nothing can start from it.
        if (best[static_cast<std::size_t>(i)] == kNone) continue;
        if (fast) {
            fast(runs, i, best, from);
            continue;
        }
        long long w = 0;
        long long s = 0;
        const int* first = points.leafOf(seq[static_cast<std::size_t>(i)]);
        std::copy(first, first + q, lca.begin());
        for (int j = i; j < n && j - i < cap; ++j) {
            const int p = seq[static_cast<std::size_t>(j)];
            const int* leaf = points.leafOf(p);
            for (int a = 0; a < q; ++a) {
                lca[static_cast<std::size_t>(a)] = points.tree[static_cast<std::size_t>(a)].lca(lca[static_cast<std::size_t>(a)], leaf[a]);
            }
            w += points.weight[static_cast<std::size_t>(p)];
            s += points.sensitive[static_cast<std::size_t>(p)];
            if (w < k || !withinAlpha(s, w, alpha)) continue;
            const double total = best[static_cast<std::size_t>(i)] + static_cast<double>(w) * cellLoss(points, lca.data());
            if (total < best[static_cast<std::size_t>(j) + 1]) {
                best[static_cast<std::size_t>(j) + 1] = total;
                from[static_cast<std::size_t>(j) + 1] = i;
            }
            if (w >= enough) break;
        }
    }
    runEnd.clear();
    if (best[static_cast<std::size_t>(n)] == kNone) return -1.0;
    // Follows the starts back from the end: with from[9] = 6, from[6] = 3 and from[3] = 0 it
    // collects 9, 6, 3, which the reversal turns into 3, 6, 9.
    for (int j = n; j > 0; j = from[static_cast<std::size_t>(j)]) runEnd.push_back(j);
    std::reverse(runEnd.begin(), runEnd.end());
    return best[static_cast<std::size_t>(n)];
}
