#include "loss/distance.h"

#include <algorithm>

namespace {

// One step up from the cell's own level; returns its cost.
float raise(const GeneralizedAllTable& table, Dimension& cell) {
    const int level = cell.level;
    generalizeDimension(cell, table.levelTable[static_cast<std::size_t>(level)]);
    return distanceMeasure(level, table.noOfLevel);
}

std::uint64_t cellKey(int value, int level) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(level)) << 32) | static_cast<std::uint32_t>(value);
}

constexpr int kMaxMemoNodes = 1024;
constexpr int kMaxDenseValue = 1 << 20;

int nodeOfCell(const AttributeCosts& memo, const Dimension& cell) {
    if (!memo.nodeAt.empty()) {
        if (cell.level < 0 || cell.level >= static_cast<int>(memo.nodeAt.size())) return -1;
        const std::vector<int>& row = memo.nodeAt[static_cast<std::size_t>(cell.level)];
        return cell.value >= 0 && cell.value < static_cast<int>(row.size()) ? row[static_cast<std::size_t>(cell.value)]
                                                                              : -1;
    }
    const auto it = memo.nodeOf.find(cellKey(cell.value, cell.level));
    return it == memo.nodeOf.end() ? -1 : it->second;
}

}  // namespace

float distanceMeasure(int level, int noOfLevel) {
    const int d = noOfLevel - (level + 1);
    return static_cast<float>(1.0 / d);
}

float distanceMeasureTotal(int noOfLevel) {
    float sum = 0.0f;
    for (int i = 0; i <= noOfLevel - 2; ++i) sum = sum + distanceMeasure(i, noOfLevel);
    return sum;
}

void calculateDistanceBetweenDimension(const GeneralizedAllTable& allTable, const Dimension& cellA,
                                       const Dimension& cellB, float& costA, float& costB) {
    costA = 0.0f;
    costB = 0.0f;
    Dimension a = cellA;
    Dimension b = cellB;
    if (a.level > b.level) {
        while (a.level > b.level) costB = costB + raise(allTable, b);
    } else if (a.level < b.level) {
        while (a.level < b.level) costA = costA + raise(allTable, a);
    }
    while (a.value != b.value) {
        costA = costA + raise(allTable, a);
        costB = costB + raise(allTable, b);
    }
    const float t = distanceMeasureTotal(allTable.noOfLevel);
    costA = costA / t;
    costB = costB / t;
}

Dimension generalizeTwoDimension(const GeneralizedAllTable& allTable, const Dimension& cellA, const Dimension& cellB) {
    Dimension a = cellA;
    Dimension b = cellB;
    if (a.level > b.level) {
        while (a.level > b.level) raise(allTable, b);
    } else if (a.level < b.level) {
        while (a.level < b.level) raise(allTable, a);
    }
    while (a.value != b.value) {
        raise(allTable, a);
        raise(allTable, b);
    }
    return a;
}

DistanceCache buildDistanceCache(const DataSet& dataSet, const GenTable& genTable, const Config& config) {
    DistanceCache cache;
    cache.attr.resize(static_cast<std::size_t>(config.noOfAttr - 1));
    for (int a = 0; a < config.noOfAttr - 1; ++a) {
        const GeneralizedAllTable& table = genTable[static_cast<std::size_t>(a)];
        AttributeCosts& memo = cache.attr[static_cast<std::size_t>(a)];
        std::vector<Dimension> nodes;
        const auto add = [&](int value, int level) {
            if (memo.nodeOf.try_emplace(cellKey(value, level), static_cast<int>(nodes.size())).second) {
                nodes.push_back(Dimension{value, level});
            }
        };
        for (int t = 0; t < dataSet.noOfTuple; ++t) add(dataSet.tuple(t)[a].value, dataSet.tuple(t)[a].level);
        for (int l = 0; l < table.noOfLevel; ++l) {
            for (const GeneralizedEntry& e : table.levelTable[static_cast<std::size_t>(l)].entry) {
                add(e.value, l);
                add(e.genValue, e.genLevel);
            }
        }
        memo.noOfNode = static_cast<int>(nodes.size());
        bool dense = true;
        for (const Dimension& n : nodes) dense = dense && n.value >= 0 && n.value < kMaxDenseValue && n.level >= 0;
        if (dense) {
            memo.nodeAt.resize(static_cast<std::size_t>(table.noOfLevel));
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                std::vector<int>& row = memo.nodeAt[static_cast<std::size_t>(nodes[i].level)];
                if (row.size() <= static_cast<std::size_t>(nodes[i].value)) {
                    row.resize(static_cast<std::size_t>(nodes[i].value) + 1, -1);
                }
                row[static_cast<std::size_t>(nodes[i].value)] = static_cast<int>(i);
            }
        }
        if (memo.noOfNode > kMaxMemoNodes) continue;
        const std::size_t n = nodes.size();
        memo.cost.resize(n * n * 2);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                float ca = 0.0f;
                float cb = 0.0f;
                calculateDistanceBetweenDimension(table, nodes[i], nodes[j], ca, cb);
                memo.cost[(i * n + j) * 2] = ca;
                memo.cost[(i * n + j) * 2 + 1] = cb;
            }
        }
    }
    return cache;
}

