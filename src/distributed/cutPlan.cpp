/*
 * Builds a plan as a binary tree of cuts and shares its leaves out among the ranks. makeCutAxis
 * gives each attribute's values a place on a line, countRecord fills a part's counts along those
 * lines, and chooseCut scans the counts for the cut that applyCut then writes into the tree.
 * leavesToCut judges the tree by its part sizes and names the leaves of the next round; an empty
 * answer ends the planning. Nodes are only appended, so a node index stays valid as the plan
 * grows, and ties are settled by order, never by chance.
 */
#include "distributed/cutPlan.h"

#include <algorithm>
#include <numeric>

namespace {

// The share of a cell's loss at level `level` of a hierarchy of n levels.
double lossShare(int level, int noOfLevel) {
    // Step l weighs 1 / (noOfLevel - 1 - l), so the steps near the top cost most. With four levels
    // the steps are 1/3, 1/2 and 1, in total 11/6: level 1 has lost 2/11, level 2 5/11 and level 3
    // everything.
    double lost = 0.0;
    double total = 0.0;
    for (int l = 0; l < noOfLevel - 1; ++l) {
        const double step = 1.0 / static_cast<double>(noOfLevel - 1 - l);
        total += step;
        if (l < level) lost += step;
    }
    // A hierarchy of one level has no steps; the test avoids 0 / 0.
    return total > 0.0 ? lost / total : 0.0;
}

struct Candidate {
    Cut cut;
    double worth = 0.0;
    // The record count of the bigger side: the lower it is, the more even the cut.
    std::int64_t larger = 0;
};

// The size is tested first, and chooseCut passes no empty side, so the division has a divisor
// above zero. The share may equal alpha: with k = 5 and alpha = 0.4, 4 sensitive of 10 pass and 5
// of 10 do not.
bool admissible(std::int64_t size, std::int64_t sensitive, const CutRules& rules) {
    if (size < rules.k) return false;
    return !rules.alpha || static_cast<double>(sensitive) / static_cast<double>(size) <= *rules.alpha;
}

}  // namespace

CutAxis makeCutAxis(const LabelHierarchy& hierarchy) {
    const int noOfLevel = hierarchy.noOfLevel();
    const std::size_t noOfLeaf = hierarchy.label[0].size();
    // ancestor[c][l]: the code at level l of level-0 code c.
    std::vector<std::vector<int>> ancestor(noOfLeaf, std::vector<int>(static_cast<std::size_t>(noOfLevel)));
    for (std::size_t c = 0; c < noOfLeaf; ++c) {
        ancestor[c][0] = static_cast<int>(c);
        for (std::size_t l = 0; l + 1 < static_cast<std::size_t>(noOfLevel); ++l) {
            ancestor[c][l + 1] = hierarchy.parent[l][static_cast<std::size_t>(ancestor[c][l])];
        }
    }
    std::vector<int> leafAt(noOfLeaf);
    std::iota(leafAt.begin(), leafAt.end(), 0);
    // Comparing from the top level down sorts by the widest ancestor first, which is what keeps
    // the values of each generalised value together. Distinct values differ at level 0 at the
    // latest, so none tie.
    std::stable_sort(leafAt.begin(), leafAt.end(), [&](int a, int b) {
        for (int l = noOfLevel - 1; l >= 0; --l) {
            const int x = ancestor[static_cast<std::size_t>(a)][static_cast<std::size_t>(l)];
            const int y = ancestor[static_cast<std::size_t>(b)][static_cast<std::size_t>(l)];
            if (x != y) return x < y;
        }
        return false;
    });
    CutAxis axis;
    axis.position.resize(noOfLeaf);
    axis.cutWorth.assign(noOfLeaf, 0.0);
    for (std::size_t p = 0; p < noOfLeaf; ++p) {
        // leafAt maps a position to a code; the axis needs the inverse.
        axis.position[static_cast<std::size_t>(leafAt[p])] = static_cast<int>(p);
        if (p == 0) continue;
        const std::vector<int>& before = ancestor[static_cast<std::size_t>(leafAt[p - 1])];
        const std::vector<int>& from = ancestor[static_cast<std::size_t>(leafAt[p])];
        // Two distinct values cannot meet at level 0, and the top is taken without a test when
        // nothing below it joins them. With three levels, A and B under X and C under Y, the cut
        // between A and B is worth 1/3 and the one between B and C is worth 1.
        int meet = 1;
        while (meet < noOfLevel - 1 && before[static_cast<std::size_t>(meet)] != from[static_cast<std::size_t>(meet)]) {
            ++meet;
        }
        axis.cutWorth[p] = lossShare(meet, noOfLevel);
    }
    return axis;
}

