#include "minloss/layers.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

#include "minloss/topDown.h"

namespace {

constexpr double kEps = 1e-7;
// The most points times level vectors that a layer tries one by one.
constexpr long long kLevelWork = 1LL << 20;

// Makes groups of parts: the cheapest cut of a large one.
class Cutter {
public:
    Cutter(const PointSet& points, const Ancestors& ancestors, const std::vector<SortKey>& keys, int k, double alpha)
        : p_(points), anc_(ancestors), keys_(keys), ranked_(rankedOrders(points, ancestors, keys)), k_(k), alpha_(alpha) {}

    // The cheaper of two ways to group a part: the part as one group or the
    // cheapest cut of its points along the keys; or the same applied to every group
    // of its top-down split along the hierarchies, which finds the cells within
    // the part's class that the key orders miss.
    void cutPointGroup(const PointGroup& part, std::vector<std::vector<int>>& out) const {
        std::vector<std::vector<int>> whole;
        const double wholeLoss = keyCut(part, whole);
        if (part.w < 2LL * k_ || k_ < kTopDownFromK) {
            out.insert(out.end(), std::make_move_iterator(whole.begin()), std::make_move_iterator(whole.end()));
            return;
        }
        std::vector<std::vector<int>> split;
        double splitLoss = 0.0;
        for (std::vector<int>& g : topDownGroups(p_, part.member, k_, alpha_, kTopDownLookAhead)) {
            PointGroup leaf;
            leaf.member = std::move(g);
            summarise(p_, leaf);
            splitLoss += keyCut(leaf, split);
        }
        std::vector<std::vector<int>>& best = splitLoss < wholeLoss - kEps ? split : whole;
        out.insert(out.end(), std::make_move_iterator(best.begin()), std::make_move_iterator(best.end()));
    }

private:
    // The part as one group, or the cheapest cut of its points along the keys
    // when that costs less: appended to out; returns its loss.
    double keyCut(const PointGroup& part, std::vector<std::vector<int>>& out) const {
        double best = part.loss - kEps;
        std::vector<int> bestSeq;
        std::vector<int> bestEnds;
        if (part.w >= 2LL * k_) {
            std::vector<int> seq;
            std::vector<int> ends;
            SeenOrders cut;
            for (std::size_t key = 0; key < keys_.size(); ++key) {
                seq = part.member;
                if (ranked_) {
                    sortByPlace(*ranked_, key, seq);
                } else {
                    sortByKey(p_, anc_, keys_[key], seq);
                }
                if (cut.seen(seq)) continue;
                const double loss = cutSequence(p_, seq, k_, alpha_, static_cast<int>(seq.size()), ends);
                if (loss >= 0.0 && loss < best) {
                    best = loss;
                    bestSeq = seq;
                    bestEnds = ends;
                }
            }
        }
        if (bestEnds.empty()) {
            out.push_back(part.member);
            return part.loss;
        }
        int start = 0;
        for (const int e : bestEnds) {
            out.emplace_back(bestSeq.begin() + start, bestSeq.begin() + e);
            start = e;
        }
        return best;
    }

    const PointSet& p_;
    const Ancestors& anc_;
    const std::vector<SortKey>& keys_;
    const KeyOrders* ranked_;  // may be null
    int k_;
    double alpha_;
};

}  // namespace