namespace {

float weigh(const Config& config, const EqTuple& eqTupleA, const EqTuple& eqTupleB, float sumA, float sumB) {
    std::int64_t wA = noOfMem(eqTupleA);
    std::int64_t wB = noOfMem(eqTupleB);
    const std::int64_t k = config.k;
    if (wA + wB >= 2 * k) {
        if (wA >= k) {
            wA = k - wB;
        } else {
            wB = k - wA;
        }
    }
    return static_cast<float>(wA) * sumA + static_cast<float>(wB) * sumB;
}

}  // namespace

float calculateDistanceBetweenEquivalenceTuple(const Config& config, const GenTable& genTable,
                                               const EqTuple& eqTupleA, const EqTuple& eqTupleB) {
    float sumA = 0.0f;
    float sumB = 0.0f;
    for (int i = 0; i < config.noOfAttr - 1; ++i) {
        float ca = 0.0f;
        float cb = 0.0f;
        calculateDistanceBetweenDimension(genTable[static_cast<std::size_t>(i)], eqTupleA.value[static_cast<std::size_t>(i)],
                                          eqTupleB.value[static_cast<std::size_t>(i)], ca, cb);
        sumA = sumA + ca;
        sumB = sumB + cb;
    }
    return weigh(config, eqTupleA, eqTupleB, sumA, sumB);
}

float calculateDistanceBetweenEquivalenceTuple(const Config& config, const GenTable& genTable,
                                               const DistanceCache& cache, const EqTuple& eqTupleA,
                                               const EqTuple& eqTupleB) {
    float sumA = 0.0f;
    float sumB = 0.0f;
    for (int i = 0; i < config.noOfAttr - 1; ++i) {
        const AttributeCosts& memo = cache.attr[static_cast<std::size_t>(i)];
        const Dimension& a = eqTupleA.value[static_cast<std::size_t>(i)];
        const Dimension& b = eqTupleB.value[static_cast<std::size_t>(i)];
        float ca = 0.0f;
        float cb = 0.0f;
        const int na = memo.cost.empty() ? -1 : nodeOfCell(memo, a);
        const int nb = na < 0 ? -1 : nodeOfCell(memo, b);
        if (nb >= 0) {
            const std::size_t at = (static_cast<std::size_t>(na) * static_cast<std::size_t>(memo.noOfNode) +
                                    static_cast<std::size_t>(nb)) * 2;
            ca = memo.cost[at];
            cb = memo.cost[at + 1];
        } else {
            calculateDistanceBetweenDimension(genTable[static_cast<std::size_t>(i)], a, b, ca, cb);
        }
        sumA = sumA + ca;
        sumB = sumB + cb;
    }
    return weigh(config, eqTupleA, eqTupleB, sumA, sumB);
}

EqTuple mergeTwoEquivalenceTuple(int noOfAttr, const GenTable& genTable, const EqTuple& eqTupleA,
                                 const EqTuple& eqTupleB) {
    EqTuple r;
    r.value.assign(static_cast<std::size_t>(noOfAttr), Dimension{0, 0});
    r.noOfSen = eqTupleA.noOfSen + eqTupleB.noOfSen;
    r.member.reserve(eqTupleA.member.size() + eqTupleB.member.size());
    r.member = eqTupleA.member;
    r.member.insert(r.member.end(), eqTupleB.member.begin(), eqTupleB.member.end());
    r.sen.reserve(r.member.size());
    r.sen = eqTupleA.sen;
    r.sen.insert(r.sen.end(), eqTupleB.sen.begin(), eqTupleB.sen.end());
    r.id = eqTupleA.id;
    for (int i = 0; i < noOfAttr - 1; ++i) {
        r.value[static_cast<std::size_t>(i)] =
            generalizeTwoDimension(genTable[static_cast<std::size_t>(i)], eqTupleA.value[static_cast<std::size_t>(i)],
                                   eqTupleB.value[static_cast<std::size_t>(i)]);
    }
    return r;
}
