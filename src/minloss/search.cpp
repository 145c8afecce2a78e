#include "minloss/search.h"

#include <algorithm>
#include <cstdint>

#include "minloss/topDown.h"

namespace {

// A move must lower the loss by more than rounding can explain.
constexpr double kEps = 1e-7;
// Neighbours of a point: this many points on each side of it, in every key order.
constexpr int kReach = 8;
// The groups a group is re-cut with: those with most neighbour links to it.
constexpr int kRecutPartners = 2;
// The look-ahead of the top-down splits of the re-cut: none. One more round
// lowered the loss by 0.1-0.3 % on Adult and took the search a third longer at k = 5.
constexpr int kRecutLookAhead = 0;
// The progress is told every this many points or groups.
constexpr int kProgressEvery = 1024;

struct Group {
    std::vector<int> member;  // point ids
    long long w = 0;
    long long s = 0;
    std::vector<int> lca;
    double loss = 0.0;
    // lca of the group without member i, noOfQi nodes per member; valid when fresh.
    std::vector<int> without;
    bool fresh = false;
    long long changed = 0;  // the search's clock at the group's last change of members
};

class Search {
public:
    Search(const PointSet& points, const Ancestors& ancestors, const std::vector<SortKey>& keys,
           const SearchSettings& settings, std::vector<std::vector<int>>& groups)
        : p_(points), anc_(ancestors), keys_(keys), set_(settings), q_(points.noOfQi), tables_(points) {
        const int n = points.noOfPoint();
        groupOf_.assign(static_cast<std::size_t>(n), -1);
        pos_.assign(static_cast<std::size_t>(n), -1);
        unmovedAt_.assign(static_cast<std::size_t>(n), -1);
        for (std::vector<int>& members : groups) {
            const int g = static_cast<int>(g_.size());
            g_.emplace_back();
            for (const int pt : members) place(pt, g);
            refresh(g);
        }
        total_ = 0.0;
        for (const Group& g : g_) total_ += g.loss;
        buildNeighbours();
        for (const AttrTree& t : p_.tree) {
            for (std::size_t v = 0; v < t.parent.size(); ++v) {
                if (t.parent[v] >= 0 && t.cost[v] > t.cost[static_cast<std::size_t>(t.parent[v])]) costsRise_ = false;
            }
        }
        leafCost_.assign(static_cast<std::size_t>(n), 0.0);
        if (costsRise_) {
            for (int pt = 0; pt < n; ++pt) leafCost_[static_cast<std::size_t>(pt)] = cellLoss(p_, leaf(pt));
        }
        scratch_.resize(static_cast<std::size_t>(q_));
        scratch2_.resize(static_cast<std::size_t>(q_));
    }

    SearchStats run() {
        stats_.startLoss = total_;
        for (int r = 0; r < set_.rounds; ++r) {
            const double before = total_;
            for (int pass = 0; pass < 6; ++pass) {
                const double passStart = total_;
                pointPass();
                if (passStart - total_ < passStart * 1e-4) break;
            }
            branchPass();
            dissolvePass();
            splitPass();
            if (set_.recut) recutPass();
            ++stats_.rounds;
            if (before - total_ <= kEps) break;
        }
        stats_.loss = total_;
        return stats_;
    }

    void result(std::vector<std::vector<int>>& groups) const {
        groups.clear();
        for (const Group& g : g_) {
            if (g.member.empty()) continue;
            std::vector<int> m = g.member;
            std::sort(m.begin(), m.end());
            groups.push_back(std::move(m));
        }
        std::sort(groups.begin(), groups.end(), [](const auto& x, const auto& y) { return x[0] < y[0]; });
    }

private:
    const int* leaf(int pt) const { return p_.leafOf(pt); }
    long long w(int pt) const { return p_.weight[static_cast<std::size_t>(pt)]; }
    long long s(int pt) const { return p_.sensitive[static_cast<std::size_t>(pt)]; }
    double leafCost(int pt) const { return leafCost_[static_cast<std::size_t>(pt)]; }
    const AttrTree& tree(int a) const { return p_.tree[static_cast<std::size_t>(a)]; }
    Group& grp(int g) { return g_[static_cast<std::size_t>(g)]; }
    bool feasible(long long weight, long long sensitive) const {
        return weight >= set_.k && withinAlpha(sensitive, weight, set_.alpha);
    }

