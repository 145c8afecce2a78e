/*
 * Measures what two classes pay to reach common values, by walking the hierarchy or from costs
 * computed beforehand, and merges two classes by the same walk. buildDistanceCache marks the cells
 * the table can produce and stores their costs; costRowsOf or setCostRows then selects the rows of
 * one class, and the summing loops look up its costs against other classes, walking where a row or
 * code is absent. The cache must come from the same data set and hierarchy as the classes measured
 * with it. Stored costs repeat the walk's single-precision additions in the same order, because a
 * different rounding could change ties.
 */
#include "loss/distance.h"

#include <algorithm>

namespace {

// One step up from the cell's own level; returns its cost.
float raise(const GeneralizedAllTable& table, Dimension& cell) {
    // The level is saved first because the step changes it, and the cost belongs to the level
    // being left. The cell must be below the top level, where the divisor would be zero.
    const int level = cell.level;
    generalizeDimension(cell, table.levelTable[static_cast<std::size_t>(level)]);
    return distanceMeasure(level, table.noOfLevel);
}

// A full grid of 1024 cells takes 1024 x 1024 x 2 floats, or 8 MiB, so 32 such attributes fit.
constexpr std::size_t kMaxMemoBytes = std::size_t{256} << 20;

// Row i of `rows`: the pair or climb row of memo cell `cell`.
void setRow(const AttributeCosts& memo, MemoCode cell, std::size_t i, CostRows& rows) {
    // An attribute may hold both forms, and the pair table wins. The row points into the memo, so
    // the cache must outlive the rows and stay unchanged.
    if (!memo.cost.empty()) {
        rows.row[i] = memo.cost.data() + static_cast<std::size_t>(cell) * static_cast<std::size_t>(memo.noOfCell) * 2;
        return;
    }
    rows.pairsOnly = false;
    rows.climb[i] = ClimbRow{memo.ancestor.data(), memo.ancestorsOf(cell), memo.climb.data(),
                             static_cast<std::size_t>(memo.noOfLevel)};
}

}  // namespace

float distanceMeasure(int level, int noOfLevel) {
    // With 4 levels the steps from levels 0, 1 and 2 cost 1/3, 1/2 and 1, so steps nearer the top
    // cost more.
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
    // The walk works on copies, so the callers' cells keep their values.
    Dimension a = cellA;
    Dimension b = cellB;
    if (a.level > b.level) {
        while (a.level > b.level) costB = costB + raise(allTable, b);
    } else if (a.level < b.level) {
        while (a.level < b.level) costA = costA + raise(allTable, a);
    }
    // Both cells are at one level here and rise together, so comparing values is enough. In a
    // complete hierarchy the loop ends at the common top value at the latest.
    while (a.value != b.value) {
        costA = costA + raise(allTable, a);
        costB = costB + raise(allTable, b);
    }
    // Dividing by the cost of the full climb makes hierarchies of different heights comparable.
    // With 4 levels the total is 11/6, so a single step from level 0 costs (1/3) / (11/6), about
    // 0.18.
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
    // The costs returned by raise are dropped here; only the cell reached matters.
    while (a.value != b.value) {
        raise(allTable, a);
        raise(allTable, b);
    }
    return a;
}

