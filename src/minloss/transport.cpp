#include "minloss/transport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <queue>
#include <utility>

#include "minloss/matching.h"
#include "minloss/spare.h"
#include "run/parallel.h"

namespace {

// Costs of the flow in units of 1e-6 of a record's loss.
constexpr double kCostScale = 1e6;
// A lone sink's credit is found among the sinks this many places around it in
// the first key's order. The whole tree of sinks gave the same loss on Adult at
// k = 2, for twice the time.
constexpr int kCreditSpan = 64;
// With crowded rounds, round r offers reach x 2^r more sinks, up to 2^kMostDoublings:
// a crowd needs sinks beyond its edge. On Adult at k = 2, -0.9 % for 1.03x the time.
constexpr int kMostDoublings = 3;
// With pricing, a unit of a source left unplaced costs its dearest offer and
// this much more, so that the potentials price a crowd's sinks: 3 and 10 gave
// the same loss on Adult at k = 2, 1 a 0.6 % higher one.
constexpr double kUnplacedCost = 3.0;

// A min-cost flow from sources of given supply to sinks of given room, one unit
// at a time, the cheapest first. A unit goes from its source along a path of
// least cost to a sink with room, moving units sent before (Dijkstra over costs
// reduced by node potentials, which such a step keeps non-negative), so the flow
// is the cheapest for the units it carries. The source whose last path was the
// cheapest is taken next, its path found again; it is sent while it costs no
// more than the next source's last path, else it waits behind it. Integer costs;
// edges searched in the order they were added, ties by source, so the flow is
// the same on every run.
class Transport {
public:
    Transport(const std::vector<int>& supply, const std::vector<int>& room)
        : sources_(static_cast<int>(supply.size())), target_(sources_ + static_cast<int>(room.size())),
          supply_(supply), adj_(static_cast<std::size_t>(target_ + 1)), pot_(adj_.size(), 0),
          dist_(adj_.size(), kFar), via_(adj_.size(), -1), dead_(adj_.size(), 0) {
        for (std::size_t j = 0; j < room.size(); ++j) add(sources_ + static_cast<int>(j), target_, room[j], 0);
    }

    // Lets source i send up to `cap` units to sink j at `cost` each; returns the edge.
    int offer(int i, int j, int cap, std::int64_t cost) { return add(i, sources_ + j, cap, cost); }
    // Lets source i leave up to `cap` units unplaced at `cost` each; returns the edge.
    int fallback(int i, int cap, std::int64_t cost) { return add(i, target_, cap, cost); }
    int flowOf(int edge) const { return cap_[static_cast<std::size_t>(edge) ^ 1U]; }
    // Whether sink j has no room left.
    bool full(int j) const { return cap_[static_cast<std::size_t>(2 * j)] == 0; }
    // The potentials of source i and sink j after run(): every edge with room
    // costs at least the potential of its end less that of its start, so a new
    // offer of i to j at `cost` can lower the flow's cost only when cost <
    // sinkPotential(j) - sourcePotential(i).
    std::int64_t sourcePotential(int i) const {
        return pot_[static_cast<std::size_t>(i)] - pot_[static_cast<std::size_t>(target_)];
    }
    std::int64_t sinkPotential(int j) const {
        return pot_[static_cast<std::size_t>(sources_ + j)] - pot_[static_cast<std::size_t>(target_)];
    }

    // Sends what can be sent; `first[i]`: a lower bound of the cost of source i's
    // first unit (its cheapest offer). Without `wait`, a source is sent as soon as
    // its turn comes, at the cost of its own cheapest path: the flow is still the
    // cheapest for the units each source sends, but which sources go short may
    // differ.
    void run(const std::vector<std::int64_t>& first, bool wait = true) {
        using Item = std::pair<std::int64_t, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<>> next;
        for (int i = 0; i < sources_; ++i) {
            if (supply_[static_cast<std::size_t>(i)] > 0) next.emplace(first[static_cast<std::size_t>(i)], i);
        }
        while (!next.empty()) {
            const int i = next.top().second;
            next.pop();
            const std::int64_t cost = cheapestPath(i);
            if (cost >= kFar) continue;  // no sink with room within reach
            if (wait && !next.empty() && cost > next.top().first) {
                next.emplace(cost, i);
                continue;
            }
            sendAlong(i);
            if (--supply_[static_cast<std::size_t>(i)] > 0) next.emplace(cost, i);
        }
    }

