/*
 * Turns the tuples of a table into weighted points and does the arithmetic on groups of points.
 * buildPointSet first builds one generalization tree per quasi-identifier, then sorts the tuples
 * by their leaves and makes each run of equal tuples one point or two. The trees carry the cost of
 * each node and, when small, a table of lowest common ancestors. The functions on groups read the
 * finished trees: commonCells folds leaves into common cells, summarise prices a group from these,
 * and unionLoss, UnionPricer and absorb price or make a join from the two groups' cells without
 * going back to their members.
 */
#include "minloss/points.h"

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <utility>

#include "loss/distance.h"

namespace {

// The tree of quasi-identifier `a` over the values of the table; leafOfValue maps
// every value that occurs to its node.
AttrTree buildTree(const DataSet& dataSet, const GeneralizedAllTable& table, int a, std::map<int, int>& leafOfValue) {
    AttrTree tree;
    const int top = table.noOfLevel - 1;
    // Keyed by level and value together, because the same number at two levels stands for two
    // different cells.
    std::map<std::pair<int, int>, int> nodeOf;  // (level, value) -> node
    const auto nodeFor = [&](const Dimension& c) {
        const auto [it, fresh] = nodeOf.emplace(std::make_pair(c.level, c.value), static_cast<int>(tree.cell.size()));
        if (fresh) {
            tree.cell.push_back(c);
            // Stays -1 until the climb below links the node to its parent; the root keeps it.
            tree.parent.push_back(-1);
            tree.level.push_back(c.level);
        }
        return it->second;
    };
    const auto up = [&](const Dimension& c) {
        const GeneralizedEntry* e = findGeneralizedEntry(table.levelTable[static_cast<std::size_t>(c.level)], c.value);
        return Dimension{e->genValue, e->genLevel};
    };
    for (int t = 0; t < dataSet.noOfTuple; ++t) {
        const int v = dataSet.tuple(t)[a].value;
        if (leafOfValue.count(v)) continue;
        // The root first, so that it is node 0.
        if (tree.cell.empty()) {
            Dimension c{v, 0};
            while (c.level < top) c = up(c);
            nodeFor(c);
        }
        Dimension c{v, 0};
        int node = nodeFor(c);
        leafOfValue[v] = node;
        while (c.level < top) {
            const Dimension g = up(c);
            const std::size_t known = tree.cell.size();
            const int parent = nodeFor(g);
            tree.parent[static_cast<std::size_t>(node)] = parent;
            // A parent filed earlier had its own chain climbed then. If values 1 and 2 share a
            // parent, value 1 files the whole chain, and value 2 adds its leaf, links it to that
            // parent and stops.
            if (tree.cell.size() == known && parent != 0) break;  // the rest of the chain is filed
            node = parent;
            c = g;
        }
    }
    const double total = static_cast<double>(distanceMeasureTotal(table.noOfLevel));
    // The cost of a level is the sum of the steps below it over the total, so level 0 costs
    // nothing and level 2 costs steps 0 and 1 together.
    for (int level = 0; level < table.noOfLevel; ++level) {
        double loss = 0.0;
        for (int l = 0; l < level; ++l) loss = loss + static_cast<double>(distanceMeasure(l, table.noOfLevel));
        tree.levelCost.push_back(loss / total);
    }
    for (const int level : tree.level) tree.cost.push_back(tree.levelCost[static_cast<std::size_t>(level)]);
    // One row per node: its own level, then for each level l, at l + 1, the first node on its way
    // up whose level is at least l. A chain may skip levels: with three levels, a leaf whose
    // parent is at level 2 gets 0, leaf, parent, parent. The climb ends at the root at the latest,
    // which is at the top level.
    const std::size_t row = tree.levelCost.size() + 1;
    tree.path.assign(tree.cell.size() * row, 0);
    for (std::size_t v = 0; v < tree.cell.size(); ++v) {
        int* path = tree.path.data() + v * row;
        path[0] = tree.level[v];
        int u = static_cast<int>(v);
        for (std::size_t l = 0; l + 1 < row; ++l) {
            while (tree.level[static_cast<std::size_t>(u)] < static_cast<int>(l)) u = tree.parent[static_cast<std::size_t>(u)];
            path[l + 1] = u;
        }
    }
    const std::size_t noOfNode = tree.cell.size();
    // Entries are node numbers stored in one byte, so kLcaTableNodes must not pass 256. Larger
    // trees keep lcaRows unset, and callers test it before they rely on a table.
    if (noOfNode <= AttrTree::kLcaTableNodes) {
        const std::size_t side = noOfNode;
        auto rows = std::make_shared<std::vector<std::uint8_t>>(noOfNode * side);
        for (std::size_t u = 0; u < noOfNode; ++u) {
            for (std::size_t v = 0; v < noOfNode; ++v) {
                (*rows)[u * side + v] = static_cast<std::uint8_t>(tree.pathLca(static_cast<int>(u), static_cast<int>(v)));
            }
        }
        // Taken before the move, which empties `rows`. The address stays good because lcaTable
        // holds on to the same vector.
        tree.lcaRows = rows->data();
        tree.lcaSide = side;
        tree.lcaTable = std::move(rows);
    }
    return tree;
}

}  // namespace