namespace {

// The classes of `pts` at levels `lambda`: runs of `pts`, sorted by their
// ancestors at those levels, attribute by attribute, ties by point id. Sorted by
// id first, then by one attribute after another from the last, each pass
// counting and stable; attributes at the top (one cell for all) need no pass.
void classesAt(const PointSet& points, const Ancestors& ancestors, const std::vector<int>& lambda,
               std::vector<int>& pts, std::vector<int>& runStart) {
    const auto q = static_cast<std::size_t>(points.noOfQi);
    const std::size_t n = pts.size();
    if (!std::is_sorted(pts.begin(), pts.end())) std::sort(pts.begin(), pts.end());
    // The cells of every point at those levels, side by side, by the point's place in pts.
    std::vector<int> cells(n * q);
    for (std::size_t i = 0; i < n; ++i) {
        const int* leaf = points.leafOf(pts[i]);
        for (std::size_t a = 0; a < q; ++a) {
            cells[i * q + a] = ancestors.at[a][static_cast<std::size_t>(lambda[a])][static_cast<std::size_t>(leaf[a])];
        }
    }
    std::vector<int> place(n);
    for (std::size_t i = 0; i < n; ++i) place[i] = static_cast<int>(i);
    std::vector<int> sorted(n);
    std::vector<int> count;
    for (std::size_t a = q; a-- > 0;) {
        const AttrTree& tree = points.tree[a];
        if (static_cast<std::size_t>(lambda[a]) + 1 >= tree.levelCost.size()) continue;
        count.assign(tree.cell.size() + 1, 0);
        for (std::size_t i = 0; i < n; ++i) ++count[static_cast<std::size_t>(cells[i * q + a]) + 1];
        for (std::size_t c = 1; c < count.size(); ++c) count[c] += count[c - 1];
        for (const int x : place) sorted[static_cast<std::size_t>(count[static_cast<std::size_t>(cells[static_cast<std::size_t>(x) * q + a])]++)] = x;
        place.swap(sorted);
    }
    const auto cellsOf = [&](int i) { return cells.data() + static_cast<std::size_t>(i) * q; };
    runStart.clear();
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 || !std::equal(cellsOf(place[i - 1]), cellsOf(place[i - 1]) + q, cellsOf(place[i]))) {
            runStart.push_back(static_cast<int>(i));
        }
    }
    runStart.push_back(static_cast<int>(n));
    for (std::size_t i = 0; i < n; ++i) sorted[i] = pts[static_cast<std::size_t>(place[i])];
    pts = std::move(sorted);
}

// The levels of every quasi-identifier that part `pts` in different ways: the
// lowest of every run of levels with as many cells among them (the cells of
// the levels above a run's lowest hold the same points, as levels nest).
std::vector<std::vector<int>> partingLevels(const PointSet& points, const Ancestors& ancestors, const std::vector<int>& pts) {
    std::vector<std::vector<int>> levels(static_cast<std::size_t>(points.noOfQi));
    std::vector<int> seenAt;
    for (std::size_t a = 0; a < levels.size(); ++a) {
        const AttrTree& tree = points.tree[a];
        seenAt.assign(tree.cell.size(), -1);
        int last = -1;
        for (int l = 0; l < static_cast<int>(tree.levelCost.size()); ++l) {
            const std::vector<int>& up = ancestors.at[a][static_cast<std::size_t>(l)];
            int cells = 0;
            for (const int pt : pts) {
                int& seen = seenAt[static_cast<std::size_t>(up[static_cast<std::size_t>(points.leafOf(pt)[a])])];
                if (seen != l) {
                    seen = l;
                    ++cells;
                }
            }
            if (cells != last) levels[a].push_back(l);
            last = cells;
        }
    }
    return levels;
}

// Every level vector made of `levels` (one list per quasi-identifier), in the
// order that varies the first quasi-identifier fastest, scored as layeredGroups
// scores a layer of `pts`: each that costs less than `best` by more than kEps
// takes the place of `best` and `lambda`. The classes are refined one
// quasi-identifier at a time, from the last; a class below k records stays below
// k in every refinement, so a branch whose classes below k already cost as much
// as `best` is left out (none of its vectors could be taken), and so is a
// vector once its classes so far cost as much.
//
// The points of every quasi-identifier are ranked once so that the cells of
// each of its levels hold a run of ranks (by their ancestors from the top
// down): a refinement then orders each class by that rank in one pass over the
// ranked points, and every level of the quasi-identifier parts the ordered
// classes where the cell changes, with no sort. The common cell of a class on a
// quasi-identifier is that of its lowest and highest ranked points.
class LevelVectors {
public:
    LevelVectors(const PointSet& points, const Ancestors& ancestors, int k, double alpha, double restCost)
        : p_(points), anc_(ancestors), k_(k), alpha_(alpha), restCost_(restCost) {}

