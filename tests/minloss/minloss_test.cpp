// The minimum-loss search over generated tables: its loss bookkeeping, its moves,
// its cells, its effort; and the tables it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <sstream>

#include "loss/distance.h"
#include "minloss/apart.h"
#include "minloss/boxSplit.h"
#include "minloss/cuts.h"
#include "minloss/layers.h"
#include "minloss/minloss.h"
#include "minloss/pairSplit.h"
#include "minloss/pairing.h"
#include "minloss/points.h"
#include "minloss/search.h"
#include "minloss/spare.h"
#include "minloss/topDown.h"
#include "minloss/transport.h"
#include "properties/caseRun.h"
#include "properties/resultChecks.h"
#include "run/parallel.h"

namespace {

const DriverRow& minlossRow() { return kDrivers[3]; }

// The chain of a value up its hierarchy, the value itself first.
std::vector<Dimension> chainOf(const GeneralizedAllTable& table, int value) {
    std::vector<Dimension> chain{{value, 0}};
    while (chain.back().level < table.noOfLevel - 1) {
        const GeneralizedEntry* e =
            findGeneralizedEntry(table.levelTable[static_cast<std::size_t>(chain.back().level)], chain.back().value);
        if (!e) break;
        chain.push_back({e->genValue, e->genLevel});
    }
    return chain;
}

// The first property of the groups that fails, empty when all hold: every cell is
// the lowest cell on the chains of all members; the loss is the one recomputed
// from the cells' levels.
std::string checkGroups(const RunInputs& inputs, const MinlossResult& result) {
    const Config& config = inputs.config;
    double loss = 0.0;
    for (const MinlossGroup& g : result.group) {
        for (int a = 0; a < config.noOfAttr - 1; ++a) {
            const GeneralizedAllTable& table = inputs.genTable[static_cast<std::size_t>(a)];
            const std::vector<Dimension> first = chainOf(table, inputs.dataSet.tuple(g.member[0])[a].value);
            Dimension lowest = first.back();
            for (const Dimension& cell : first) {
                bool common = true;
                for (const int m : g.member) {
                    const std::vector<Dimension> chain = chainOf(table, inputs.dataSet.tuple(m)[a].value);
                    common = common && std::find(chain.begin(), chain.end(), cell) != chain.end();
                }
                if (common) {
                    lowest = cell;
                    break;
                }
            }
            const Dimension& cell = g.cells[static_cast<std::size_t>(a)];
            if (!(cell == lowest)) {
                return "group of tuple " + std::to_string(g.member[0]) + ", attribute " + std::to_string(a) +
                       ": cell " + std::to_string(cell.value) + "@" + std::to_string(cell.level) +
                       " is not the lowest common one";
            }
            double steps = 0.0;
            for (int l = 0; l < cell.level; ++l) steps += static_cast<double>(distanceMeasure(l, table.noOfLevel));
            loss += steps / static_cast<double>(distanceMeasureTotal(table.noOfLevel)) *
                    static_cast<double>(g.member.size());
        }
    }
    if (std::abs(loss - result.stats.loss) > 1e-6 * std::max(1.0, loss)) {
        return "the search's loss " + std::to_string(result.stats.loss) + " is not the recomputed " +
               std::to_string(loss);
    }
    return {};
}

// The first way `groups` fail as a grouping of all points, empty when none
// does: every point in exactly one group, every group with at least k records
// and within alpha, the loss no larger than that of the whole table.
std::string brokenPartition(const PointSet& points, const std::vector<std::vector<int>>& groups, int k, double alpha) {
    std::vector<int> all(static_cast<std::size_t>(points.noOfPoint()));
    std::iota(all.begin(), all.end(), 0);
    std::vector<int> seen(all.size(), 0);
    for (const std::vector<int>& g : groups) {
        long long w = 0;
        long long s = 0;
        for (const int p : g) {
            ++seen[static_cast<std::size_t>(p)];
            w += points.weight[static_cast<std::size_t>(p)];
            s += points.sensitive[static_cast<std::size_t>(p)];
        }
        if (w < k || !withinAlpha(s, w, alpha)) {
            return "group of point " + std::to_string(g[0]) + ": " + std::to_string(w) + " records, " +
                   std::to_string(s) + " sensitive";
        }
    }
    if (std::count(seen.begin(), seen.end(), 1) != points.noOfPoint()) return "not a partition of the points";
    if (partitionLoss(points, groups) > partitionLoss(points, {all}) + 1e-9) return "costlier than one group";
    return {};
}

// The same for the top-down groups of all points.
std::string checkTopDown(const PointSet& points, int k, double alpha, int lookAhead) {
    std::vector<int> all(static_cast<std::size_t>(points.noOfPoint()));
    std::iota(all.begin(), all.end(), 0);
    return brokenPartition(points, topDownGroups(points, all, k, alpha, lookAhead), k, alpha);
}

// Six tuples (0, 0) with the sensitive flags given, six tuples (1, 1) that are
// not sensitive; k = 2.
CaseTexts twoCornersCase(const char* alpha, const std::string& sensitive) {
    const std::string hierarchy =
        "2\n3\n2\n\n7\n0 0 0 1 0\n0 0 1 1 0\n1 0 0 1 0\n1 0 1 1 0\n1 1 0 2 0\n2 0 0 1 0\n2 0 1 1 0\n";
    std::string tuples;
    for (std::size_t t = 0; t < 12; ++t) tuples += std::string(t < 6 ? "0 0 " : "1 1 0") + (t < 6 ? sensitive.substr(t, 1) : "") + "\n";
    return CaseTexts{std::string("2\n12\n3\ntuples.txt\ncounts.txt\nhierarchy.txt\nout.txt\n") + alpha + "\n1\n2\n",
                     "2 2 2\n", tuples, hierarchy};
}

// Three quasi-identifiers of four values under two levels of hierarchy, then
// the sensitive attribute; n tuples. As many tuples are sensitive as alpha
// allows, and they are the first in the order of their quasi-identifiers, so
// that records with equal ones are over alpha and the sensitive ones crowd one
// corner.
CaseTexts cornerCase(std::mt19937& engine, int n, int k, const char* alphaText) {
    std::string hierarchy = "3\n3\n3\n1\n\n18\n";
    for (int a = 0; a < 3; ++a) {
        for (int v = 0; v < 4; ++v) hierarchy += std::to_string(a) + " 0 " + std::to_string(v) + " 1 " + std::to_string(v / 2) + "\n";
        for (int v = 0; v < 2; ++v) hierarchy += std::to_string(a) + " 1 " + std::to_string(v) + " 2 0\n";
    }
    std::vector<std::array<int, 3>> rows(static_cast<std::size_t>(n));
    for (std::array<int, 3>& row : rows) {
        for (int& v : row) v = static_cast<int>(engine() % 3 == 0 ? 0 : engine() % 4);
    }
    std::sort(rows.begin(), rows.end());
    const double alpha = static_cast<double>(std::stof(alphaText));
    int sensitive = n;
    while (static_cast<double>(sensitive) > alpha * static_cast<double>(n)) --sensitive;
    std::string tuples;
    for (int t = 0; t < n; ++t) {
        const std::array<int, 3>& row = rows[static_cast<std::size_t>(t)];
        tuples += std::to_string(row[0]) + " " + std::to_string(row[1]) + " " + std::to_string(row[2]) +
                  (t < sensitive ? " 1\n" : " 0\n");
    }
    return CaseTexts{std::to_string(k) + "\n" + std::to_string(n) + "\n4\ntuples.txt\ncounts.txt\nhierarchy.txt\nout.txt\n" +
                         alphaText + "\n1\n3\n",
                     "4 4 4 2\n", tuples, hierarchy};
}

// The first group of the result with fewer than k records or more sensitive
// ones than alpha allows, empty when none has.
std::string groupOutOfBounds(const RunInputs& inputs, const MinlossResult& result) {
    for (const MinlossGroup& g : result.group) {
        long long sensitive = 0;
        for (const int m : g.member) sensitive += inputs.dataSet.tuple(m)[inputs.config.senAttr[0]].value == 1;
        const long long size = static_cast<long long>(g.member.size());
        if (size < inputs.config.k || !withinAlpha(sensitive, size, inputs.config.alpha)) {
            return "group of tuple " + std::to_string(g.member[0]) + ": " + std::to_string(size) + " records, " +
                   std::to_string(sensitive) + " sensitive";
        }
    }
    return {};
}

// Empty when the run finished and its groups keep what minloss promises; else what went wrong.
std::string brokenRun(const CaseRun& run) {
    if (run.refusal) return "refused: " + run.refusal->text;
    return findBrokenProperty(*run.inputs, *run.finalEqClass, minlossRow().rule, run.log);
}

// What a failing generated case shows: its name and its files.
std::string caseText(const std::string& name, const CaseTexts& texts) {
    return name + "\nconf:\n" + texts.conf + "tuples:\n" + texts.tuples + "hierarchy:\n" + texts.hierarchy;
}

// Empty when every loss of the trace is below the one before it (the first below
// the start's); else the step that was not.
std::string traceThatDidNotFall(const MinlossResult& result) {
    double last = result.stats.startLoss;
    for (std::size_t i = 0; i < result.stats.trace.size(); ++i) {
        if (!(result.stats.trace[i] < last)) return "step " + std::to_string(i) + " did not lower the loss";
        last = result.stats.trace[i];
    }
    return {};
}

// The points of a run with their records apart, as the units are made from them.
PointSet recordsApartOf(const RunInputs& inputs) {
    const PointSet points = buildPointSet(inputs.dataSet, inputs.config, inputs.genTable, inputs.config.alpha);
    std::vector<int> parent;
    return recordsApart(inputs.dataSet, inputs.config.senAttr[0], points, inputs.config.alpha, parent);
}

MinlossSettings settingsFor(const Config& config, int effort) {
    return MinlossSettings{.k = config.k,
                           .alpha = config.alpha,
                           .sensitiveAttr = config.senAttr[0],
                           .effort = effort,
                           .trace = true,
                           .progress = {}};
}

}  // namespace

TEST(MinlossSearch, EveryMoveLowersTheLossAndEveryCellIsTheLowestCommonOne) {
    const struct {
        const char* name;
        CaseShape shape;
        int cases;
    } shapes[] = {
        {"small tables", CaseShape{}, 200},
        {"larger tables", CaseShape{.maxTuples = 300, .maxAttr = 5, .maxRadix = 7, .maxLevels = 4, .maxK = 12}, 60},
    };
    std::mt19937 engine(20261224);
    Choices choices{[&] { return static_cast<std::uint32_t>(engine()); }};
    int moved = 0;
    for (const auto& [name, shape, cases] : shapes) {
        for (int i = 0; i < cases; ++i) {
            const CaseTexts texts = generateCase(choices, shape);
            SCOPED_TRACE(caseText(std::string(name) + " case " + std::to_string(i), texts));
            const CaseRun run = runCase(texts, minlossRow());
            if (run.refusal) continue;  // above alpha as a whole: the driver rows check these refusals
            const RunInputs& inputs = *run.inputs;
            const MinlossResult once = minimiseLoss(inputs.dataSet, inputs.config, inputs.genTable,
                                                    settingsFor(inputs.config, 1));
            const MinlossResult longer = minimiseLoss(inputs.dataSet, inputs.config, inputs.genTable,
                                                      settingsFor(inputs.config, 4));
            for (const MinlossResult* result : {&once, &longer}) {
                ASSERT_EQ(checkGroups(inputs, *result), "");
                ASSERT_EQ(traceThatDidNotFall(*result), "") << "an accepted move did not lower the loss";
                moved += static_cast<int>(result->stats.trace.size());
            }
            EXPECT_LE(longer.stats.loss, once.stats.loss + 1e-9) << "more effort gave a larger loss";
        }
    }
    EXPECT_GT(moved, 100) << "the cases must make the search move, or they say little";
}

// The searches of one point set share the neighbour lists of its ranked orders
// (Ancestors::neighbours): a search that reads them ends as one that lists its
// own, and a search by other keys lists its own.
TEST(MinlossSearch, SearchesSharingTheNeighbourListsEndAsSearchesListingTheirOwn) {
    std::mt19937 engine(20270103);
    Choices choices{[&] { return static_cast<std::uint32_t>(engine()); }};
    const CaseShape shape{.maxTuples = 200, .maxAttr = 5, .maxRadix = 7, .maxLevels = 4, .maxK = 6};
    int differed = 0;  // searches whose result the keys changed: the lists matter in these cases
    for (int i = 0; i < 60; ++i) {
        const CaseTexts texts = generateCase(choices, shape);
        SCOPED_TRACE(caseText("case " + std::to_string(i), texts));
        const CaseRun run = runCase(texts, minlossRow());
        if (run.refusal) continue;
        const RunInputs& inputs = *run.inputs;
        const PointSet points = buildPointSet(inputs.dataSet, inputs.config, inputs.genTable, inputs.config.alpha);
        SearchSettings settings;
        settings.k = inputs.config.k;
        settings.alpha = inputs.config.alpha;
        // From the whole table as one group, which holds both bounds.
        std::vector<int> all(static_cast<std::size_t>(points.noOfPoint()));
        std::iota(all.begin(), all.end(), 0);
        const auto search = [&](const Ancestors& ancestors, const std::vector<SortKey>& keys) {
            std::vector<std::vector<int>> groups{all};
            improveGroups(points, ancestors, keys, settings, groups);
            for (std::vector<int>& g : groups) std::sort(g.begin(), g.end());
            std::sort(groups.begin(), groups.end());
            return groups;
        };
        const std::vector<SortKey> keys = sortKeys(points, 4);
        const std::vector<SortKey> fewer = sortKeys(points, 2);
        Ancestors ranked = buildAncestors(points);
        rankPoints(points, keys, ranked);
        const auto first = search(ranked, keys);   // makes the shared lists
        const auto second = search(ranked, keys);  // reads them
        const auto own = search(buildAncestors(points), keys);
        EXPECT_EQ(first, own);
        EXPECT_EQ(second, own);
        const auto other = search(ranked, fewer);
        EXPECT_EQ(other, search(buildAncestors(points), fewer));
        differed += other != own;
    }
    EXPECT_GT(differed, 3) << "the cases must make the keys matter, or they say little";
}