    void place(int pt, int g) {
        Group& G = grp(g);
        groupOf_[static_cast<std::size_t>(pt)] = g;
        pos_[static_cast<std::size_t>(pt)] = static_cast<int>(G.member.size());
        G.member.push_back(pt);
        G.w += w(pt);
        G.s += s(pt);
        G.fresh = false;
        G.changed = ++clock_;
    }
    void unplace(int pt) {
        const int g = groupOf_[static_cast<std::size_t>(pt)];
        Group& G = grp(g);
        const int i = pos_[static_cast<std::size_t>(pt)];
        const int last = G.member.back();
        G.member[static_cast<std::size_t>(i)] = last;
        pos_[static_cast<std::size_t>(last)] = i;
        G.member.pop_back();
        G.w -= w(pt);
        G.s -= s(pt);
        G.fresh = false;
        G.changed = ++clock_;
        groupOf_[static_cast<std::size_t>(pt)] = -1;
    }
    // The group's common cells and loss from its members.
    void refresh(int g) {
        Group& G = grp(g);
        G.lca.assign(static_cast<std::size_t>(q_), 0);
        if (G.member.empty()) {
            G.loss = 0.0;
            return;
        }
        commonCells(p_, G.member.data(), static_cast<int>(G.member.size()), G.lca.data());
        G.loss = static_cast<double>(G.w) * cellLoss(p_, G.lca.data());
    }
    // The common cells without each member, from prefix and suffix folds.
    const int* without(int g, int i) {
        Group& G = grp(g);
        if (!G.fresh) {
            const std::size_t m = G.member.size();
            const auto q = static_cast<std::size_t>(q_);
            G.without.assign(m * q, 0);
            if (m > 1) {
                std::vector<int>& suffix = suffix_;
                suffix.resize(m * q);
                for (std::size_t a = 0; a < q; ++a) suffix[(m - 1) * q + a] = leaf(G.member[m - 1])[a];
                for (std::size_t j = m - 1; j-- > 0;) {
                    for (std::size_t a = 0; a < q; ++a) {
                        suffix[j * q + a] = tree(static_cast<int>(a)).lca(suffix[(j + 1) * q + a], leaf(G.member[j])[a]);
                    }
                }
                std::vector<int>& prefix = prefix_;
                prefix.resize(q);
                for (std::size_t j = 0; j < m; ++j) {
                    for (std::size_t a = 0; a < q; ++a) {
                        int v = j + 1 < m ? suffix[(j + 1) * q + a] : -1;
                        if (j > 0) v = v < 0 ? prefix[a] : tree(static_cast<int>(a)).lca(v, prefix[a]);
                        G.without[j * q + a] = v;
                    }
                    for (std::size_t a = 0; a < q; ++a) {
                        const int l = leaf(G.member[j])[a];
                        prefix[a] = j == 0 ? l : tree(static_cast<int>(a)).lca(prefix[a], l);
                    }
                }
            }
            G.fresh = true;
        }
        return G.without.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(q_);
    }
    // Loss saved when point pt leaves its group.
    double leaveSaving(int pt) {
        const int g = groupOf_[static_cast<std::size_t>(pt)];
        Group& G = grp(g);
        if (G.member.size() == 1) return G.loss;
        const int* rest = without(g, pos_[static_cast<std::size_t>(pt)]);
        return G.loss - static_cast<double>(G.w - w(pt)) * cellLoss(p_, rest);
    }
    // Loss of `cells` joined with pt's leaves, weighted by `weight`.
    // With the lca tables of every tree, the same sum by the tables side by side.
    double lossWith(const int* cells, int pt, long long weight) {
        const int* l = leaf(pt);
        double c = 0.0;
        if (tables_.all) {
            for (int a = 0; a < q_; ++a) c += tables_.cost[static_cast<std::size_t>(a)][tables_.lca(a, cells[a], l[a])];
        } else {
            for (int a = 0; a < q_; ++a) c += tree(a).cost[static_cast<std::size_t>(tree(a).lca(cells[a], l[a]))];
        }
        return static_cast<double>(weight) * c;
    }
    double joinCost(int g, int pt) {
        const Group& G = grp(g);
        return lossWith(G.lca.data(), pt, G.w + w(pt)) - G.loss;
    }
    bool canLeave(int pt) {
        const Group& G = grp(groupOf_[static_cast<std::size_t>(pt)]);
        return G.member.size() == 1 || feasible(G.w - w(pt), G.s - s(pt));
    }
    bool canJoin(int g, int pt) {
        const Group& G = grp(g);
        return withinAlpha(G.s + s(pt), G.w + w(pt), set_.alpha);
    }