PointSet buildPointSet(const DataSet& dataSet, const Config& config, const GenTable& genTable, double alpha) {
    PointSet points;
    const int q = config.noOfAttr - 1;
    const auto n = static_cast<std::size_t>(dataSet.noOfTuple);
    points.noOfQi = q;
    // Row by row: the leaves of tuple t start at t * q, so two tuples compare as two ranges of q
    // numbers.
    std::vector<int> leafOfTuple(n * static_cast<std::size_t>(q));
    for (int a = 0; a < q; ++a) {
        std::map<int, int> leafOfValue;
        points.tree.push_back(buildTree(dataSet, genTable[static_cast<std::size_t>(a)], a, leafOfValue));
        for (std::size_t t = 0; t < n; ++t) {
            leafOfTuple[t * static_cast<std::size_t>(q) + static_cast<std::size_t>(a)] =
                leafOfValue[dataSet.tuple(static_cast<int>(t))[a].value];
        }
    }
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    const auto leaves = [&](int t) { return leafOfTuple.data() + static_cast<std::size_t>(t) * static_cast<std::size_t>(q); };
    // Stable, so the tuples of a run stay ascending and the first of each run is its smallest.
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
        return std::lexicographical_compare(leaves(x), leaves(x) + q, leaves(y), leaves(y) + q);
    });
    // Runs of equal tuples, then the points in the order of their first tuple.
    std::vector<std::pair<int, int>> runs;  // first tuple, start in order
    // Equal tuples are neighbours after the sort, so comparing each with the one before it finds
    // every run.
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 || !std::equal(leaves(order[i - 1]), leaves(order[i - 1]) + q, leaves(order[i]))) {
            runs.emplace_back(order[i], static_cast<int>(i));
        }
    }
    const std::size_t noOfRun = runs.size();
    std::vector<int> runEnd(noOfRun);
    for (std::size_t r = 0; r < noOfRun; ++r) runEnd[r] = r + 1 < noOfRun ? runs[r + 1].second : static_cast<int>(n);
    // Every run is a point, or two when it holds more sensitive records than
    // alpha allows: its other records with as many sensitive ones as alpha
    // allows, which then hold alpha by themselves, and the sensitive rest.
    struct Part {
        std::size_t run;
        std::vector<int> tuples;  // ascending
        int sensitive;
    };
    std::vector<Part> parts;
    // Only the first sensitive attribute is read, and the value 1 marks a record as sensitive.
    const int sen = config.senAttr[0];
    std::vector<int> plain;
    std::vector<int> marked;
    for (std::size_t r = 0; r < noOfRun; ++r) {
        plain.clear();
        marked.clear();
        for (int i = runs[r].second; i < runEnd[r]; ++i) {
            const int t = order[static_cast<std::size_t>(i)];
            (dataSet.tuple(t)[sen].value == 1 ? marked : plain).push_back(t);
        }
        std::sort(marked.begin(), marked.end());
        const int others = static_cast<int>(plain.size());
        // Lowered until the share holds. With 3 other records, 4 sensitive ones and alpha 0.5, 4
        // of 7 is too many and 3 of 6 holds, so m is 3: one point of 6 records and one of the
        // single record left.
        int m = static_cast<int>(marked.size());
        while (m > 0 && !withinAlpha(m, others + m, alpha)) --m;
        // A run of sensitive records alone is not split, even though m may fall to 0: its first
        // part would be empty, and the sort below reads tuples[0] of every part.
        const bool split = others > 0 && m < static_cast<int>(marked.size());
        Part whole{r, plain, split ? m : static_cast<int>(marked.size())};
        whole.tuples.insert(whole.tuples.end(), marked.begin(), split ? marked.begin() + m : marked.end());
        std::sort(whole.tuples.begin(), whole.tuples.end());
        parts.push_back(std::move(whole));
        if (split) parts.push_back({r, std::vector<int>(marked.begin() + m, marked.end()), static_cast<int>(marked.size()) - m});
    }
    // No tuple is in two parts, so first tuples never tie and the numbering of the points is fully
    // determined.
    std::sort(parts.begin(), parts.end(), [](const Part& x, const Part& y) { return x.tuples[0] < y.tuples[0]; });
    points.pointOfTuple.assign(n, 0);
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const Part& part = parts[p];
        points.firstTuple.push_back(part.tuples[0]);
        // Any tuple of the run would do, as all have the same leaves; both parts of a split run
        // therefore get equal cells.
        const int first = runs[part.run].first;
        points.leaf.insert(points.leaf.end(), leaves(first), leaves(first) + q);
        for (const int t : part.tuples) points.pointOfTuple[static_cast<std::size_t>(t)] = static_cast<int>(p);
        points.weight.push_back(static_cast<int>(part.tuples.size()));
        points.sensitive.push_back(part.sensitive);
    }
    return points;
}

