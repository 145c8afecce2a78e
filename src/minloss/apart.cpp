/*
 * Splits points into finer ones before units are formed, and afterwards merges the pieces that no
 * unit needed apart. Both directions collect Parts and build the new point set through
 * pointsOfParts, which sorts the Parts in place, so tags are read only after it returns. The
 * `parent` list written by recordsApart must reach rejoinFree together with the same fine points,
 * since it tells which pieces came from one point.
 */
#include "minloss/apart.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

// Points made of sets of tuples, each at the cells of a point of `like`, in the order of their first tuple.
struct Part {
    int cellsOf;              // a point of `like` with the same cells
    std::vector<int> tuples;  // ascending
    int sensitive;
    int tag;                  // carried to the caller: which part this is
};

// Reorders `parts` for the caller too: point i of the result is parts[i] afterwards. Every part
// needs at least one tuple, with the smallest in front, because tuples[0] gives both the order and
// firstTuple.
PointSet pointsOfParts(const PointSet& like, std::vector<Part>& parts) {
    std::sort(parts.begin(), parts.end(), [](const Part& x, const Part& y) { return x.tuples[0] < y.tuples[0]; });
    PointSet out;
    out.noOfQi = like.noOfQi;
    out.tree = like.tree;
    out.pointOfTuple.assign(like.pointOfTuple.size(), 0);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const int* leaf = like.leafOf(part.cellsOf);
        out.leaf.insert(out.leaf.end(), leaf, leaf + like.noOfQi);
        out.weight.push_back(static_cast<int>(part.tuples.size()));
        out.sensitive.push_back(part.sensitive);
        out.firstTuple.push_back(part.tuples[0]);
        for (const int t : part.tuples) out.pointOfTuple[static_cast<std::size_t>(t)] = static_cast<int>(i);
    }
    return out;
}

std::vector<std::vector<int>> tuplesOfPoints(const PointSet& points) {
    std::vector<std::vector<int>> tuples(static_cast<std::size_t>(points.noOfPoint()));
    for (std::size_t t = 0; t < points.pointOfTuple.size(); ++t) {
        tuples[static_cast<std::size_t>(points.pointOfTuple[t])].push_back(static_cast<int>(t));
    }
    return tuples;
}

}  // namespace

PointSet recordsApart(const DataSet& dataSet, int sensitiveAttr, const PointSet& points, double alpha,
                      std::vector<int>& parent) {
    std::vector<std::vector<int>> tuplesOf = tuplesOfPoints(points);
    std::vector<Part> parts;
    for (int p = 0; p < points.noOfPoint(); ++p) {
        std::vector<int>& tuples = tuplesOf[static_cast<std::size_t>(p)];
        const long long s = points.sensitive[static_cast<std::size_t>(p)];
        if (withinAlpha(s, static_cast<long long>(tuples.size()), alpha)) {
            // The last records that are not sensitive leave first.
            for (std::size_t i = tuples.size(); i-- > 0;) {
                // Walking down keeps the lower positions valid after an erase. With alpha 0.5, one
                // sensitive record and four others, three leave: the share becomes 1/4, 1/3 and
                // 1/2, and a fourth would leave no record that is not sensitive. With no sensitive
                // record at all, one record stays behind as the point.
                const int t = tuples[i];
                if (dataSet.tuple(t)[sensitiveAttr].value == 1) continue;
                const auto rest = static_cast<long long>(tuples.size()) - 1;
                if (rest - s < 1 || !withinAlpha(s, rest, alpha)) break;
                parts.push_back({p, {t}, 0, p});
                tuples.erase(tuples.begin() + static_cast<std::ptrdiff_t>(i));
            }
        } else if (s == static_cast<long long>(tuples.size())) {
            // Sensitive records over alpha, each to find its own partners.
            while (tuples.size() > 1) {
                parts.push_back({p, {tuples.back()}, 1, p});
                tuples.pop_back();
            }
            parts.push_back({p, std::move(tuples), 1, p});
            // The tuples were moved away, so the push below must not run for this point.
            continue;
        }
        // A mixed point over alpha also comes here and stays whole.
        parts.push_back({p, std::move(tuples), static_cast<int>(s), p});
    }
    PointSet out = pointsOfParts(points, parts);
    parent.clear();
    for (const Part& part : parts) parent.push_back(part.tag);
    return out;
}

PointSet rejoinFree(const PointSet& fine, const std::vector<int>& parent, std::vector<std::vector<int>>& units) {
    const std::vector<std::vector<int>> tuplesOf = tuplesOfPoints(fine);
    // Every new point: (the unit it is in, or -1 for the units of one point; its parent).
    std::map<std::pair<int, int>, int> partOf;
    std::vector<Part> parts;
    for (std::size_t u = 0; u < units.size(); ++u) {
        const bool alone = units[u].size() == 1;
        for (const int p : units[u]) {
            // Say points 4, 5, 6 and 7 share a parent and the units are {4}, {5, 6} and {7}: 4 and
            // 7 meet under key -1 and become one point, while 5 and 6 become another under unit 1.
            const auto key = std::make_pair(alone ? -1 : static_cast<int>(u), parent[static_cast<std::size_t>(p)]);
            const auto [it, fresh] = partOf.emplace(key, static_cast<int>(parts.size()));
            if (fresh) parts.push_back({p, {}, 0, alone ? -1 : static_cast<int>(u)});
            Part& part = parts[static_cast<std::size_t>(it->second)];
            const std::vector<int>& ts = tuplesOf[static_cast<std::size_t>(p)];
            part.tuples.insert(part.tuples.end(), ts.begin(), ts.end());
            part.sensitive += fine.sensitive[static_cast<std::size_t>(p)];
        }
    }
    // Tuples of several fine points were appended in unit order, so the smallest need not be in
    // front yet.
    for (Part& part : parts) std::sort(part.tuples.begin(), part.tuples.end());
    PointSet out = pointsOfParts(fine, parts);
    std::vector<std::vector<int>> rewritten(units.size());
    std::vector<std::vector<int>> single;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].tag < 0) {
            single.push_back({static_cast<int>(i)});
        } else {
            rewritten[static_cast<std::size_t>(parts[i].tag)].push_back(static_cast<int>(i));
        }
    }
    units.clear();
    for (std::vector<int>& u : rewritten) {
        if (!u.empty()) units.push_back(std::move(u));
    }
    units.insert(units.end(), single.begin(), single.end());
    // Indexes were appended in ascending order, so x[0] is the smallest point of its unit.
    std::sort(units.begin(), units.end(), [](const auto& x, const auto& y) { return x[0] < y[0]; });
    return out;
}
