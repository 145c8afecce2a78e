#include "cluster/nearestIndex.h"

#include <algorithm>
#include <numeric>

std::optional<NearestIndex> NearestIndex::make(const DistanceCache& cache, const GenTable& genTable, int k) {
    NearestIndex index;
    const std::size_t noOfQi = cache.attr.size();
    if (noOfQi == 0) return std::nullopt;
    std::vector<float> stepCost(noOfQi);
    for (std::size_t i = 0; i < noOfQi; ++i) {
        const AttributeCosts& memo = cache.attr[i];
        if (memo.cost.empty() || memo.noOfCell > 65536) return std::nullopt;
        index.memo_.push_back(&memo);
        index.level0Size_.push_back(genTable[i].levelTable[0].noOfEntry());
        const int noOfLevel = genTable[i].noOfLevel;
        stepCost[i] = distanceMeasure(0, noOfLevel) / distanceMeasureTotal(noOfLevel);
    }
    // Dear steps near the root cut whole branches off early; among equals, the
    // attribute with fewer cells keeps the upper levels narrow.
    index.order_.resize(noOfQi);
    std::iota(index.order_.begin(), index.order_.end(), 0);
    std::stable_sort(index.order_.begin(), index.order_.end(), [&](int a, int b) {
        const auto ua = static_cast<std::size_t>(a);
        const auto ub = static_cast<std::size_t>(b);
        if (stepCost[ua] != stepCost[ub]) return stepCost[ua] > stepCost[ub];
        return cache.attr[ua].noOfCell < cache.attr[ub].noOfCell;
    });
    index.k_ = k;
    index.node_.emplace_back();
    Search& s = index.search_;
    s.codeA.resize(noOfQi);
    s.rowByDepth.resize(noOfQi);
    s.rowByAttr.resize(noOfQi);
    s.path.resize(noOfQi);
    s.branch.resize(noOfQi);
    // A bound sums the costs in trie order, a distance in attribute order: the
    // two roundings differ by less than this relative amount.
    s.slack = 1.0 - static_cast<double>(8 * noOfQi + 16) / 16777216.0;
    return index;
}

bool NearestIndex::codesOf(const EqTuple& t, std::vector<std::uint16_t>& codes) const {
    codes.resize(order_.size());
    for (std::size_t d = 0; d < order_.size(); ++d) {
        const auto attr = static_cast<std::size_t>(order_[d]);
        const int cell = memo_[attr]->cellOf(t.value[attr]);
        if (cell < 0) return false;
        codes[d] = static_cast<std::uint16_t>(cell);
    }
    return true;
}

int NearestIndex::newNode() {
    if (!freeNode_.empty()) {
        const int n = freeNode_.back();
        freeNode_.pop_back();
        return n;
    }
    node_.emplace_back();
    return static_cast<int>(node_.size()) - 1;
}

bool NearestIndex::insert(const EqTuple& t, bool final) {
    if (!codesOf(t, codes_)) return false;
    const bool small = noOfMem(t) < k_;
    const std::size_t leafDepth = order_.size() - 1;
    int n = 0;
    for (std::size_t d = 0;; ++d) {
        Node& here = node_[static_cast<std::size_t>(n)];
        ++here.count;
        here.small += small ? 1 : 0;
        if (d == leafDepth) {
            here.entry.push_back(Entry{t.id, noOfMem(t), nextFiled_++, codes_[d], final});
            return true;
        }
        const auto at = std::find(here.code.begin(), here.code.end(), codes_[d]);
        if (at != here.code.end()) {
            n = here.child[static_cast<std::size_t>(at - here.code.begin())];
            continue;
        }
        const int child = newNode();  // may move the nodes
        Node& parent = node_[static_cast<std::size_t>(n)];
        parent.code.push_back(codes_[d]);
        parent.child.push_back(child);
        n = child;
    }
}

void NearestIndex::remove(const EqTuple& t) {
    if (!codesOf(t, codes_)) return;
    const std::size_t leafDepth = order_.size() - 1;
    std::vector<int> path{0};
    for (std::size_t d = 0; d < leafDepth; ++d) {
        const Node& here = node_[static_cast<std::size_t>(path.back())];
        const auto at = std::find(here.code.begin(), here.code.end(), codes_[d]);
        if (at == here.code.end()) return;
        path.push_back(here.child[static_cast<std::size_t>(at - here.code.begin())]);
    }
    std::vector<Entry>& entry = node_[static_cast<std::size_t>(path.back())].entry;
    const auto e = std::find_if(entry.begin(), entry.end(), [&](const Entry& x) { return x.id == t.id; });
    if (e == entry.end()) return;
    const bool small = e->noOfMem < k_;
    *e = entry.back();
    entry.pop_back();
    for (std::size_t d = path.size(); d-- > 0;) {
        Node& here = node_[static_cast<std::size_t>(path[d])];
        --here.count;
        here.small -= small ? 1 : 0;
        if (here.count > 0 || d == 0) continue;
        // An empty node leaves its parent and is reused.
        here.code.clear();
        here.child.clear();
        here.entry.clear();
        freeNode_.push_back(path[d]);
        Node& parent = node_[static_cast<std::size_t>(path[d - 1])];
        const auto at = static_cast<std::size_t>(
            std::find(parent.child.begin(), parent.child.end(), path[d]) - parent.child.begin());
        parent.code[at] = parent.code.back();
        parent.code.pop_back();
        parent.child[at] = parent.child.back();
        parent.child.pop_back();
    }
}