TEST(MinlossRun, RefusesOnlyTablesNoGroupingCanHold) {
    // Two quasi-identifiers and the sensitive attribute; four tuples.
    const std::string hierarchy =
        "2\n3\n2\n\n7\n0 0 0 1 0\n0 0 1 1 0\n1 0 0 1 0\n1 0 1 1 0\n1 1 0 2 0\n2 0 0 1 0\n2 0 1 1 0\n";
    const auto texts = [&](int k, const char* alpha, const std::string& sensitive) {
        std::string tuples;
        for (std::size_t t = 0; t < 4; ++t) {
            tuples += std::to_string(t % 2) + " " + std::to_string(t / 2) + " " + sensitive[t] + "\n";
        }
        return CaseTexts{std::to_string(k) + "\n4\n3\ntuples.txt\ncounts.txt\nhierarchy.txt\nout.txt\n" + alpha +
                             "\n1\n2\n",
                         "2 2 2\n", tuples, hierarchy};
    };
    const struct {
        const char* name;
        CaseTexts texts;
        const char* refusal;  // a part of the message; null: the run finishes
    } cases[] = {
        {"more k than tuples", texts(5, "1", "0000"), "k is 5 but the table has only 4 tuples"},
        {"above alpha as a whole", texts(2, "0.5", "1101"), "3 of the 4 tuples are sensitive, more than alpha = 0.5"},
        {"alpha 0 with a sensitive tuple", texts(1, "0", "0100"), "more than alpha = 0 allows"},
        {"exactly alpha as a whole", texts(2, "0.5", "1001"), nullptr},
        {"alpha 0 without sensitive tuples", texts(1, "0", "0000"), nullptr},
        {"k of the whole table", texts(4, "0.25", "0010"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CaseRun run = runCase(c.texts, minlossRow());
        if (c.refusal) {
            ASSERT_TRUE(run.refusal);
            EXPECT_NE(run.refusal->text.find(c.refusal), std::string::npos) << run.refusal->text;
            EXPECT_EQ(std::count(run.refusal->text.begin(), run.refusal->text.end(), '\n'), 1);
            EXPECT_TRUE(run.log.empty());
            continue;
        }
        ASSERT_FALSE(run.refusal) << run.refusal->text;
        EXPECT_EQ(findBrokenProperty(*run.inputs, *run.finalEqClass, minlossRow().rule, run.log), "");
    }
}

TEST(MinlossPoints, EqualTuplesOverAlphaAreTwoPointsOneWithinIt) {
    const auto texts = twoCornersCase;
    const struct {
        const char* name;
        const char* alpha;
        std::string sensitive;
        std::vector<std::pair<int, int>> points;  // (records, sensitive) of the points of (0, 0)
    } cases[] = {
        {"no bound", "1", "110111", {{6, 5}}},
        {"within alpha", "0.5", "100101", {{6, 3}}},
        {"over alpha", "0.5", "110111", {{2, 1}, {4, 4}}},
        {"over a third", "0.34", "011011", {{3, 1}, {3, 3}}},
        {"all sensitive", "0.5", "111111", {{6, 6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CaseRun run = runCase(texts(c.alpha, c.sensitive), minlossRow());
        ASSERT_EQ(brokenRun(run), "");
        const RunInputs& inputs = *run.inputs;
        const PointSet points = buildPointSet(inputs.dataSet, inputs.config, inputs.genTable, inputs.config.alpha);
        std::vector<std::pair<int, int>> found;
        for (int p = 0; p < points.noOfPoint(); ++p) {
            if (points.leafOf(p)[0] == points.leafOf(points.pointOfTuple[0])[0]) {
                found.emplace_back(points.weight[static_cast<std::size_t>(p)], points.sensitive[static_cast<std::size_t>(p)]);
            }
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.points);
        for (int t = 0; t < 12; ++t) {
            const int p = points.pointOfTuple[static_cast<std::size_t>(t)];
            EXPECT_EQ(points.leafOf(p)[0], points.leafOf(points.pointOfTuple[t < 6 ? 0 : 6])[0]);
        }
    }
}

TEST(MinlossSpareTree, FindsThePartnerAFullScanFinds) {
    // Units of random points join, one after another, the unit of least rate
    // (added loss / min(spare, need)), the lower id on a tie: once found by
    // pricing every unit, once through the tree, whose bounds must never leave
    // out the one the full scan picks, also after units have grown. Searches
    // below a node and searches cut short are checked at every step too.
    std::mt19937 engine(20261225);
    std::mt19937 nearEngine(20261226);
    Choices choices{[&] { return static_cast<std::uint32_t>(engine()); }};
    const CaseShape shape{.maxTuples = 400, .maxAttr = 6, .maxRadix = 6, .maxLevels = 5, .maxK = 3};
    int joins = 0;
    int cutShort = 0;
    for (int i = 0; i < 40; ++i) {
        const CaseTexts texts = generateCase(choices, shape);
        SCOPED_TRACE(caseText("case " + std::to_string(i), texts));
        const CaseRun run = runCase(texts, minlossRow());
        if (!run.inputs) continue;
        const RunInputs& inputs = *run.inputs;
        const PointSet points = buildPointSet(inputs.dataSet, inputs.config, inputs.genTable, 1.0);
        const int n = points.noOfPoint();
        const double alpha = std::uniform_int_distribution<int>(1, 9)(engine) / 10.0;
        std::vector<int> order(static_cast<std::size_t>(n));
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), engine);
        if (i % 2 == 0) std::sort(order.begin(), order.end());  // points in id order: neighbours alike
        SpareTree tree(points, order, alpha);
        std::vector<PointGroup> units = singletonGroups(points);
        std::vector<int> unitOf(static_cast<std::size_t>(n));
        std::iota(unitOf.begin(), unitOf.end(), 0);
        const auto spare = [&](const PointGroup& u) { return -(static_cast<double>(u.s) - alpha * static_cast<double>(u.w)); };
        for (int round = 0; round < n / 2; ++round) {
            const int u = unitOf[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, n - 1)(engine))];
            PointGroup& U = units[static_cast<std::size_t>(u)];
            const double need = std::uniform_int_distribution<int>(1, 8)(engine) / 4.0;
            const auto rate = [&](int v) {
                const PointGroup& V = units[static_cast<std::size_t>(v)];
                return (unionLoss(points, U, V) - U.loss - V.loss) / std::min(spare(V), need);
            };
            const auto better = [&](int v, int best) {
                return best < 0 || rate(v) < rate(best) || (rate(v) == rate(best) && v < best);
            };
            int scanned = -1;
            for (int v = 0; v < n; ++v) {
                if (v != u && !units[static_cast<std::size_t>(v)].member.empty() &&
                    spare(units[static_cast<std::size_t>(v)]) > 0.0 && better(v, scanned)) {
                    scanned = v;
                }
            }
            int found = -1;
            tree.search(U.lca.data(), U.w, need,
                        [&] { return found < 0 ? std::numeric_limits<double>::infinity() : rate(found); },
                        [&](int pt) {
                            const int v = unitOf[static_cast<std::size_t>(pt)];
                            ASSERT_GT(spare(units[static_cast<std::size_t>(v)]), 0.0) << "a unit with nothing to spare";
                            if (v != u && better(v, found)) found = v;
                        });
            ASSERT_EQ(found, scanned) << "round " << round;
            // Below the node near one of its points: the partner a scan of the
            // points there finds, and one whenever some unit has records to spare.
            const int near = U.member[std::uniform_int_distribution<std::size_t>(0, U.member.size() - 1)(nearEngine)];
            const int span = std::uniform_int_distribution<int>(1, n + 1)(nearEngine);
            const int node = tree.nearRoot(near, span);
            const auto [first, last] = tree.range(node);
            const auto at = static_cast<int>(std::find(order.begin(), order.end(), near) - order.begin());
            ASSERT_TRUE(first <= at && at < last && (last - first >= std::min(span, n - first) || node == 1));
            int nearScanned = -1;
            for (int pos = first; pos < last; ++pos) {
                const int v = unitOf[static_cast<std::size_t>(order[static_cast<std::size_t>(pos)])];
                if (v != u && spare(units[static_cast<std::size_t>(v)]) > 0.0 && better(v, nearScanned)) nearScanned = v;
            }
            const auto bestOf = [&](const int& best) {
                return [&] { return best < 0 ? std::numeric_limits<double>::infinity() : rate(best); };
            };
            const auto visitFor = [&](int& best) {
                return [&](int pt) {
                    const int v = unitOf[static_cast<std::size_t>(pt)];
                    if (v != u && better(v, best)) best = v;
                };
            };
            int nearFound = -1;
            ASSERT_TRUE(tree.searchBelow(node, U.lca.data(), U.w, need, bestOf(nearFound), visitFor(nearFound), -1));
            ASSERT_EQ(nearFound, nearScanned) << "round " << round;
            // A search cut short says so, and one that ends by itself is exact; the
            // search near a point finds a partner whenever some unit has records to spare.
            const int nodes = std::uniform_int_distribution<int>(0, 12)(nearEngine);
            int limited = -1;
            if (tree.searchBelow(1, U.lca.data(), U.w, need, bestOf(limited), visitFor(limited), nodes)) {
                ASSERT_EQ(limited, scanned) << "round " << round;
            } else {
                ++cutShort;
            }
            int nearest = -1;
            tree.searchNear(near, span, nodes, U.lca.data(), U.w, need, bestOf(nearest), visitFor(nearest));
            ASSERT_EQ(nearest < 0, scanned < 0) << "round " << round;
            if (found < 0) break;
            PointGroup& V = units[static_cast<std::size_t>(found)];
            for (const int m : V.member) unitOf[static_cast<std::size_t>(m)] = u;
            absorb(points, U, V);
            V = PointGroup{};
            for (const int m : U.member) tree.set(m, spare(U), cellLoss(points, U.lca.data()));
            ++joins;
        }
    }
    EXPECT_GT(joins, 500) << "the cases must make units grow, or they say little";
    EXPECT_GT(cutShort, 100) << "the node limits must cut searches short, or they say little";
}

TEST(MinlossTopDown, GroupsHoldBothBoundsOnEveryTable) {
    // Generated tables, then tables at the edges, all with two quasi-identifiers of
    // four tuples (0..1 x 0..1): the sensitive flags, k and alpha given.
    std::vector<std::pair<std::string, CaseTexts>> tables;
    std::mt19937 engine(20261225);
    Choices choices{[&] { return static_cast<std::uint32_t>(engine()); }};
    const CaseShape shape{.maxTuples = 200, .maxAttr = 5, .maxRadix = 7, .maxLevels = 4, .maxK = 12};
    for (int i = 0; i < 120; ++i) tables.emplace_back("generated " + std::to_string(i), generateCase(choices, shape));
    const std::string hierarchy =
        "2\n3\n2\n\n7\n0 0 0 1 0\n0 0 1 1 0\n1 0 0 1 0\n1 0 1 1 0\n1 1 0 2 0\n2 0 0 1 0\n2 0 1 1 0\n";
    const auto edge = [&](int k, const char* alpha, const std::string& sensitive, bool distinct) {
        std::string tuples;
        for (std::size_t t = 0; t < sensitive.size(); ++t) {
            tuples += distinct ? std::to_string(t % 2) + " " + std::to_string(t / 2 % 2) : std::string("1 0");
            tuples += std::string(" ") + sensitive[t] + "\n";
        }
        return CaseTexts{std::to_string(k) + "\n" + std::to_string(sensitive.size()) +
                             "\n3\ntuples.txt\ncounts.txt\nhierarchy.txt\nout.txt\n" + alpha + "\n1\n2\n",
                         "2 2 2\n", tuples, hierarchy};
    };
    tables.emplace_back("all sensitive, alpha 1", edge(2, "1", "11111111", true));
    tables.emplace_back("k of the whole table", edge(8, "0.5", "10010110", true));
    tables.emplace_back("one distinct tuple", edge(2, "0.5", "10010110", false));
    tables.emplace_back("alpha met exactly, sensitive ones together", edge(2, "0.5", "11110000", true));
    tables.emplace_back("k 1", edge(1, "1", "00000000", true));
    for (const auto& [name, texts] : tables) {
        SCOPED_TRACE(caseText(name, texts));
        const CaseRun run = runCase(texts, minlossRow());
        if (run.refusal) continue;  // no grouping holds both bounds
        const RunInputs& inputs = *run.inputs;
        const double alpha = inputs.config.alpha;
        const PointSet points = buildPointSet(inputs.dataSet, inputs.config, inputs.genTable, alpha);
        for (const int lookAhead : {0, 1, 2}) {
            EXPECT_EQ(checkTopDown(points, inputs.config.k, alpha, lookAhead), "") << "look-ahead " << lookAhead;
        }
    }
}
TEST(MinlossLayers, GroupAllPointsWithinBothBoundsAndFindTheLevelsThatFit) {
    // The layered start on its own: the search after it hides most of its faults.
    // On generated tables (alpha 1, and the table's alpha when every point holds
    // it) the groups are a partition within both bounds, for every rest share and
    // every search of the levels. On small tables of three quasi-identifiers of four
    // values (two levels above them: halves, then the top), k = 4, the least
    // loss is known: records equal at some levels form the classes, and a record
    // that fits no class joins the group it raises least; the levels must find
    // it without the cuts along the keys too.
    // The searches of a layer's levels: descent only, with swaps, and with every
    // level vector tried when few (as the default) or however many.
    const std::pair<bool, long long> kLevelSearches[] = {{false, 0}, {true, 0}, {true, 256}, {true, 1LL << 40}};
    std::mt19937 engine(20270103);
    Choices choices{[&] { return static_cast<std::uint32_t>(engine()); }};
    const CaseShape shape{.maxTuples = 300, .maxAttr = 5, .maxRadix = 7, .maxLevels = 4, .maxK = 24};
    for (int i = 0; i < 80; ++i) {
        const CaseTexts texts = generateCase(choices, shape);
        SCOPED_TRACE(caseText("generated " + std::to_string(i), texts));
        const CaseRun run = runCase(texts, minlossRow());
        if (run.refusal) continue;
        const RunInputs& inputs = *run.inputs;
        for (const double alpha : {1.0, static_cast<double>(inputs.config.alpha)}) {
            const PointSet points = buildPointSet(inputs.dataSet, inputs.config, inputs.genTable, alpha);
            bool within = true;
            for (int p = 0; p < points.noOfPoint(); ++p) {
                within = within && withinAlpha(points.sensitive[static_cast<std::size_t>(p)],
                                               points.weight[static_cast<std::size_t>(p)], alpha);
            }
            if (!within) continue;
            const Ancestors ancestors = buildAncestors(points);
            const std::vector<SortKey> keys = sortKeys(points, 4);
            for (const double restShare : {1.0, 0.35}) {
                for (const auto& [swap, vectors] : kLevelSearches) {
                    EXPECT_EQ(brokenPartition(points, layeredGroups(points, ancestors, keys, inputs.config.k, alpha, restShare, swap, vectors),
                                              inputs.config.k, alpha),
                              "")
                        << "alpha " << alpha << ", rest share " << restShare << (swap ? ", swaps" : "") << ", level vectors " << vectors;
                }
            }
        }
    }
    // One level above a value of four costs 1/3 of the top (steps of 1/2 and 1).
    const double half = 1.0 / 3.0;
    const struct {
        const char* name;
        std::vector<std::array<int, 3>> rows;
        double loss;
    } fits[] = {
        {"equal records in classes of k", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {2, 1, 3}, {2, 1, 3}, {2, 1, 3}, {2, 1, 3}, {2, 1, 3}}, 0.0},
        {"classes of k one level up on the first", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 3, 3}, {2, 3, 3}, {3, 3, 3}, {3, 3, 3}}, 8 * half},
        {"classes one level up on the first, their records apart in the table",
         {{0, 1, 1}, {2, 1, 1}, {1, 1, 1}, {3, 1, 1}, {0, 1, 1}, {2, 1, 1}, {1, 1, 1}, {3, 1, 1}}, 8 * half},
        {"classes one level up on the first and the last", {{0, 2, 0}, {1, 2, 1}, {0, 2, 1}, {1, 2, 0}, {2, 3, 3}, {3, 3, 2}, {2, 3, 2}, {3, 3, 3}}, 8 * 2 * half},
        {"a record that fits no class joins the group it raises least",
         {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {3, 3, 3}, {3, 3, 3}, {3, 3, 3}, {3, 3, 3}, {2, 1, 2}}, 4 * 0.0 + 5 * (half + 1.0 + half)},
    };
    std::string hierarchy = "3\n3\n3\n1\n\n18\n";
    for (int a = 0; a < 3; ++a) {
        for (int v = 0; v < 4; ++v) hierarchy += std::to_string(a) + " 0 " + std::to_string(v) + " 1 " + std::to_string(v / 2) + "\n";
        for (int v = 0; v < 2; ++v) hierarchy += std::to_string(a) + " 1 " + std::to_string(v) + " 2 0\n";
    }
    const auto pointsOf = [&](const std::vector<std::array<int, 3>>& rows) {
        std::string tuples;
        for (const std::array<int, 3>& row : rows) {
            tuples += std::to_string(row[0]) + " " + std::to_string(row[1]) + " " + std::to_string(row[2]) + " 0\n";
        }
        const CaseTexts texts{"4\n" + std::to_string(rows.size()) + "\n4\ntuples.txt\ncounts.txt\nhierarchy.txt\nout.txt\n1\n1\n3\n",
                              "4 4 4 2\n", tuples, hierarchy};
        const CaseRun run = runCase(texts, minlossRow());
        EXPECT_FALSE(run.refusal);
        const RunInputs& inputs = *run.inputs;
        return buildPointSet(inputs.dataSet, inputs.config, inputs.genTable, 1.0);
    };
    for (const auto& fit : fits) {
        SCOPED_TRACE(fit.name);
        const PointSet points = pointsOf(fit.rows);
        const Ancestors ancestors = buildAncestors(points);
        // Without keys no class is cut, so the levels alone must find the least loss.
        for (const std::vector<SortKey>& keys : {std::vector<SortKey>{}, sortKeys(points, 4)}) {
            for (const auto& [swap, vectors] : kLevelSearches) {
                const std::vector<std::vector<int>> groups = layeredGroups(points, ancestors, keys, 4, 1.0, 1.0, swap, vectors);
                ASSERT_EQ(brokenPartition(points, groups, 4, 1.0), "");
                EXPECT_NEAR(partitionLoss(points, groups), fit.loss, 1e-5)
                    << (keys.empty() ? "no keys, " : "cut along keys, ") << (swap ? "swaps" : "descent only")
                    << ", level vectors " << vectors;
            }
        }
    }
    // Lowering any quasi-identifier of this table to its halves costs as much (a
    // class of 5 and a rest of 3); the descent takes the first and ends at one
    // group at the top (8 x 3). Trying every level vector finds the four records
    // of the last value 3 as a class at the bottom of it, the others a group at
    // the top: 4 x 2 + 4 x 3.
    const PointSet tie = pointsOf({{3, 2, 3}, {3, 0, 0}, {2, 0, 0}, {1, 1, 3}, {2, 3, 3}, {1, 0, 3}, {0, 1, 2}, {2, 2, 1}});
    const Ancestors tieAncestors = buildAncestors(tie);
    for (const long long vectors : {256LL, 1LL << 40}) {
        EXPECT_NEAR(partitionLoss(tie, layeredGroups(tie, tieAncestors, {}, 4, 1.0, 1.0, true, vectors)), 20.0, 1e-5)
            << "level vectors " << vectors;
    }
}

