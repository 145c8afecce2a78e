#include "minloss/minloss.h"

#include <algorithm>
#include <numeric>

#include "minloss/layers.h"
#include "run/parallel.h"

namespace {

// Sort keys tried for the start, and used by the search's neighbour lists and cuts.
constexpr int kKeys = 8;
// From this effort on, a start is also made on coarse points: the groups for
// k / kCoarseFactor, each made one point, grouped for k.
constexpr int kCoarseEffort = 3;
constexpr int kCoarseFactor = 4;

// The two starts, made side by side for k alone: the cheapest of the cuts of
// every key's sequence (runs hold at most 16k + 64 points, so a sequence may have
// no cut; empty when none has) and the layers of full-domain generalisations.
struct Starts {
    std::vector<std::vector<int>> cut;
    std::vector<std::vector<int>> layered;
};
Starts makeStarts(const PointSet& points, const Ancestors& ancestors, const std::vector<SortKey>& keys, int k) {
    const int n = points.noOfPoint();
    Starts starts;
    std::vector<double> loss(keys.size(), -1.0);
    std::vector<std::vector<int>> seqs(keys.size());
    std::vector<std::vector<int>> ends(keys.size());
    // Task 0 makes the layers, the others cut one sequence each.
    parallelFor(keys.size() + 1, 2, [&](std::size_t begin, std::size_t end) {
        for (std::size_t task = begin; task < end; ++task) {
            if (task == 0) {
                starts.layered = layeredGroups(points, ancestors, keys, k, 1.0);
                continue;
            }
            const std::size_t i = task - 1;
            std::vector<int>& seq = seqs[i];
            seq.resize(static_cast<std::size_t>(n));
            std::iota(seq.begin(), seq.end(), 0);
            sortByKey(points, ancestors, keys[i], seq);
            loss[i] = cutSequence(points, seq, k, 1.0, 16 * k + 64, ends[i]);
        }
    });
    std::size_t best = keys.size();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (loss[i] >= 0.0 && (best == keys.size() || loss[i] < loss[best])) best = i;
    }
    if (best == keys.size()) return starts;
    int start = 0;
    for (const int e : ends[best]) {
        starts.cut.emplace_back(seqs[best].begin() + start, seqs[best].begin() + e);
        start = e;
    }
    return starts;
}

}  // namespace

bool feasibleTable(const DataSet& dataSet, const MinlossSettings& settings) {
    long long sensitive = 0;
    for (int t = 0; t < dataSet.noOfTuple; ++t) sensitive += dataSet.tuple(t)[settings.sensitiveAttr].value == 1;
    return dataSet.noOfTuple >= settings.k && withinAlpha(sensitive, dataSet.noOfTuple, settings.alpha);
}

