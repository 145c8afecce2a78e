/*
 * Raises whole quasi-identifier columns of dataSet through their hierarchies, in place, until no
 * counted value is too rare. Each pass counts and flags all of these columns first and raises the
 * flagged ones afterwards. The last attribute of the data set is left out, and the cell in tuple 0
 * stands for the level of its whole column.
 */
#include "cluster/preGeneralize.h"

#include <algorithm>
#include <string>
#include <vector>

bool prepProcessDataSet(DataSet& dataSet, int k, const GenTable& genTable, InputError& error) {
    const int noOfQi = dataSet.noOfAttr - 1;
    if (dataSet.noOfTuple == 0 || noOfQi <= 0) return true;
    // Counters for every code a cell or a level table can name.
    std::vector<std::vector<int>> count(static_cast<std::size_t>(noOfQi));
    for (int a = 0; a < noOfQi; ++a) {
        // Cell values index these counters directly, so the counters must cover the codes of the
        // data as well as the largest level table.
        std::size_t size = static_cast<std::size_t>(dataSet.noOfValue[static_cast<std::size_t>(a)]);
        for (const GeneralizedLevelTable& level : genTable[static_cast<std::size_t>(a)].levelTable) {
            size = std::max(size, level.entry.size());
        }
        count[static_cast<std::size_t>(a)].assign(size, 0);
    }
    std::vector<char> flag(static_cast<std::size_t>(noOfQi));
    for (int pass = 1;; ++pass) {
        bool anyFlag = false;
        for (int a = 0; a < noOfQi; ++a) {
            std::vector<int>& c = count[static_cast<std::size_t>(a)];
            std::fill(c.begin(), c.end(), 0);
            for (int t = 0; t < dataSet.noOfTuple; ++t) ++c[static_cast<std::size_t>(dataSet.tuple(t)[a].value)];
            const GeneralizedAllTable& table = genTable[static_cast<std::size_t>(a)];
            const int level = dataSet.tuple(0)[a].level;
            // Past its last level table an attribute has m = 0, so it raises no flag and cannot
            // keep the loop running.
            const std::size_t m =
                level < table.noOfLevel ? table.levelTable[static_cast<std::size_t>(level)].entry.size() : 0;
            // With k = 3, counts of 4, 2 and 0 raise the flag because of the 2 alone; a count of 0
            // is a code no tuple holds.
            flag[static_cast<std::size_t>(a)] =
                std::any_of(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(m), [k](int n) { return n > 0 && n < k; });
            anyFlag = anyFlag || flag[static_cast<std::size_t>(a)];
        }
        if (!anyFlag) return true;
        for (int a = 0; a < noOfQi; ++a) {
            if (!flag[static_cast<std::size_t>(a)]) continue;
            const GeneralizedAllTable& table = genTable[static_cast<std::size_t>(a)];
            bool changed = false;
            for (int t = 0; t < dataSet.noOfTuple; ++t) {
                Dimension& cell = dataSet.tuple(t)[a];
                if (cell.level >= table.noOfLevel) continue;
                const Dimension before = cell;
                generalizeDimension(cell, table.levelTable[static_cast<std::size_t>(cell.level)]);
                changed = changed || !(cell == before);
            }
            if (!changed) {
                error = {"pre-generalisation: attribute " + std::to_string(a) + " has a value held by fewer than " +
                             std::to_string(k) + " tuples at level " + std::to_string(dataSet.tuple(0)[a].level) +
                             " but no hierarchy entry raises any of its cells (pass " + std::to_string(pass) + ")\n",
                         false};
                return false;
            }
        }
    }
}