TEST(MinlossLayers, TheCheapestLevelVectorIsTheLeastOfScoringEachAlone) {
    // The scorer of every level vector refines classes in an order kept from one
    // ranking per quasi-identifier and takes common cells from the ends of that
    // order; here each vector (all levels, not only those that part the points
    // in their own way) is scored alone from a map of the points' cells, on
    // generated tables, all points and a random half, k of the table and 2, at
    // alpha 1 and the table's alpha (classes over it priced as the rest).
    std::mt19937 engine(20270104);
    Choices choices{[&] { return static_cast<std::uint32_t>(engine()); }};
    const CaseShape shape{.maxTuples = 150, .maxAttr = 5, .maxRadix = 7, .maxLevels = 4, .maxK = 12};
    for (int i = 0; i < 40; ++i) {
        const CaseTexts texts = generateCase(choices, shape);
        SCOPED_TRACE(caseText("generated " + std::to_string(i), texts));
        const CaseRun run = runCase(texts, minlossRow());
        if (run.refusal) continue;
        const RunInputs& inputs = *run.inputs;
        const double alpha = inputs.config.alpha;
        const PointSet points = buildPointSet(inputs.dataSet, inputs.config, inputs.genTable, alpha);
        const Ancestors ancestors = buildAncestors(points);
        const auto q = static_cast<std::size_t>(points.noOfQi);
        std::vector<int> all(static_cast<std::size_t>(points.noOfPoint()));
        std::iota(all.begin(), all.end(), 0);
        std::vector<int> half;
        for (const int pt : all) {
            if (engine() % 2 == 0) half.push_back(pt);
        }
        std::shuffle(half.begin(), half.end(), engine);
        const auto scoreAlone = [&](const std::vector<int>& pts, const std::vector<int>& lambda, int k, double a, double restCost) {
            std::map<std::vector<int>, std::vector<int>> classes;
            for (const int pt : pts) {
                std::vector<int> cells(q);
                for (std::size_t x = 0; x < q; ++x) {
                    cells[x] = ancestors.at[x][static_cast<std::size_t>(lambda[x])][static_cast<std::size_t>(points.leafOf(pt)[x])];
                }
                classes[cells].push_back(pt);
            }
            double total = 0.0;
            for (const auto& [cells, members] : classes) {
                PointGroup g;
                g.member = members;
                summarise(points, g);
                total += g.w >= k && withinAlpha(g.s, g.w, a) ? g.loss : static_cast<double>(g.w) * restCost;
            }
            return total;
        };
        for (const std::vector<int>* pts : {&all, &half}) {
            for (const int k : {inputs.config.k, 2}) {
                for (const double a : {1.0, alpha}) {
                    const double restCost = static_cast<double>(q) * (k == 2 ? 0.35 : 1.0);
                    std::vector<int> lambda;
                    const double found = cheapestLevelVector(points, ancestors, *pts, k, a, restCost, lambda);
                    double least = std::numeric_limits<double>::infinity();
                    std::vector<int> c(q, 0);
                    for (;;) {
                        least = std::min(least, scoreAlone(*pts, c, k, a, restCost));
                        std::size_t x = 0;
                        while (x < q && ++c[x] == static_cast<int>(points.tree[x].levelCost.size())) c[x++] = 0;
                        if (x == q) break;
                    }
                    const std::string what = std::string(pts == &all ? "all points" : "half") + ", k " + std::to_string(k) + ", alpha " + std::to_string(a);
                    EXPECT_NEAR(found, least, 1e-6) << what;
                    ASSERT_EQ(lambda.size(), q) << what;
                    EXPECT_NEAR(scoreAlone(*pts, lambda, k, a, restCost), found, 1e-6) << what;
                }
            }
        }
    }
}