    void cheapest(const std::vector<int>& pts, const std::vector<std::vector<int>>& levels, std::vector<int>& lambda,
                  double& best) {
        const std::size_t q = levels.size();
        const std::size_t n = pts.size();
        pts_ = &pts;
        levels_ = &levels;
        if (nodeRank_.empty()) rankNodes();
        ranked_.resize(q);
        rank_.resize(n * q);
        std::vector<std::uint64_t> keyed(n);
        for (std::size_t a = 0; a < q; ++a) {
            const std::vector<int>& nodeRank = nodeRank_[a];
            for (std::size_t i = 0; i < n; ++i) {
                const auto node = static_cast<std::size_t>(p_.leafOf(pts[i])[a]);
                keyed[i] = static_cast<std::uint64_t>(nodeRank[node]) << 32 | i;
            }
            std::sort(keyed.begin(), keyed.end());
            std::vector<int>& ranked = ranked_[a];
            ranked.resize(n);
            for (std::size_t r = 0; r < n; ++r) {
                ranked[r] = static_cast<int>(keyed[r] & 0xffffffffU);
                rank_[static_cast<std::size_t>(ranked[r]) * q + a] = static_cast<int>(r);
            }
        }
        order_.assign(q + 1, std::vector<int>(n + 1));  // the last entry takes the places in no class (orderBy)
        placed_.resize(q + 1);
        for (std::size_t i = 0; i < n; ++i) order_[q][i] = static_cast<int>(i);
        runs_.assign(q + 1, {});
        lost_.assign(q + 1, 0);
        long long w = 0;
        long long s = 0;
        for (const int pt : pts) {
            w += p_.weight[static_cast<std::size_t>(pt)];
            s += p_.sensitive[static_cast<std::size_t>(pt)];
        }
        if (w >= k_) {
            runs_[q].push_back({0, static_cast<int>(n), w, s});
        } else {
            lost_[q] = w;
        }
        classOf_.assign(n, -1);
        fill_.clear();
        low_.resize(q);
        high_.resize(q);
        c_.assign(q, 0);
        best_ = &best;
        lambda_ = &lambda;
        visit(q);
    }

private:
    struct Run {
        int from;
        int to;
        long long w;  // records
        long long s;  // sensitive records
    };
    // A point in the order of a depth: its leaf on the quasi-identifier parted there, records, sensitive records.
    struct Placed {
        int leaf;
        int w;
        int s;
    };

    // Chooses the level of quasi-identifier depth - 1 (the classes so far at `depth`), or scores the vector at 0.
    void visit(std::size_t depth) {
        if (static_cast<double>(lost_[depth]) * restCost_ >= *best_ - kEps) return;
        if (depth == 0) {
            double total = static_cast<double>(lost_[0]) * restCost_;
            for (const Run& run : runs_[0]) {
                const double cost = withinAlpha(run.s, run.w, alpha_) ? classCost(run) : restCost_;
                total += static_cast<double>(run.w) * cost;
                if (total >= *best_ - kEps) return;
            }
            if (total < *best_ - kEps) {
                *best_ = total;
                *lambda_ = c_;
            }
            return;
        }
        const std::size_t a = depth - 1;
        orderBy(depth, a);
        // A level that parts the classes as the one below it gives the same scores,
        // which cannot be taken again: it is left out.
        std::size_t lastRuns = 0;
        long long lastLost = -1;
        for (const int level : (*levels_)[a]) {
            c_[a] = level;
            part(depth, a, level);
            if (runs_[a].size() == lastRuns && lost_[a] == lastLost) continue;
            lastRuns = runs_[a].size();
            lastLost = lost_[a];
            visit(a);
        }
    }

    // Ranks the nodes of every tree by their ancestors from the top down, so
    // that the nodes under any node hold a run of ranks.
    void rankNodes() {
        nodeRank_.resize(static_cast<std::size_t>(p_.noOfQi));
        for (std::size_t a = 0; a < nodeRank_.size(); ++a) {
            const std::vector<std::vector<int>>& at = anc_.at[a];
            std::vector<int> nodes(p_.tree[a].cell.size());
            for (std::size_t v = 0; v < nodes.size(); ++v) nodes[v] = static_cast<int>(v);
            std::sort(nodes.begin(), nodes.end(), [&](int x, int y) {
                for (std::size_t l = at.size(); l-- > 0;) {
                    const int ax = at[l][static_cast<std::size_t>(x)];
                    const int ay = at[l][static_cast<std::size_t>(y)];
                    if (ax != ay) return ax < ay;
                }
                return x < y;
            });
            nodeRank_[a].resize(nodes.size());
            for (std::size_t r = 0; r < nodes.size(); ++r) nodeRank_[a][static_cast<std::size_t>(nodes[r])] = static_cast<int>(r);
        }
    }

