#include "minloss/pairing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <utility>

#include "minloss/matching.h"
#include "minloss/spare.h"
#include "run/parallel.h"

namespace {

// Records to spare that a set of equal cells offers beyond its own sensitive
// ones: each is a node that partners one record elsewhere, and more nodes mean
// more edges to every set that reaches this one. On Adult at k = 2, after the
// transport, 1, 3 and 8 gave losses within 0.01 %; none, 0.3 % more.
constexpr int kOffered = 3;
// A set of sensitive records seeks this many more sets for each of them.
constexpr int kReachPerSensitive = 4;

// A set of equal cells of records that are not sensitive, with no other record
// to keep them company, of at most this many records: each record is a node
// that must be paired, with its equals at no cost or with another record. On
// Adult at k = 2 after the transport, 1 / 2 / 4 / 8 gave 11,957 / 11,964 /
// 11,981 / 11,986: larger sets pair better with what the search finds.
constexpr int kLoneSet = 1;
// Pair losses in units of 2^-20 of a record's loss.
constexpr double kScale = 1048576.0;
// Rounds in which sensitive records left unpaired seek further.
constexpr int kRounds = 4;

// A record the matching may pair.
struct Node {
    int point;       // its point (of one record)
    int cells;       // its set of equal cells
    bool sensitive;
    bool must;       // sensitive over alpha, or lone: left unpaired it costs the matching
};

}  // namespace