    // In place of run(): the flow of least cost for every source's whole supply
    // at once (a network simplex), leaving the potentials as run() would (every
    // edge with room costs at least the potential of its end less that of its start).
    void runAtOnce() {
        std::vector<FlowArc> arcs;
        for (std::size_t e = 0; e < to_.size(); e += 2) arcs.push_back({to_[e + 1], to_[e], cap_[e], cost_[e]});
        std::vector<std::int64_t> supply(adj_.size(), 0);
        for (int i = 0; i < sources_; ++i) {
            supply[static_cast<std::size_t>(i)] = supply_[static_cast<std::size_t>(i)];
            supply[static_cast<std::size_t>(target_)] -= supply_[static_cast<std::size_t>(i)];
        }
        std::vector<int> flow;
        pot_ = leastCostFlow(static_cast<int>(adj_.size()), arcs, supply, flow);
        for (std::size_t e = 0; e < flow.size(); ++e) {
            cap_[2 * e] -= flow[e];
            cap_[2 * e + 1] += flow[e];
        }
        std::fill(supply_.begin(), supply_.end(), 0);
        // A sink with room whose potential lies above the target's takes no flow
        // (else its edge to the target would cost 0 reduced): lowered to the
        // target's, it keeps every edge's reduced cost non-negative, and no sink's
        // potential is above the target's, as after run(), which pricing relies on.
        for (int v = sources_; v < target_; ++v) {
            pot_[static_cast<std::size_t>(v)] = std::min(pot_[static_cast<std::size_t>(v)], pot_[static_cast<std::size_t>(target_)]);
        }
    }

private:
    static constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max() / 4;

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

    // The cost of the cheapest path from source i to the target (kFar when none),
    // leaving the distances of the nodes settled on the way until the next call.
    std::int64_t cheapestPath(int i) {
        for (const int u : touched_) dist_[static_cast<std::size_t>(u)] = kFar;
        using Item = std::pair<std::int64_t, int>;
        heap_.clear();
        dist_[static_cast<std::size_t>(i)] = 0;
        touched_.assign(1, i);
        settled_.clear();
        heap_.emplace_back(0, i);
        while (!heap_.empty()) {
            std::pop_heap(heap_.begin(), heap_.end(), std::greater<Item>());
            const auto [d, u] = heap_.back();
            heap_.pop_back();
            if (d > dist_[static_cast<std::size_t>(u)]) continue;
            settled_.push_back(u);
            if (u == target_) break;  // the nodes not yet settled lie at least as far
            for (const int e : adj_[static_cast<std::size_t>(u)]) {
                if (cap_[static_cast<std::size_t>(e)] <= 0) continue;
                const int v = to_[static_cast<std::size_t>(e)];
                if (dead_[static_cast<std::size_t>(v)]) continue;
                const std::int64_t nd = d + cost_[static_cast<std::size_t>(e)] + pot_[static_cast<std::size_t>(u)] -
                                        pot_[static_cast<std::size_t>(v)];
                if (nd < dist_[static_cast<std::size_t>(v)]) {
                    if (dist_[static_cast<std::size_t>(v)] == kFar) touched_.push_back(v);
                    dist_[static_cast<std::size_t>(v)] = nd;
                    via_[static_cast<std::size_t>(v)] = e;
                    heap_.emplace_back(nd, v);
                    std::push_heap(heap_.begin(), heap_.end(), std::greater<Item>());
                }
            }
        }
        const std::int64_t reach = dist_[static_cast<std::size_t>(target_)];
        if (reach >= kFar) {
            // No node the search reached leads to a sink with room, nor will any:
            // a later path through one would have been a path from it.
            for (const int u : settled_) dead_[static_cast<std::size_t>(u)] = 1;
            return kFar;
        }
        return reach + pot_[static_cast<std::size_t>(target_)] - pot_[static_cast<std::size_t>(i)];
    }