PartCounts emptyPartCounts(const std::vector<CutAxis>& axes) {
    PartCounts counts;
    std::size_t at = 0;
    for (const CutAxis& axis : axes) {
        // Axes of 3 and 2 positions give the offsets 0, 6 and 10.
        counts.offset.push_back(at);
        at += 2 * axis.position.size();
    }
    counts.offset.push_back(at);
    counts.value.assign(at, 0);
    return counts;
}

void countRecord(PartCounts& counts, const std::vector<CutAxis>& axes, const int* leaf, bool sensitive) {
    for (std::size_t a = 0; a < axes.size(); ++a) {
        const std::size_t p = static_cast<std::size_t>(axes[a].position[static_cast<std::size_t>(leaf[a])]);
        counts.value[counts.offset[a] + p] += 1;
        if (sensitive) counts.value[counts.offset[a] + axes[a].position.size() + p] += 1;
    }
}

std::optional<Cut> chooseCut(const std::vector<CutAxis>& axes, const PartCounts& counts, const CutRules& rules) {
    std::optional<Candidate> balanced;
    std::optional<Candidate> even;
    for (std::size_t a = 0; a < axes.size(); ++a) {
        const std::size_t n = axes[a].position.size();
        const std::int64_t* count = counts.value.data() + counts.offset[a];
        const std::int64_t* sensitive = count + n;
        std::int64_t total = 0;
        std::int64_t totalSensitive = 0;
        for (std::size_t p = 0; p < n; ++p) {
            total += count[p];
            totalSensitive += sensitive[p];
        }
        std::int64_t left = 0;
        std::int64_t leftSensitive = 0;
        std::size_t p = 0;
        while (p < n) {
            left += count[p];
            leftSensitive += sensitive[p];
            ++p;
            // The position p has already moved on, so it is the first one on the right. A cut with
            // an empty side would separate nothing.
            if (left == 0 || left == total) continue;
            // The empty positions up to the next value all cut the same records:
            // take the one of greatest worth, the first on ties.
            std::size_t best = p;
            while (p < n && count[p] == 0) {
                if (axes[a].cutWorth[p] > axes[a].cutWorth[best]) best = p;
                ++p;
            }
            // The next occupied position is a candidate too, since a cut just before it still
            // moves no record. For the counts 4, 0, 0, 6 the positions 1, 2 and 3 all give 4 and
            // 6.
            if (p < n && axes[a].cutWorth[p] > axes[a].cutWorth[best]) best = p;
            const std::int64_t right = total - left;
            if (!admissible(left, leftSensitive, rules) || !admissible(right, totalSensitive - leftSensitive, rules)) {
                continue;
            }
            Candidate c{{static_cast<int>(a), static_cast<int>(best), left, right}, axes[a].cutWorth[best],
                        std::max(left, right)};
            // This runs before the balance test, so `even` ranges over all admissible cuts. Strict
            // comparisons keep the first of equals, hence the lowest attribute and position.
            if (!even || c.larger < even->larger || (c.larger == even->larger && c.worth > even->worth)) even = c;
            // Of 100 records at a share of 0.75, a cut into 75 and 25 counts as balanced; 76 and
            // 24 can only be `even`.
            if (static_cast<double>(c.larger) > rules.balancedShare * static_cast<double>(total)) continue;
            if (!balanced || c.worth > balanced->worth || (c.worth == balanced->worth && c.larger < balanced->larger)) {
                balanced = c;
            }
        }
    }
    if (balanced) return balanced->cut;
    if (even) return even->cut;
    return std::nullopt;
}

Plan startPlan(std::int64_t noOfRecord) {
    Plan plan;
    plan.node.push_back(PlanNode{});
    plan.node[0].size = noOfRecord;
    return plan;
}

int leafOf(const Plan& plan, const std::vector<CutAxis>& axes, const int* leaf) {
    int at = 0;
    while (plan.node[static_cast<std::size_t>(at)].cut.attribute >= 0) {
        const PlanNode& n = plan.node[static_cast<std::size_t>(at)];
        const auto a = static_cast<std::size_t>(n.cut.attribute);
        at = axes[a].position[static_cast<std::size_t>(leaf[a])] < n.cut.position ? n.left : n.right;
    }
    return at;
}

std::vector<int> partsOf(const Plan& plan) {
    std::vector<int> parts;
    for (std::size_t i = 0; i < plan.node.size(); ++i) {
        if (plan.node[i].cut.attribute < 0) parts.push_back(static_cast<int>(i));
    }
    return parts;
}

