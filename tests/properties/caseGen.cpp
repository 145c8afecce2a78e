#include "properties/caseGen.h"

#include <set>
#include <vector>

namespace {

struct Entry {
    int attribute, bottomLevel, value, topLevel, genValue;
};

// Entries for one quasi-identifier: every value present at a level below the top
// rises to a parent one or more levels up; at the top all meet in one value.
// The distance walk compares values, not levels, once the lower cell has caught
// up; so a hierarchy that jumps over levels gets codes of its own for each level
// above 0, and one that reuses codes across levels rises one level per entry.
void addHierarchy(Choices& c, int attribute, int radix, int levels, bool mayJump, std::vector<Entry>& entries) {
    const int top = levels - 1;
    const bool jumps = mayJump && radix >= top && c.pick(0, 1) == 0;
    // The n-th code of level t (t >= 1): with jumps, from the codes congruent to t - 1 modulo top.
    const auto code = [&](int t, int n) { return jumps ? (t - 1) + top * (n % ((radix - t) / top + 1)) : n % radix; };
    std::vector<std::set<int>> present(static_cast<std::size_t>(levels));
    for (int v = 0; v < radix; ++v) present[0].insert(v);
    const int topValue = code(top, c.pick(0, radix - 1));
    for (int l = 0; l < top; ++l) {
        // Parents at the next level come from a few codes, so that values share them.
        const int parents = c.pick(1, radix);
        for (const int v : present[static_cast<std::size_t>(l)]) {
            const int t = jumps && c.pick(0, 2) == 0 ? c.pick(l + 1, top) : l + 1;
            const int parent = t == top ? topValue : code(t, c.pick(0, parents - 1));
            entries.push_back({attribute, l, v, t, parent});
            present[static_cast<std::size_t>(t)].insert(parent);
        }
    }
}

std::string join(const std::vector<int>& numbers, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < numbers.size(); ++i) out += (i ? separator : "") + std::to_string(numbers[i]);
    return out;
}

}  // namespace

CaseTexts generateCase(Choices& c, const CaseShape& shape) {
    const int noOfAttr = c.pick(2, shape.maxAttr);
    const int noOfTuple = c.pick(1, shape.maxTuples);
    int k = c.pick(1, std::min(shape.maxK, noOfTuple));

    std::vector<int> radix(static_cast<std::size_t>(noOfAttr));
    std::vector<int> levels(static_cast<std::size_t>(noOfAttr));
    std::vector<Entry> entries;
    for (int a = 0; a < noOfAttr - 1; ++a) {
        const bool wide = a < shape.wideAttrs && shape.wideValues > 0;
        radix[static_cast<std::size_t>(a)] = wide ? shape.wideValues : c.pick(1, shape.maxRadix);
        levels[static_cast<std::size_t>(a)] = c.pick(2, shape.maxLevels);
        addHierarchy(c, a, radix[static_cast<std::size_t>(a)], levels[static_cast<std::size_t>(a)], !wide, entries);
    }
    const int sensitive = noOfAttr - 1;
    radix[static_cast<std::size_t>(sensitive)] = c.pick(1, 3);
    levels[static_cast<std::size_t>(sensitive)] = c.pick(1, 2);
    if (levels[static_cast<std::size_t>(sensitive)] == 2) {
        for (int v = 0; v < radix[static_cast<std::size_t>(sensitive)]; ++v) entries.push_back({sensitive, 0, v, 1, 0});
    }

    // Tuples: often a copy of an earlier one's quasi-identifiers, so that classes form.
    std::vector<std::vector<int>> rows;
    for (int t = 0; t < noOfTuple; ++t) {
        std::vector<int> row(static_cast<std::size_t>(noOfAttr));
        const bool copy = t > 0 && c.pick(0, 2) == 0;
        const std::vector<int>* from = copy ? &rows[static_cast<std::size_t>(c.pick(0, t - 1))] : nullptr;
        for (int a = 0; a < noOfAttr; ++a) {
            row[static_cast<std::size_t>(a)] = from && a < sensitive ? (*from)[static_cast<std::size_t>(a)]
                                                                     : c.pick(0, radix[static_cast<std::size_t>(a)] - 1);
        }
        rows.push_back(row);
    }

    std::string separator = "\n";
    if (shape.spoil) {
        switch (c.pick(0, 9)) {
            case 0:
                if (!entries.empty()) entries.erase(entries.begin() + c.pick(0, static_cast<int>(entries.size()) - 1));
                break;
            case 1:
                if (!entries.empty()) {
                    entries[static_cast<std::size_t>(c.pick(0, static_cast<int>(entries.size()) - 1))].genValue =
                        c.pick(-1, shape.maxRadix);
                }
                break;
            case 2: {
                std::vector<int>& row = rows[static_cast<std::size_t>(c.pick(0, noOfTuple - 1))];
                row[static_cast<std::size_t>(c.pick(0, noOfAttr - 1))] = c.pick(-1, shape.maxRadix);
                break;
            }
            case 3:
                k = c.pick(1, shape.maxK + 2);
                break;
            case 4:
                separator = " \t ";
                break;
            default:
                break;
        }
    }

    CaseTexts out;
    const int alphaTenths = c.pick(1, 10);
    out.conf = std::to_string(k) + "\n" + std::to_string(noOfTuple) + "\n" + std::to_string(noOfAttr) +
               "\ntuples.txt\ncounts.txt\nhierarchy.txt\nout.txt\n" +
               (alphaTenths == 10 ? std::string("1") : "0." + std::to_string(alphaTenths)) + "\n1\n" +
               std::to_string(sensitive) + "\n";
    out.counts = join(radix, " ") + "\n";
    for (const std::vector<int>& row : rows) out.tuples += join(row, " ") + separator;
    out.hierarchy = join(levels, "\n") + "\n\n" + std::to_string(entries.size()) + "\n";
    for (const Entry& e : entries) {
        out.hierarchy += join({e.attribute, e.bottomLevel, e.value, e.topLevel, e.genValue}, " ") + "\n";
    }
    return out;
}