namespace {

// One point per group, at the group's common cells, with its records.
PointSet coarsen(const PointSet& fine, const std::vector<std::vector<int>>& groups) {
    PointSet coarse;
    coarse.noOfQi = fine.noOfQi;
    coarse.tree = fine.tree;
    std::vector<int> lca(static_cast<std::size_t>(fine.noOfQi));
    for (const std::vector<int>& g : groups) {
        commonCells(fine, g.data(), static_cast<int>(g.size()), lca.data());
        coarse.leaf.insert(coarse.leaf.end(), lca.begin(), lca.end());
        int w = 0;
        int s = 0;
        int first = fine.firstTuple[static_cast<std::size_t>(g[0])];
        for (const int pt : g) {
            w += fine.weight[static_cast<std::size_t>(pt)];
            s += fine.sensitive[static_cast<std::size_t>(pt)];
            first = std::min(first, fine.firstTuple[static_cast<std::size_t>(pt)]);
        }
        coarse.weight.push_back(w);
        coarse.sensitive.push_back(s);
        coarse.firstTuple.push_back(first);
    }
    return coarse;
}

// Groups of the points for k and alpha: the cheapest start, then the search.
// With effort kCoarseEffort or more, and k large enough, a second search starts
// from coarse points (found by this function for k / kCoarseFactor at a fixed
// effort); the coarse points themselves are not coarsened again. More effort
// thus never gives a larger loss: a search only continues with more rounds, and
// the coarse start is the same for every effort that makes it.
std::vector<std::vector<int>> solve(const PointSet& points, const MinlossSettings& settings, MinlossResult& result,
                                    bool outer, bool coarsenAllowed = true) {
    const Ancestors ancestors = buildAncestors(points);
    const std::vector<SortKey> keys = sortKeys(points, kKeys);
    // The starts are made for k alone; the search first brings them within alpha.
    Starts starts = makeStarts(points, ancestors, keys, settings.k);
    const double cutLoss = starts.cut.empty() ? -1.0 : partitionLoss(points, starts.cut);
    const double layeredLoss = partitionLoss(points, starts.layered);
    std::vector<std::vector<int>> groups = std::move(starts.cut);
    if (groups.empty() || layeredLoss < cutLoss) groups = std::move(starts.layered);
    double coarseLoss = -1.0;
    std::vector<std::vector<int>> projected;
    if (coarsenAllowed && settings.effort >= kCoarseEffort && settings.k >= 2 * kCoarseFactor) {
        MinlossSettings fineSettings = settings;
        fineSettings.k = settings.k / kCoarseFactor;
        fineSettings.trace = false;
        fineSettings.effort = kCoarseEffort - 1;  // the same coarse start for every effort
        MinlossResult ignored;
        const std::vector<std::vector<int>> fine = solve(points, fineSettings, ignored, false);
        const PointSet coarse = coarsen(points, fine);
        const std::vector<std::vector<int>> merged = solve(coarse, settings, ignored, false, false);
        for (const std::vector<int>& g : merged) {
            std::vector<int> members;
            for (const int c : g) members.insert(members.end(), fine[static_cast<std::size_t>(c)].begin(), fine[static_cast<std::size_t>(c)].end());
            std::sort(members.begin(), members.end());
            projected.push_back(std::move(members));
        }
        std::sort(projected.begin(), projected.end(), [](const auto& x, const auto& y) { return x[0] < y[0]; });
        coarseLoss = partitionLoss(points, projected);
    }
    SearchSettings search;
    search.k = settings.k;
    search.alpha = settings.alpha;
    search.rounds = settings.effort;
    search.trace = settings.trace;
    SearchStats stats = improveGroups(points, ancestors, keys, search, groups);
    // The coarse start is searched too; the lower loss wins, the first search on a tie.
    if (!projected.empty()) {
        SearchStats coarseStats = improveGroups(points, ancestors, keys, search, projected);
        if (coarseStats.loss < stats.loss) {
            stats = std::move(coarseStats);
            groups = std::move(projected);
        }
    }
    if (outer) {
        result.coarseLoss = coarseLoss;
        result.cutLoss = cutLoss;
        result.layeredLoss = layeredLoss;
        result.stats = std::move(stats);
        result.noOfPoint = points.noOfPoint();
        result.startKeys = static_cast<int>(keys.size());
    }
    return groups;
}

}  // namespace

MinlossResult minimiseLoss(const DataSet& dataSet, const Config& config, const GenTable& genTable,
                           const MinlossSettings& settings) {
    const PointSet points = buildPointSet(dataSet, config, genTable);
    MinlossResult result;
    const std::vector<std::vector<int>> groups = solve(points, settings, result, true);

    // Tuples of every point, then the groups with their common cells.
    std::vector<std::vector<int>> tuplesOf(static_cast<std::size_t>(points.noOfPoint()));
    for (int t = 0; t < dataSet.noOfTuple; ++t) tuplesOf[static_cast<std::size_t>(points.pointOfTuple[static_cast<std::size_t>(t)])].push_back(t);
    std::vector<int> lca(static_cast<std::size_t>(points.noOfQi));
    for (const std::vector<int>& g : groups) {
        MinlossGroup out;
        for (const int pt : g) {
            const std::vector<int>& ts = tuplesOf[static_cast<std::size_t>(pt)];
            out.member.insert(out.member.end(), ts.begin(), ts.end());
        }
        std::sort(out.member.begin(), out.member.end());
        commonCells(points, g.data(), static_cast<int>(g.size()), lca.data());
        for (int a = 0; a < points.noOfQi; ++a) {
            out.cells.push_back(points.tree[static_cast<std::size_t>(a)].cell[static_cast<std::size_t>(lca[static_cast<std::size_t>(a)])]);
        }
        result.group.push_back(std::move(out));
    }
    // Groups with equal cells are one group of the published table: join them.
    const auto cellOrder = [](const MinlossGroup& x, const MinlossGroup& y) {
        return std::lexicographical_compare(x.cells.begin(), x.cells.end(), y.cells.begin(), y.cells.end(),
                                            [](const Dimension& a, const Dimension& b) {
                                                return a.level != b.level ? a.level < b.level : a.value < b.value;
                                            });
    };
    std::sort(result.group.begin(), result.group.end(), cellOrder);
    std::vector<MinlossGroup> joined;
    for (MinlossGroup& g : result.group) {
        if (!joined.empty() && joined.back().cells == g.cells) {
            joined.back().member.insert(joined.back().member.end(), g.member.begin(), g.member.end());
            std::sort(joined.back().member.begin(), joined.back().member.end());
        } else {
            joined.push_back(std::move(g));
        }
    }
    std::sort(joined.begin(), joined.end(),
              [](const MinlossGroup& x, const MinlossGroup& y) { return x.member[0] < y.member[0]; });
    result.group = std::move(joined);
    return result;
}