TEST(MinlossRegions, GroupsSolvedAgainKeepBothBoundsAndOnlyLowerTheLoss) {
    // Tables large enough for k of 10 or more, where regions of groups are solved
    // again after the search: the published groups hold k and alpha, every cell is
    // the lowest common one and the loss is the recomputed one (a region's groups
    // mapped back to the wrong points breaks these); the loss after the regions,
    // in the trace, is below the search's (a costlier region taken breaks it); and
    // more effort, which goes on from the default result, is never worse. Above
    // the default effort, rounds of regions of other sizes go on from it, the
    // loss after each pass in the trace (one that keeps a costlier region breaks
    // it), and at k = 2 every transport pair is matched again too, the cheaper
    // of both kept (the wrong one taken breaks "never worse").
    // The generated tables mostly have no point over alpha; on the corner tables
    // the sensitive records crowd a few points, so the regions hold points over
    // alpha and must be grouped from units that hold it. From k = 20 the pass runs again
    // around the groups the last one made, from a memo of the regions solved
    // (a region taken from it for other points, or a pass that keeps a costlier
    // region, breaks the checks), and the layered starts swap levels; from
    // k = 100 on tables with no point over alpha the regions hold more groups.
    // From k = 20 on such tables, passes with regions of other sizes follow, the
    // loss after each in the trace (one that keeps a costlier region breaks it),
    // and after a round of point moves more passes, each followed by another
    // round (a group they leave short or a point they drop breaks the checks).
    // From k = 3 to 19, on tables with points over alpha, pairs of groups are
    // split again exactly before the regions (a split that breaks a bound, loses
    // a point or costs more breaks the checks); from k = 5 the regions then hold
    // 5 groups around every group, and the pairs of the groups they changed are
    // split again after them (the same checks). A region there is grouped from
    // the transport's pairs and has its own pairs split (a region whose groups
    // lose a point or break a bound breaks the checks). At k = 5 the regions hold
    // 8 groups, start from the cuts of sorted sequences alone and split pairs of
    // at most 16 points (a region left without its start, or whose groups lose a
    // point, breaks the checks). From k = 50 with alpha 1 the regions start from
    // coarse points alone, and triples of groups are split by boxes in more
    // passes with more candidates (a region whose start moves a point to another
    // group, or a triple pass that leaves a group short or costlier, breaks the
    // checks).
    const struct {
        const char* name;
        const char* alpha;  // nullptr: generated tables
        int cases;
        int minSolvedAgain;
        int minK;  // the least k checked; corner tables: k from minK to minK + kSpan - 1
        int kSpan;
        int tuples;  // corner tables: from this many to twice as many
        int minPairsSplit;  // runs that must split pairs of groups again
        int minLaterSplits;  // runs that must split pairs again after the regions
        int minRegionSplits;  // runs that must take regions whose own pairs were split
        int minLower;  // runs that more effort must end lower
    } kinds[] = {
        {"generated", nullptr, 250, 11, 10, 8, 0, 0, 0, 0, 8},
        {"corner, alpha 0.5", "0.5", 20, 3, 20, 8, 300, 0, 0, 0, 4},
        {"corner, alpha 0.3", "0.3", 20, 3, 20, 8, 300, 0, 0, 0, 3},
        {"corner, alpha 0.5, k below 20", "0.5", 20, 3, 10, 8, 300, 1, 1, 1, 5},
        {"corner, alpha 0.5, k below 10", "0.5", 20, 3, 5, 8, 300, 3, 1, 3, 4},
        {"corner, alpha 0.3, k from 5, larger", "0.3", 20, 3, 5, 8, 600, 3, 1, 2, 4},
        {"corner, alpha 0.3, k from 3", "0.3", 20, 0, 3, 8, 200, 3, 0, 3, 3},
        {"corner, alpha 1, k from 20", "1", 20, 3, 20, 8, 300, 0, 0, 0, 2},
        {"corner, alpha 1, k from 50", "1", 20, 3, 50, 8, 600, 0, 0, 0, 1},
        {"corner, alpha 1, k from 100", "1", 20, 3, 100, 8, 1200, 0, 0, 0, 1},
        {"corner, alpha 0.5, k = 2", "0.5", 40, 0, 2, 1, 100, 0, 0, 0, 0},
        {"corner, alpha 0.5, k = 5", "0.5", 20, 3, 5, 1, 300, 3, 0, 3, 3},
    };
    std::mt19937 engine(20261226);
    Choices choices{[&] { return static_cast<std::uint32_t>(engine()); }};
    const CaseShape shape{.maxTuples = 500, .maxAttr = 5, .maxRadix = 7, .maxLevels = 4, .maxK = 24};
    for (const auto& kind : kinds) {
        int solvedAgain = 0;
        int pairsSplit = 0;
        int laterSplits = 0;
        int regionSplits = 0;
        int lower = 0;
        for (int i = 0; i < kind.cases; ++i) {
            const CaseTexts texts =
                kind.alpha ? cornerCase(engine, kind.tuples + static_cast<int>(engine() % static_cast<unsigned>(kind.tuples)),
                                        kind.minK + static_cast<int>(engine() % static_cast<unsigned>(kind.kSpan)), kind.alpha)
                           : generateCase(choices, shape);
            SCOPED_TRACE(caseText(std::string(kind.name) + " case " + std::to_string(i), texts));
            const CaseRun run = runCase(texts, minlossRow());
            if (run.refusal) continue;
            ASSERT_EQ(brokenRun(run), "");
            const RunInputs& inputs = *run.inputs;
            if (inputs.config.k < kind.minK) continue;
            const MinlossResult result =
                minimiseLoss(inputs.dataSet, inputs.config, inputs.genTable, settingsFor(inputs.config, 2));
            ASSERT_EQ(checkGroups(inputs, result), "");
            ASSERT_EQ(groupOutOfBounds(inputs, result), "");
            ASSERT_EQ(traceThatDidNotFall(result), "") << "a move or a region solved again did not lower the loss";
            solvedAgain += result.stats.regions > 0;
            pairsSplit += result.stats.pairSplits > 0;
            laterSplits += result.stats.laterPairSplits > 0;
            regionSplits += result.stats.regionPairSplits > 0;
            const MinlossResult longer =
                minimiseLoss(inputs.dataSet, inputs.config, inputs.genTable, settingsFor(inputs.config, 3));
            ASSERT_EQ(checkGroups(inputs, longer), "");
            ASSERT_EQ(groupOutOfBounds(inputs, longer), "");
            ASSERT_EQ(traceThatDidNotFall(longer), "") << "more effort took a step that did not lower the loss";
            EXPECT_LE(longer.stats.loss, result.stats.loss + 1e-9) << "more effort gave a larger loss";
            lower += longer.stats.loss < result.stats.loss - 1e-9;
        }
        EXPECT_GE(solvedAgain, kind.minSolvedAgain)
            << kind.name << ": the cases must have regions solved again, or they say little";
        EXPECT_GE(pairsSplit, kind.minPairsSplit)
            << kind.name << ": the cases must have pairs of groups split again, or they say little";
        EXPECT_GE(laterSplits, kind.minLaterSplits)
            << kind.name << ": the cases must have pairs split again after the regions, or they say little";
        EXPECT_GE(regionSplits, kind.minRegionSplits)
            << kind.name << ": the cases must take regions whose pairs were split, or they say little";
        EXPECT_GE(lower, kind.minLower) << kind.name << ": more effort must lower the loss in some cases, or they say little";
    }
}

TEST(MinlossRegions, AGroupLeftEmptyByAnEarlierRegionSeedsNone) {
    // A generated table (reduced) on which a batch of regions regrouped one region
    // into fewer groups while the next group to seed a region was one of those
    // left empty: its region was then gathered around no records at all, and the
    // run crashed.
    const auto read = [](const char* name) {
        std::ifstream in(std::string(TEST_DATA_DIR "/minloss_regions_fewer/") + name);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const CaseTexts texts{read("conf.txt"), read("counts.txt"), read("tuples.txt"), read("hierarchy.txt")};
    const CaseRun run = runCase(texts, minlossRow());
    ASSERT_FALSE(run.refusal);
    ASSERT_EQ(brokenRun(run), "");
    const RunInputs& inputs = *run.inputs;
    const MinlossResult result = minimiseLoss(inputs.dataSet, inputs.config, inputs.genTable, settingsFor(inputs.config, 2));
    ASSERT_EQ(checkGroups(inputs, result), "");
    EXPECT_EQ(traceThatDidNotFall(result), "");
    EXPECT_GT(result.stats.regions, 1) << "the table must have regions solved again, or it shows nothing";
}

TEST(MinlossRun, HoldsBothBoundsOnTablesAtTheEdgeOfAlpha) {
    const struct {
        const char* name;
        const char* alpha;
        int maxTuples;
        bool kIsTable;  // k = the number of tuples
    } kinds[] = {
        {"exactly alpha as a whole", "0.5", 60, false},
        {"a quarter", "0.25", 60, false},
        {"all but one sensitive, alpha near 1", "0.95", 19, false},
        {"k of the whole table", "0.5", 40, true},
    };
    std::mt19937 engine(20261225);
    for (const auto& kind : kinds) {
        for (int i = 0; i < 25; ++i) {
            const int n = 2 + static_cast<int>(engine() % static_cast<unsigned>(kind.maxTuples - 1));
            const int k = kind.kIsTable ? n : 1 + static_cast<int>(engine() % static_cast<unsigned>(std::min(n, 8)));
            const CaseTexts texts = cornerCase(engine, n, k, kind.alpha);
            SCOPED_TRACE(std::string(kind.name) + " case " + std::to_string(i) + "\nconf:\n" + texts.conf +
                         "tuples:\n" + texts.tuples);
            const CaseRun run = runCase(texts, minlossRow());
            ASSERT_EQ(brokenRun(run), "");
            const RunInputs& inputs = *run.inputs;
            EXPECT_EQ(checkGroups(inputs, minimiseLoss(inputs.dataSet, inputs.config, inputs.genTable,
                                                       settingsFor(inputs.config, 3))),
                      "");
        }
    }
}

TEST(MinlossPairSplit, FindsTheCheapestSplitOfAnyAndKeepsBothBounds) {
    // Points of corner tables, where sensitive records crowd a few points. For
    // sets of up to 11 points, the split into one or two groups that hold k and
    // alpha is the cheapest of every assignment of the points to two sides (all
    // tried), and none is found below that loss; then passes over the groups
    // made top-down keep every point in one group, both bounds in every group,
    // and lower the loss or keep it, and take nothing when every group is settled.
    const struct {
        const char* alpha;
        int k;
    } kinds[] = {{"0.5", 2}, {"0.5", 3}, {"0.5", 5}, {"0.3", 3}, {"1", 4}};
    std::mt19937 engine(20270103);
    int split = 0;
    int joined = 0;
    int changed = 0;
    for (const auto& kind : kinds) {
        for (int i = 0; i < 12; ++i) {
            const CaseTexts texts = cornerCase(engine, 40 + static_cast<int>(engine() % 80U), kind.k, kind.alpha);
            SCOPED_TRACE(caseText(std::string("alpha ") + kind.alpha + " case " + std::to_string(i), texts));
            const CaseRun run = runCase(texts, minlossRow());
            if (run.refusal) continue;
            const RunInputs& inputs = *run.inputs;
            const double alpha = inputs.config.alpha;
            const int k = inputs.config.k;
            const PointSet points = buildPointSet(inputs.dataSet, inputs.config, inputs.genTable, alpha);
            const auto holds = [&](const std::vector<int>& g) {
                long long w = 0;
                long long s = 0;
                for (const int p : g) {
                    w += points.weight[static_cast<std::size_t>(p)];
                    s += points.sensitive[static_cast<std::size_t>(p)];
                }
                return g.empty() || (w >= k && withinAlpha(s, w, alpha));
            };
            const auto lossOf = [&](const std::vector<int>& g) { return g.empty() ? 0.0 : partitionLoss(points, {g}); };
            for (int trial = 0; trial < 6; ++trial) {
                std::vector<int> members(static_cast<std::size_t>(points.noOfPoint()));
                std::iota(members.begin(), members.end(), 0);
                std::shuffle(members.begin(), members.end(), engine);
                members.resize(std::min<std::size_t>(members.size(), 4 + engine() % 8U));
                double least = -1.0;
                for (std::uint32_t mask = 0; mask < (1U << (members.size() - 1)); ++mask) {
                    std::vector<int> side[2];
                    for (std::size_t m = 0; m < members.size(); ++m) side[m > 0 && (mask >> (m - 1) & 1U)].push_back(members[m]);
                    if (!holds(side[0]) || !holds(side[1])) continue;
                    const double loss = lossOf(side[0]) + lossOf(side[1]);
                    if (least < 0.0 || loss < least) least = loss;
                }
                std::vector<char> at;
                const double found = splitExactly(points, members, k, alpha, std::numeric_limits<double>::infinity(), at);
                ASSERT_EQ(found < 0.0, least < 0.0) << "trial " << trial;
                if (least < 0.0) continue;
                ASSERT_NEAR(found, least, 1e-9) << "trial " << trial;
                std::vector<int> side[2];
                for (std::size_t m = 0; m < members.size(); ++m) side[at[m] != 0].push_back(members[m]);
                EXPECT_TRUE(holds(side[0]) && holds(side[1]) && !side[0].empty()) << "trial " << trial;
                EXPECT_NEAR(lossOf(side[0]) + lossOf(side[1]), least, 1e-9) << "trial " << trial;
                (side[1].empty() ? joined : split) += 1;
                EXPECT_LT(splitExactly(points, members, k, alpha, least, at), 0.0) << "a split below the least";
            }
            std::vector<int> all(static_cast<std::size_t>(points.noOfPoint()));
            std::iota(all.begin(), all.end(), 0);
            std::vector<std::vector<int>> groups = topDownGroups(points, all, k, alpha, 0);
            const double before = partitionLoss(points, groups);
            Ancestors ancestors = buildAncestors(points);
            rankPoints(points, sortKeys(points, 4), ancestors);
            const PairSplitReach reach{.span = 2, .near = 3, .most = 20, .passes = 3};
            std::set<std::vector<int>> settled;
            for (std::vector<int> g : groups) {
                std::sort(g.begin(), g.end());
                settled.insert(std::move(g));
            }
            std::vector<std::vector<int>> kept = groups;
            EXPECT_EQ(splitPairs(points, ancestors.ranked, kept, k, alpha, reach, &settled), 0)
                << "groups all settled were split again";
            changed += splitPairs(points, ancestors.ranked, groups, k, alpha, reach) > 0;
            std::vector<int> seen(all.size(), 0);
            for (const std::vector<int>& g : groups) {
                EXPECT_TRUE(holds(g) && !g.empty()) << "a group out of bounds, of point " << g[0];
                for (const int p : g) ++seen[static_cast<std::size_t>(p)];
            }
            EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), points.noOfPoint()) << "not a partition of the points";
            EXPECT_LE(partitionLoss(points, groups), before + 1e-9);
        }
    }
    EXPECT_GT(split, 50) << "the cases must split points in two, or they say little";
    EXPECT_GT(joined, 5) << "the cases must keep points in one group, or they say little";
    EXPECT_GT(changed, 10) << "the passes must change groups, or they say little";
}

CaseTexts clusterCase(std::mt19937& engine, int n, int k);

// Nine tuples near one value of a clustered table's hierarchies (clusterCase),
// each 20 to 60 times: few points of many records whose boxes overlap, so that
// the loads of three boxes fill more than one word of bits.
CaseTexts heavyCase(std::mt19937& engine, int k) {
    CaseTexts texts = clusterCase(engine, 1, k);
    std::istringstream first(texts.tuples);
    std::array<int, 4> centre{};
    for (int& v : centre) first >> v;
    std::string tuples;
    int n = 0;
    for (int t = 0; t < 9; ++t) {
        std::string tuple;
        for (const int v : centre) tuple += std::to_string(std::min(26, v + static_cast<int>(engine() % 3U))) + " ";
        tuple += std::to_string(engine() % 2U) + "\n";
        const int times = 20 + static_cast<int>(engine() % 41U);
        for (int r = 0; r < times; ++r) tuples += tuple;
        n += times;
    }
    texts.tuples = tuples;
    texts.conf = std::to_string(k) + "\n" + std::to_string(n) + texts.conf.substr(texts.conf.find("\n5\n"));
    return texts;
}