void NearestIndex::offer(const Best& c) {
    Best& b = search_.best;
    if (search_.found) {
        if (c.dist != b.dist) {
            if (!(c.dist < b.dist)) return;
        } else if (c.noOfDiff != b.noOfDiff) {
            if (c.noOfDiff > b.noOfDiff) return;
        } else if (c.weight != b.weight) {
            if (c.weight > b.weight) return;
        } else if (c.final != b.final) {
            if (c.final) return;
        } else if (c.filed > b.filed) {
            return;
        }
    }
    b = c;
    search_.found = true;
}

void NearestIndex::visit(int n, int depth, float sumA, float sumB, int noOfDiff, int weight) {
    Search& s = search_;
    const Node& here = node_[static_cast<std::size_t>(n)];
    const auto d = static_cast<std::size_t>(depth);
    const float* row = s.rowByDepth[d];
    const auto attr = static_cast<std::size_t>(order_[d]);
    const std::uint16_t own = s.codeA[d];
    const auto pruned = [&](float bound) {
        return s.found && static_cast<double>(bound) * s.slack > static_cast<double>(s.best.dist);
    };
    if (d + 1 == order_.size()) {
        for (const Entry& e : here.entry) {
            if (e.id == s.id) continue;
            const std::size_t at = static_cast<std::size_t>(e.last) * 2;
            const float w = e.noOfMem < k_ ? static_cast<float>(e.noOfMem) : s.finalWeight;
            if (pruned(s.weightA * (sumA + row[at]) + w * (sumB + row[at + 1]))) continue;
            s.path[attr] = e.last;
            // The distance itself, summed in attribute order as the scan sums it.
            float a = 0.0f;
            float b = 0.0f;
            for (std::size_t i = 0; i < order_.size(); ++i) {
                const std::size_t c = static_cast<std::size_t>(s.path[i]) * 2;
                a = a + s.rowByAttr[i][c];
                b = b + s.rowByAttr[i][c + 1];
            }
            const bool differs = e.last != own;
            offer(Best{weighDistance(k_, s.noOfMem, e.noOfMem, a, b), noOfDiff + (differs ? 1 : 0),
                       weight + (differs ? level0Size_[attr] : 0), e.final, e.filed, e.id});
        }
        return;
    }
    std::vector<std::pair<float, int>>& branch = s.branch[d];
    branch.clear();
    for (std::size_t j = 0; j < here.code.size(); ++j) {
        const std::size_t at = static_cast<std::size_t>(here.code[j]) * 2;
        const Node& child = node_[static_cast<std::size_t>(here.child[j])];
        const float w = child.small > 0 ? 1.0f : s.finalWeight;
        const float bound = s.weightA * (sumA + row[at]) + w * (sumB + row[at + 1]);
        if (!pruned(bound)) branch.emplace_back(bound, static_cast<int>(j));
    }
    std::sort(branch.begin(), branch.end());
    // Deeper visits reuse the deeper scratch only, so this level's stays intact.
    for (const auto& [bound, j] : branch) {
        if (pruned(bound)) break;
        const std::uint16_t code = here.code[static_cast<std::size_t>(j)];
        const std::size_t at = static_cast<std::size_t>(code) * 2;
        s.path[attr] = code;
        const bool differs = code != own;
        visit(here.child[static_cast<std::size_t>(j)], depth + 1, sumA + row[at], sumB + row[at + 1],
              noOfDiff + (differs ? 1 : 0), weight + (differs ? level0Size_[attr] : 0));
    }
}

NearestClass NearestIndex::nearest(const EqTuple& a) {
    Search& s = search_;
    if (!codesOf(a, s.codeA)) return {};
    s.id = a.id;
    s.noOfMem = noOfMem(a);
    s.weightA = static_cast<float>(noOfMem(a));
    s.finalWeight = static_cast<float>(k_ - noOfMem(a));
    for (std::size_t d = 0; d < order_.size(); ++d) {
        const auto attr = static_cast<std::size_t>(order_[d]);
        const AttributeCosts& memo = *memo_[attr];
        const float* row = memo.cost.data() + static_cast<std::size_t>(s.codeA[d]) *
                                                   static_cast<std::size_t>(memo.noOfCell) * 2;
        s.rowByDepth[d] = row;
        s.rowByAttr[attr] = row;
    }
    s.found = false;
    visit(0, 0, 0.0f, 0.0f, 0, 0);
    if (!s.found) return {};
    return NearestClass{s.best.id, s.best.final};
}