std::vector<std::vector<int>> pairedUnits(const PointSet& points, const Ancestors& ancestors,
                                          const std::vector<SortKey>& keys, int reach,
                                          const std::vector<std::vector<int>>* placed, double matchedAgain) {
    const int n = points.noOfPoint();
    std::vector<char> kept(static_cast<std::size_t>(n), 0);
    // Pairs of `placed` of one sensitive record and one that is not, that cost
    // more than `matchedAgain`: their records are nodes again, with an edge of their own.
    std::vector<char> partner(static_cast<std::size_t>(n), 0);
    std::vector<std::pair<int, int>> again;
    std::vector<int> lca(static_cast<std::size_t>(points.noOfQi));
    for (std::size_t i = 0; placed && i < placed->size(); ++i) {
        const std::vector<int>& u = (*placed)[i];
        if (u.size() < 2) continue;
        const auto a = static_cast<std::size_t>(u[0]);
        const auto b = static_cast<std::size_t>(u[1]);
        if (u.size() == 2 && points.weight[a] == 1 && points.weight[b] == 1 && points.sensitive[a] + points.sensitive[b] == 1) {
            commonCells(points, u.data(), 2, lca.data());
            if (2.0 * cellLoss(points, lca.data()) > matchedAgain) {
                partner[points.sensitive[a] == 1 ? b : a] = 1;
                again.emplace_back(u[0], u[1]);
                continue;
            }
        }
        for (const int p : u) kept[static_cast<std::size_t>(p)] = 1;
    }
    // The sets of equal cells, in order of their first point.
    std::vector<int> cellsOf(static_cast<std::size_t>(n));
    std::vector<std::vector<int>> setPoints;
    {
        std::map<std::vector<int>, int> index;
        for (int p = 0; p < n; ++p) {
            const int* leaf = points.leafOf(p);
            const auto [it, fresh] = index.emplace(std::vector<int>(leaf, leaf + points.noOfQi), static_cast<int>(setPoints.size()));
            if (fresh) setPoints.emplace_back();
            setPoints[static_cast<std::size_t>(it->second)].push_back(p);
            cellsOf[static_cast<std::size_t>(p)] = it->second;
        }
    }
    const std::size_t sets = setPoints.size();
    // The nodes of every set: its sensitive records of one point (each over
    // alpha), then the records that are not sensitive it offers. The records of
    // larger points stay where they are, at no cost.
    std::vector<Node> nodes;
    std::vector<std::vector<int>> nodesOf(sets);
    std::vector<char> hasMust(sets, 0);
    std::vector<char> offersPlain(sets, 0);  // has nodes that are not sensitive
    for (std::size_t c = 0; c < sets; ++c) {
        std::vector<int> plain;
        std::vector<int> partners;
        int sensitive = 0;
        long long rest = 0;  // records of the larger points
        for (const int p : setPoints[c]) {
            const auto pi = static_cast<std::size_t>(p);
            if (kept[pi]) continue;
            if (points.weight[pi] != 1) {
                rest += points.weight[pi];
            } else if (points.sensitive[pi] == 1) {
                nodesOf[c].push_back(static_cast<int>(nodes.size()));
                nodes.push_back({p, static_cast<int>(c), true, true});
                ++sensitive;
            } else if (partner[pi]) {
                partners.push_back(p);
            } else {
                plain.push_back(p);
            }
        }
        const int m = static_cast<int>(plain.size());
        // Lone records must all be paired; else the set keeps two at least (or
        // its larger points). Partners matched again are offered first, beyond those.
        const bool lone = rest == 0 && m <= kLoneSet;
        const int offered = static_cast<int>(partners.size()) + (lone ? m : std::min(rest == 0 ? m - 2 : m, sensitive + kOffered));
        plain.insert(plain.begin(), partners.begin(), partners.end());
        for (int i = 0; i < offered; ++i) {
            nodesOf[c].push_back(static_cast<int>(nodes.size()));
            nodes.push_back({plain[static_cast<std::size_t>(i)], static_cast<int>(c), false, lone});
        }
        hasMust[c] = sensitive > 0 || (lone && offered > 0);
        offersPlain[c] = offered > 0;
    }
    if (nodes.empty()) {
        std::vector<std::vector<int>> units = placed ? *placed : std::vector<std::vector<int>>{};
        for (int p = 0; !placed && p < n; ++p) units.push_back({p});
        return units;
    }

    // The `reach` cheapest other sets of every set with a node that must be
    // paired: sets that offer records that are not sensitive for sensitive
    // nodes, any set with nodes for the others. Each set is found through the
    // point of its first node (of the first that is not sensitive), in a tree
    // where only those points have records to spare.
    const KeyOrders orders = keyOrders(points, ancestors, keys, 1);
    std::vector<double> leafCost(static_cast<std::size_t>(n));
    for (int p = 0; p < n; ++p) leafCost[static_cast<std::size_t>(p)] = cellLoss(points, points.leafOf(p));
    // A tree in which no point has records to spare yet; open(p) gives p some.
    const auto closedTree = [&] {
        SpareTree tree(points, orders.order[0], 1.0);
        for (int p = 0; p < n; ++p) tree.set(p, -1.0, leafCost[static_cast<std::size_t>(p)]);
        return tree;
    };
    const auto open = [&](SpareTree& tree, int p) { tree.set(p, 1.0, leafCost[static_cast<std::size_t>(p)]); };
    SpareTree plainTree = closedTree();
    SpareTree anyTree = closedTree();
    for (std::size_t c = 0; c < sets; ++c) {
        if (nodesOf[c].empty()) continue;
        open(anyTree, nodes[static_cast<std::size_t>(nodesOf[c][0])].point);
        if (offersPlain[c]) open(plainTree, nodes[static_cast<std::size_t>(nodesOf[c].back())].point);
    }
    const std::vector<PointGroup> single = singletonGroups(points);
    // The `count` cheapest other sets that `tree` holds, from set c.
    const auto nearest = [&](std::size_t c, const SpareTree& tree, int count) {
        const PointGroup& u = single[static_cast<std::size_t>(nodes[static_cast<std::size_t>(nodesOf[c][0])].point)];
        using Offer = std::pair<double, int>;  // (the join's added loss, set)
        std::vector<Offer> best;
        const auto bestRate = [&] {
            return static_cast<int>(best.size()) < count ? std::numeric_limits<double>::infinity() : best.front().first;
        };
        tree.search(u.lca.data(), u.w, 1.0, bestRate, [&](int pt) {
            const int other = cellsOf[static_cast<std::size_t>(pt)];
            if (static_cast<std::size_t>(other) == c) return;
            const PointGroup& v = single[static_cast<std::size_t>(pt)];
            keepCheapest(best, Offer{unionLoss(points, u, v) - u.loss - v.loss, other}, static_cast<std::size_t>(count));
        });
        std::vector<int> found;
        for (const Offer& o : best) found.push_back(o.second);
        return found;
    };
    std::vector<std::vector<int>> near(sets);
    // Searches of very uneven length (dense corners tie): each set is a task of its own.
    std::vector<std::size_t> seekers;
    for (std::size_t c = 0; c < sets; ++c) {
        if (hasMust[c]) seekers.push_back(c);
    }
    parallelEach(seekers.size(), [&](std::size_t i) {
        const std::size_t c = seekers[i];
        int sensitive = 0;
        bool plainMust = false;
        for (const int x : nodesOf[c]) {
            const Node& node = nodes[static_cast<std::size_t>(x)];
            sensitive += node.sensitive;
            plainMust = plainMust || (node.must && !node.sensitive);
        }
        if (sensitive > 0) near[c] = nearest(c, plainTree, reach + kReachPerSensitive * sensitive);
        if (plainMust) {
            const std::vector<int> more = nearest(c, anyTree, reach);
            near[c].insert(near[c].end(), more.begin(), more.end());
        }
    });
    std::vector<std::pair<int, int>> setPairs;  // ascending, each once
    const auto fileNear = [&] {
        for (std::size_t c = 0; c < sets; ++c) {
            for (const int d : near[c]) setPairs.emplace_back(std::min(static_cast<int>(c), d), std::max(static_cast<int>(c), d));
            near[c].clear();
        }
        std::sort(setPairs.begin(), setPairs.end());
        setPairs.erase(std::unique(setPairs.begin(), setPairs.end()), setPairs.end());
    };
    for (const auto& [a, b] : again) {
        const int c = cellsOf[static_cast<std::size_t>(a)];
        const int d = cellsOf[static_cast<std::size_t>(b)];
        if (c != d) near[static_cast<std::size_t>(c)].push_back(d);
    }
    fileNear();

    // The graph: an edge for every two nodes that may pair, of equal cells or of
    // sets found above, one of them at least a node that must be paired. Its
    // weight is `must` for each such end (twice for a sensitive one) less the
    // pair's loss in fixed point; `must` exceeds the loss of any matching, so the
    // matching pairs as many sensitive nodes as it can, then as many others,
    // then at the least loss.
    const auto match = [&] {
        std::vector<WeightedEdge> edges;
        const auto addEdges = [&](int c, int d, std::int64_t loss) {
            for (const int x : nodesOf[static_cast<std::size_t>(c)]) {
                for (const int y : nodesOf[static_cast<std::size_t>(d)]) {
                    if (c == d && y <= x) continue;
                    const Node& u = nodes[static_cast<std::size_t>(x)];
                    const Node& v = nodes[static_cast<std::size_t>(y)];
                    if ((u.sensitive && v.sensitive) || !(u.must || v.must)) continue;
                    edges.push_back({x, y, loss});
                }
            }
        };
        for (std::size_t c = 0; c < sets; ++c) addEdges(static_cast<int>(c), static_cast<int>(c), 0);
        std::int64_t dearest = 0;
        for (const auto& [c, d] : setPairs) {
            const int pair[2] = {nodes[static_cast<std::size_t>(nodesOf[static_cast<std::size_t>(c)][0])].point,
                                 nodes[static_cast<std::size_t>(nodesOf[static_cast<std::size_t>(d)][0])].point};
            commonCells(points, pair, 2, lca.data());
            const auto loss = static_cast<std::int64_t>(std::llround(2.0 * cellLoss(points, lca.data()) * kScale));
            dearest = std::max(dearest, loss);
            addEdges(c, d, loss);
        }
        const std::int64_t must = dearest * static_cast<std::int64_t>(nodes.size() / 2 + 1) + 1;
        const auto ends = [&](const Node& x) { return x.must ? (x.sensitive ? 2 : 1) : 0; };
        for (WeightedEdge& e : edges) {
            e.weight = must * (ends(nodes[static_cast<std::size_t>(e.a)]) + ends(nodes[static_cast<std::size_t>(e.b)])) - e.weight;
        }
        return heaviestMatching(static_cast<int>(nodes.size()), edges);
    };
    std::vector<int> mate = match();
    // Sensitive records left unpaired where every record near them is taken seek
    // further, among the sets with records not sensitive that no sensitive record
    // took; the matching is found again with them, for a few rounds.
    for (int round = 0; round < kRounds; ++round) {
        std::vector<int> unpaired(sets, 0);
        bool any = false;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].sensitive && mate[i] < 0) {
                ++unpaired[static_cast<std::size_t>(nodes[i].cells)];
                any = true;
            }
        }
        if (!any) break;
        SpareTree freeTree = closedTree();
        std::vector<char> filed(sets, 0);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const Node& x = nodes[i];
            const auto c = static_cast<std::size_t>(x.cells);
            if (!x.sensitive && !filed[c] && (mate[i] < 0 || !nodes[static_cast<std::size_t>(mate[i])].sensitive)) {
                filed[c] = 1;
                open(freeTree, x.point);
            }
        }
        parallelFor(sets, 64, [&](std::size_t begin, std::size_t end) {
            for (std::size_t c = begin; c < end; ++c) {
                if (unpaired[c] > 0) near[c] = nearest(c, freeTree, reach * unpaired[c]);
            }
        });
        fileNear();
        mate = match();
    }

    // Pairs of equal cells and records that are not sensitive stay with their equals.
    std::vector<std::vector<int>> units;
    for (std::size_t i = 0; placed && i < placed->size(); ++i) {
        if ((*placed)[i].size() >= 2 && kept[static_cast<std::size_t>((*placed)[i][0])]) units.push_back((*placed)[i]);
    }
    std::vector<char> paired = kept;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (mate[i] < 0 || static_cast<std::size_t>(mate[i]) < i) continue;
        const auto j = static_cast<std::size_t>(mate[i]);
        const Node& u = nodes[i];
        const Node& v = nodes[j];
        if (u.cells == v.cells && !u.sensitive && !v.sensitive) continue;
        units.push_back({std::min(u.point, v.point), std::max(u.point, v.point)});
        paired[static_cast<std::size_t>(u.point)] = paired[static_cast<std::size_t>(v.point)] = 1;
    }
    for (int p = 0; p < n; ++p) {
        if (!paired[static_cast<std::size_t>(p)]) units.push_back({p});
    }
    std::sort(units.begin(), units.end());
    return units;
}