// The records of a group of points.
long long recordsOf(const PointSet& points, const std::vector<int>& g) {
    long long w = 0;
    for (const int p : g) w += points.weight[static_cast<std::size_t>(p)];
    return w;
}

// The groups of `members` split again as a triple or a quadruple (`what`):
// each holds k records, together exactly the members, at the lower of the loss
// before and the least.
void expectSplitAgain(const PointSet& points, const std::vector<std::vector<int>>& groups, const std::vector<int>& members,
                      int k, double before, double least, int trial, const std::string& what) {
    std::vector<int> placed;
    for (const std::vector<int>& g : groups) {
        EXPECT_GE(recordsOf(points, g), k) << "trial " << trial << ", a " << what << " split below k";
        placed.insert(placed.end(), g.begin(), g.end());
    }
    std::sort(placed.begin(), placed.end());
    std::vector<int> sorted = members;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(placed, sorted) << "trial " << trial << ", a " << what << " split lost or added points";
    EXPECT_NEAR(partitionLoss(points, groups), std::min(before, least), 1e-9) << "trial " << trial << ", " << what;
}

TEST(MinlossBoxSplit, FindsTheBoxesAndTheCheapestSplitOfAnyIntoUpToThreeGroups) {
    // Generated tables taken with alpha 1 (no bound on the sensitive share),
    // and tables of few points of many records (k = 60 to 67). For sets of
    // points: the boxes are the distinct sets of members that some
    // level vector puts in one cell of at least k records, each at its cheapest
    // cell (every level vector tried), ascending by loss; the split into one or
    // two groups of at least k records is the cheapest of every assignment of
    // the points to two sides (all tried, up to 12 points) or the one the branch
    // and bound of splitExactly finds (up to 18), into up to three groups the
    // cheapest of every assignment to three sides (up to 9 points), and none is
    // found below it; three groups of those points (each of k records) split
    // again as a triple end at that least loss, or keep theirs when it is lower.
    // Then passes that split pairs by boxes, and triples, over the groups made
    // top-down keep every point in one group of at least k records and lower
    // the loss or keep it.
    std::mt19937 engine(20270103);
    Choices choices{[&] { return static_cast<std::uint32_t>(engine()); }};
    const CaseShape shape{.maxTuples = 160, .maxAttr = 4, .maxRadix = 6, .maxLevels = 4, .maxK = 6};
    int split = 0;
    int joined = 0;
    int thrice = 0;
    int changed = 0;
    int tripled = 0;
    int triplesChanged = 0;
    for (int i = 0; i < 72; ++i) {
        const bool heavy = i >= 60;
        const int heavyK = heavy ? 60 + static_cast<int>(engine() % 8U) : 0;
        const CaseTexts texts = heavy ? heavyCase(engine, heavyK) : generateCase(choices, shape);
        SCOPED_TRACE(caseText("case " + std::to_string(i), texts));
        const CaseRun run = runCase(texts, minlossRow());
        if (run.refusal) continue;
        const RunInputs& inputs = *run.inputs;
        const PointSet points = buildPointSet(inputs.dataSet, inputs.config, inputs.genTable, 1.0);
        const int k = heavy ? heavyK : 2 + static_cast<int>(engine() % 4U);
        const auto weightOf = [&](const std::vector<int>& g) { return recordsOf(points, g); };
        const auto lossOf = [&](const std::vector<int>& g) { return g.empty() ? 0.0 : partitionLoss(points, {g}); };
        const auto q = static_cast<std::size_t>(points.noOfQi);
        Ancestors ancestors = buildAncestors(points);
        rankPoints(points, sortKeys(points, 4), ancestors);
        for (int trial = 0; trial < 8; ++trial) {
            std::vector<int> members(static_cast<std::size_t>(points.noOfPoint()));
            std::iota(members.begin(), members.end(), 0);
            std::shuffle(members.begin(), members.end(), engine);
            members.resize(std::min<std::size_t>(members.size(), 3 + engine() % 16U));
            // Every level vector: the cells of the members, those of k records kept at their least loss.
            std::map<std::vector<int>, double> boxes;
            std::vector<std::size_t> levels(q, 0);
            for (bool more = true; more;) {
                std::map<std::vector<int>, std::vector<int>> cells;
                for (std::size_t m = 0; m < members.size(); ++m) {
                    std::vector<int> cell(q);
                    for (std::size_t a = 0; a < q; ++a) {
                        const AttrTree& tree = points.tree[a];
                        cell[a] = tree.path[static_cast<std::size_t>(points.leafOf(members[m])[a]) * (tree.levelCost.size() + 1) + levels[a] + 1];
                    }
                    cells[cell].push_back(static_cast<int>(m));
                }
                for (const auto& [cell, at] : cells) {
                    long long w = 0;
                    for (const int m : at) w += points.weight[static_cast<std::size_t>(members[static_cast<std::size_t>(m)])];
                    if (w < k) continue;
                    const double cost = cellLoss(points, cell.data());
                    const auto [known, fresh] = boxes.emplace(at, cost);
                    if (!fresh) known->second = std::min(known->second, cost);
                }
                more = false;
                for (std::size_t a = 0; a < q && !more; ++a) {
                    more = ++levels[a] < points.tree[a].levelCost.size();
                    if (!more) levels[a] = 0;
                }
            }
            const std::vector<Box> found = boxesOf(points, members, k);
            std::map<std::vector<int>, double> listed;
            for (std::size_t b = 0; b < found.size(); ++b) {
                listed.emplace(found[b].at, found[b].cost);
                EXPECT_EQ(found[b].w, weightOf([&] {
                              std::vector<int> g;
                              for (const int m : found[b].at) g.push_back(members[static_cast<std::size_t>(m)]);
                              return g;
                          }()));
                if (b > 0) {
                    EXPECT_LE(found[b - 1].cost, found[b].cost) << "boxes out of order";
                }
            }
            ASSERT_EQ(listed, boxes) << "trial " << trial;
            // The cheapest split into up to two sides (every assignment, or the
            // branch and bound) and into up to three (every assignment, up to 9 points).
            double least[2] = {-1.0, -1.0};
            if (members.size() <= 12) {
                for (std::uint32_t mask = 0; mask < (1U << (members.size() - 1)); ++mask) {
                    std::vector<int> side[2];
                    for (std::size_t m = 0; m < members.size(); ++m) side[m > 0 && (mask >> (m - 1) & 1U)].push_back(members[m]);
                    if (weightOf(side[0]) < k || (!side[1].empty() && weightOf(side[1]) < k)) continue;
                    const double loss = lossOf(side[0]) + lossOf(side[1]);
                    if (least[0] < 0.0 || loss < least[0]) least[0] = loss;
                }
            } else {
                std::vector<char> at;
                least[0] = splitExactly(points, members, k, 1.0, std::numeric_limits<double>::infinity(), at);
            }
            if (members.size() <= 9) {
                std::size_t ways = 1;
                for (std::size_t m = 1; m < members.size(); ++m) ways *= 3;
                for (std::size_t way = 0; way < ways; ++way) {
                    std::vector<int> side[3];
                    side[0].push_back(members[0]);
                    for (std::size_t m = 1, rest = way; m < members.size(); ++m, rest /= 3) side[rest % 3].push_back(members[m]);
                    bool holds = true;
                    for (const std::vector<int>& x : side) holds = holds && (x.empty() || weightOf(x) >= k);
                    if (!holds) continue;
                    const double loss = lossOf(side[0]) + lossOf(side[1]) + lossOf(side[2]);
                    if (least[1] < 0.0 || loss < least[1]) least[1] = loss;
                }
            }
            for (const bool three : {false, true}) {
                if (three && members.size() > 9) continue;
                const double want = least[three];
                std::vector<char> at;
                const double loss = splitByBoxes(points, members, k, std::numeric_limits<double>::infinity(), at, three);
                ASSERT_EQ(loss < 0.0, want < 0.0) << "trial " << trial << (three ? ", three" : "");
                if (want < 0.0) continue;
                ASSERT_NEAR(loss, want, 1e-9) << "trial " << trial << (three ? ", three" : "");
                std::vector<int> side[3];
                for (std::size_t m = 0; m < members.size(); ++m) {
                    ASSERT_LT(at[m], three ? 3 : 2);
                    // The sides are numbered in the order of their first members.
                    ASSERT_LE(at[m], m == 0 ? 0 : *std::max_element(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(m)) + 1);
                    side[static_cast<std::size_t>(at[m])].push_back(members[m]);
                }
                double sum = 0.0;
                for (const std::vector<int>& x : side) {
                    EXPECT_TRUE(x.empty() || weightOf(x) >= k) << "trial " << trial;
                    sum += lossOf(x);
                }
                EXPECT_NEAR(sum, want, 1e-9) << "trial " << trial;
                (side[1].empty() ? joined : !side[2].empty() ? thrice : split) += 1;
                EXPECT_LT(splitByBoxes(points, members, k, want - 1e-9, at, three), 0.0) << "a split below the least";
            }
            if (members.size() > 9 || least[1] < 0.0) continue;
            // Three groups of the members, in turn, each filled to k records (the rest in the last).
            std::vector<std::vector<int>> groups(3);
            for (const int p : members) groups[std::min<std::size_t>(2, groups[0].empty() || weightOf(groups[0]) < k ? 0 : weightOf(groups[1]) < k ? 1 : 2)].push_back(p);
            if (weightOf(groups[2]) < k) continue;
            const double before = partitionLoss(points, groups);
            const PairSplitReach everyGroup{.span = 1000, .near = 2, .most = std::numeric_limits<int>::max(), .passes = 1};
            tripled += splitTriples(points, ancestors.ranked, groups, k, everyGroup);
            expectSplitAgain(points, groups, members, k, before, least[1], trial, "triple");
        }
        std::vector<int> all(static_cast<std::size_t>(points.noOfPoint()));
        std::iota(all.begin(), all.end(), 0);
        if (weightOf(all) < k) continue;
        std::vector<std::vector<int>> groups = topDownGroups(points, all, k, 1.0, 0);
        const double before = partitionLoss(points, groups);
        const PairSplitReach reach{.span = 4, .near = 4, .most = std::numeric_limits<int>::max(), .passes = 3, .boxes = true};
        changed += splitPairs(points, ancestors.ranked, groups, k, 1.0, reach) > 0;
        EXPECT_EQ(brokenPartition(points, groups, k, 1.0), "");
        const double paired = partitionLoss(points, groups);
        EXPECT_LE(paired, before + 1e-9);
        triplesChanged += splitTriples(points, ancestors.ranked, groups, k, reach) > 0;
        EXPECT_EQ(brokenPartition(points, groups, k, 1.0), "") << "after the triples";
        EXPECT_LE(partitionLoss(points, groups), paired + 1e-9) << "after the triples";
    }
    EXPECT_GT(split, 50) << "the cases must split points in two, or they say little";
    EXPECT_GT(joined, 20) << "the cases must keep points in one group, or they say little";
    EXPECT_GT(thrice, 20) << "the cases must split points in three, or they say little";
    EXPECT_GT(changed, 10) << "the passes must change groups, or they say little";
    EXPECT_GT(tripled, 20) << "the triples must be split again, or they say little";
    EXPECT_GT(triplesChanged, 5) << "the triple passes must change groups after the pairs, or they say little";
}