    // The group of cand_ that pt joins within alpha at the least cost (the first
    // such on a tie), and that cost; -1 when none.
    int cheapestJoin(int pt, double& cost) {
        int best = -1;
        for (const int h : cand_) {
            if (!canJoin(h, pt)) continue;
            const double join = joinCost(h, pt);
            if (best < 0 || join < cost) {
                cost = join;
                best = h;
            }
        }
        return best;
    }

    // Moves pt to group `to`. The common cells of both groups follow from what
    // is known (the cells are the lowest common ancestors, however folded):
    // those of `to` rise to pt's leaves; those of the group pt leaves are its
    // cells without pt when they are at hand, else they are folded again.
    void move(int pt, int to) {
        const int from = groupOf_[static_cast<std::size_t>(pt)];
        total_ -= grp(from).loss + grp(to).loss;
        Group& F = grp(from);
        const bool known = F.fresh && F.member.size() > 1;
        if (known) {
            const int* rest = without(from, pos_[static_cast<std::size_t>(pt)]);
            std::copy(rest, rest + q_, F.lca.begin());
        }
        unplace(pt);
        place(pt, to);
        if (known) {
            F.loss = static_cast<double>(F.w) * cellLoss(p_, F.lca.data());
        } else {
            refresh(from);
        }
        Group& T = grp(to);
        if (T.member.size() > 1) {
            const int* l = leaf(pt);
            for (int a = 0; a < q_; ++a) T.lca[static_cast<std::size_t>(a)] = tree(a).lca(T.lca[static_cast<std::size_t>(a)], l[a]);
            T.loss = static_cast<double>(T.w) * cellLoss(p_, T.lca.data());
        } else {
            refresh(to);
        }
        total_ += grp(from).loss + grp(to).loss;
    }
    void accepted() {
        if (set_.trace) stats_.trace.push_back(total_);
    }
    void tell(const char* step, int done, int total) const {
        if (set_.progress && done % kProgressEvery == 0) set_.progress(step, done, total);
    }

    // The neighbours of every point, ascending: the points within kReach of it
    // in any key order. The orders are sorted side by side on the run's threads.
    // Neighbours by the ranked orders are made once for all searches of the
    // points (Ancestors::neighbours).
    void buildNeighbours() {
        orders_ = rankedOrders(p_, anc_, keys_);
        if (!orders_) {
            ownOrders_ = keyOrders(p_, anc_, keys_, keys_.size());
            orders_ = &ownOrders_;
        }
        NeighbourLists* shared = orders_ == &anc_.ranked ? anc_.neighbours.get() : nullptr;
        if (shared) {
            std::call_once(shared->once, [&] {
                listNeighbours(shared->nbr, shared->start);
                shared->of = orders_;
            });
            if (shared->of == orders_) {
                nbr_ = shared->nbr.data();
                nbrStart_ = shared->start.data();
                return;
            }
        }
        listNeighbours(ownNbr_, ownNbrStart_);
        nbr_ = ownNbr_.data();
        nbrStart_ = ownNbrStart_.data();
    }
    void listNeighbours(std::vector<int>& nbr, std::vector<int>& nbrStart) const {
        const int n = p_.noOfPoint();
        const std::vector<std::vector<int>>& seq = orders_->order;
        const std::vector<std::vector<int>>& position = orders_->position;
        nbrStart.assign(static_cast<std::size_t>(n) + 1, 0);
        nbr.clear();
        std::vector<int> list;
        // The point each point was last listed for: repeats are dropped before the sort.
        std::vector<int> listedFor(static_cast<std::size_t>(n), -1);
        for (int pt = 0; pt < n; ++pt) {
            list.clear();
            for (std::size_t i = 0; i < keys_.size(); ++i) {
                const int at = position[i][static_cast<std::size_t>(pt)];
                for (int j = std::max(0, at - kReach); j <= std::min(n - 1, at + kReach); ++j) {
                    const int other = seq[i][static_cast<std::size_t>(j)];
                    if (j == at || listedFor[static_cast<std::size_t>(other)] == pt) continue;
                    listedFor[static_cast<std::size_t>(other)] = pt;
                    list.push_back(other);
                }
            }
            std::sort(list.begin(), list.end());
            nbrStart[static_cast<std::size_t>(pt) + 1] = nbrStart[static_cast<std::size_t>(pt)] + static_cast<int>(list.size());
            nbr.insert(nbr.end(), list.begin(), list.end());
        }
    }
    // The groups of pt's neighbours other than its own, ascending, into cand_.
    // A stamp per group drops repeats before the sort.
    void candidateGroups(int pt) {
        cand_.clear();
        if (seen_.size() < g_.size()) seen_.resize(g_.size(), 0);
        if (++stamp_ == 0) {
            std::fill(seen_.begin(), seen_.end(), 0);
            stamp_ = 1;
        }
        const int own = groupOf_[static_cast<std::size_t>(pt)];
        for (int i = nbrStart_[static_cast<std::size_t>(pt)]; i < nbrStart_[static_cast<std::size_t>(pt) + 1]; ++i) {
            const int g = groupOf_[static_cast<std::size_t>(nbr_[static_cast<std::size_t>(i)])];
            if (g == own || seen_[static_cast<std::size_t>(g)] == stamp_) continue;
            seen_[static_cast<std::size_t>(g)] = stamp_;
            cand_.push_back(g);
        }
        std::sort(cand_.begin(), cand_.end());
    }

