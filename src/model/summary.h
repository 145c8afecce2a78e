// model/summary.h: groups of identical tuples, in descending order of their
// mixed-radix key.
#pragma once

#include <cstdint>
#include <vector>

#include "input/config.h"
#include "input/dataSet.h"
#include "model/indexSort.h"

struct SummaryGroup {
    std::vector<Dimension> value;  // all cells of the representative: the member that stands first
    int noOfMem = 0;
    std::vector<int> member;  // tuple indices, in the order the sort left them
};

struct Summary {
    int noOfGroup = 0;
    std::vector<SummaryGroup> group;  // descending key order
};

// The 32-bit mixed-radix key over `attrs`: key * noOfValue[a] + value per attribute,
// the first attribute most significant, wrapping modulo 2^32. Levels play no part.
std::int32_t mixedRadixKey(const DataSet& dataSet, const Dimension* cells, int n, const int* attrs);

// The key of every tuple over `attrs`, in tuple order.
std::vector<std::int32_t> createListFromData(const DataSet& dataSet, int n, const int* attrs);

// Items sorted descending by their key over a list of attributes, as the index
// sort orders them, and the runs of equal keys. While the product of the radices
// is at most 2^31 the keys are the 32-bit keys themselves; beyond that they are
// compared without wrap-around (64-bit keys, or the cells one by one), so distinct
// values never share a run. Values must lie in 0..noOfValue[a]-1.
struct SortedRuns {
    std::vector<int> index;     // item at each sorted position
    std::vector<int> runStart;  // first sorted position of every run, then n
};

enum class KeyWidth { k32, k64, kCells };
KeyWidth keyWidthFor(const DataSet& dataSet, int n, const int* attrs);

// `cellsOf(i)` gives the cells of item i; they must not change during the call.
template <class CellsOf>
SortedRuns sortByKey(const DataSet& dataSet, int count, int n, const int* attrs, CellsOf cellsOf) {
    SortedRuns out;
    out.index.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out.index[static_cast<std::size_t>(i)] = i;
    const auto runsOf = [&](auto&& equal) {
        for (int p = 0; p < count; ++p) {
            if (p == 0 || !equal(p - 1, p)) out.runStart.push_back(p);
        }
        out.runStart.push_back(count);
    };
    switch (keyWidthFor(dataSet, n, attrs)) {
        case KeyWidth::k32: {
            std::vector<std::int32_t> key(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) key[static_cast<std::size_t>(i)] = mixedRadixKey(dataSet, cellsOf(i), n, attrs);
            quicksort_i(out.index.data(), key.data(), 0, count - 1);
            runsOf([&](int p, int q) { return key[static_cast<std::size_t>(p)] == key[static_cast<std::size_t>(q)]; });
            break;
        }
        case KeyWidth::k64: {
            std::vector<std::int64_t> key(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) {
                const Dimension* cells = cellsOf(i);
                std::int64_t k = 0;
                for (int j = 0; j < n; ++j) {
                    k = k * dataSet.noOfValue[static_cast<std::size_t>(attrs[j])] + cells[attrs[j]].value;
                }
                key[static_cast<std::size_t>(i)] = k;
            }
            quicksortBy(key.data(), out.index.data(), 0, count - 1, std::greater<std::int64_t>());
            runsOf([&](int p, int q) { return key[static_cast<std::size_t>(p)] == key[static_cast<std::size_t>(q)]; });
            break;
        }
        case KeyWidth::kCells: {
            // The key array holds the items themselves; their cells stay in place.
            std::vector<int> key = out.index;
            const auto compare = [&](int a, int b) {
                const Dimension* ca = cellsOf(a);
                const Dimension* cb = cellsOf(b);
                for (int j = 0; j < n; ++j) {
                    if (ca[attrs[j]].value != cb[attrs[j]].value) return ca[attrs[j]].value > cb[attrs[j]].value ? 1 : -1;
                }
                return 0;
            };
            quicksortBy(key.data(), out.index.data(), 0, count - 1, [&](int a, int b) { return compare(a, b) > 0; });
            runsOf([&](int p, int q) {
                return compare(key[static_cast<std::size_t>(p)], key[static_cast<std::size_t>(q)]) == 0;
            });
            break;
        }
    }
    return out;
}

// The summary over all attributes, 0 to noOfAttr-1.
Summary createSummary(const DataSet& dataSet);
// The summary over `attrs`: one group per run of equal keys.
Summary createSummaryFromDataSet(const DataSet& dataSet, int n, const int* attrs);

// The tuples whose cell `senAttr` holds exactly 1, the tuples the class model
// counts as sensitive.
int summary_getNoOfSen(const Summary& summary, int senAttr);
// Whether the share of sensitive tuples (cell senAttr[0] holding 1) in the whole
// table is at most alpha; false for a summary without tuples.
bool isAlphaKAnonymity(const Summary& summary, const Config& config);