TEST(MinlossBoxSplit, SplitsIntoFourGroupsAsTheCheapestAssignmentToFourSides) {
    // Generated tables taken with alpha 1 (k = 2 to 4), and tables of nine
    // points of 20 to 60 records each (k = 20 to 44, where the loads of the four
    // boxes are sums of few large weights). For sets of up to 8 points the split
    // into exactly four groups of at least k records is the cheapest of every
    // assignment of the points to four sides, none is found below it, and the
    // sides are numbered in the order of their first members; four groups of
    // those points (each of k records) split again as a quadruple end at that
    // least loss, or keep theirs when it is lower.
    std::mt19937 engine(20270104);
    Choices choices{[&] { return static_cast<std::uint32_t>(engine()); }};
    const CaseShape shape{.maxTuples = 160, .maxAttr = 4, .maxRadix = 6, .maxLevels = 4, .maxK = 6};
    int splitInFour = 0;
    int none = 0;
    int quadsSplit = 0;
    for (int i = 0; i < 60; ++i) {
        const bool heavy = i >= 40;
        const int k = heavy ? 20 + static_cast<int>(engine() % 25U) : 2 + static_cast<int>(engine() % 3U);
        const CaseTexts texts = heavy ? heavyCase(engine, k) : generateCase(choices, shape);
        SCOPED_TRACE(caseText("case " + std::to_string(i), texts));
        const CaseRun run = runCase(texts, minlossRow());
        if (run.refusal) continue;
        const RunInputs& inputs = *run.inputs;
        const PointSet points = buildPointSet(inputs.dataSet, inputs.config, inputs.genTable, 1.0);
        Ancestors ancestors = buildAncestors(points);
        rankPoints(points, sortKeys(points, 4), ancestors);
        for (int trial = 0; trial < 8; ++trial) {
            std::vector<int> members(static_cast<std::size_t>(points.noOfPoint()));
            std::iota(members.begin(), members.end(), 0);
            std::shuffle(members.begin(), members.end(), engine);
            members.resize(std::min<std::size_t>(members.size(), 4 + engine() % 5U));
            const std::size_t n = members.size();
            // The weight and loss of every subset of the members.
            std::vector<long long> weightOf(std::size_t{1} << n, 0);
            std::vector<double> lossOf(std::size_t{1} << n, 0.0);
            for (std::size_t mask = 1; mask < weightOf.size(); ++mask) {
                std::vector<int> g;
                for (std::size_t m = 0; m < n; ++m) {
                    if ((mask >> m) & 1U) g.push_back(members[m]);
                }
                for (const int p : g) weightOf[mask] += points.weight[static_cast<std::size_t>(p)];
                lossOf[mask] = partitionLoss(points, {g});
            }
            double want = -1.0;
            std::size_t ways = 1;
            for (std::size_t m = 1; m < n; ++m) ways *= 4;
            for (std::size_t way = 0; way < ways; ++way) {
                std::array<std::size_t, 4> side{1, 0, 0, 0};
                for (std::size_t m = 1, rest = way; m < n; ++m, rest /= 4) side[rest % 4] |= std::size_t{1} << m;
                if (std::any_of(side.begin(), side.end(), [&](std::size_t x) { return weightOf[x] < k; })) continue;
                const double loss = lossOf[side[0]] + lossOf[side[1]] + lossOf[side[2]] + lossOf[side[3]];
                if (want < 0.0 || loss < want) want = loss;
            }
            std::vector<char> at;
            const double loss = splitByFourBoxes(points, members, k, std::numeric_limits<double>::infinity(), at, 1LL << 40);
            ASSERT_EQ(loss < 0.0, want < 0.0) << "trial " << trial;
            if (want < 0.0) {
                ++none;
                continue;
            }
            ++splitInFour;
            ASSERT_NEAR(loss, want, 1e-9) << "trial " << trial;
            ASSERT_EQ(at.size(), n);
            std::array<std::size_t, 4> side{};
            for (std::size_t m = 0; m < n; ++m) {
                ASSERT_LE(at[m], m == 0 ? 0 : *std::max_element(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(m)) + 1);
                side[static_cast<std::size_t>(at[m])] |= std::size_t{1} << m;
            }
            double sum = 0.0;
            for (const std::size_t x : side) {
                EXPECT_GE(weightOf[x], k) << "trial " << trial;
                sum += lossOf[x];
            }
            EXPECT_NEAR(sum, want, 1e-9) << "trial " << trial;
            EXPECT_LT(splitByFourBoxes(points, members, k, want - 1e-9, at, 1LL << 40), 0.0) << "a split below the least";
            // Four groups of the members, in turn, each filled to k records (the rest in the last).
            std::vector<std::vector<int>> groups(4);
            std::size_t g = 0;
            for (const int p : members) {
                if (g < 3 && recordsOf(points, groups[g]) >= k) ++g;
                groups[g].push_back(p);
            }
            if (std::any_of(groups.begin(), groups.end(), [&](const std::vector<int>& x) { return recordsOf(points, x) < k; })) continue;
            const double before = partitionLoss(points, groups);
            const PairSplitReach everyGroup{.span = 1000, .near = 3, .most = std::numeric_limits<int>::max(), .passes = 1, .fourBoxSteps = 1LL << 40};
            quadsSplit += splitQuads(points, ancestors.ranked, groups, k, everyGroup);
            expectSplitAgain(points, groups, members, k, before, want, trial, "quadruple");
        }
    }
    EXPECT_GT(splitInFour, 40) << "the cases must split points in four, or they say little";
    EXPECT_GT(none, 10) << "the cases must hold sets that cannot be split in four, or they say little";
    EXPECT_GT(quadsSplit, 10) << "the quadruples must be split again, or they say little";
}

// Four quasi-identifiers of 27 values under three levels of hierarchy (3 x 3 x
// 3), then the sensitive attribute; n tuples near six centres, so that the
// records cluster as those of real tables do and the groups have cells at
// every level.
CaseTexts clusterCase(std::mt19937& engine, int n, int k) {
    constexpr int kQi = 4;
    std::string hierarchy;
    for (int a = 0; a < kQi; ++a) hierarchy += "4\n";
    hierarchy += "1\n\n" + std::to_string(kQi * (27 + 9 + 3)) + "\n";
    for (int a = 0; a < kQi; ++a) {
        for (int level = 0, values = 27; level < 3; ++level, values /= 3) {
            for (int v = 0; v < values; ++v) {
                hierarchy += std::to_string(a) + " " + std::to_string(level) + " " + std::to_string(v) + " " +
                             std::to_string(level + 1) + " " + std::to_string(v / 3) + "\n";
            }
        }
    }
    std::array<std::array<int, kQi>, 6> centre{};
    for (auto& c : centre) {
        for (int& v : c) v = static_cast<int>(engine() % 27U);
    }
    std::string tuples;
    for (int t = 0; t < n; ++t) {
        const auto& c = centre[engine() % centre.size()];
        for (const int v : c) tuples += std::to_string(std::clamp(v + static_cast<int>(engine() % 7U) - 3, 0, 26)) + " ";
        tuples += std::to_string(engine() % 2U) + "\n";
    }
    return CaseTexts{std::to_string(k) + "\n" + std::to_string(n) + "\n5\ntuples.txt\ncounts.txt\nhierarchy.txt\nout.txt\n1\n1\n4\n",
                     "27 27 27 27 2\n", tuples, hierarchy};
}

TEST(MinlossBoxSplit, RunsFromK20WithAlpha1KeepEveryRecordOnceAndOnlyLowerTheLoss) {
    // Clustered tables grouped for k = 20 to 27 with alpha 1, where pairs of
    // groups are split again by boxes after the regions, and for k = 50 to 57,
    // where quadruples are split into four groups too: every record in one
    // group of at least k, every cell the lowest common one, the loss the
    // recomputed one, and every step of the trace below the one before (a split
    // that puts a point on the wrong side, loses one or costs more breaks these).
    std::mt19937 engine(20270104);
    int split = 0;
    int quadruples = 0;
    for (int i = 0; i < 22; ++i) {
        const bool large = i >= 16;
        const CaseTexts texts = large ? clusterCase(engine, 2000 + static_cast<int>(engine() % 1000U), 50 + static_cast<int>(engine() % 8U))
                                      : clusterCase(engine, 800 + static_cast<int>(engine() % 800U), 20 + static_cast<int>(engine() % 8U));
        SCOPED_TRACE(caseText("case " + std::to_string(i), texts));
        const CaseRun run = runCase(texts, minlossRow());
        ASSERT_EQ(brokenRun(run), "");
        const RunInputs& inputs = *run.inputs;
        const MinlossResult result =
            minimiseLoss(inputs.dataSet, inputs.config, inputs.genTable, settingsFor(inputs.config, 2));
        ASSERT_EQ(checkGroups(inputs, result), "");
        ASSERT_EQ(groupOutOfBounds(inputs, result), "");
        ASSERT_EQ(traceThatDidNotFall(result), "") << "a step did not lower the loss";
        std::vector<int> seen(static_cast<std::size_t>(inputs.dataSet.noOfTuple), 0);
        for (const MinlossGroup& g : result.group) {
            for (const int m : g.member) ++seen[static_cast<std::size_t>(m)];
        }
        ASSERT_EQ(std::count(seen.begin(), seen.end(), 1), inputs.dataSet.noOfTuple) << "a record in no group or in two";
        split += result.stats.pairSplits > 0;
        quadruples += result.stats.quadSplits > 0;
    }
    EXPECT_GE(split, 5) << "the runs must split pairs of groups by boxes, or they say little";
    EXPECT_GE(quadruples, 2) << "the runs must split quadruples of groups in four, or they say little";
}

TEST(MinlossTransport, PlacesPartnersAtTheLeastCostOfAnyPlacement) {
    // Sensitive records crowd one corner, so that the cheapest partners of many
    // are the same few records. Every unit the transport makes is one sensitive
    // record over alpha with as many single records that are not sensitive as it
    // needs to hold alpha. With every partner offered and one partner needed, it
    // places as many as can be placed, at the least total cost that any
    // placement reaches (a dynamic program over the partners and the sets of
    // placed records finds it); with few offered, it still makes units that hold,
    // and with rounds it places as many as with every partner offered; priced
    // until no offer is left below the flow's potentials, one partner offered
    // reaches the least cost too, also with the flows of the pricing found all
    // at once by a network simplex, and with one more offer a pass. With
    // credits, a partner with fewer than k records at its cells costs less by
    // one record's loss in its pair with the (k - 1)-th nearest other partner.
    const auto credited = [](int k = 2) {
        TransportOptions o;
        o.credits = true;
        o.k = k;
        return o;
    };
    const auto inRounds = [&](bool crowded) {
        TransportOptions o = credited();
        o.rounds = 64;
        o.crowded = crowded;
        return o;
    };
    const auto priced = [&](bool crowded) {
        TransportOptions o = inRounds(crowded);
        o.pricing = 64;
        return o;
    };
    const auto pricedAtOnce = [&](bool crowded, int offers = 24) {
        TransportOptions o = priced(crowded);
        o.atOnce = true;
        o.pricedOffers = offers;
        return o;
    };
    const struct {
        const char* alpha;
        int need;
        int reach;  // 0: every partner
        TransportOptions options;
        bool fewSensitive;  // a third of the sensitive records of the corner, so that partners are left to choose
    } kinds[] = {{"0.5", 1, 0, {}, false},
                 {"0.5", 1, 1, {}, false},
                 {"0.6", 1, 0, {}, false},
                 {"0.25", 3, 0, {}, false},
                 {"0.3", 3, 2, {}, false},
                 {"0.5", 1, 0, credited(), true},
                 {"0.3", 3, 2, credited(), false},
                 {"0.5", 1, 0, credited(3), true},
                 {"0.6", 1, 0, credited(5), true},
                 {"0.5", 1, 1, inRounds(false), false},
                 {"0.5", 1, 1, inRounds(true), false},
                 {"0.5", 1, 0, inRounds(true), true},
                 {"0.3", 3, 1, inRounds(false), false},
                 {"0.5", 1, 1, priced(false), false},
                 {"0.5", 1, 1, priced(false), true},
                 {"0.5", 1, 1, priced(true), true},
                 {"0.5", 1, 1, pricedAtOnce(false), false},
                 {"0.5", 1, 1, pricedAtOnce(false), true},
                 {"0.5", 1, 1, pricedAtOnce(true), true},
                 {"0.6", 1, 2, pricedAtOnce(true), false},
                 {"0.5", 1, 1, pricedAtOnce(false, 1), true}};
    std::mt19937 engine(20261224);
    int checkedCosts = 0;
    for (const auto& kind : kinds) {
        for (int i = 0; i < 20; ++i) {
            const int n = 4 + static_cast<int>(engine() % 40U);
            CaseTexts texts = cornerCase(engine, n, 1, kind.alpha);
            if (kind.fewSensitive) {
                int line = 0;
                for (std::size_t at = texts.tuples.find(" 1\n"); at != std::string::npos; at = texts.tuples.find(" 1\n", at + 1)) {
                    if (line++ % 3 != 0) texts.tuples[at + 1] = '0';
                }
            }
            SCOPED_TRACE(std::string("alpha ") + kind.alpha + " reach " + std::to_string(kind.reach) + " credits " +
                         std::to_string(kind.options.credits) + " rounds " + std::to_string(kind.options.rounds) +
                         " crowded " + std::to_string(kind.options.crowded) + " pricing " +
                         std::to_string(kind.options.pricing) + " at once " + std::to_string(kind.options.atOnce) +
                         " case " + std::to_string(i) +
                         "\ntuples:\n" + texts.tuples);
            const CaseRun run = runCase(texts, minlossRow());
            ASSERT_EQ(brokenRun(run), "");
            const RunInputs& inputs = *run.inputs;
            const double alpha = inputs.config.alpha;
            const PointSet fine = recordsApartOf(inputs);
            const int reach = kind.reach > 0 ? kind.reach : fine.noOfPoint();
            const std::vector<std::vector<int>> units =
                transportUnits(fine, buildAncestors(fine), sortKeys(fine, 8), alpha, reach, kind.options);
            const auto single = [&](int p, int s) {
                return fine.weight[static_cast<std::size_t>(p)] == 1 && fine.sensitive[static_cast<std::size_t>(p)] == s;
            };
            std::vector<int> sources;
            std::vector<int> sinks;
            for (int p = 0; p < fine.noOfPoint(); ++p) {
                if (single(p, 1)) sources.push_back(p);
                if (single(p, 0)) sinks.push_back(p);
            }
            const auto pairCost = [&](int a, int b) {
                PointGroup x;
                x.member = {a};
                summarise(fine, x);
                PointGroup y;
                y.member = {b};
                summarise(fine, y);
                return unionLoss(fine, x, y) - x.loss - y.loss;
            };
            // The credit of every sink with fewer than k records at its cells: one
            // record's loss in its pair with the (k - 1)-th nearest other sink (the
            // farthest when there are fewer).
            std::vector<double> credit(static_cast<std::size_t>(fine.noOfPoint()), 0.0);
            for (const int q : sinks) {
                int records = 0;
                for (int p = 0; p < fine.noOfPoint(); ++p) {
                    if (std::equal(fine.leafOf(p), fine.leafOf(p) + fine.noOfQi, fine.leafOf(q))) {
                        records += fine.weight[static_cast<std::size_t>(p)];
                    }
                }
                std::vector<double> near;
                for (const int p : sinks) {
                    if (p != q) near.push_back(pairCost(q, p) / 2.0);
                }
                std::sort(near.begin(), near.end());
                if (kind.options.credits && records < kind.options.k && !near.empty()) {
                    credit[static_cast<std::size_t>(q)] =
                        near[std::min(static_cast<std::size_t>(kind.options.k - 2), near.size() - 1)];
                }
            }
            const auto offerCost = [&](int source, int sink) { return pairCost(source, sink) - credit[static_cast<std::size_t>(sink)]; };
            std::vector<int> seen(static_cast<std::size_t>(fine.noOfPoint()), 0);
            int placed = 0;
            double cost = 0.0;
            for (const std::vector<int>& unit : units) {
                for (const int p : unit) ++seen[static_cast<std::size_t>(p)];
                if (unit.size() == 1) continue;
                const auto from = std::find_if(unit.begin(), unit.end(), [&](int p) { return single(p, 1); });
                ASSERT_NE(from, unit.end()) << "a unit with no sensitive record";
                ASSERT_EQ(std::count_if(unit.begin(), unit.end(), [&](int p) { return single(p, 0); }), kind.need);
                ASSERT_EQ(static_cast<int>(unit.size()), kind.need + 1);
                PointGroup g;
                g.member = unit;
                summarise(fine, g);
                EXPECT_TRUE(withinAlpha(g.s, g.w, alpha));
                ++placed;
                for (const int p : unit) {
                    if (p != *from) cost += offerCost(*from, p);
                }
            }
            ASSERT_EQ(std::count(seen.begin(), seen.end(), 1), fine.noOfPoint()) << "not a partition of the points";
            if ((kind.reach > 0 && kind.options.rounds == 0) || kind.need != 1) continue;
            const int most = std::min(static_cast<int>(sources.size()), static_cast<int>(sinks.size()));
            EXPECT_EQ(placed, most);
            // Sent in turn, the sources that go short may not be the ones whose loss is least.
            const bool exact = (kind.reach == 0 || kind.options.pricing > 0) &&
                               (!kind.options.crowded || sources.size() <= sinks.size());
            if (!exact || sources.size() > 12) continue;
            // cheapest[set]: the least cost of placing exactly the sources in `set` on the sinks so far.
            const std::size_t sets = std::size_t{1} << sources.size();
            std::vector<double> cheapest(sets, std::numeric_limits<double>::infinity());
            cheapest[0] = 0.0;
            for (const int sink : sinks) {
                std::vector<double> next = cheapest;
                for (std::size_t set = 0; set < sets; ++set) {
                    if (std::isinf(cheapest[set])) continue;
                    for (std::size_t r = 0; r < sources.size(); ++r) {
                        if ((set >> r & 1U) != 0) continue;
                        double& to = next[set | std::size_t{1} << r];
                        to = std::min(to, cheapest[set] + offerCost(sources[r], sink));
                    }
                }
                cheapest = std::move(next);
            }
            double least = std::numeric_limits<double>::infinity();
            for (std::size_t set = 0; set < sets; ++set) {
                if (std::popcount(set) == most) least = std::min(least, cheapest[set]);
            }
            EXPECT_NEAR(cost, least, 1e-4);
            checkedCosts += most > 1;
        }
    }
    EXPECT_GT(checkedCosts, 10) << "the cases must leave a choice of placements, or they say little";
}