    // Whether no group pt's moves look at (its own and its neighbours') changed
    // since pt last found no move: then it finds none again.
    bool unchangedSince(int pt) const {
        const long long at = unmovedAt_[static_cast<std::size_t>(pt)];
        if (at < 0 || g_[static_cast<std::size_t>(groupOf_[static_cast<std::size_t>(pt)])].changed > at) return false;
        for (int i = nbrStart_[static_cast<std::size_t>(pt)]; i < nbrStart_[static_cast<std::size_t>(pt) + 1]; ++i) {
            const int g = groupOf_[static_cast<std::size_t>(nbr_[static_cast<std::size_t>(i)])];
            if (g_[static_cast<std::size_t>(g)].changed > at) return false;
        }
        return true;
    }

    // One move for every point: the best of moving it, swapping it with a
    // neighbour, or moving it and refilling its group from a neighbour's group.
    void pointPass() {
        const int n = p_.noOfPoint();
        for (int pt = 0; pt < n; ++pt) {
            tell("points searched", pt, n);
            if (unchangedSince(pt)) continue;
            const int g = groupOf_[static_cast<std::size_t>(pt)];
            const long long evaluatedAt = clock_;
            unmovedAt_[static_cast<std::size_t>(pt)] = evaluatedAt;
            candidateGroups(pt);
            if (cand_.empty()) continue;
            // Best plain move and the best target for a chain.
            double bestGain = kEps;
            int kind = 0;
            int target = -1;
            int other = -1;
            double bestJoin = 0.0;
            const int joinTarget = cheapestJoin(pt, bestJoin);
            if (joinTarget >= 0 && canLeave(pt) && leaveSaving(pt) - bestJoin > bestGain) {
                bestGain = leaveSaving(pt) - bestJoin;
                kind = 1;
                target = joinTarget;
            }
            Group& G = grp(g);
            if (G.member.size() > 1) {
                const int* rest = without(g, pos_[static_cast<std::size_t>(pt)]);
                std::copy(rest, rest + q_, scratch_.begin());
                const long long restW = G.w - w(pt);
                const long long restS = G.s - s(pt);
                // pt's place costs at least the rest's cells (costs rise towards the root):
                // a neighbour whose swap and chain cannot win even so is passed over.
                const double restCost = costsRise_ ? cellLoss(p_, scratch_.data()) : 0.0;
                for (int i = nbrStart_[static_cast<std::size_t>(pt)]; i < nbrStart_[static_cast<std::size_t>(pt) + 1]; ++i) {
                    const int qt = nbr_[static_cast<std::size_t>(i)];
                    const int f = groupOf_[static_cast<std::size_t>(qt)];
                    if (f == g) continue;
                    if (!feasible(restW + w(qt), restS + s(qt))) continue;
                    Group& F = grp(f);
                    const double gLow = static_cast<double>(restW + w(qt)) * std::max(restCost, leafCost(qt));
                    if (G.loss + F.loss - gLow <= bestGain && G.loss - gLow - bestJoin + F.loss <= bestGain) continue;
                    const double gNew = lossWith(scratch_.data(), qt, restW + w(qt));
                    // Swap: qt takes pt's place, pt goes to f.
                    if (F.member.size() > 1) {
                        const long long fW = F.w - w(qt) + w(pt);
                        const long long fS = F.s - s(qt) + s(pt);
                        // pt costs at least its own cells in f.
                        if (feasible(fW, fS) && G.loss + F.loss - gNew - static_cast<double>(fW) * leafCost(pt) > bestGain) {
                            const int* frest = without(f, pos_[static_cast<std::size_t>(qt)]);
                            const double fNew = lossWith(frest, pt, fW);
                            const double gain = G.loss + F.loss - gNew - fNew;
                            if (gain > bestGain) {
                                bestGain = gain;
                                kind = 2;
                                target = f;
                                other = qt;
                            }
                        }
                    }
                    // Chain: pt to its best group, qt from f into pt's place.
                    // qt saves at most its group's loss by leaving: skip when even that loses.
                    if (joinTarget >= 0 && f != joinTarget && G.loss - gNew - bestJoin + F.loss > bestGain && canLeave(qt)) {
                        const double gain = G.loss - gNew - bestJoin + leaveSaving(qt);
                        if (gain > bestGain) {
                            bestGain = gain;
                            kind = 3;
                            target = joinTarget;
                            other = qt;
                        }
                    }
                }
            }
            if (kind == 1) {
                move(pt, target);
                ++stats_.moves;
            } else if (kind == 2) {
                move(other, g);
                move(pt, target);
                ++stats_.swaps;
            } else if (kind == 3) {
                move(pt, target);
                move(other, g);
                ++stats_.chains;
            }
            if (kind != 0) {
                unmovedAt_[static_cast<std::size_t>(pt)] = -1;
                accepted();
            }
        }
    }