    // Orders every class at `depth` by the rank of quasi-identifier a, into order_[depth - 1].
    void orderBy(std::size_t depth, std::size_t a) {
        const std::vector<Run>& runs = runs_[depth];
        const std::vector<int>& from = order_[depth];
        // The places in no class go to the last entry of `to`, past every class, without a branch.
        const std::size_t none = runs.size();
        std::vector<int>& to = order_[depth - 1];
        std::fill(classOf_.begin(), classOf_.end(), static_cast<int>(none));
        fill_.resize(none + 1);
        fill_[none] = static_cast<int>(to.size()) - 1;
        for (std::size_t r = 0; r < none; ++r) {
            fill_[r] = runs[r].from;
            for (int i = runs[r].from; i < runs[r].to; ++i) classOf_[static_cast<std::size_t>(from[static_cast<std::size_t>(i)])] = static_cast<int>(r);
        }
        for (const int i : ranked_[a]) {
            const auto r = static_cast<std::size_t>(classOf_[static_cast<std::size_t>(i)]);
            to[static_cast<std::size_t>(fill_[r])] = i;
            fill_[r] += r != none ? 1 : 0;
        }
        // What part reads of the ordered points, by position, for every level of a.
        std::vector<Placed>& placed = placed_[depth - 1];
        placed.resize(to.size());
        for (const Run& run : runs) {
            for (int i = run.from; i < run.to; ++i) {
                const int pt = (*pts_)[static_cast<std::size_t>(to[static_cast<std::size_t>(i)])];
                placed[static_cast<std::size_t>(i)] = {p_.leafOf(pt)[a], p_.weight[static_cast<std::size_t>(pt)],
                                                       p_.sensitive[static_cast<std::size_t>(pt)]};
            }
        }
    }

    // The classes at `depth` parted by the cells of quasi-identifier a at `level`, into depth - 1.
    void part(std::size_t depth, std::size_t a, int level) {
        const std::vector<Placed>& placed = placed_[depth - 1];
        std::vector<Run>& runs = runs_[depth - 1];
        runs.clear();
        lost_[depth - 1] = lost_[depth];
        const std::vector<int>& up = anc_.at[a][static_cast<std::size_t>(level)];
        const auto cellOf = [&](int i) { return up[static_cast<std::size_t>(placed[static_cast<std::size_t>(i)].leaf)]; };
        for (const Run& run : runs_[depth]) {
            for (int i = run.from; i < run.to;) {
                const int cell = cellOf(i);
                int j = i;
                long long w = 0;
                long long s = 0;
                for (; j < run.to && cellOf(j) == cell; ++j) {
                    w += placed[static_cast<std::size_t>(j)].w;
                    s += placed[static_cast<std::size_t>(j)].s;
                }
                if (w >= k_) {
                    runs.push_back({i, j, w, s});
                } else {
                    lost_[depth - 1] += w;
                }
                i = j;
            }
        }
    }

    // The loss of one record of a class at depth 0 at its common cells.
    double classCost(const Run& run) {
        const std::size_t q = low_.size();
        const std::vector<int>& order = order_[0];
        const int* first = rank_.data() + static_cast<std::size_t>(order[static_cast<std::size_t>(run.from)]) * q;
        std::copy(first, first + q, low_.begin());
        std::copy(first, first + q, high_.begin());
        for (int i = run.from + 1; i < run.to; ++i) {
            const int* r = rank_.data() + static_cast<std::size_t>(order[static_cast<std::size_t>(i)]) * q;
            for (std::size_t a = 0; a < q; ++a) {
                low_[a] = std::min(low_[a], r[a]);
                high_[a] = std::max(high_[a], r[a]);
            }
        }
        double cost = 0.0;
        for (std::size_t a = 0; a < q; ++a) {
            const AttrTree& tree = p_.tree[a];
            const auto leaf = [&](int rank) {
                return p_.leafOf((*pts_)[static_cast<std::size_t>(ranked_[a][static_cast<std::size_t>(rank)])])[a];
            };
            cost += tree.cost[static_cast<std::size_t>(tree.lca(leaf(low_[a]), leaf(high_[a])))];
        }
        return cost;
    }