TEST(MinlossPairing, PairsAsManyRecordsAsAnyMatchingAtItsLeastLossWithinBothBounds) {
    // Sensitive records fill one corner (half the table), so that many must
    // seek partners beyond their equals; odd tables and a reach of one set
    // leave records that no matching can pair.
    const struct {
        const char* alpha;
        int reach;  // 0: every set
    } kinds[] = {{"0.5", 0}, {"0.6", 0}, {"0.5", 1}};
    std::mt19937 engine(20270103);
    int exhausted = 0;
    int leftUnpaired = 0;
    int rematched = 0;  // pairs of the transport matched again otherwise
    for (const auto& kind : kinds) {
        for (int i = 0; i < 40; ++i) {
            const int n = 4 + static_cast<int>(engine() % 8U);
            const CaseTexts texts = cornerCase(engine, n, 2, kind.alpha);
            SCOPED_TRACE(std::string("alpha ") + kind.alpha + " reach " + std::to_string(kind.reach) + " case " +
                         std::to_string(i) + "\ntuples:\n" + texts.tuples);
            const CaseRun run = runCase(texts, minlossRow());
            ASSERT_EQ(brokenRun(run), "");
            const RunInputs& inputs = *run.inputs;
            const double alpha = inputs.config.alpha;
            const PointSet fine = recordsApartOf(inputs);
            const int m = fine.noOfPoint();
            const std::vector<std::vector<int>> units =
                pairedUnits(fine, buildAncestors(fine), sortKeys(fine, 8), kind.reach > 0 ? kind.reach : m);
            const auto sensitive = [&](int p) { return fine.sensitive[static_cast<std::size_t>(p)] > 0; };
            const auto pairLoss = [&](int a, int b) {
                const int pair[2] = {a, b};
                std::vector<int> lca(static_cast<std::size_t>(fine.noOfQi));
                commonCells(fine, pair, 2, lca.data());
                return 2.0 * cellLoss(fine, lca.data());
            };
            // A partition into pairs within alpha and points alone.
            std::vector<int> seen(static_cast<std::size_t>(m), 0);
            int pairedSensitive = 0;
            double loss = 0.0;
            for (const std::vector<int>& u : units) {
                ASSERT_LE(u.size(), 2U);
                for (const int p : u) ++seen[static_cast<std::size_t>(p)];
                if (u.size() < 2) {
                    leftUnpaired += sensitive(u[0]) && fine.weight[static_cast<std::size_t>(u[0])] == 1 &&
                                    !withinAlpha(1, 1, alpha);
                    continue;
                }
                ASSERT_FALSE(sensitive(u[0]) && sensitive(u[1])) << "two sensitive records paired";
                pairedSensitive += sensitive(u[0]) + sensitive(u[1]);
                loss += pairLoss(u[0], u[1]);
            }
            ASSERT_EQ(std::count(seen.begin(), seen.end(), 1), m) << "not a partition of the points";
            // After the transport, its units stay as they are, but for its pairs
            // dearer than `again`, matched again with the rest: the rest is
            // paired apart from the units kept, and no fewer sensitive records
            // are paired than the transport paired (its pairs are among the choices).
            const std::vector<std::vector<int>> moved =
                transportUnits(fine, buildAncestors(fine), sortKeys(fine, 8), alpha, kind.reach > 0 ? kind.reach : m);
            const auto sensitivePaired = [&](const std::vector<std::vector<int>>& of) {
                long long paired = 0;
                for (const std::vector<int>& u : of) {
                    for (const int p : u) paired += u.size() >= 2 && sensitive(p) && fine.weight[static_cast<std::size_t>(p)] == 1;
                }
                return paired;
            };
            // Of the run with every pair of the transport matched again: sensitive records paired, pair losses.
            long long againSensitive = 0;
            double againLoss = 0.0;
            for (const double again : {std::numeric_limits<double>::infinity(), 2.0, -1.0}) {
                SCOPED_TRACE("matched again above " + std::to_string(again));
                const std::vector<std::vector<int>> after =
                    pairedUnits(fine, buildAncestors(fine), sortKeys(fine, 8), kind.reach > 0 ? kind.reach : m, &moved, again);
                std::fill(seen.begin(), seen.end(), 0);
                for (const std::vector<int>& u : after) {
                    for (const int p : u) ++seen[static_cast<std::size_t>(p)];
                    const bool given = std::find(moved.begin(), moved.end(), u) != moved.end();
                    ASSERT_TRUE(given || u.size() <= 2U);
                    if (u.size() == 2 && !given) {
                        ASSERT_FALSE(sensitive(u[0]) && sensitive(u[1])) << "two sensitive records paired";
                    }
                }
                ASSERT_EQ(std::count(seen.begin(), seen.end(), 1), m) << "not a partition of the points";
                for (const std::vector<int>& u : moved) {
                    if (u.size() < 2) continue;
                    const bool dear = u.size() == 2 && fine.weight[static_cast<std::size_t>(u[0])] == 1 &&
                                      fine.weight[static_cast<std::size_t>(u[1])] == 1 && sensitive(u[0]) != sensitive(u[1]) &&
                                      pairLoss(u[0], u[1]) > again;
                    const bool kept = std::find(after.begin(), after.end(), u) != after.end();
                    if (!dear) {
                        ASSERT_TRUE(kept) << "a unit of the transport broken up";
                    } else {
                        rematched += !kept;
                    }
                }
                EXPECT_GE(sensitivePaired(after), sensitivePaired(moved)) << "fewer sensitive records paired than the transport paired";
                if (again < 0.0) {
                    againSensitive = sensitivePaired(after);
                    for (const std::vector<int>& u : after) againLoss += u.size() == 2 ? pairLoss(u[0], u[1]) : 0.0;
                }
            }
            // The whole run (which pairs at k = 2 after the transport) keeps both bounds in every group.
            ASSERT_EQ(checkGroups(inputs, minimiseLoss(inputs.dataSet, inputs.config, inputs.genTable, settingsFor(inputs.config, 2))), "");
            // With every set in reach, points of one record each and no two
            // records that are not sensitive at equal cells (so that all must be
            // paired), no matching pairs more sensitive records, then more records,
            // or the same at a lower loss: every matching is tried.
            bool small = kind.reach == 0;
            for (int p = 0; p < m && small; ++p) {
                int plainEquals = 0;
                for (int q = 0; q < m; ++q) {
                    plainEquals += !sensitive(q) && std::equal(fine.leafOf(p), fine.leafOf(p) + fine.noOfQi, fine.leafOf(q));
                }
                small = fine.weight[static_cast<std::size_t>(p)] == 1 && plainEquals <= 1;
            }
            if (!small) continue;
            ++exhausted;
            struct Best {
                int score = -1;  // twice the sensitive records paired, and the others
                int sensitive = 0;
                double loss = 0.0;
            } best;
            std::vector<char> taken(static_cast<std::size_t>(m), 0);
            const std::function<void(int, int, int, double)> tryAll = [&](int from, int score, int s, double l) {
                while (from < m && taken[static_cast<std::size_t>(from)]) ++from;
                if (from == m) {
                    if (score > best.score || (score == best.score && l < best.loss - 1e-6)) best = {score, s, l};
                    return;
                }
                taken[static_cast<std::size_t>(from)] = 1;
                tryAll(from + 1, score, s, l);
                for (int q = from + 1; q < m; ++q) {
                    if (taken[static_cast<std::size_t>(q)] || (sensitive(from) && sensitive(q))) continue;
                    taken[static_cast<std::size_t>(q)] = 1;
                    const int ps = sensitive(from) + sensitive(q);
                    tryAll(from + 1, score + 2 + ps, s + ps, l + pairLoss(from, q));
                    taken[static_cast<std::size_t>(q)] = 0;
                }
                taken[static_cast<std::size_t>(from)] = 0;
            };
            tryAll(0, 0, 0, 0.0);
            EXPECT_EQ(pairedSensitive, best.sensitive);
            EXPECT_NEAR(loss, best.loss, 1e-4);
            // So does the matching with every pair of the transport matched again.
            EXPECT_EQ(againSensitive, best.sensitive);
            EXPECT_NEAR(againLoss, best.loss, 1e-4);
        }
    }
    EXPECT_GT(exhausted, 10) << "the cases must reach the exhaustive check, or they say little";
    EXPECT_GT(leftUnpaired, 0) << "some case must leave a sensitive record unpaired";
    EXPECT_GT(rematched, 0) << "some case must pair the records of a transport's pair otherwise";
}

