#include "loss/distance.h"

#include <algorithm>

namespace {

// One step up from the cell's own level; returns its cost.
float raise(const GeneralizedAllTable& table, Dimension& cell) {
    const int level = cell.level;
    generalizeDimension(cell, table.levelTable[static_cast<std::size_t>(level)]);
    return distanceMeasure(level, table.noOfLevel);
}

constexpr std::size_t kMaxMemoBytes = std::size_t{256} << 20;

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
    std::size_t memoBytes = 0;  // of all cost tables; attributes beyond the budget walk
    for (int a = 0; a < config.noOfAttr - 1; ++a) {
        const GeneralizedAllTable& table = genTable[static_cast<std::size_t>(a)];
        AttributeCosts& memo = cache.attr[static_cast<std::size_t>(a)];
        const int stride = dataSet.noOfValue[static_cast<std::size_t>(a)];
        if (static_cast<long long>(stride) * table.noOfLevel > kMaxMemoCells) continue;
        const auto bytes = static_cast<std::size_t>(stride * table.noOfLevel) * (stride * table.noOfLevel) * 2 *
                           sizeof(float);
        if (memoBytes + bytes > kMaxMemoBytes) continue;
        // Every cell a class can hold: the table's own and the chains above them,
        // which the input checks found complete. Entries off these chains may
        // lead nowhere, and a walk between two of them would not end.
        std::vector<char> real(static_cast<std::size_t>(stride * table.noOfLevel), 0);
        bool fits = true;
        for (int t = 0; t < dataSet.noOfTuple && fits; ++t) {
            Dimension cell = dataSet.tuple(t)[a];
            for (;;) {
                if (cell.value < 0 || cell.value >= stride || cell.level < 0 || cell.level >= table.noOfLevel) {
                    fits = false;
                    break;
                }
                char& seen = real[static_cast<std::size_t>(cell.level * stride + cell.value)];
                if (seen) break;  // and the chain above it
                seen = 1;
                const Dimension below = cell;
                generalizeDimension(cell, table.levelTable[static_cast<std::size_t>(cell.level)]);
                if (cell == below) break;
            }
        }
        if (!fits) continue;
        memoBytes += bytes;
        memo.stride = stride;
        memo.noOfCell = stride * table.noOfLevel;
        const auto n = static_cast<std::size_t>(memo.noOfCell);
        memo.cost.assign(n * n * 2, 0.0f);
        memo.real = real;
        for (std::size_t i = 0; i < n; ++i) {
            if (!real[i]) continue;
            const Dimension ci{static_cast<int>(i) % stride, static_cast<int>(i) / stride};
            for (std::size_t j = 0; j < n; ++j) {
                if (!real[j]) continue;
                const Dimension cj{static_cast<int>(j) % stride, static_cast<int>(j) / stride};
                calculateDistanceBetweenDimension(table, ci, cj, memo.cost[(i * n + j) * 2], memo.cost[(i * n + j) * 2 + 1]);
            }
        }
    }
    return cache;
}

CostRows costRowsOf(const DistanceCache& cache, const Dimension* cells) {
    CostRows rows;
    rows.cells = cells;
    rows.row.reserve(cache.attr.size());
    for (std::size_t i = 0; i < cache.attr.size(); ++i) {
        const AttributeCosts& memo = cache.attr[i];
        const int cell = memo.cellOf(cells[i]);
        rows.row.push_back(cell < 0 ? nullptr
                                    : memo.cost.data() + static_cast<std::size_t>(cell) *
                                                             static_cast<std::size_t>(memo.noOfCell) * 2);
        rows.complete = rows.complete && cell >= 0;
    }
    return rows;
}

void sumCostsWalking(const CostRows& from, const GenTable& genTable, const std::uint16_t* codes,
                     const Dimension* cells, std::size_t n, float* __restrict sumA, float* __restrict sumB) {
    const std::size_t width = from.row.size();
    for (std::size_t c = 0; c < n; ++c) sumA[c] = sumB[c] = 0.0f;
    for (std::size_t c = 0; c < n; ++c) {
        for (std::size_t i = 0; i < width; ++i) {
            const std::uint16_t code = codes[c * width + i];
            float ca = 0.0f;
            float cb = 0.0f;
            if (from.row[i] && code != kNoCode) {
                ca = from.row[i][static_cast<std::size_t>(code) * 2];
                cb = from.row[i][static_cast<std::size_t>(code) * 2 + 1];
            } else {
                calculateDistanceBetweenDimension(genTable[i], from.cells[i], cells[c * width + i], ca, cb);
            }
            sumA[c] = sumA[c] + ca;
            sumB[c] = sumB[c] + cb;
        }
    }
}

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
    return weighDistance(config.k, noOfMem(eqTupleA), noOfMem(eqTupleB), sumA, sumB);
}

float calculateDistanceBetweenEquivalenceTuple(const Config& config, const GenTable& genTable,
                                               const DistanceCache& cache, const EqTuple& eqTupleA,
                                               const EqTuple& eqTupleB) {
    const CostRows from = costRowsOf(cache, eqTupleA.value.data());
    std::vector<std::uint16_t> codes(cache.attr.size());
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = memoCode(cache.attr[i], eqTupleB.value[i]);
    float sumA = 0.0f;
    float sumB = 0.0f;
    sumCosts(from, genTable, codes.data(), eqTupleB.value.data(), false, 1, &sumA, &sumB);
    return weighDistance(config.k, noOfMem(eqTupleA), noOfMem(eqTupleB), sumA, sumB);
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
