/*
 * Turns a table into groups of tuples that agree on chosen attributes and measures the sensitive
 * share over such groups. The radices decide how keys are compared, the sort brings equal keys
 * side by side, and each run of them becomes one group. The share is summed from group sizes with
 * one representative speaking for its whole group, so it is exact only when the grouping
 * attributes include the sensitive one.
 */
#include "model/summary.h"

std::int32_t mixedRadixKey(const DataSet& dataSet, const Dimension* cells, int n, const int* attrs) {
    // Unsigned arithmetic wraps modulo 2^32 without undefined behaviour; the
    // conversion back to a signed key is modular as well.
    std::uint32_t key = 0;
    for (int j = 0; j < n; ++j) {
        // With radices 3 and 4, the cells 2 and 1 give (0 * 3 + 2) * 4 + 1 = 9.
        key = key * static_cast<std::uint32_t>(dataSet.noOfValue[static_cast<std::size_t>(attrs[j])]) +
              static_cast<std::uint32_t>(cells[attrs[j]].value);
    }
    return static_cast<std::int32_t>(key);
}

std::vector<std::int32_t> createListFromData(const DataSet& dataSet, int n, const int* attrs) {
    std::vector<std::int32_t> key(static_cast<std::size_t>(dataSet.noOfTuple));
    for (int t = 0; t < dataSet.noOfTuple; ++t) key[static_cast<std::size_t>(t)] = mixedRadixKey(dataSet, dataSet.tuple(t), n, attrs);
    return key;
}

KeyWidth keyWidthFor(const DataSet& dataSet, int n, const int* attrs) {
    // The largest key is the product of the radices minus one.
    constexpr std::uint64_t k31 = std::uint64_t{1} << 31;
    constexpr std::uint64_t k63 = std::uint64_t{1} << 63;
    std::uint64_t product = 1;
    for (int j = 0; j < n; ++j) {
        const auto radix = static_cast<std::uint64_t>(dataSet.noOfValue[static_cast<std::size_t>(attrs[j])]);
        // Tests by division because the multiplication itself could overflow 64 bits. Every radix
        // must be at least 1 here.
        if (product > k63 / radix) return KeyWidth::kCells;
        product *= radix;
    }
    // A product of exactly 2^31 still fits, since the largest key is then 2^31 - 1, the top signed
    // 32-bit value.
    return product <= k31 ? KeyWidth::k32 : KeyWidth::k64;
}

Summary createSummaryFromDataSet(const DataSet& dataSet, int n, const int* attrs) {
    const SortedRuns sorted =
        sortByKey(dataSet, dataSet.noOfTuple, n, attrs, [&](int t) { return dataSet.tuple(t); });
    Summary summary;
    // The run starts end with the tuple count, one entry more than there are runs, so an empty
    // table yields zero groups.
    summary.noOfGroup = static_cast<int>(sorted.runStart.size()) - 1;
    summary.group.resize(static_cast<std::size_t>(summary.noOfGroup));
    for (int g = 0; g < summary.noOfGroup; ++g) {
        const int s = sorted.runStart[static_cast<std::size_t>(g)];
        const int e = sorted.runStart[static_cast<std::size_t>(g) + 1];
        SummaryGroup& group = summary.group[static_cast<std::size_t>(g)];
        group.noOfMem = e - s;
        group.member.assign(sorted.index.begin() + s, sorted.index.begin() + e);
        const Dimension* cells = dataSet.tuple(group.member.front());
        group.value.assign(cells, cells + dataSet.noOfAttr);
    }
    return summary;
}

Summary createSummary(const DataSet& dataSet) {
    std::vector<int> attrs(static_cast<std::size_t>(dataSet.noOfAttr));
    for (int a = 0; a < dataSet.noOfAttr; ++a) attrs[static_cast<std::size_t>(a)] = a;
    return createSummaryFromDataSet(dataSet, dataSet.noOfAttr, attrs.data());
}

int summary_getNoOfSen(const Summary& summary, int senAttr) {
    int s = 0;
    for (const SummaryGroup& g : summary.group) {
        if (g.value[static_cast<std::size_t>(senAttr)].value == 1) s += g.noOfMem;
    }
    return s;
}

bool isAlphaKAnonymity(const Summary& summary, const Config& config) {
    const int s = summary_getNoOfSen(summary, config.senAttr[0]);
    int total = 0;
    for (const SummaryGroup& g : summary.group) total += g.noOfMem;
    const double ratio = static_cast<double>(s) / static_cast<double>(total);
    return ratio <= config.alpha;  // an empty table gives NaN, which fails
}
