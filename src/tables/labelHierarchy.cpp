#include "tables/labelHierarchy.h"

#include "input/tokens.h"
#include "tables/csv.h"

namespace {

// The code of `text` at `level`, added when it is new; `firstLine` holds the line
// on which each label of each level first appears.
int codeOf(LabelHierarchy& h, int level, const std::string& text, int line,
           std::vector<std::vector<int>>& firstLine) {
    auto& codes = h.code[static_cast<std::size_t>(level)];
    const auto [it, added] = codes.try_emplace(text, static_cast<int>(codes.size()));
    if (added) {
        h.label[static_cast<std::size_t>(level)].push_back(text);
        firstLine[static_cast<std::size_t>(level)].push_back(line);
    }
    return it->second;
}

// Files one row: the value, then each label above it, every label rising to the
// one after it. False with a message when the row's shape or a parent disagrees
// with the rows before it.
bool addRow(LabelHierarchy& h, const CsvRecord& row, const CsvRecord& firstRow,
            std::vector<std::vector<int>>& firstLine, std::string& error) {
    const std::size_t columns = firstRow.field.size();
    const std::string& path = h.path;
    if (row.field.size() != columns) {
        error = atLine(path, row.line) + std::to_string(row.field.size()) + " columns, the first row has " +
                std::to_string(columns) + "\n";
        return false;
    }
    if (row.field.back() != firstRow.field.back()) {
        error = atLine(path, row.line) + "top value '" + row.field.back() + "' differs from '" +
                firstRow.field.back() + "' of the first row\n";
        return false;
    }
    if (h.code[0].count(row.field[0]) != 0) {
        const int first = h.code[0].at(row.field[0]);
        error = atLine(path, row.line) + "a second row for '" + row.field[0] + "' (the first is line " +
                std::to_string(firstLine[0][static_cast<std::size_t>(first)]) + ")\n";
        return false;
    }
    int below = codeOf(h, 0, row.field[0], row.line, firstLine);
    for (std::size_t l = 0; l + 1 < columns; ++l) {
        const int above = codeOf(h, static_cast<int>(l + 1), row.field[l + 1], row.line, firstLine);
        std::vector<int>& parent = h.parent[l];
        if (static_cast<std::size_t>(below) == parent.size()) {
            parent.push_back(above);
        } else if (parent[static_cast<std::size_t>(below)] != above) {
            const int first = firstLine[l][static_cast<std::size_t>(below)];
            error = atLine(path, row.line) + "'" + row.field[l] + "' generalises to '" + row.field[l + 1] +
                    "' here but to '" + h.label[l + 1][static_cast<std::size_t>(parent[static_cast<std::size_t>(below)])] +
                    "' on line " + std::to_string(first) + "\n";
            return false;
        }
        below = above;
    }
    return true;
}

// The number of values below every label.
void countLeaves(LabelHierarchy& h) {
    const std::size_t columns = h.label.size();
    h.leaves.resize(columns);
    h.leaves[0].assign(h.label[0].size(), 1);
    for (std::size_t l = 0; l + 1 < columns; ++l) {
        h.leaves[l + 1].assign(h.label[l + 1].size(), 0);
        for (std::size_t c = 0; c < h.parent[l].size(); ++c) {
            h.leaves[l + 1][static_cast<std::size_t>(h.parent[l][c])] += h.leaves[l][c];
        }
    }
}

// A published label must name one node: a label found at two levels must stand
// for the same values at both (as in "Paris;Paris;France;*", where the city is its
// own level-1 group). Sets of leaves nest, so they are equal when the higher node
// is an ancestor of the lower one and covers as many leaves.
bool checkOneNodePerLabel(const LabelHierarchy& h, const std::vector<std::vector<int>>& firstLine,
                          std::string& error) {
    std::unordered_map<std::string, std::pair<int, int>> first;  // label: its lowest level and code there
    for (int level = 0; level < h.noOfLevel(); ++level) {
        const auto l = static_cast<std::size_t>(level);
        for (std::size_t c = 0; c < h.label[l].size(); ++c) {
            const auto [it, added] = first.try_emplace(h.label[l][c], level, static_cast<int>(c));
            if (added) continue;
            const auto [lowLevel, lowCode] = it->second;
            int ancestor = lowCode;
            for (int up = lowLevel; up < level; ++up) {
                ancestor = h.parent[static_cast<std::size_t>(up)][static_cast<std::size_t>(ancestor)];
            }
            const int lowLeaves = h.leaves[static_cast<std::size_t>(lowLevel)][static_cast<std::size_t>(lowCode)];
            if (ancestor == static_cast<int>(c) && lowLeaves == h.leaves[l][c]) continue;
            int here = firstLine[l][c];
            int there = firstLine[static_cast<std::size_t>(lowLevel)][static_cast<std::size_t>(lowCode)];
            std::string levels = "levels " + std::to_string(lowLevel) + " and " + std::to_string(level) + " here";
            if (here != there) {
                int hereLevel = level;
                int thereLevel = lowLevel;
                if (there > here) {
                    std::swap(here, there);
                    std::swap(hereLevel, thereLevel);
                }
                levels = "level " + std::to_string(hereLevel) + " here and at level " + std::to_string(thereLevel) +
                         " on line " + std::to_string(there);
            }
            error = atLine(h.path, here) + "'" + h.label[l][c] + "' is a label at " + levels + ", for different values\n";
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<LabelHierarchy> readLabelHierarchy(const std::string& path, char preferred, std::string& error) {
    std::string text;
    if (!readWholeFile(path, text)) {
        error = path + ": cannot read the file\n";
        return std::nullopt;
    }
    const std::optional<CsvTable> table = parseCsv(text, detectDelimiter(text, preferred), path, error);
    if (!table) return std::nullopt;
    if (table->record.empty()) {
        error = path + ": the hierarchy has no rows\n";
        return std::nullopt;
    }
    const std::size_t columns = table->record.front().field.size();
    if (columns < 2) {
        error = atLine(path, table->record.front().line) +
                "a hierarchy row needs the original value and at least its top value\n";
        return std::nullopt;
    }
    LabelHierarchy h;
    h.path = path;
    h.label.resize(columns);
    h.code.resize(columns);
    h.parent.resize(columns - 1);
    std::vector<std::vector<int>> firstLine(columns);  // the row on which each label of a level first appears
    for (const CsvRecord& row : table->record) {
        if (!addRow(h, row, table->record.front(), firstLine, error)) return std::nullopt;
    }
    countLeaves(h);
    if (!checkOneNodePerLabel(h, firstLine, error)) return std::nullopt;
    return h;
}

int leafCode(const LabelHierarchy& hierarchy, const std::string& label) {
    const auto it = hierarchy.code[0].find(label);
    return it == hierarchy.code[0].end() ? -1 : it->second;
}

int ancestorLevel(const LabelHierarchy& hierarchy, int leaf, const std::string& label) {
    int code = leaf;
    for (int level = 0; level < hierarchy.noOfLevel(); ++level) {
        if (hierarchy.label[static_cast<std::size_t>(level)][static_cast<std::size_t>(code)] == label) return level;
        if (level + 1 < hierarchy.noOfLevel()) {
            code = hierarchy.parent[static_cast<std::size_t>(level)][static_cast<std::size_t>(code)];
        }
    }
    return -1;
}