    // Sends one unit along the path the last cheapestPath(i) found.
    void sendAlong(int i) {
        const std::int64_t reach = dist_[static_cast<std::size_t>(target_)];
        // Reduced costs stay non-negative, and become 0 along the path.
        for (const int u : settled_) pot_[static_cast<std::size_t>(u)] += dist_[static_cast<std::size_t>(u)] - reach;
        for (int v = target_; v != i;) {
            const int e = via_[static_cast<std::size_t>(v)];
            --cap_[static_cast<std::size_t>(e)];
            ++cap_[static_cast<std::size_t>(e) ^ 1U];
            v = to_[static_cast<std::size_t>(e) ^ 1U];
        }
    }

    int sources_;
    int target_;
    std::vector<int> supply_;
    std::vector<std::vector<int>> adj_;
    std::vector<int> to_;
    std::vector<int> cap_;
    std::vector<std::int64_t> cost_;
    std::vector<std::int64_t> pot_;
    std::vector<std::int64_t> dist_;
    std::vector<int> via_;
    std::vector<char> dead_;  // nodes that no longer reach the target
    std::vector<int> touched_;
    std::vector<int> settled_;
    std::vector<std::pair<std::int64_t, int>> heap_;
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
                                             const std::vector<SortKey>& keys, double alpha, int reach,
                                             const TransportOptions& options) {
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
    // Every point as a group of its own, summarised once for all the joins priced.
    const std::vector<PointGroup> single = singletonGroups(points);
    // Lone sinks (fewer than k records with their cells) and their credits, priced when first offered.
    std::vector<char> lone(to.size(), 0);
    std::vector<char> priced(to.size(), 0);
    std::vector<double> credit(to.size(), 0.0);
    if (options.credits) {
        std::map<std::vector<int>, int> recordsAt;
        for (int p = 0; p < n; ++p) {
            const int* leaf = points.leafOf(p);
            recordsAt[std::vector<int>(leaf, leaf + points.noOfQi)] += points.weight[static_cast<std::size_t>(p)];
        }
        for (std::size_t j = 0; j < to.size(); ++j) {
            const int* leaf = points.leafOf(to[j].member[0]);
            lone[j] = recordsAt.at(std::vector<int>(leaf, leaf + points.noOfQi)) < options.k;
        }
    }
    const auto priceCredit = [&](std::size_t j) {
        const int q = to[j].member[0];
        const PointGroup& u = single[static_cast<std::size_t>(q)];
        std::vector<std::pair<double, int>> near;  // (a record's loss in the pair, records)
        const int at = orders.position[0][static_cast<std::size_t>(q)];
        for (int d = std::max(-kCreditSpan, -at); d <= kCreditSpan && at + d < n; ++d) {
            const int pt = orders.order[0][static_cast<std::size_t>(at + d)];
            const int c = cellsOfSink[static_cast<std::size_t>(pt)];
            if (d == 0 || c < 0) continue;
            near.emplace_back(unionLoss(points, u, single[static_cast<std::size_t>(pt)]) / 2.0,
                              static_cast<int>(to[static_cast<std::size_t>(c)].member.size()));
        }
        std::sort(near.begin(), near.end());
        int others = static_cast<int>(to[j].member.size()) - 1;
        for (const auto& [loss, records] : near) {
            if (others >= options.k - 1) break;
            others += records;
            credit[j] = loss;
        }
    };
    using Offer = std::pair<double, int>;  // (the join's added loss less the sink's credit, sink cells)
    std::vector<std::vector<Offer>> offers(from.size());
    // The `count` cheapest joins of source i by their loss with sinks that have
    // room in the tree, leaving out the cells in `known` (ascending).
    const auto cheapestJoins = [&](std::size_t i, int count, const std::vector<int>& known) {
        const PointGroup& u = single[static_cast<std::size_t>(from[i].member[0])];
        std::vector<Offer> best;  // a max-heap of the `count` cheapest so far
        const auto bestRate = [&] {
            return static_cast<int>(best.size()) < count ? std::numeric_limits<double>::infinity()
                                                         : best.front().first / std::min(alpha, excess);
        };
        tree.search(u.lca.data(), u.w, excess, bestRate, [&](int pt) {
            const int j = cellsOfSink[static_cast<std::size_t>(pt)];
            if (std::binary_search(known.begin(), known.end(), j)) return;
            const PointGroup& v = single[static_cast<std::size_t>(pt)];
            const Offer o{unionLoss(points, u, v) - u.loss - v.loss, j};
            keepCheapest(best, o, static_cast<std::size_t>(count));
        });
        return best;
    };
    // Offers to the sources `which` their `count` cheapest sinks not offered to them
    // yet: with credits, the cheapest after credits of twice as many joins.
    const int widen = options.credits ? 2 : 1;
    const auto offerMore = [&](const std::vector<std::size_t>& which, int count) {
        std::vector<std::vector<Offer>> more(which.size());
        parallelFor(which.size(), 16, [&](std::size_t begin, std::size_t end) {
            for (std::size_t x = begin; x < end; ++x) {
                std::vector<int> known;
                for (const Offer& o : offers[which[x]]) known.push_back(o.second);
                std::sort(known.begin(), known.end());
                more[x] = cheapestJoins(which[x], widen * count, known);
            }
        });
        std::vector<std::size_t> unpriced;
        for (const std::vector<Offer>& m : more) {
            for (const Offer& o : m) {
                const auto j = static_cast<std::size_t>(o.second);
                if (lone[j] && !priced[j]) {
                    priced[j] = 1;
                    unpriced.push_back(j);
                }
            }
        }
        parallelFor(unpriced.size(), 64, [&](std::size_t begin, std::size_t end) {
            for (std::size_t x = begin; x < end; ++x) priceCredit(unpriced[x]);
        });
        for (std::size_t x = 0; x < which.size(); ++x) {
            for (Offer& o : more[x]) o.first -= credit[static_cast<std::size_t>(o.second)];
            std::sort(more[x].begin(), more[x].end());
            more[x].resize(std::min(more[x].size(), static_cast<std::size_t>(count)));
            offers[which[x]].insert(offers[which[x]].end(), more[x].begin(), more[x].end());
        }
    };
    // Pricing bounds its search by the largest credit, and prices every sink it finds.
    if (options.pricing > 0) {
        std::vector<std::size_t> unpriced;
        for (std::size_t j = 0; j < to.size(); ++j) {
            if (lone[j] && !priced[j]) {
                priced[j] = 1;
                unpriced.push_back(j);
            }
        }
        parallelFor(unpriced.size(), 64, [&](std::size_t begin, std::size_t end) {
            for (std::size_t x = begin; x < end; ++x) priceCredit(unpriced[x]);
        });
    }
    const double mostCredit = *std::max_element(credit.begin(), credit.end());
    // The sinks not offered to source i (number a of `flow`) whose offers cost less
    // than the flow's potentials allow (the only offers that can make it cheaper),
    // the options.pricedOffers most below, most first. A sink's potential is never above
    // the target's, so a join is sought only when it costs less than the source's
    // potential allows with the largest credit (at most options.soughtCredit).
    const auto cheaperOffers = [&](const Transport& flow, std::size_t a, std::size_t i, double lift) {
        const std::int64_t at = flow.sourcePotential(static_cast<int>(a));
        const double creditCap = std::min(mostCredit, options.soughtCredit);
        std::vector<int> known;
        for (const Offer& o : offers[i]) known.push_back(o.second);
        std::sort(known.begin(), known.end());
        using Priced = std::pair<std::int64_t, Offer>;  // (reduced cost, offer)
        std::vector<Priced> best;  // a max-heap of the options.pricedOffers most reduced
        const PointGroup& u = single[static_cast<std::size_t>(from[i].member[0])];
        const auto bestRate = [&] {
            const std::int64_t below = static_cast<int>(best.size()) < options.pricedOffers ? 0 : best.front().first;
            return (static_cast<double>(below - at) / kCostScale - lift + creditCap + 1e-6) / std::min(alpha, excess);
        };
        tree.search(u.lca.data(), u.w, excess, bestRate, [&](int pt) {
            const int j = cellsOfSink[static_cast<std::size_t>(pt)];
            if (std::binary_search(known.begin(), known.end(), j)) return;
            const PointGroup& v = single[static_cast<std::size_t>(pt)];
            const double offer = unionLoss(points, u, v) - u.loss - v.loss - credit[static_cast<std::size_t>(j)];
            const Priced o{std::llround((offer + lift) * kCostScale) + at - flow.sinkPotential(j), {offer, j}};
            if (o.first >= 0) return;
            keepCheapest(best, o, static_cast<std::size_t>(options.pricedOffers));
        });
        std::sort(best.begin(), best.end());
        std::vector<Offer> out;
        for (const Priced& o : best) out.push_back(o.second);
        return out;
    };
    std::vector<std::size_t> active(from.size());
    std::iota(active.begin(), active.end(), std::size_t{0});
    offerMore(active, reach);

    // Sources are the sources' cells, sinks the sinks' cells. The flow along
    // every offer, in rounds: the sources a round places in full keep their
    // partners; the others are offered the cheapest sinks left with room, and the
    // next round places them on the room left.
    std::vector<int> supply;
    for (const Cells& c : from) supply.push_back(need * static_cast<int>(c.member.size()));
    std::vector<int> room;
    for (const Cells& c : to) room.push_back(static_cast<int>(c.member.size()));
    std::vector<std::vector<int>> sent(from.size());  // per offer
    for (int round = 0;; ++round) {
        std::vector<int> activeSupply;
        for (const std::size_t i : active) activeSupply.push_back(supply[i]);
        // Credits may make an offer negative; every path of the flow holds one more
        // offer than it takes back, so a constant added to every offer keeps their order.
        const double lift = *std::max_element(credit.begin(), credit.end());
        const auto costOf = [&](double offer) {
            return static_cast<std::int64_t>(std::llround((offer + lift) * kCostScale));
        };
        std::optional<Transport> flow;
        std::vector<std::vector<int>> edges(active.size());
        for (int pass = 0;; ++pass) {
            flow.emplace(activeSupply, room);
            std::vector<std::int64_t> first(active.size(), 0);
            for (std::size_t a = 0; a < active.size(); ++a) {
                edges[a].clear();
                for (const Offer& o : offers[active[a]]) {
                    const std::int64_t cost = costOf(o.first);
                    if (edges[a].empty()) first[a] = cost;
                    edges[a].push_back(flow->offer(static_cast<int>(a), o.second, supply[active[a]], cost));
                }
            }
            const bool priceThis = options.pricing > 0 && round == 0;
            if (priceThis) {
                for (std::size_t a = 0; a < active.size(); ++a) {
                    double dearest = 0.0;
                    for (const Offer& o : offers[active[a]]) dearest = std::max(dearest, o.first);
                    // At once, a unit left unplaced costs one more in a tie, so that the
                    // simplex places it where a placement costs as much.
                    flow->fallback(static_cast<int>(a), supply[active[a]], costOf(dearest + kUnplacedCost) + (options.atOnce ? 1 : 0));
                }
            }
            if (priceThis && options.atOnce) {
                flow->runAtOnce();
            } else {
                flow->run(first, !options.crowded);
            }
            if (pass == options.pricing || round > 0) break;
            // Every source is offered the sinks that could make the flow cheaper (none
            // is found dead: each can leave its units unplaced).
            std::vector<std::vector<Offer>> more(active.size());
            parallelFor(active.size(), 16, [&](std::size_t begin, std::size_t end) {
                for (std::size_t a = begin; a < end; ++a) more[a] = cheaperOffers(*flow, a, active[a], lift);
            });
            bool any = false;
            for (std::size_t a = 0; a < active.size(); ++a) {
                any = any || !more[a].empty();
                offers[active[a]].insert(offers[active[a]].end(), more[a].begin(), more[a].end());
            }
            if (!any) break;
        }
        // The sources placed in part, and the sinks offered to them.
        std::vector<char> placedInPart(active.size(), 0);
        std::vector<char> wanted(to.size(), 0);
        for (std::size_t a = 0; a < active.size(); ++a) {
            const std::size_t i = active[a];
            sent[i].clear();
            int total = 0;
            for (const int e : edges[a]) {
                sent[i].push_back(flow->flowOf(e));
                total += sent[i].back();
            }
            if (total == supply[i]) continue;
            placedInPart[a] = 1;
            for (const Offer& o : offers[i]) wanted[static_cast<std::size_t>(o.second)] = 1;
        }
        std::vector<std::size_t> shortOf;
        for (std::size_t a = 0; a < active.size(); ++a) {
            const std::size_t i = active[a];
            // Crowded: every sink offered is full, and one that it took was offered to a source placed in part.
            bool crowded = options.crowded;
            for (std::size_t e = 0; e < edges[a].size() && crowded; ++e) crowded = flow->full(offers[i][e].second);
            bool blocks = false;
            for (std::size_t e = 0; e < edges[a].size() && crowded && !blocks; ++e) {
                blocks = sent[i][e] > 0 && wanted[static_cast<std::size_t>(offers[i][e].second)];
            }
            if (placedInPart[a] || blocks) {
                shortOf.push_back(i);
            } else {
                for (std::size_t e = 0; e < edges[a].size(); ++e) room[static_cast<std::size_t>(offers[i][e].second)] -= sent[i][e];
            }
        }
        if (shortOf.empty() || round == options.rounds) break;
        // The sinks this round filled, also with the partners of the sources placed in part.
        std::vector<int> left(room);
        for (std::size_t a = 0; a < active.size(); ++a) {
            const std::size_t i = active[a];
            if (!std::binary_search(shortOf.begin(), shortOf.end(), i)) continue;
            for (std::size_t e = 0; e < edges[a].size(); ++e) left[static_cast<std::size_t>(offers[i][e].second)] -= sent[i][e];
        }
        for (std::size_t j = 0; j < to.size(); ++j) {
            if (left[j] > 0) continue;
            for (const int p : to[j].member) tree.set(p, -1.0, cellLoss(points, points.leafOf(p)));
        }
        for (const std::size_t i : shortOf) sent[i].clear();
        offerMore(shortOf, options.crowded ? reach << std::min(round + 1, kMostDoublings) : reach);
        active = std::move(shortOf);
    }

    // Every source takes its partners in the order of its offers, the sinks' points in id order.
    std::vector<std::size_t> taken(to.size(), 0);
    std::vector<bool> placed(static_cast<std::size_t>(n), false);
    for (int i = 0; i < static_cast<int>(from.size()); ++i) {
        std::vector<int> partners;
        for (std::size_t e = 0; e < sent[static_cast<std::size_t>(i)].size(); ++e) {
            const auto j = static_cast<std::size_t>(offers[static_cast<std::size_t>(i)][e].second);
            for (int c = sent[static_cast<std::size_t>(i)][e]; c > 0; --c) partners.push_back(to[j].member[taken[j]++]);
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
