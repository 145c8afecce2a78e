// loss/distance.h: level costs, the distance between two classes and their merge.
// Distances are compared for equality and decide ties, so every step keeps the
// precision it is given here: single precision unless double is named.
#pragma once

#include <cstdint>
#include <vector>

#include "input/config.h"
#include "input/hierarchy.h"
#include "model/eqClass.h"

// The cost of one step up from `level` in a hierarchy of `noOfLevel` levels:
// 1 / (noOfLevel - level - 1), divided in double precision, stored in single.
float distanceMeasure(int level, int noOfLevel);
// The single-precision sum of the step costs of levels 0 to noOfLevel - 2.
float distanceMeasureTotal(int noOfLevel);

// The normalised cost of bringing each of two cells of one attribute to their
// common value: the lower cell rises to the level of the higher one, then both
// rise in turn until their values agree. The hierarchy must be complete.
void calculateDistanceBetweenDimension(const GeneralizedAllTable& allTable, const Dimension& cellA,
                                       const Dimension& cellB, float& costA, float& costB);
// The common cell the same walk reaches, as seen from cellA.
Dimension generalizeTwoDimension(const GeneralizedAllTable& allTable, const Dimension& cellA, const Dimension& cellB);

// Memoised cell costs: per quasi-identifier, the costs of the cells that the
// hierarchy and the table can produce, each the result of the walk above. A
// class distance then sums looked-up costs in attribute order, which gives the
// same single-precision result as walking. A cell (value, level) sits at
// level x stride + value of the table. An attribute keeps one of two forms:
//  - pair: the costs of every pair of cells, for a grid of at most
//    kMaxMemoCells cells within the memory budget;
//  - climb, for a larger grid whose every step rises one level: each cell's
//    ancestor at every level, and the cost of rising from one level to another.
//    The walk between two cells rises to the lowest level at or above both at
//    which their ancestors agree; each side pays its climb to that level, and
//    the climb adds the same step costs in the same order as the walk does.
// A pair attribute whose every step rises one level keeps the climb form's
// ancestors and climbs as well, for the lower bounds of the tries; its costs
// come from the pair table. An attribute in neither form is walked, and so is
// a cell the table cannot produce (a class built by hand).
struct AttributeCosts {
    int stride = 0;           // noOfValue of the attribute
    int noOfCell = 0;         // noOfLevel x stride
    int noOfLevel = 0;
    std::vector<float> cost;  // pair: noOfCell x noOfCell pairs of (costA, costB)
    // climb: per cell noOfLevel + 1 entries, its level, then its ancestor's value
    // at every level (-1 below its own); and per (from, to) level the normalised
    // cost of rising from one to the other, at from x noOfLevel + to.
    std::vector<int> ancestor;
    std::vector<float> climb;
    std::vector<char> real;  // per cell: 1 when its costs are in the table

    bool coded() const { return !cost.empty() || !climb.empty(); }
    // The memo cell of `c`, or -1 when its costs must be walked.
    int cellOf(const Dimension& c) const {
        if (!coded() || c.value < 0 || c.value >= stride || c.level < 0 || c.level * stride >= noOfCell) return -1;
        const int at = c.level * stride + c.value;
        return real[static_cast<std::size_t>(at)] ? at : -1;
    }
    // climb: the ancestors of memo cell `cell`, its level first.
    const int* ancestorsOf(std::size_t cell) const {
        return ancestor.data() + cell * static_cast<std::size_t>(noOfLevel + 1);
    }
};
struct DistanceCache {
    std::vector<AttributeCosts> attr;  // one per quasi-identifier
};
inline constexpr int kMaxMemoCells = 1024;

// The forms the memo may take: the largest grid of cells that keeps a pair
// table, and whether a larger one keeps the climb form. Runs use the defaults;
// the tests narrow them to compare the forms with each other and with the walk.
struct MemoForms {
    int maxPairCells = kMaxMemoCells;
    bool climbs = true;
};

// Builds the memo for every quasi-identifier of the run.
DistanceCache buildDistanceCache(const DataSet& dataSet, const GenTable& genTable, const Config& config,
                                 MemoForms forms = {});

// The memo code of a cell: its memo cell, or kNoCode when its costs must be walked.
using MemoCode = std::uint32_t;
inline constexpr MemoCode kNoCode = 0xFFFFFFFF;
inline MemoCode memoCode(const AttributeCosts& memo, const Dimension& cell) {
    const int at = memo.cellOf(cell);
    return at < 0 ? kNoCode : static_cast<MemoCode>(at);
}

// The costs of one cell of a climb attribute against every cell of it.
struct ClimbRow {
    const int* ancestors = nullptr;     // of the attribute's cells
    const int* mine = nullptr;          // of this cell, its level first
    const float* climb = nullptr;       // of the attribute
    std::size_t noOfLevel = 0;

    // The costs of the walk from this cell to memo cell `code`.
    void costs(MemoCode code, float& costA, float& costB) const {
        const int* other = ancestors + static_cast<std::size_t>(code) * (noOfLevel + 1);
        // Below its own level a cell's ancestor is -1 and never agrees.
        std::size_t meet = static_cast<std::size_t>(mine[0]);
        while (mine[meet + 1] != other[meet + 1]) ++meet;
        costA = climb[static_cast<std::size_t>(mine[0]) * noOfLevel + meet];
        costB = climb[static_cast<std::size_t>(other[0]) * noOfLevel + meet];
    }
};

