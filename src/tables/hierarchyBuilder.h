// tables/hierarchyBuilder.h: hierarchies made for quasi-identifiers that come
// without a hierarchy file: intervals for numeric columns, value -> '*' for the
// others, written in the delimited form that readLabelHierarchy reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A number as written in a cell: `digits` x 10^-places.
struct Decimal {
    std::int64_t digits = 0;
    int places = 0;
};

// Reads an optional '-', one or more digits, then optionally '.' and one or more
// digits; blanks around it are allowed. Refuses anything else, and numbers of
// more than 15 digits, whose intervals could not be computed exactly.
std::optional<Decimal> parseDecimal(std::string_view text);

struct BuiltHierarchy {
    // One row per distinct cell of the column: the cell, its label at each level
    // above, '*' last. Numbers in ascending order (equal numbers by their text),
    // other text in byte order, the empty cell last.
    std::vector<std::vector<std::string>> row;
    std::string width;  // the width of level 1 as written, empty without intervals

    int noOfLevel() const { return row.empty() ? 0 : static_cast<int>(row.front().size()); }
};

// The hierarchy of a column from all its cells, in table order. When every cell
// that is not empty is a number, level 1 groups the numbers into intervals
// [lo-hi[ of width `width` aligned on its multiples, each level above doubles the
// width, and '*' is the top; a level that groups the numbers exactly as the level
// below it, or all of them into one interval, is left out. Without `width` the
// smallest width 1, 2 or 5 x 10^e (in units of the most precise cell) that keeps
// three interval levels or fewer and is itself the width of level 1 is taken.
// The empty cell is a value of its own: it keeps its label up to '*'. Any other
// column gets value -> '*'. Fails with one line in `error` when `width` is given
// but is not a positive number or the column has no number or a cell that is not
// one; `badCell` is then the position of that cell in `cells`, or cells.size().
std::optional<BuiltHierarchy> buildHierarchy(const std::vector<std::string>& cells,
                                             const std::optional<std::string>& width, std::string& error,
                                             std::size_t& badCell);

// Writes the rows with `delimiter` (',' when it is none of those the delimiter
// detection looks for), quoting every field that holds one of them, so the
// file reads back with the delimiter it was written with.
void writeBuiltHierarchy(std::FILE* out, const BuiltHierarchy& hierarchy, char delimiter);