TreeTables::TreeTables(const PointSet& points) {
    // Returns before anything is indexed, so `a` stays below kMaxQi in the loop.
    if (points.noOfQi > kMaxQi) return;
    all = true;
    for (std::size_t a = 0; a < static_cast<std::size_t>(points.noOfQi); ++a) {
        const AttrTree& tree = points.tree[a];
        all = all && tree.lcaRows;
        // Borrowed pointers into the trees of `points`: the tables must not outlive it, nor a
        // change to its trees.
        rows[a] = tree.lcaRows;
        side[a] = tree.lcaSide;
        cost[a] = tree.cost.data();
    }
}

namespace {

// commonCells for Q quasi-identifiers that all have tables, the cells in registers.
template <int Q>
void commonCellsOf(const PointSet& points, const TreeTables& tables, const int* member, int count, int* lca) {
    int cell[Q];
    const int* first = points.leafOf(member[0]);
    for (int a = 0; a < Q; ++a) cell[a] = first[a];
    for (int i = 1; i < count; ++i) {
        const int* leaf = points.leafOf(member[i]);
        for (int a = 0; a < Q; ++a) cell[a] = tables.lca(a, cell[a], leaf[a]);
    }
    for (int a = 0; a < Q; ++a) lca[a] = cell[a];
}

using CommonCellsOf = void (*)(const PointSet&, const TreeTables&, const int*, int, int*);
constexpr int kFastQi = TreeTables::kFastQi;
template <std::size_t... Q>
constexpr std::array<CommonCellsOf, sizeof...(Q)> commonCellsTable(std::index_sequence<Q...>) {
    return {(Q == 0 ? nullptr : &commonCellsOf<static_cast<int>(Q == 0 ? 1 : Q)>)...};
}
// Entry q is the instance for q quasi-identifiers, so commonCells picks the loop of fixed length
// by index.
constexpr std::array<CommonCellsOf, kFastQi + 1> kCommonCellsOf = commonCellsTable(std::make_index_sequence<kFastQi + 1>{});

}  // namespace

// Needs at least one member, since the cells start from the leaves of member[0], and room for
// noOfQi numbers in `lca`. A single member skips the tables: its leaves are the answer.
void commonCells(const PointSet& points, const int* member, int count, int* lca) {
    const int q = points.noOfQi;
    if (count > 1 && q <= kFastQi) {
        const TreeTables tables(points);
        if (tables.all) {
            kCommonCellsOf[static_cast<std::size_t>(q)](points, tables, member, count, lca);
            return;
        }
    }
    for (int a = 0; a < q; ++a) lca[a] = points.leafOf(member[0])[a];
    for (int i = 1; i < count; ++i) {
        const int* leaf = points.leafOf(member[i]);
        for (int a = 0; a < q; ++a) lca[a] = points.tree[static_cast<std::size_t>(a)].lca(lca[a], leaf[a]);
    }
}