// The side a scan measures from: one class's cells and, per quasi-identifier,
// the memo row of its cell.
struct CostRows {
    const Dimension* cells = nullptr;  // the class's cells, for the walks
    std::vector<const float*> row;     // per quasi-identifier: the pair row of the cell; null: none
    std::vector<ClimbRow> climb;       // per quasi-identifier: its climb row where it has no pair row
    bool complete = true;              // every quasi-identifier has a row of either form
    bool pairsOnly = true;             // every quasi-identifier has a pair row
};
CostRows costRowsOf(const DistanceCache& cache, const Dimension* cells);
// Sets `rows` to the memo rows of a class given by its memo codes, every one present.
void setCostRows(const DistanceCache& cache, const MemoCode* codes, CostRows& rows);

// The summation loop of every distance: the summed cell costs between the class
// of `from` and each of n classes, per side, sumA[c] and sumB[c] for class c.
// The classes lie one after another, one entry per quasi-identifier: `codes`
// holds their memo codes, `cells` their cells. A cost comes from the memo where
// `from` has a row and the class a code, and is walked otherwise (`cells` may be
// null when `coded` says every code is present and `from` is complete). Every
// class adds its costs in attribute order, so the sums are those of the walk.
// sumCostsWalking is its second half, class by class, for when a cost must be walked.
void sumCostsWalking(const CostRows& from, const GenTable& genTable, const MemoCode* codes,
                     const Dimension* cells, std::size_t n, float* __restrict sumA, float* __restrict sumB);
// sumCosts for one class whose every cost is looked up in a pair row: rows[i]
// the pair row of attribute i, code[i] the class's memo code. The loop every
// fast path runs.
inline void sumCodedCosts(const float* const* rows, const MemoCode* code, std::size_t width, float& sumA,
                          float& sumB) {
    float a = 0.0f;
    float b = 0.0f;
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t at = static_cast<std::size_t>(code[i]) * 2;
        a = a + rows[i][at];
        b = b + rows[i][at + 1];
    }
    sumA = a;
    sumB = b;
}
// The costs of attribute i between `from` (complete) and memo code `code`.
inline void cellCosts(const CostRows& from, std::size_t i, MemoCode code, float& costA, float& costB) {
    if (const float* row = from.row[i]) {
        costA = row[static_cast<std::size_t>(code) * 2];
        costB = row[static_cast<std::size_t>(code) * 2 + 1];
    } else {
        from.climb[i].costs(code, costA, costB);
    }
}
// sumCodedCosts for a complete `from` whose rows may be of either form.
inline void sumRowCosts(const CostRows& from, const MemoCode* code, float& sumA, float& sumB) {
    const std::size_t width = from.row.size();
    if (from.pairsOnly) {
        sumCodedCosts(from.row.data(), code, width, sumA, sumB);
        return;
    }
    float a = 0.0f;
    float b = 0.0f;
    for (std::size_t i = 0; i < width; ++i) {
        float ca = 0.0f;
        float cb = 0.0f;
        cellCosts(from, i, code[i], ca, cb);
        a = a + ca;
        b = b + cb;
    }
    sumA = a;
    sumB = b;
}
inline void sumCosts(const CostRows& from, const GenTable& genTable, const MemoCode* codes,
                     const Dimension* cells, bool coded, std::size_t n, float* __restrict sumA,
                     float* __restrict sumB) {
    if (!coded || !from.complete) {
        sumCostsWalking(from, genTable, codes, cells, n, sumA, sumB);
        return;
    }
    const std::size_t width = from.row.size();
    if (from.pairsOnly) {
        for (std::size_t c = 0; c < n; ++c) sumCodedCosts(from.row.data(), codes + c * width, width, sumA[c], sumB[c]);
    } else {
        for (std::size_t c = 0; c < n; ++c) sumRowCosts(from, codes + c * width, sumA[c], sumB[c]);
    }
}

// The weights of a class distance applied to the two summed costs: per side
// the members that pay them. When the two hold 2k members or more, the larger
// one gives up only what the smaller one lacks: the first class's weight is
// replaced by k - wB when it holds k or more, otherwise the second's by k - wA.
inline void pairWeights(int k, int noOfMemA, int noOfMemB, float& weightA, float& weightB) {
    long long wA = noOfMemA;
    long long wB = noOfMemB;
    if (wA + wB >= 2LL * k) {
        if (wA >= k) {
            wA = k - wB;
        } else {
            wB = k - wA;
        }
    }
    weightA = static_cast<float>(wA);
    weightB = static_cast<float>(wB);
}
inline float weighDistance(int k, int noOfMemA, int noOfMemB, float sumA, float sumB) {
    float wA = 0.0f;
    float wB = 0.0f;
    pairWeights(k, noOfMemA, noOfMemB, wA, wB);
    return wA * sumA + wB * sumB;
}

// The distance between two classes by the walk alone: the reference the memo
// and every scan are checked against.
float calculateDistanceBetweenEquivalenceTuple(const Config& config, const GenTable& genTable,
                                               const EqTuple& eqTupleA, const EqTuple& eqTupleB);
// The same through the memo and sumCosts, as the scans measure it.
float calculateDistanceBetweenEquivalenceTuple(const Config& config, const GenTable& genTable,
                                               const DistanceCache& cache, const EqTuple& eqTupleA,
                                               const EqTuple& eqTupleB);

// A new class with the members of A, then B, A's id, and the common cells of
// every quasi-identifier; the sensitive cell is (0, 0).
EqTuple mergeTwoEquivalenceTuple(int noOfAttr, const GenTable& genTable, const EqTuple& eqTupleA,
                                 const EqTuple& eqTupleB);