    const PointSet& p_;
    const Ancestors& anc_;
    int k_;
    double alpha_;
    double restCost_;
    const std::vector<int>* pts_ = nullptr;
    const std::vector<std::vector<int>>* levels_ = nullptr;
    std::vector<std::vector<int>> nodeRank_;  // per quasi-identifier, the rank of every node
    std::vector<std::vector<int>> ranked_;  // per quasi-identifier, the places in pts by rank
    std::vector<int> rank_;                  // the rank of every place on every quasi-identifier, side by side
    std::vector<std::vector<int>> order_;   // the places, their classes in runs, per depth
    std::vector<std::vector<Placed>> placed_;  // per depth, what part reads of the points in order_
    std::vector<std::vector<Run>> runs_;    // the classes of at least k records, per depth
    std::vector<long long> lost_;           // the records in classes below k, per depth
    std::vector<int> classOf_;              // the class of every place in a refinement, or -1
    std::vector<int> fill_;                 // the next free position of every class in a refinement
    std::vector<int> low_;
    std::vector<int> high_;
    std::vector<int> c_;  // the levels chosen so far
    double* best_ = nullptr;
    std::vector<int>* lambda_ = nullptr;
};
}  // namespace

double cheapestLevelVector(const PointSet& points, const Ancestors& ancestors, const std::vector<int>& pts, int k,
                           double alpha, double restCost, std::vector<int>& lambda) {
    std::vector<int> byId = pts;
    std::sort(byId.begin(), byId.end());
    lambda.assign(static_cast<std::size_t>(points.noOfQi), 0);
    double best = std::numeric_limits<double>::infinity();
    LevelVectors(points, ancestors, k, alpha, restCost).cheapest(byId, partingLevels(points, ancestors, byId), lambda, best);
    return best;
}