std::vector<PointGroup> singletonGroups(const PointSet& points) {
    std::vector<PointGroup> groups(static_cast<std::size_t>(points.noOfPoint()));
    for (int p = 0; p < points.noOfPoint(); ++p) {
        // Group p holds point p, so callers such as pairedUnits can index the result by point.
        groups[static_cast<std::size_t>(p)].member = {p};
        summarise(points, groups[static_cast<std::size_t>(p)]);
    }
    return groups;
}

void summarise(const PointSet& points, PointGroup& group) {
    // Everything but the members is computed afresh, so whatever the group held before does not
    // matter; `member` must be filled and not empty.
    group.w = 0;
    group.s = 0;
    for (const int pt : group.member) {
        group.w += points.weight[static_cast<std::size_t>(pt)];
        group.s += points.sensitive[static_cast<std::size_t>(pt)];
    }
    group.lca.assign(static_cast<std::size_t>(points.noOfQi), 0);
    commonCells(points, group.member.data(), static_cast<int>(group.member.size()), group.lca.data());
    group.loss = static_cast<double>(group.w) * cellLoss(points, group.lca.data());
}

// The join's whole loss, not the added one; callers subtract a.loss and b.loss for that. Weights 2
// and 3 whose common cells cost 0.25 and 0.5 give 5 * 0.75 = 3.75.
double unionLoss(const PointSet& points, const PointGroup& a, const PointGroup& b) {
    double c = 0.0;
    for (int x = 0; x < points.noOfQi; ++x) {
        const AttrTree& tree = points.tree[static_cast<std::size_t>(x)];
        c += tree.cost[static_cast<std::size_t>(tree.lca(a.lca[static_cast<std::size_t>(x)], b.lca[static_cast<std::size_t>(x)]))];
    }
    return static_cast<double>(a.w + b.w) * c;
}

UnionPricer::UnionPricer(const PointSet& points, const PointGroup& a) : points_(points), a_(a), w_(a.w) {
    const auto q = static_cast<std::size_t>(points.noOfQi);
    std::vector<std::size_t> start(q, 0);
    for (std::size_t x = 0; x < q; ++x) {
        const AttrTree& tree = points.tree[x];
        start[x] = costs_.size();
        if (!tree.lcaRows) continue;
        // Entry v is the cost of joining a's cell with node v, so pricing a partner takes one
        // lookup per quasi-identifier. The costs are those of a.lca as it is now: once `a` has
        // absorbed another group, a new pricer is needed.
        for (std::size_t v = 0; v < tree.cell.size(); ++v) {
            costs_.push_back(tree.cost[static_cast<std::size_t>(tree.lca(a.lca[x], static_cast<int>(v)))]);
        }
    }
    // The pointers are set in a second loop because costs_ may move while it grows; `start` keeps
    // the offsets until then.
    row_.assign(q, nullptr);
    for (std::size_t x = 0; x < q; ++x) {
        if (points.tree[x].lcaRows) row_[x] = costs_.data() + start[x];
    }
}

// Works from the tree itself, so it also serves the quasi-identifiers whose row is null.
double UnionPricer::costOf(std::size_t x, int cell) const {
    const AttrTree& tree = points_.tree[x];
    return tree.cost[static_cast<std::size_t>(tree.lca(a_.lca[x], cell))];
}

void absorb(const PointSet& points, PointGroup& a, const PointGroup& b) {
    // Must come before a.w is raised: unionLoss adds b.w itself, so weights 2 and 3 would count as
    // 8 instead of 5. The groups must share no point, or its records would be counted twice.
    a.loss = unionLoss(points, a, b);
    for (int x = 0; x < points.noOfQi; ++x) {
        a.lca[static_cast<std::size_t>(x)] = points.tree[static_cast<std::size_t>(x)].lca(
            a.lca[static_cast<std::size_t>(x)], b.lca[static_cast<std::size_t>(x)]);
    }
    a.member.insert(a.member.end(), b.member.begin(), b.member.end());
    a.w += b.w;
    a.s += b.s;
}