    // Moves the points, all from one group, to group `to` (a new group when -1).
    void moveAll(const std::vector<int>& pts, int to) {
        const int from = groupOf_[static_cast<std::size_t>(pts[0])];
        if (to < 0) {
            to = static_cast<int>(g_.size());
            g_.emplace_back();
            refresh(to);
        }
        total_ -= grp(from).loss + grp(to).loss;
        for (const int pt : pts) {
            unplace(pt);
            place(pt, to);
        }
        refresh(from);
        refresh(to);
        total_ += grp(from).loss + grp(to).loss;
    }

    // Every group and quasi-identifier: the points below one child of the
    // group's common cell move together to another group, or form their own, when
    // that lowers the loss. Such a move can lower a cell of a large group, which no
    // single point can.
    void branchPass() {
        const int noOfGroup = static_cast<int>(g_.size());
        std::vector<std::uint64_t> byChild;  // child of the common cell << 32 | point
        std::vector<int> branch;
        std::vector<int> rest;
        std::vector<int> bestBranch;
        std::vector<int> cellsB(static_cast<std::size_t>(q_));
        std::vector<int> cellsR(static_cast<std::size_t>(q_));
        for (int g = 0; g < noOfGroup; ++g) {
            tell("groups searched for branches", g, noOfGroup);
            if (grp(g).member.size() < 2) continue;
            double bestGain = kEps;
            int bestTarget = -2;
            for (int a = 0; a < q_; ++a) {
                const Group& G = grp(g);
                const AttrTree& t = tree(a);
                const int top = G.lca[static_cast<std::size_t>(a)];
                if (t.level[static_cast<std::size_t>(top)] == 0) continue;
                byChild.clear();
                for (const int pt : G.member) {
                    // A point at the common cell itself (a point of coarse cells) is a branch of its own.
                    const auto child = static_cast<std::uint64_t>(t.childToward(top, leaf(pt)[a]));
                    byChild.push_back(child << 32 | static_cast<std::uint32_t>(pt));
                }
                std::sort(byChild.begin(), byChild.end());
                const auto childOf = [&](std::size_t i) { return byChild[i] >> 32; };
                for (std::size_t i = 0; i < byChild.size();) {
                    std::size_t j = i;
                    branch.clear();
                    for (; j < byChild.size() && childOf(j) == childOf(i); ++j) branch.push_back(static_cast<int>(byChild[j] & 0xffffffffU));
                    const bool whole = i == 0 && j == byChild.size();
                    i = j;
                    if (whole) continue;
                    long long bw = 0;
                    long long bs = 0;
                    for (const int pt : branch) {
                        bw += w(pt);
                        bs += s(pt);
                    }
                    if (!feasible(G.w - bw, G.s - bs)) continue;
                    rest.clear();
                    for (const int pt : G.member) {
                        if (!std::binary_search(branch.begin(), branch.end(), pt)) rest.push_back(pt);
                    }
                    commonCells(p_, rest.data(), static_cast<int>(rest.size()), cellsR.data());
                    commonCells(p_, branch.data(), static_cast<int>(branch.size()), cellsB.data());
                    const double restLoss = static_cast<double>(G.w - bw) * cellLoss(p_, cellsR.data());
                    const double base = G.loss - restLoss;
                    // Its own group, or the group where it costs least.
                    if (feasible(bw, bs)) {
                        const double gain = base - static_cast<double>(bw) * cellLoss(p_, cellsB.data());
                        if (gain > bestGain) {
                            bestGain = gain;
                            bestTarget = -1;
                            bestBranch = branch;
                        }
                    }
                    cand_.clear();
                    for (const int pt : branch) {
                        for (int n = nbrStart_[static_cast<std::size_t>(pt)]; n < nbrStart_[static_cast<std::size_t>(pt) + 1]; ++n) {
                            const int h = groupOf_[static_cast<std::size_t>(nbr_[static_cast<std::size_t>(n)])];
                            if (h != g) cand_.push_back(h);
                        }
                    }
                    std::sort(cand_.begin(), cand_.end());
                    cand_.erase(std::unique(cand_.begin(), cand_.end()), cand_.end());
                    for (const int h : cand_) {
                        const Group& H = grp(h);
                        if (!withinAlpha(H.s + bs, H.w + bw, set_.alpha)) continue;
                        double c = 0.0;
                        for (int b = 0; b < q_; ++b) {
                            c += tree(b).cost[static_cast<std::size_t>(tree(b).lca(H.lca[static_cast<std::size_t>(b)], cellsB[static_cast<std::size_t>(b)]))];
                        }
                        const double gain = base - (static_cast<double>(H.w + bw) * c - H.loss);
                        if (gain > bestGain) {
                            bestGain = gain;
                            bestTarget = h;
                            bestBranch = branch;
                        }
                    }
                }
            }
            if (bestTarget == -2) continue;
            moveAll(bestBranch, bestTarget);
            ++stats_.branches;
            accepted();
        }
    }

