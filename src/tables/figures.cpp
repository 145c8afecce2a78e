/*
 * Computes the risk, sensitive-share and information-loss figures of a grouped table and words the
 * verdict. measureTable summarises each group once, passes the summaries to the size and sensitive
 * steps, then walks the table itself for distortion and certainty penalty. The steps add to
 * counters in one shared TableFigures, of which only the attribute list is reset, so the others
 * must start at zero. The verdict comes last because it reads the counts of groups below k and
 * above alpha.
 */
#include "tables/figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "loss/distortion.h"

namespace {

constexpr int kShareBins = 10;

// 1, 2, ..., k-1 (stopping at the largest group), k, k+1 to 2k-1, 2k to 5k-1, 5k and more;
// empty ranges left out.
std::vector<SizeBin> sizeBins(long long k, long long largest) {
    std::vector<SizeBin> bins;
    for (long long s = 1; s < k && s <= largest; ++s) bins.push_back(SizeBin{s, s, 0, 0});
    for (const SizeBin b : {SizeBin{k, k, 0, 0}, SizeBin{k + 1, 2 * k - 1, 0, 0}, SizeBin{2 * k, 5 * k - 1, 0, 0},
                            SizeBin{5 * k, 0, 0, 0}}) {
        // An upper bound of 0 marks the open last bin, so it is tested before the comparison that
        // would drop it. With k = 1 the range 2 to 1 is empty and goes, leaving 1, 2 to 4, and 5
        // and more.
        if (b.to == 0 || b.from <= b.to) bins.push_back(b);
    }
    return bins;
}

void countSizes(const std::vector<GroupSummary>& groups, TableFigures& f) {
    long long largest = 0;
    for (const GroupSummary& g : groups) largest = std::max(largest, static_cast<long long>(g.size));
    f.sizeHistogram = sizeBins(f.k, largest);
    for (const GroupSummary& g : groups) {
        // upper_bound finds the first bin that starts beyond the size, and the step back gives the
        // one that holds it: with k = 3, a group of 7 stops at the bin from 15 and lands in 6 to
        // 14. This relies on ascending bins without gaps up to the largest size, and on groups of
        // at least one record.
        const auto bin = std::upper_bound(f.sizeHistogram.begin(), f.sizeHistogram.end(), g.size,
                                          [](long long size, const SizeBin& b) { return size < b.from; }) - 1;
        ++bin->groups;
        bin->records += g.size;
    }
}

// The groups in the order `before` puts them, ties in table order, the first few.
template <typename Before>
std::vector<GroupSummary> firstGroups(const std::vector<GroupSummary>& groups, Before before) {
    // Sorting works on a copy because measureSensitive pairs groups[i] with table.group[i] and
    // needs the table order kept.
    std::vector<GroupSummary> sorted = groups;
    std::stable_sort(sorted.begin(), sorted.end(), before);
    if (sorted.size() > static_cast<std::size_t>(kListedGroups)) sorted.resize(kListedGroups);
    return sorted;
}

void measureSizes(const std::vector<GroupSummary>& groups, TableFigures& f) {
    f.groups = static_cast<int>(groups.size());
    f.smallestGroup = groups.empty() ? 0 : groups.front().size;
    for (const GroupSummary& g : groups) {
        f.smallestGroup = std::min(f.smallestGroup, g.size);
        // Widened before multiplying, since the square of a group of 50000 already exceeds a
        // 32-bit int.
        f.discernibility += static_cast<long long>(g.size) * static_cast<long long>(g.size);
        if (g.size < f.k) {
            ++f.groupsBelowK;
            f.recordsBelowK += g.size;
        }
        if (g.size < 5) f.recordsAboveFifth += g.size;  // 1 / size > 0.2
    }
    // 1 / size is above 1 / k exactly when size is below k, so both counts are the same.
    f.recordsAboveOneOverK = f.recordsBelowK;
    if (f.groups > 0) {
        f.highestRisk = 1.0 / static_cast<double>(f.smallestGroup);
        // The risks of a group's records add up to size * (1 / size) = 1, so their total is the
        // number of groups: 8 groups over 100 records average 0.08.
        f.averageRisk = static_cast<double>(f.groups) / static_cast<double>(f.records);
        f.averageGroupSizeOverK =
            static_cast<double>(f.records) / static_cast<double>(f.groups) / static_cast<double>(f.k);
    }
    countSizes(groups, f);
    f.smallestGroups = firstGroups(groups, [](const GroupSummary& a, const GroupSummary& b) { return a.size < b.size; });
}

void measureSensitive(const GroupedTable& table, const std::vector<GroupSummary>& groups, TableFigures& f) {
    // Leaving f.sensitive unset tells the verdict that there is no share to check.
    if (table.sensitive.empty()) return;
    SensitiveFigures s;
    for (int i = 0; i < kShareBins; ++i) {
        s.shareHistogram.push_back(ShareBin{i / static_cast<double>(kShareBins),
                                            (i + 1) / static_cast<double>(kShareBins), 0, 0});
    }
    // Without alpha the count stays absent rather than 0; the increment below runs under the same
    // condition.
    if (f.alpha) s.groupsAboveAlpha = 0;
    // Both are minimums, so they start at the largest value, or at 0 when no group would ever
    // lower them.
    s.distinctL = groups.empty() ? 0 : std::numeric_limits<int>::max();
    s.entropyL = groups.empty() ? 0.0 : std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const GroupSummary& g = groups[i];
        const double share = shareOf(g);
        s.largestShare = std::max(s.largestShare, share);
        if (f.alpha && share > *f.alpha) ++*s.groupsAboveAlpha;
        // Integer arithmetic keeps shares on a boundary exact: 3 of 10 gives 30 / 10 = bin 3, from
        // 0.3. A share of 1 gives 10, which min moves into the last bin.
        ShareBin& bin = s.shareHistogram[static_cast<std::size_t>(std::min(kShareBins - 1, kShareBins * g.noOfSen / g.size))];
        ++bin.groups;
        bin.records += g.size;

        std::map<std::string, int> count;
        for (const int r : table.group[i].record) ++count[table.sensitive[static_cast<std::size_t>(r)]];
        double entropy = 0.0;
        for (const auto& [value, c] : count) {
            // p is above 0 because the map holds only values that occur, so the logarithm is
            // defined. Two values in equal halves give exp(entropy) = 2, a 3 to 1 split about
            // 1.75.
            const double p = static_cast<double>(c) / static_cast<double>(g.size);
            entropy -= p * std::log(p);
        }
        s.distinctL = std::min(s.distinctL, static_cast<int>(count.size()));
        s.entropyL = std::min(s.entropyL, std::exp(entropy));
    }
    s.highestShare = firstGroups(groups, [](const GroupSummary& a, const GroupSummary& b) {
        // Shares are compared by cross-multiplying, so 1 of 3 and 2 of 6 tie exactly (6 against 6)
        // and keep their table order.
        return static_cast<long long>(a.noOfSen) * b.size > static_cast<long long>(b.noOfSen) * a.size;
    });
    f.sensitive = std::move(s);
}