std::vector<std::vector<int>> layeredGroups(const PointSet& points, const Ancestors& ancestors,
                                            const std::vector<SortKey>& keys, int k, double alpha, double restShare,
                                            bool swapLevels, long long levelVectors) {
    const int q = points.noOfQi;
    Cutter cutter(points, ancestors, keys, k, alpha);
    std::vector<int> rest(static_cast<std::size_t>(points.noOfPoint()));
    for (int pt = 0; pt < points.noOfPoint(); ++pt) rest[static_cast<std::size_t>(pt)] = pt;
    std::vector<std::vector<int>> out;
    std::vector<int> runStart;
    const auto feasible = [&](long long w, long long s) { return w >= k && withinAlpha(s, w, alpha); };
    const double restCost = static_cast<double>(q) * restShare;
    LevelVectors vectorScorer(points, ancestors, k, alpha, restCost);
    // The cost of the accepted classes at their levels plus the rest, priced at restShare of the top.
    std::vector<int> scoreCells(static_cast<std::size_t>(q));
    // The points scored, from `byId` (the rest by id), so that no score sorts them again.
    std::vector<int> byId;
    std::vector<int> top(static_cast<std::size_t>(q));  // the top level of every quasi-identifier
    for (int a = 0; a < q; ++a) top[static_cast<std::size_t>(a)] = static_cast<int>(points.tree[static_cast<std::size_t>(a)].levelCost.size()) - 1;
    std::vector<int> pts;
    const auto score = [&](const std::vector<int>& lambda) {
        pts = byId;
        classesAt(points, ancestors, lambda, pts, runStart);
        double total = 0.0;
        for (std::size_t r = 0; r + 1 < runStart.size(); ++r) {
            long long w = 0;
            long long s = 0;
            for (int i = runStart[r]; i < runStart[r + 1]; ++i) {
                w += points.weight[static_cast<std::size_t>(pts[static_cast<std::size_t>(i)])];
                s += points.sensitive[static_cast<std::size_t>(pts[static_cast<std::size_t>(i)])];
            }
            double cost = restCost;
            if (feasible(w, s)) {
                commonCells(points, pts.data() + runStart[r], runStart[r + 1] - runStart[r], scoreCells.data());
                cost = cellLoss(points, scoreCells.data());
            }
            total += static_cast<double>(w) * cost;
        }
        return total;
    };
    while (!rest.empty()) {
        long long w = 0;
        long long s = 0;
        for (const int pt : rest) {
            w += points.weight[static_cast<std::size_t>(pt)];
            s += points.sensitive[static_cast<std::size_t>(pt)];
        }
        if (!feasible(w, s)) break;
        std::vector<int> lambda = top;
        byId = rest;
        std::sort(byId.begin(), byId.end());
        double best = score(lambda);
        // Lowers one level at a time while that costs less, the cheapest first.
        const auto descend = [&] {
            for (;;) {
                int bestAttr = -1;
                double bestScore = best - kEps;
                for (int a = 0; a < q; ++a) {
                    if (lambda[static_cast<std::size_t>(a)] == 0) continue;
                    --lambda[static_cast<std::size_t>(a)];
                    const double sc = score(lambda);
                    ++lambda[static_cast<std::size_t>(a)];
                    if (sc < bestScore) {
                        bestScore = sc;
                        bestAttr = a;
                    }
                }
                if (bestAttr < 0) return;
                --lambda[static_cast<std::size_t>(bestAttr)];
                best = bestScore;
            }
        };
        // A layer with few ways to part the rest tries every one instead of
        // the descent and the swaps.
        std::vector<std::vector<int>> levels;
        bool everyVector = false;
        if (levelVectors > 0) {
            levels = partingLevels(points, ancestors, byId);
            long long vectors = 1;
            for (const std::vector<int>& l : levels) vectors = std::min(vectors * static_cast<long long>(l.size()), levelVectors + 1);
            // Scoring costs about the points times the vectors: large rests of large tables try none.
            everyVector = vectors <= levelVectors && vectors * static_cast<long long>(byId.size()) <= kLevelWork;
        }
        if (!everyVector) descend();
        // With swapLevels, the cheapest of raising one level, or lowering one
        // and raising another, is taken while it costs less, each followed by
        // the descent again.
        while (swapLevels && !everyVector) {
            std::vector<int> bestLevels;
            double bestScore = best - kEps;
            for (int a = 0; a < q; ++a) {
                for (int b = 0; b < q; ++b) {
                    std::vector<int> c = lambda;
                    if (a != b) {
                        if (c[static_cast<std::size_t>(a)] == 0) continue;
                        --c[static_cast<std::size_t>(a)];
                    }
                    if (c[static_cast<std::size_t>(b)] == top[static_cast<std::size_t>(b)]) continue;
                    ++c[static_cast<std::size_t>(b)];
                    const double sc = score(c);
                    if (sc < bestScore) {
                        bestScore = sc;
                        bestLevels = std::move(c);
                    }
                }
            }
            if (bestLevels.empty()) break;
            lambda = std::move(bestLevels);
            best = bestScore;
            descend();
        }
        if (everyVector) vectorScorer.cheapest(byId, levels, lambda, best);
        classesAt(points, ancestors, lambda, rest, runStart);
        std::vector<int> next;
        int accepted = 0;
        for (std::size_t r = 0; r + 1 < runStart.size(); ++r) {
            PointGroup part;
            part.member.assign(rest.begin() + runStart[r], rest.begin() + runStart[r + 1]);
            summarise(points, part);
            if (feasible(part.w, part.s)) {
                cutter.cutPointGroup(part, out);
                ++accepted;
            } else {
                next.insert(next.end(), part.member.begin(), part.member.end());
            }
        }
        rest = std::move(next);
        if (accepted == 0) break;
    }
    if (!rest.empty()) {
        // The rest joins the cheapest group until it holds both bounds, then is cut.
        PointGroup part;
        part.member = rest;
        summarise(points, part);
        std::vector<PointGroup> groups(out.size());
        for (std::size_t g = 0; g < out.size(); ++g) {
            groups[g].member = out[g];
            summarise(points, groups[g]);
        }
        std::vector<char> used(out.size(), 0);
        while (!feasible(part.w, part.s)) {
            std::size_t bestGroup = out.size();
            double bestCost = 0.0;
            for (std::size_t g = 0; g < out.size(); ++g) {
                if (used[g]) continue;
                const double cost = unionLoss(points, groups[g], part) - groups[g].loss;
                if (bestGroup == out.size() || cost < bestCost) {
                    bestCost = cost;
                    bestGroup = g;
                }
            }
            if (bestGroup == out.size()) break;  // cannot happen: the whole table holds both bounds
            used[bestGroup] = 1;
            absorb(points, part, groups[bestGroup]);
        }
        std::vector<std::vector<int>> kept;
        for (std::size_t g = 0; g < out.size(); ++g) {
            if (!used[g]) kept.push_back(std::move(out[g]));
        }
        out = std::move(kept);
        cutter.cutPointGroup(part, out);
    }
    return out;
}