    // Every group in turn: its points leave one by one for their best other
    // group; undone unless the total loss fell.
    void dissolvePass() {
        const int noOfGroup = static_cast<int>(g_.size());
        std::vector<int> moved;
        for (int g = 0; g < noOfGroup; ++g) {
            tell("groups dissolved on trial", g, noOfGroup);
            if (grp(g).member.empty()) continue;
            const double before = total_;
            moved.clear();
            bool ok = true;
            while (!grp(g).member.empty()) {
                const int pt = grp(g).member.back();
                candidateGroups(pt);
                double bestJoin = 0.0;
                const int best = cheapestJoin(pt, bestJoin);
                if (best < 0) {
                    ok = false;
                    break;
                }
                move(pt, best);
                moved.push_back(pt);
            }
            if (ok && total_ < before - kEps) {
                ++stats_.dissolves;
                accepted();
                continue;
            }
            for (std::size_t i = moved.size(); i-- > 0;) move(moved[i], g);
            total_ = before;  // the same groups again; drop the rounding of the round trip
        }
    }

    // Every group of 2k records or more: the cheapest cut of its points in every
    // key order, when it lowers the loss.
    void splitPass() {
        const int noOfGroup = static_cast<int>(g_.size());
        std::vector<int> seq;
        std::vector<int> ends;
        std::vector<int> bestSeq;
        std::vector<int> bestEnds;
        for (int g = 0; g < noOfGroup; ++g) {
            tell("groups tried for a split", g, noOfGroup);
            if (grp(g).w < 2LL * set_.k || grp(g).member.size() < 2) continue;
            double best = grp(g).loss - kEps;
            bool found = false;
            cut_.clear();
            for (std::size_t key = 0; key < keys_.size(); ++key) {
                seq = grp(g).member;
                sortByPlace(*orders_, key, seq);
                if (cut_.seen(seq)) continue;
                const double loss = cutSequence(p_, seq, set_.k, set_.alpha, static_cast<int>(seq.size()), ends);
                if (loss >= 0.0 && loss < best && ends.size() > 1) {
                    best = loss;
                    bestSeq = seq;
                    bestEnds = ends;
                    found = true;
                }
            }
            if (!found) continue;
            regroup({g}, bestSeq, bestEnds);
            ++stats_.splits;
            accepted();
        }
    }