// The distortion sums, per group in table order, one class per combination of
// levels in the group (in the order of the level vectors): the order in which a
// run's classes give the same figure.
void measureDistortion(const GroupedTable& table, TableFigures& f) {
    const std::size_t noOfQi = table.qi.size();
    for (const RecordGroup& g : table.group) {
        std::map<std::vector<int>, int> recordsAtLevels;
        for (const int r : g.record) ++recordsAtLevels[table.level[static_cast<std::size_t>(r)]];
        for (const auto& [levels, count] : recordsAtLevels) {
            double s = 0.0;
            for (std::size_t q = 0; q < noOfQi; ++q) {
                const double loss = cellDistortion(levels[q], table.qi[q].noOfLevel);
                s = s + loss;
                f.qi[q].distortion += loss * static_cast<double>(count);
            }
            f.distortion = f.distortion + s * static_cast<double>(count);
        }
    }
    double parts = 0.0;
    // The parts were added up in another order than f.distortion and may differ from it in the
    // last bits; dividing by their own sum makes the shares add up to 1 but for rounding.
    for (const QiFigures& q : f.qi) parts += q.distortion;
    for (QiFigures& q : f.qi) q.distortionShare = parts > 0.0 ? q.distortion / parts : 0.0;
}

// The normalised certainty penalty, record by record in table order.
void measureNcp(const GroupedTable& table, TableFigures& f) {
    const std::size_t noOfQi = table.qi.size();
    double ncp = 0.0;
    std::vector<double> qiNcp(noOfQi, 0.0);
    for (std::size_t r = 0; r < table.groupOfRecord.size(); ++r) {
        bool suppressed = true;
        for (std::size_t q = 0; q < noOfQi; ++q) {
            const int total = table.qi[q].noOfLeaf;
            // A hierarchy with one original value can lose nothing and would divide by zero. It
            // adds no penalty, yet still counts in the mean over attributes.
            if (total > 1) {
                // A cell covering 3 of 11 original values costs 2 / 10 = 0.2; an ungeneralised one
                // costs 0.
                const double penalty = static_cast<double>(table.leavesUnder[r][q] - 1) / static_cast<double>(total - 1);
                ncp += penalty;
                qiNcp[q] += penalty;
            }
            const int level = table.level[r][q];
            ++f.qi[q].recordsAtLevel[static_cast<std::size_t>(level)];
            // The top of a one-level hierarchy is level 0, so such an attribute never prevents a
            // record from counting as suppressed.
            suppressed = suppressed && level == table.qi[q].noOfLevel - 1;
        }
        f.fullySuppressed += suppressed ? 1 : 0;
    }
    const double records = static_cast<double>(f.records);
    // A mean over all cells: penalties of 1.6 over 4 records and 2 attributes give 20 percent.
    f.ncpPercent = 100.0 * ncp / (records * static_cast<double>(noOfQi));
    for (std::size_t q = 0; q < noOfQi; ++q) f.qi[q].ncpPercent = 100.0 * qiNcp[q] / records;
}

}  // namespace