namespace {

// Every cell a class of the table can hold: the table's own and the chains above
// them, which the input checks found complete. Entries off these chains may lead
// nowhere, and a walk between two of them would not end. Empty when a cell lies
// outside the grid of `stride` values per level.
std::vector<char> realCells(const DataSet& dataSet, const GeneralizedAllTable& table, int a, int stride) {
    std::vector<char> real(static_cast<std::size_t>(stride) * static_cast<std::size_t>(table.noOfLevel), 0);
    for (int t = 0; t < dataSet.noOfTuple; ++t) {
        Dimension cell = dataSet.tuple(t)[a];
        for (;;) {
            // One cell outside the grid gives up the memo for the whole attribute, since the
            // caller takes an empty result as a sign to walk it.
            if (cell.value < 0 || cell.value >= stride || cell.level < 0 || cell.level >= table.noOfLevel) return {};
            char& seen = real[static_cast<std::size_t>(cell.level * stride + cell.value)];
            // Each grid cell is marked once, so shared chains are climbed once and a chain that
            // loops still ends.
            if (seen) break;  // and the chain above it
            seen = 1;
            const Dimension below = cell;
            generalizeDimension(cell, table.levelTable[static_cast<std::size_t>(cell.level)]);
            // generalizeDimension leaves a cell without a matching entry unchanged, which marks
            // the end of its chain.
            if (cell == below) break;
        }
    }
    return real;
}

void fillPairs(const GeneralizedAllTable& table, AttributeCosts& memo) {
    const auto n = static_cast<std::size_t>(memo.noOfCell);
    const int stride = memo.stride;
    // Pairs with an unmarked cell stay at zero; cellOf returns -1 for such cells, so those zeros
    // are not looked up through it.
    memo.cost.assign(n * n * 2, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        if (!memo.real[i]) continue;
        // This inverts level x stride + value: with a stride of 10, cell 23 is value 3 at level 2.
        const Dimension ci{static_cast<int>(i) % stride, static_cast<int>(i) / stride};
        for (std::size_t j = 0; j < n; ++j) {
            if (!memo.real[j]) continue;
            const Dimension cj{static_cast<int>(j) % stride, static_cast<int>(j) / stride};
            // Both orders of a pair are stored, so a scan finds its own side's cost first in its
            // own row, whichever cell it starts from.
            calculateDistanceBetweenDimension(table, ci, cj, memo.cost[(i * n + j) * 2], memo.cost[(i * n + j) * 2 + 1]);
        }
    }
}

// The climb form, when every real cell rises one level per step to the top
// level and all reach the same top value; false, with nothing kept, otherwise.
bool fillClimbs(const GeneralizedAllTable& table, AttributeCosts& memo) {
    const int noOfLevel = table.noOfLevel;
    const auto width = static_cast<std::size_t>(noOfLevel + 1);
    const auto n = static_cast<std::size_t>(memo.noOfCell);
    std::vector<int> ancestor(n * width, -1);
    int top = -1;
    for (std::size_t i = 0; i < n; ++i) {
        if (!memo.real[i]) continue;
        Dimension cell{static_cast<int>(i) % memo.stride, static_cast<int>(i) / memo.stride};
        int* up = ancestor.data() + i * width;
        up[0] = cell.level;
        for (;;) {
            // Entry 0 holds the cell's level, which shifts the ancestor at level l to entry l + 1.
            up[cell.level + 1] = cell.value;
            if (cell.level == noOfLevel - 1) break;
            const int level = cell.level;
            generalizeDimension(cell, table.levelTable[static_cast<std::size_t>(level)]);
            // The climb table charges for every level passed, while the walk charges once per
            // step. A jump from level 1 to 3 would make them differ; a step without a match is
            // refused here too.
            if (cell.level != level + 1) return false;
        }
        // ClimbRow::costs searches upwards without a bound, so any two cells must agree at the top
        // level at the latest.
        if (top >= 0 && cell.value != top) return false;
        top = cell.value;
    }
    // The walk adds the step costs one by one from zero, then normalises.
    const float total = distanceMeasureTotal(noOfLevel);
    std::vector<float> climb(static_cast<std::size_t>(noOfLevel) * static_cast<std::size_t>(noOfLevel), 0.0f);
    // Each starting level sums from zero, since subtracting running totals could round
    // differently. With 4 levels, rising from 1 to 3 gives (1/2 + 1) / (11/6), about 0.82.
    for (int from = 0; from < noOfLevel; ++from) {
        float sum = 0.0f;
        for (int to = from; to < noOfLevel; ++to) {
            if (to > from) sum = sum + distanceMeasure(to - 1, noOfLevel);
            climb[static_cast<std::size_t>(from * noOfLevel + to)] = sum / total;
        }
    }
    // The memo is written only after every cell has passed, so a failure leaves an existing pair
    // table usable.
    memo.noOfLevel = noOfLevel;
    memo.ancestor = std::move(ancestor);
    memo.climb = std::move(climb);
    return true;
}

// The climb form keeps noOfLevel + 1 entries per cell; beyond this many bytes
// an attribute is walked.
constexpr std::size_t kMaxClimbBytes = std::size_t{1} << 30;

}  // namespace

DistanceCache buildDistanceCache(const DataSet& dataSet, const GenTable& genTable, const Config& config,
                                 MemoForms forms) {
    DistanceCache cache;
    // The last attribute is the sensitive one and gets no entry.
    cache.attr.resize(static_cast<std::size_t>(config.noOfAttr - 1));
    std::size_t memoBytes = 0;  // of all pair tables; attributes beyond the budget take the climb form
    for (int a = 0; a < config.noOfAttr - 1; ++a) {
        const GeneralizedAllTable& table = genTable[static_cast<std::size_t>(a)];
        AttributeCosts& memo = cache.attr[static_cast<std::size_t>(a)];
        const int stride = dataSet.noOfValue[static_cast<std::size_t>(a)];
        const long long cells = static_cast<long long>(stride) * table.noOfLevel;
        // The first test must precede the second: it bounds the cell count before that is squared.
        // An attribute that exceeds the budget is not charged to it, so a smaller one later may
        // still get a pair table.
        const bool pairs = cells <= forms.maxPairCells &&
                           memoBytes + static_cast<std::size_t>(cells * cells) * 2 * sizeof(float) <= kMaxMemoBytes;
        if (!pairs && (!forms.climbs || static_cast<std::size_t>(cells) *
                                                static_cast<std::size_t>(table.noOfLevel + 1) * sizeof(int) >
                                            kMaxClimbBytes)) {
            continue;
        }
        std::vector<char> real = realCells(dataSet, table, a, stride);
        // The entry keeps its defaults, so coded() is false and each of its costs is walked.
        if (real.empty()) continue;
        memo.stride = stride;
        // The cast fits: a pair grid is at most maxPairCells, and the byte limit on climbs keeps
        // larger grids well below the int range.
        memo.noOfCell = static_cast<int>(cells);
        memo.real = std::move(real);
        if (pairs) {
            memoBytes += static_cast<std::size_t>(cells * cells) * 2 * sizeof(float);
            fillPairs(table, memo);
            // The levels and climbs too, for the tries' bounds, when the steps allow them.
            if (forms.climbs) fillClimbs(table, memo);
        } else if (!fillClimbs(table, memo)) {
            // Dropping the marks as well returns the attribute to the walked state.
            memo = AttributeCosts{};
        }
    }
    return cache;
}