TEST(MinlossApart, RecordsApartAndBackKeepEveryTupleInOnePoint) {
    const auto texts = twoCornersCase;
    // (records, sensitive) of the points at (0, 0) and at (1, 1), ascending.
    using Points = std::vector<std::pair<int, int>>;
    const auto pointsAt = [](const PointSet& points, int tuple) {
        Points found;
        const int leaf = points.leafOf(points.pointOfTuple[static_cast<std::size_t>(tuple)])[0];
        for (int p = 0; p < points.noOfPoint(); ++p) {
            if (points.leafOf(p)[0] == leaf) found.emplace_back(points.weight[static_cast<std::size_t>(p)], points.sensitive[static_cast<std::size_t>(p)]);
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    const struct {
        const char* name;
        const char* alpha;
        std::string sensitive;
        Points apartAt00;  // the others are six points of one record at (1, 1)
    } cases[] = {
        // A record leaves only while the rest holds alpha and keeps one that is not sensitive.
        {"within alpha, none can leave", "0.5", "100101", {{6, 3}}},
        {"within alpha, two can leave", "0.5", "100100", {{1, 0}, {1, 0}, {4, 2}}},
        {"over alpha: the sensitive rest one by one", "0.5", "110111", {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {2, 1}}},
        {"no sensitive records", "0.5", "000000", Points(6, {1, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CaseRun run = runCase(texts(c.alpha, c.sensitive), minlossRow());
        ASSERT_EQ(brokenRun(run), "");
        const RunInputs& inputs = *run.inputs;
        std::vector<int> parent;  // of every point apart
        const PointSet points = buildPointSet(inputs.dataSet, inputs.config, inputs.genTable, inputs.config.alpha);
        const PointSet fine = recordsApart(inputs.dataSet, inputs.config.senAttr[0], points, inputs.config.alpha, parent);
        EXPECT_EQ(pointsAt(fine, 0), c.apartAt00);
        EXPECT_EQ(pointsAt(fine, 6), Points(6, {1, 0}));
        ASSERT_EQ(parent.size(), static_cast<std::size_t>(fine.noOfPoint()));
        for (int t = 0; t < 12; ++t) {
            const int p = fine.pointOfTuple[static_cast<std::size_t>(t)];
            EXPECT_EQ(parent[static_cast<std::size_t>(p)], points.pointOfTuple[static_cast<std::size_t>(t)]);
            EXPECT_TRUE(std::equal(fine.leafOf(p), fine.leafOf(p) + 2, points.leafOf(points.pointOfTuple[static_cast<std::size_t>(t)])));
        }
        // Back with their equals when no unit took them; apart when one did.
        std::vector<std::vector<int>> alone;
        for (int p = 0; p < fine.noOfPoint(); ++p) alone.push_back({p});
        const PointSet back = rejoinFree(fine, parent, alone);
        EXPECT_EQ(pointsAt(back, 0), pointsAt(points, 0));
        EXPECT_EQ(pointsAt(back, 6), pointsAt(points, 6));
        EXPECT_EQ(alone.size(), static_cast<std::size_t>(back.noOfPoint()));
        std::vector<std::vector<int>> taken{{fine.pointOfTuple[0], fine.pointOfTuple[6], fine.pointOfTuple[7]}};
        for (int p = 0; p < fine.noOfPoint(); ++p) {
            if (p != taken[0][0] && p != taken[0][1] && p != taken[0][2]) taken.push_back({p});
        }
        const PointSet rejoined = rejoinFree(fine, parent, taken);
        EXPECT_EQ(pointsAt(rejoined, 6), (Points{{2, 0}, {4, 0}}));
        const auto unitOfTuple = [&](int t) {
            for (const std::vector<int>& u : taken) {
                if (std::count(u.begin(), u.end(), rejoined.pointOfTuple[static_cast<std::size_t>(t)])) return u;
            }
            return std::vector<int>{};
        };
        EXPECT_EQ(unitOfTuple(6), unitOfTuple(0));
        EXPECT_NE(unitOfTuple(8), unitOfTuple(0));
    }
}

TEST(MinlossTrees, TablesAndWalksFindTheSameAncestors) {
    // Trees small enough for a table of every pair and one too wide for it: the
    // lowest common ancestor of every pair and the child of a node toward each node
    // under it, against a walk up the parents.
    std::mt19937 engine(20270103);
    Choices choices{[&] { return static_cast<std::uint32_t>(engine()); }};
    int tabled = 0;
    int walked = 0;
    for (const int wide : {0, 600}) {
        for (int i = 0; i < 4; ++i) {
            const CaseShape shape{.maxTuples = 3000, .maxAttr = 4, .maxRadix = 30, .maxLevels = 4, .maxK = 2, .wideValues = wide};
            const CaseTexts texts = generateCase(choices, shape);
            SCOPED_TRACE("case " + std::to_string(i) + "\nconf:\n" + texts.conf + "hierarchy:\n" + texts.hierarchy);
            const CaseRun run = runCase(texts, minlossRow());
            if (!run.inputs) continue;
            const RunInputs& inputs = *run.inputs;
            const PointSet points = buildPointSet(inputs.dataSet, inputs.config, inputs.genTable, 1.0);
            for (const AttrTree& tree : points.tree) {
                (tree.lcaRows ? tabled : walked) += 1;
                const auto n = static_cast<int>(tree.parent.size());
                std::vector<std::vector<int>> chain(static_cast<std::size_t>(n));  // each node up to the root
                for (int u = 0; u < n; ++u) {
                    std::vector<int>& up = chain[static_cast<std::size_t>(u)];
                    up.push_back(u);
                    while (tree.parent[static_cast<std::size_t>(up.back())] >= 0) up.push_back(tree.parent[static_cast<std::size_t>(up.back())]);
                }
                for (int u = 0; u < n; ++u) {
                    const std::vector<int>& fromU = chain[static_cast<std::size_t>(u)];
                    for (int v = 0; v < n; ++v) {
                        const std::vector<int>& fromV = chain[static_cast<std::size_t>(v)];
                        const int common = *std::find_first_of(fromU.begin(), fromU.end(), fromV.begin(), fromV.end());
                        ASSERT_EQ(tree.lca(u, v), common) << u << " and " << v;
                    }
                    for (std::size_t j = 1; j < fromU.size(); ++j) {
                        ASSERT_EQ(tree.childToward(fromU[j], u), fromU[j - 1]) << "from " << u << " to " << fromU[j];
                    }
                    ASSERT_EQ(tree.childToward(u, u), u);
                }
            }
        }
    }
    EXPECT_GT(tabled, 0);
    EXPECT_GT(walked, 0) << "a tree too wide for the table must be checked too";
}

TEST(MinlossKeys, ManyPointsSortInTheKeyOrder) {
    // Every key of a table of thousands of points (sorted by counting passes) and
    // of a few of them (by comparisons): the points in the order of their cells
    // at the key's parts, one part after another, ties by point id.
    std::mt19937 engine(20261226);
    Choices choices{[&] { return static_cast<std::uint32_t>(engine()); }};
    const CaseShape shape{.maxTuples = 20000, .maxAttr = 5, .maxRadix = 40, .maxLevels = 4, .maxK = 2};
    int many = 0;
    for (int i = 0; i < 40; ++i) {
        const CaseTexts texts = generateCase(choices, shape);
        SCOPED_TRACE("case " + std::to_string(i) + "\nconf:\n" + texts.conf + "hierarchy:\n" + texts.hierarchy);
        InputError error;
        const std::optional<Config> config = parseConfig(texts.conf, "conf.txt", error);
        if (!config) continue;
        const std::optional<DataSet> dataSet = parseData(*config, texts.tuples, texts.counts, error);
        const std::optional<GenTable> genTable = parseGen(*config, texts.hierarchy, error);
        if (!dataSet || !genTable) continue;
        const std::optional<RunInputs> inputs = RunInputs{*config, *dataSet, *genTable};
        const PointSet points = buildPointSet(inputs->dataSet, inputs->config, inputs->genTable, 1.0);
        const Ancestors ancestors = buildAncestors(points);
        const auto cellOf = [&](int pt, const KeyPart& part) {
            int u = points.leafOf(pt)[part.attr];
            const AttrTree& tree = points.tree[static_cast<std::size_t>(part.attr)];
            while (tree.level[static_cast<std::size_t>(u)] < part.level) u = tree.parent[static_cast<std::size_t>(u)];
            return u;
        };
        many += points.noOfPoint() >= 4096;
        for (const SortKey& key : sortKeys(points, 8)) {
            for (const int size : {points.noOfPoint(), std::min(points.noOfPoint(), 50)}) {
                std::vector<int> items(static_cast<std::size_t>(size));
                std::iota(items.begin(), items.end(), 0);
                std::shuffle(items.begin(), items.end(), engine);
                std::vector<int> expected = items;
                std::sort(expected.begin(), expected.end(), [&](int x, int y) {
                    for (const KeyPart& part : key) {
                        if (cellOf(x, part) != cellOf(y, part)) return cellOf(x, part) < cellOf(y, part);
                    }
                    return x < y;
                });
                sortByKey(points, ancestors, key, items);
                ASSERT_EQ(items, expected) << size << " points";
            }
        }
        // The same orders from the ranks of all points, for the points and for a
        // subset of them taken as a point set of its own.
        const std::vector<SortKey> keys = sortKeys(points, 8);
        Ancestors ranked = buildAncestors(points);
        rankPoints(points, keys, ranked);
        const KeyOrders* orders = rankedOrders(points, ranked, keys);
        ASSERT_NE(orders, nullptr);
        std::vector<int> members;
        for (int pt = 0; pt < points.noOfPoint(); ++pt) {
            if (engine() % 3 == 0) members.push_back(pt);
        }
        const KeyOrders sub = subsetOrders(*orders, members);
        for (std::size_t key = 0; key < keys.size(); ++key) {
            std::vector<int> items(std::min<std::size_t>(members.size(), 60));
            for (std::size_t j = 0; j < items.size(); ++j) items[j] = members[(j * 7919) % members.size()];
            std::vector<int> expected = items;
            sortByKey(points, ranked, keys[key], expected);
            sortByPlace(*orders, key, items);
            ASSERT_EQ(items, expected) << "key " << key;
            std::vector<int> subOrder;
            for (const int j : sub.order[key]) subOrder.push_back(members[static_cast<std::size_t>(j)]);
            std::vector<int> all = members;
            sortByKey(points, ranked, keys[key], all);
            ASSERT_EQ(subOrder, all) << "key " << key << " of a subset";
            for (std::size_t j = 0; j < sub.order[key].size(); ++j) {
                ASSERT_EQ(sub.position[key][static_cast<std::size_t>(sub.order[key][j])], static_cast<int>(j));
            }
        }
    }
    EXPECT_GT(many, 2) << "the cases must have thousands of points, or the counting passes go untested";
}

TEST(MinlossParts, GroupsOfPartsKeepBothBoundsTheLowestCellsAndTheSameForEveryThreadCount) {
    // Tables forced through the part-wise path: parts of a few dozen points, each
    // grouped on its own. Every published group must hold k and alpha (a part cut
    // with too few records or too many sensitive ones breaks it), every cell must
    // be the lowest common one and the loss the recomputed one (a part's groups
    // mapped back to the wrong points break these), the trace must fall (the
    // parts' traces joined in the loss of the whole table), and the groups must be
    // the same on one thread and on two; so also with the parts searched lean. The corner tables crowd the sensitive
    // records at one end of the key order, so that many cuts break alpha.
    const struct {
        const char* name;
        const char* share;  // corner tables: as many sensitive records as this share allows; nullptr: generated
        const char* alpha;  // and the bound of the run
        int cases;
        int partPoints;  // the corner tables have at most 128 points
    } kinds[] = {
        {"generated", nullptr, nullptr, 120, 16},
        {"corner, share 0.4, alpha 0.5", "0.4", "0.5", 30, 12},
        {"corner, share 0.25, alpha 0.3", "0.25", "0.3", 30, 12},
        {"corner, share at alpha 0.5", "0.5", "0.5", 20, 12},
    };
    std::mt19937 engine(20270103);
    Choices choices{[&] { return static_cast<std::uint32_t>(engine()); }};
    const CaseShape shape{.maxTuples = 500, .maxAttr = 5, .maxRadix = 7, .maxLevels = 4, .maxK = 12};
    const int threads = threadCount();
    for (const auto& kind : kinds) {
        int parted = 0;
        for (int i = 0; i < kind.cases; ++i) {
            CaseTexts texts = kind.share ? cornerCase(engine, 200 + static_cast<int>(engine() % 400U),
                                                      2 + static_cast<int>(engine() % 10U), kind.share)
                                         : generateCase(choices, shape);
            if (kind.share) texts.conf.replace(texts.conf.find(std::string("\n") + kind.share + "\n") + 1, std::strlen(kind.share), kind.alpha);
            SCOPED_TRACE(caseText(std::string(kind.name) + " case " + std::to_string(i), texts));
            const CaseRun run = runCase(texts, minlossRow());
            if (run.refusal) continue;
            const RunInputs& inputs = *run.inputs;
            // The parts searched as usual, and lean (one start, one search, bounded partner search).
            for (const bool lean : {false, true}) {
                SCOPED_TRACE(lean ? "lean parts" : "parts");
                MinlossSettings settings = settingsFor(inputs.config, 2);
                settings.partsFromPoints = 1;
                settings.partPoints = kind.partPoints;
                if (lean) settings.leanFromPoints = 1;
                std::vector<MinlossResult> results;
                for (const int t : {1, 2}) {
                    setThreadCount(t);
                    results.push_back(minimiseLoss(inputs.dataSet, inputs.config, inputs.genTable, settings));
                }
                setThreadCount(threads);
                const MinlossResult& result = results[0];
                ASSERT_EQ(result.startKeys == 0, lean && result.noOfPoint > 1) << "lean parts cut no sorted sequence for their start";
                std::vector<int> seen(static_cast<std::size_t>(inputs.dataSet.noOfTuple), 0);
                for (const MinlossGroup& g : result.group) {
                    for (const int m : g.member) ++seen[static_cast<std::size_t>(m)];
                }
                ASSERT_EQ(std::count(seen.begin(), seen.end(), 1), inputs.dataSet.noOfTuple)
                    << "a tuple in no group or in two";
                ASSERT_EQ(groupOutOfBounds(inputs, result), "");
                ASSERT_EQ(checkGroups(inputs, result), "");
                ASSERT_EQ(traceThatDidNotFall(result), "") << "the joined trace of the parts did not fall";
                parted += result.noOfPart >= 2;
                ASSERT_EQ(results[1].group.size(), result.group.size()) << "another grouping on two threads";
                for (std::size_t g = 0; g < result.group.size(); ++g) {
                    ASSERT_EQ(results[1].group[g].member, result.group[g].member) << "another grouping on two threads";
                    ASSERT_EQ(results[1].group[g].cells, result.group[g].cells);
                }
            }
        }
        // A table at alpha as a whole has hardly a cut that keeps alpha on both sides.
        if (!kind.share || std::strcmp(kind.share, kind.alpha) != 0) {
            EXPECT_GE(parted, kind.cases / 4) << kind.name << ": the cases must be cut into parts, or they say little";
        }
    }
}