    // The top-down groups of the points of `seq` (minloss/topDown.h), as seq
    // reordered into runs that end at `ends`; returns their loss, or a negative
    // value when they are one group (or k is below kTopDownFromK).
    double topDownCut(std::vector<int>& seq, std::vector<int>& ends) const {
        if (set_.k < kTopDownFromK) return -1.0;
        const std::vector<std::vector<int>> parts = topDownGroups(p_, seq, set_.k, set_.alpha, kRecutLookAhead);
        if (parts.size() < 2) return -1.0;
        seq.clear();
        ends.clear();
        for (const std::vector<int>& part : parts) {
            seq.insert(seq.end(), part.begin(), part.end());
            ends.push_back(static_cast<int>(seq.size()));
        }
        return partitionLoss(p_, parts);
    }

    // The points of `groups` (all of them, in `seq`) regrouped as the runs of seq
    // that end at `ends`: the first runs keep the ids of `groups`, the others are new.
    void regroup(const std::vector<int>& groups, const std::vector<int>& seq, const std::vector<int>& ends) {
        for (const int g : groups) total_ -= grp(g).loss;
        for (const int pt : seq) unplace(pt);
        for (const int g : groups) refresh(g);
        int start = 0;
        for (std::size_t r = 0; r < ends.size(); ++r) {
            int to = 0;
            if (r < groups.size()) {
                to = groups[r];
            } else {
                to = static_cast<int>(g_.size());
                g_.emplace_back();
            }
            for (int i = start; i < ends[r]; ++i) place(seq[static_cast<std::size_t>(i)], to);
            refresh(to);
            total_ += grp(to).loss;
            start = ends[r];
        }
    }

    // Every group with the groups next to it (of higher id, those with most
    // neighbour links to it): the points of both cut again together in every key
    // order, into one group, two or more, when the cheapest cut lowers their
    // loss, or split top-down along the hierarchies when that is cheaper; the
    // group with both partners is split top-down too. This moves the border
    // between two groups of less than 2k records, which no split can.
    void recutPass() {
        const int noOfGroup = static_cast<int>(g_.size());
        std::vector<int> seq;
        std::vector<int> ends;
        std::vector<int> bestSeq;
        std::vector<int> bestEnds;
        std::vector<int> next;
        std::vector<std::pair<int, int>> links;  // minus the links, group
        for (int g = 0; g < noOfGroup; ++g) {
            tell("groups re-cut on trial", g, noOfGroup);
            if (grp(g).member.empty()) continue;
            next.clear();
            for (const int pt : grp(g).member) {
                for (int i = nbrStart_[static_cast<std::size_t>(pt)]; i < nbrStart_[static_cast<std::size_t>(pt) + 1]; ++i) {
                    const int h = groupOf_[static_cast<std::size_t>(nbr_[static_cast<std::size_t>(i)])];
                    if (h > g) next.push_back(h);
                }
            }
            // The groups with most links to g's points first, the lower id on a tie.
            std::sort(next.begin(), next.end());
            links.clear();
            for (std::size_t i = 0; i < next.size();) {
                std::size_t j = i;
                while (j < next.size() && next[j] == next[i]) ++j;
                links.emplace_back(-static_cast<int>(j - i), next[i]);
                i = j;
            }
            std::sort(links.begin(), links.end());
            if (links.size() > static_cast<std::size_t>(kRecutPartners)) links.resize(static_cast<std::size_t>(kRecutPartners));
            next.clear();
            for (const auto& link : links) next.push_back(link.second);
            double bestGain = kEps;
            int bestOther = -1;
            for (const int h : next) {
                const double base = grp(g).loss + grp(h).loss;
                cut_.clear();
                for (std::size_t key = 0; key < keys_.size(); ++key) {
                    seq = grp(g).member;
                    seq.insert(seq.end(), grp(h).member.begin(), grp(h).member.end());
                    sortByPlace(*orders_, key, seq);
                    if (cut_.seen(seq)) continue;
                    const double loss = cutSequence(p_, seq, set_.k, set_.alpha, static_cast<int>(seq.size()), ends);
                    if (loss >= 0.0 && base - loss > bestGain) {
                        bestGain = base - loss;
                        bestOther = h;
                        bestSeq = seq;
                        bestEnds = ends;
                    }
                }
            }
            // The two split top-down along the hierarchies, too.
            for (const int h : next) {
                seq = grp(g).member;
                seq.insert(seq.end(), grp(h).member.begin(), grp(h).member.end());
                const double loss = topDownCut(seq, ends);
                if (loss >= 0.0 && grp(g).loss + grp(h).loss - loss > bestGain) {
                    bestGain = grp(g).loss + grp(h).loss - loss;
                    bestOther = h;
                    bestSeq = seq;
                    bestEnds = ends;
                }
            }
            // And the group with both partners split top-down, when that gains most.
            if (next.size() >= 2) {
                seq = grp(g).member;
                for (const int h : next) seq.insert(seq.end(), grp(h).member.begin(), grp(h).member.end());
                const double loss = topDownCut(seq, ends);
                if (loss >= 0.0 && grp(g).loss + grp(next[0]).loss + grp(next[1]).loss - loss > bestGain) {
                    regroup({g, next[0], next[1]}, seq, ends);
                    ++stats_.recuts;
                    accepted();
                    continue;
                }
            }
            if (bestOther < 0) continue;
            regroup({g, bestOther}, bestSeq, bestEnds);
            ++stats_.recuts;
            accepted();
        }
    }