std::string verdictText(const TableFigures& f) {
    // Checked first, because with record problems nothing was measured and the counts below would
    // say nothing.
    if (!f.recordProblems.empty()) {
        return "FAILS: the anonymised table is not a generalisation of the original, record by record";
    }
    char number[64];
    std::string text;
    if (f.holds) {
        text = "holds: every group has at least " + std::to_string(f.k) + " records";
        if (f.alpha) {
            std::snprintf(number, sizeof number, "%g", *f.alpha);
            text += std::string(" and a sensitive share of at most ") + number;
        }
        return text;
    }
    const int aboveAlpha = f.sensitive ? f.sensitive->groupsAboveAlpha.value_or(0) : 0;
    const auto groups = [](int n) { return n == 1 ? " group" : " groups"; };
    // Both reasons can appear together, as in "FAILS: 2 groups below k=5; 1 group above
    // alpha=0.5".
    text = "FAILS:";
    if (f.groupsBelowK > 0) {
        text += ' ';
        text += std::to_string(f.groupsBelowK);
        text += groups(f.groupsBelowK);
        text += " below k=";
        text += std::to_string(f.k);
    }
    if (f.groupsBelowK > 0 && aboveAlpha > 0) text += ";";
    if (aboveAlpha > 0) {
        // Alpha is set here, since groups are counted above it only when it is.
        std::snprintf(number, sizeof number, "%g", *f.alpha);
        text += ' ';
        text += std::to_string(aboveAlpha);
        text += groups(aboveAlpha);
        text += " above alpha=";
        text += number;
    }
    return text;
}

GroupSummary summaryOf(const GroupedTable& table, const RecordGroup& g) {
    GroupSummary s;
    s.size = static_cast<int>(g.record.size());
    if (!table.sensitive.empty()) {
        for (const int r : g.record) s.noOfSen += table.sensitive[static_cast<std::size_t>(r)] == table.sensitiveValue ? 1 : 0;
    }
    s.cell = g.cell;
    return s;
}

double shareOf(const GroupSummary& g) {
    return g.size == 0 ? 0.0 : static_cast<double>(g.noOfSen) / static_cast<double>(g.size);
}

void measureTable(const GroupedTable& table, TableFigures& f) {
    f.records = static_cast<int>(table.groupOfRecord.size());
    f.qi.clear();
    for (const QiScale& q : table.qi) {
        QiFigures qf;
        qf.name = q.name;
        qf.noOfLevel = q.noOfLevel;
        // One slot per level lets measureNcp use a cell's level directly as the index.
        qf.recordsAtLevel.assign(static_cast<std::size_t>(q.noOfLevel), 0);
        f.qi.push_back(std::move(qf));
    }
    std::vector<GroupSummary> groups;
    for (const RecordGroup& g : table.group) groups.push_back(summaryOf(table, g));
    measureSizes(groups, f);
    measureSensitive(table, groups, f);
    measureDistortion(table, f);
    // Without records the means would be 0 / 0, so the penalties keep their initial zeros.
    if (f.records > 0) measureNcp(table, f);
    // A table without groups breaks neither bound and therefore holds.
    f.holds = f.groupsBelowK == 0 && (!f.sensitive || f.sensitive->groupsAboveAlpha.value_or(0) == 0);
}