namespace {

// The parts, largest first, equal sizes in node order.
std::vector<int> bySize(const Plan& plan, std::vector<int> parts) {
    std::stable_sort(parts.begin(), parts.end(), [&](int a, int b) {
        return plan.node[static_cast<std::size_t>(a)].size > plan.node[static_cast<std::size_t>(b)].size;
    });
    return parts;
}

std::int64_t largestPart(const Plan& plan, int noOfRank) {
    // Node 0 keeps the size of the whole table after it is cut. For 4 ranks, 1000 records give 375
    // and 1001 give 376.
    const std::int64_t n = plan.node[0].size;
    return (3 * n + 2 * noOfRank - 1) / (2 * noOfRank);  // 1.5 x n / ranks, rounded up
}

// The slowest rank sets the pace: its load may exceed an even share by a fifth.
std::int64_t largestLoad(const Plan& plan, int noOfRank) {
    const std::int64_t n = plan.node[0].size;
    return (6 * n + 5 * noOfRank - 1) / (5 * noOfRank);  // 1.2 x n / ranks, rounded up
}

}  // namespace

std::vector<int> assignParts(const Plan& plan, const std::vector<int>& parts, int noOfRank) {
    std::vector<std::int64_t> load(static_cast<std::size_t>(noOfRank), 0);
    std::vector<int> rankOf(plan.node.size(), -1);
    for (const int part : bySize(plan, parts)) {
        // min_element returns the first minimum, hence the lowest rank on ties. Sizes 5, 4, 3, 3
        // on two ranks go to ranks 0, 1, 1, 0, for loads of 8 and 7.
        const auto least = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        load[least] += plan.node[static_cast<std::size_t>(part)].size;
        rankOf[static_cast<std::size_t>(part)] = static_cast<int>(least);
    }
    std::vector<int> out;
    for (const int part : parts) out.push_back(rankOf[static_cast<std::size_t>(part)]);
    return out;
}

std::vector<int> leavesToCut(const Plan& plan, int noOfRank) {
    const std::int64_t bound = largestPart(plan, noOfRank);
    const std::vector<int> parts = partsOf(plan);
    std::vector<int> open;
    for (const int part : bySize(plan, parts)) {
        // Closed leaves must stay out: they would be named again in every round and the planning
        // would not end.
        if (!plan.node[static_cast<std::size_t>(part)].closed) open.push_back(part);
    }
    std::vector<int> cut;
    for (const int part : open) {
        if (plan.node[static_cast<std::size_t>(part)].size > bound) cut.push_back(part);
    }
    if (!cut.empty() || open.empty()) return cut;
    const auto noOfPart = static_cast<int>(parts.size());
    if (noOfPart < noOfRank) {
        // Each cut adds one part, so no more leaves are named than parts are missing: 3 parts on 5
        // ranks name at most two.
        open.resize(std::min(open.size(), static_cast<std::size_t>(noOfRank - noOfPart)));
        return open;
    }
    if (noOfPart >= 4 * noOfRank) return {};
    // The trial uses the same assignment as the final one, so these are the loads the ranks would
    // really get.
    const std::vector<int> rank = assignParts(plan, parts, noOfRank);
    std::vector<std::int64_t> load(static_cast<std::size_t>(noOfRank), 0);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        load[static_cast<std::size_t>(rank[i])] += plan.node[static_cast<std::size_t>(parts[i])].size;
    }
    const auto busiest = static_cast<int>(std::max_element(load.begin(), load.end()) - load.begin());
    if (load[static_cast<std::size_t>(busiest)] <= largestLoad(plan, noOfRank)) return {};
    // `open` is sorted by size, so the first match is the largest. `rank` follows the order of
    // `parts`, which is why the index is looked up there.
    for (const int part : open) {
        const auto i = static_cast<std::size_t>(std::find(parts.begin(), parts.end(), part) - parts.begin());
        if (rank[i] == busiest) return {part};
    }
    return {};
}

void applyCut(Plan& plan, int leaf, const std::optional<Cut>& cut) {
    if (!cut) {
        plan.node[static_cast<std::size_t>(leaf)].closed = true;
        return;
    }
    const int left = static_cast<int>(plan.node.size());
    plan.node.push_back(PlanNode{});
    plan.node.back().size = cut->left;
    plan.node.push_back(PlanNode{});
    plan.node.back().size = cut->right;
    // The reference is taken after both push_back calls, since either may move the nodes in
    // memory.
    PlanNode& n = plan.node[static_cast<std::size_t>(leaf)];
    n.cut = *cut;
    n.left = left;
    n.right = left + 1;
}