    const PointSet& p_;
    const Ancestors& anc_;
    const std::vector<SortKey>& keys_;
    const SearchSettings& set_;
    const int q_;
    const TreeTables tables_;
    std::vector<Group> g_;
    std::vector<int> groupOf_;
    std::vector<int> pos_;
    const KeyOrders* orders_ = nullptr;  // every point in every key's order: the ranked ones or ownOrders_
    KeyOrders ownOrders_;
    const int* nbr_ = nullptr;       // the neighbour lists one after another (Ancestors::neighbours or ownNbr_)
    const int* nbrStart_ = nullptr;  // per point, where its list starts in nbr_, then the end
    std::vector<int> ownNbr_;
    std::vector<int> ownNbrStart_;
    std::vector<int> cand_;
    std::vector<int> scratch_;
    std::vector<int> scratch2_;
    SeenOrders cut_;  // the orders of one set cut so far, in splitPass and recutPass
    std::vector<int> suffix_;  // without()'s folds
    std::vector<int> prefix_;
    std::vector<unsigned> seen_;  // candidateGroups()'s stamps per group
    unsigned stamp_ = 0;
    long long clock_ = 0;  // counts the changes of members
    std::vector<long long> unmovedAt_;  // per point, the clock when it last found no move; -1 when it moved or never looked
    bool costsRise_ = true;  // no node costs more than its parent
    std::vector<double> leafCost_;  // per point, its cells' loss when costsRise_ (a floor on any group's); else 0
    double total_ = 0.0;
    SearchStats stats_;
};

}  // namespace

SearchStats improveGroups(const PointSet& points, const Ancestors& ancestors, const std::vector<SortKey>& keys,
                          const SearchSettings& settings, std::vector<std::vector<int>>& groups) {
    Search search(points, ancestors, keys, settings, groups);
    SearchStats stats = search.run();
    search.result(groups);
    return stats;
}

void SearchStats::add(const SearchStats& more) {
    loss = more.loss;
    rounds += more.rounds;
    moves += more.moves;
    swaps += more.swaps;
    chains += more.chains;
    branches += more.branches;
    dissolves += more.dissolves;
    splits += more.splits;
    recuts += more.recuts;
    pairSplits += more.pairSplits;
    laterPairSplits += more.laterPairSplits;
    regionPairSplits += more.regionPairSplits;
    quadSplits += more.quadSplits;
    regions += more.regions;
    trace.insert(trace.end(), more.trace.begin(), more.trace.end());
}

double partitionLoss(const PointSet& points, const std::vector<std::vector<int>>& groups) {
    double total = 0.0;
    std::vector<int> lca(static_cast<std::size_t>(points.noOfQi));
    for (const std::vector<int>& g : groups) {
        commonCells(points, g.data(), static_cast<int>(g.size()), lca.data());
        long long w = 0;
        for (const int pt : g) w += points.weight[static_cast<std::size_t>(pt)];
        total += static_cast<double>(w) * cellLoss(points, lca.data());
    }
    return total;
}