CostRows costRowsOf(const DistanceCache& cache, const Dimension* cells) {
    CostRows rows;
    // Only the pointer is kept, so the cells must outlive the rows.
    rows.cells = cells;
    rows.row.assign(cache.attr.size(), nullptr);
    rows.climb.resize(cache.attr.size());
    for (std::size_t i = 0; i < cache.attr.size(); ++i) {
        const int cell = cache.attr[i].cellOf(cells[i]);
        if (cell < 0) {
            // The row and the climb's `mine` stay null, which is how sumCostsWalking knows to walk
            // this attribute.
            rows.complete = false;
            rows.pairsOnly = false;
            continue;
        }
        setRow(cache.attr[i], static_cast<MemoCode>(cell), i, rows);
    }
    return rows;
}

void setCostRows(const DistanceCache& cache, const MemoCode* codes, CostRows& rows) {
    // Without cells nothing can be walked from these rows, so they suit only classes whose codes
    // are all present. The codes given here are not checked either: kNoCode would index far
    // outside the memo.
    rows.cells = nullptr;
    rows.row.assign(cache.attr.size(), nullptr);
    rows.climb.assign(cache.attr.size(), ClimbRow{});
    // `rows` may be reused from another class, so the flags are set again; setRow only ever clears
    // pairsOnly.
    rows.complete = true;
    rows.pairsOnly = true;
    for (std::size_t i = 0; i < cache.attr.size(); ++i) setRow(cache.attr[i], codes[i], i, rows);
}

void sumCostsWalking(const CostRows& from, const GenTable& genTable, const MemoCode* codes,
                     const Dimension* cells, std::size_t n, float* __restrict sumA, float* __restrict sumB) {
    const std::size_t width = from.row.size();
    for (std::size_t c = 0; c < n; ++c) sumA[c] = sumB[c] = 0.0f;
    for (std::size_t c = 0; c < n; ++c) {
        for (std::size_t i = 0; i < width; ++i) {
            const MemoCode code = codes[c * width + i];
            float ca = 0.0f;
            float cb = 0.0f;
            // A lookup needs both sides: a code for the other class and a row for this one.
            // Otherwise the cells of both are read, so neither pointer may be null then.
            if (code != kNoCode && (from.row[i] || from.climb[i].mine)) {
                cellCosts(from, i, code, ca, cb);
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
    // With k = 5 and classes of 4 and 7 members, the total of 11 reaches 2k and the first holds
    // fewer than k, so the second weighs 5 - 4 = 1 and the distance is 4 x sumA + 1 x sumB.
    return weighDistance(config.k, noOfMem(eqTupleA), noOfMem(eqTupleB), sumA, sumB);
}

float calculateDistanceBetweenEquivalenceTuple(const Config& config, const GenTable& genTable,
                                               const DistanceCache& cache, const EqTuple& eqTupleA,
                                               const EqTuple& eqTupleB) {
    const CostRows from = costRowsOf(cache, eqTupleA.value.data());
    std::vector<MemoCode> codes(cache.attr.size());
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = memoCode(cache.attr[i], eqTupleB.value[i]);
    float sumA = 0.0f;
    float sumB = 0.0f;
    // Passing false for `coded` selects the loop that tests every code, since some may be kNoCode.
    sumCosts(from, genTable, codes.data(), eqTupleB.value.data(), false, 1, &sumA, &sumB);
    return weighDistance(config.k, noOfMem(eqTupleA), noOfMem(eqTupleB), sumA, sumB);
}

EqTuple mergeTwoEquivalenceTuple(int noOfAttr, const GenTable& genTable, const EqTuple& eqTupleA,
                                 const EqTuple& eqTupleB) {
    EqTuple r;
    r.value.assign(static_cast<std::size_t>(noOfAttr), Dimension{0, 0});
    r.noOfSen = eqTupleA.noOfSen + eqTupleB.noOfSen;
    // Room for both lists is reserved before the copy, so appending the second does not
    // reallocate.
    r.member.reserve(eqTupleA.member.size() + eqTupleB.member.size());
    r.member = eqTupleA.member;
    r.member.insert(r.member.end(), eqTupleB.member.begin(), eqTupleB.member.end());
    r.sen.reserve(r.member.size());
    // Joined in the same order as the members, so entries that lined up in both classes still do.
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
