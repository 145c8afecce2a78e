/*
 * Builds a generalisation hierarchy from the distinct cells of a column: numbers get nested
 * intervals under "*", other columns go from the cell straight to "*". Numbers are parsed as exact
 * decimals and scaled to a common number of places, so all interval arithmetic is on 64-bit
 * integers without binary rounding. buildHierarchy takes the given first width or asks chooseWidth
 * for one, and intervalWidths derives the wider levels by doubling, which makes the intervals
 * nest. Values that do not suit intervals are an error when a width was given, and otherwise lead
 * to the plain two-level form.
 */
#include "tables/hierarchyBuilder.h"

#include <algorithm>
#include <map>
#include <set>

#include "tables/csv.h"

namespace {

// Values below 10^15 leave room for two more decimal places before they reach kScaledLimit.
constexpr int kMaxDigits = 15;
// Scaled numbers stay below this, so bounds and doubled widths fit in 64 bits.
constexpr std::int64_t kScaledLimit = 100'000'000'000'000'000;  // 10^17
// Bounds only a width chosen here; a given width may lead to more levels.
constexpr std::size_t kMaxIntervalLevels = 3;
constexpr const char* kTop = "*";

std::int64_t powerOfTen(int exponent) {
    std::int64_t p = 1;
    for (int i = 0; i < exponent; ++i) p *= 10;
    return p;
}

// The number in units of 10^-places, or nothing when it would reach the limit.
std::optional<std::int64_t> scaled(const Decimal& d, int places) {
    // Callers pass the largest number of places in use, so the shift is not negative. The cut at
    // 17 comes before powerOfTen, which would overflow at 10^19.
    const int shift = places - d.places;
    if (shift > 17) return std::nullopt;
    const std::int64_t factor = powerOfTen(shift);
    const std::int64_t magnitude = d.digits < 0 ? -d.digits : d.digits;
    // Dividing the limit instead of multiplying the number keeps the test itself from overflowing.
    if (magnitude >= kScaledLimit / factor) return std::nullopt;
    return d.digits * factor;
}

// Rounds down where C++ division rounds towards zero, for a positive b: -3 by 10 gives -1, not 0.
// Otherwise -3 and 3 would share an interval around zero twice as wide as the rest.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && a < 0) --q;
    return q;
}

// "12.5" for 125 at one place: the fewest digits that keep the value.
std::string formatScaled(std::int64_t value, int places) {
    const std::int64_t unit = powerOfTen(places);
    const std::int64_t magnitude = value < 0 ? -value : value;
    // The sign is written apart because -5 at one place has the whole part 0, which would lose it.
    std::string text = value < 0 ? "-" : "";
    text += std::to_string(magnitude / unit);
    if (places == 0) return text;
    const std::string digits = std::to_string(magnitude % unit);
    // The remainder has lost its leading zeros: 1005 at three places leaves 5, padded to "005" for
    // "1.005".
    std::string fraction(static_cast<std::size_t>(places) - digits.size(), '0');
    fraction += digits;
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) {
        text += '.';
        text += fraction;
    }
    return text;
}

// The widths of the interval levels that start from `width`: each doubles the one
// before; a width is kept when it groups the sorted distinct numbers more coarsely
// than the last kept one and still into two groups or more.
std::vector<std::int64_t> intervalWidths(const std::vector<std::int64_t>& numbers, std::int64_t width) {
    std::vector<std::int64_t> widths;
    std::size_t groupsBelow = numbers.size();
    // For 1, 3, 12, 25 from width 5: 5 makes three groups of four numbers and is kept, 10 still
    // makes three and is skipped, 20 makes two and is kept, 40 makes one and ends the loop.
    for (std::int64_t w = width;; w *= 2) {
        std::size_t groups = 0;
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            // The numbers are sorted, so a new group shows as a change between neighbours.
            if (i == 0 || floorDiv(numbers[i], w) != floorDiv(numbers[i - 1], w)) ++groups;
        }
        if (groups <= 1) break;
        if (groups < groupsBelow) {
            widths.push_back(w);
            groupsBelow = groups;
        }
        // From here on the negative numbers stay in [-w-0[ and the others in [0-w[.
        if (numbers.front() >= -w && numbers.back() < w) break;
    }
    return widths;
}

// Tries 1, 2, 5, 10, 20, 50 and so on, in scaled units. For 0, 10, 20, 30 the widths up to 10
// merge nothing themselves, so 20 is the first whose own level is kept.
std::int64_t chooseWidth(const std::vector<std::int64_t>& numbers) {
    for (std::int64_t power = 1;; power *= 10) {
        for (const std::int64_t step : {1, 2, 5}) {
            const std::int64_t width = step * power;
            const std::vector<std::int64_t> widths = intervalWidths(numbers, width);
            // Ends the search at the latest when one interval on each side of zero covers
            // everything.
            const bool wide = numbers.front() >= -width && numbers.back() < width;
            if ((widths.size() <= kMaxIntervalLevels && (widths.empty() || widths.front() == width)) || wide) {
                return width;
            }
        }
    }
}

BuiltHierarchy valueToTop(const std::set<std::string>& distinct) {
    BuiltHierarchy h;
    for (const std::string& cell : distinct) {
        // The empty cell would sort first in the set; it is held back to become the last row.
        if (!cell.empty()) h.row.push_back({cell, kTop});
    }
    if (distinct.count("") != 0) h.row.push_back({"", kTop});
    return h;
}

}  // namespace

// Reads an optional minus, digits and an optional point with digits on both sides: "-12.50"
// becomes -1250 at 2 places. A plus sign, an exponent, ".5" and "5." are refused.
std::optional<Decimal> parseDecimal(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    Decimal d;
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    int digits = 0;
    bool point = false;
    bool digitAfterPoint = false;
    for (const char c : text) {
        if (c == '.' && !point && digits > 0) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            // Zeros count as digits too; the cap keeps the accumulated value far from overflow.
            if (++digits > kMaxDigits) return std::nullopt;
            d.digits = d.digits * 10 + (c - '0');
            if (point) {
                ++d.places;
                digitAfterPoint = true;
            }
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || (point && !digitAfterPoint)) return std::nullopt;
    if (negative) d.digits = -d.digits;
    return d;
}

std::optional<BuiltHierarchy> buildHierarchy(const std::vector<std::string>& cells,
                                             const std::optional<std::string>& width, std::string& error,
                                             std::size_t& badCell) {
    // The size of cells means that no particular cell is to blame.
    badCell = cells.size();
    const std::set<std::string> distinct(cells.begin(), cells.end());
    std::map<std::string, Decimal> number;
    std::set<std::string> notNumber;
    for (const std::string& cell : distinct) {
        // Empty cells do not decide whether the column is numeric.
        if (cell.empty()) continue;
        const std::optional<Decimal> d = parseDecimal(cell);
        if (d) {
            number.emplace(cell, *d);
        } else {
            notNumber.insert(cell);
        }
    }
    std::optional<Decimal> givenWidth;
    if (width) {
        givenWidth = parseDecimal(*width);
        if (!givenWidth || givenWidth->digits <= 0) {
            error = "the interval width '" + *width + "' is not a positive number\n";
            return std::nullopt;
        }
        if (!notNumber.empty()) {
            // The set is in text order, so the cells are scanned to report the first offender in
            // column order.
            badCell = 0;
            while (notNumber.count(cells[badCell]) == 0) ++badCell;
            error = "'" + cells[badCell] + "' is not a number, so the column has no intervals\n";
            return std::nullopt;
        }
        if (number.empty()) {
            error = "the column has no numbers to group into intervals\n";
            return std::nullopt;
        }
    }
    if (!notNumber.empty() || number.empty()) return valueToTop(distinct);

    // The width takes part in the common scale: 1 and 2.5 with width 0.25 become 100, 250 and 25.
    int places = givenWidth ? givenWidth->places : 0;
    for (const auto& [cell, d] : number) places = std::max(places, d.places);
    std::vector<std::pair<std::int64_t, std::string>> sorted;  // (number, cell)
    for (const auto& [cell, d] : number) {
        const std::optional<std::int64_t> v = scaled(d, places);
        if (!v) {
            if (!width) return valueToTop(distinct);
            badCell = static_cast<std::size_t>(std::find(cells.begin(), cells.end(), cell) - cells.begin());
            error = "'" + cell + "' has too many digits for intervals at this precision\n";
            return std::nullopt;
        }
        sorted.emplace_back(*v, cell);
    }
    std::int64_t levelOneWidth = 0;
    if (givenWidth) {
        const std::optional<std::int64_t> w = scaled(*givenWidth, places);
        if (!w) {
            error = "the interval width '" + *width + "' is too large\n";
            return std::nullopt;
        }
        levelOneWidth = *w;
    }
    // The map was in text order, with "10" before "9". Cells such as 1.0 and 1.00 keep a row each
    // but count as one number below.
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::int64_t> numbers;
    for (const auto& [v, cell] : sorted) {
        if (numbers.empty() || numbers.back() != v) numbers.push_back(v);
    }
    if (!givenWidth) levelOneWidth = chooseWidth(numbers);
    const std::vector<std::int64_t> widths = intervalWidths(numbers, levelOneWidth);

    BuiltHierarchy h;
    // The first kept width can exceed the given one: 0, 10, 20, 30 with width 5 reports 20.
    if (!widths.empty()) h.width = formatScaled(widths.front(), places);
    for (const auto& [v, cell] : sorted) {
        std::vector<std::string> row{cell};
        for (const std::int64_t w : widths) {
            // 12.5 with width 5 is 125 and 50 in tenths, so low is 100 and the label "[10-15[".
            const std::int64_t low = floorDiv(v, w) * w;
            std::string label = "[";
            label += formatScaled(low, places);
            label += '-';
            label += formatScaled(low + w, places);
            label += '[';
            row.push_back(std::move(label));
        }
        row.emplace_back(kTop);
        h.row.push_back(std::move(row));
    }
    if (distinct.count("") != 0) {
        // One blank for the cell and one per interval level give this row the length of the
        // others.
        std::vector<std::string> row(widths.size() + 1, "");
        row.emplace_back(kTop);
        h.row.push_back(std::move(row));
    }
    return h;
}

void writeBuiltHierarchy(std::FILE* out, const BuiltHierarchy& hierarchy, char delimiter) {
    if (kDelimiterCandidates.find(delimiter) == std::string_view::npos) delimiter = ',';  // one detection finds
    for (const std::vector<std::string>& row : hierarchy.row) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) std::fputc(delimiter, out);
            const std::string text = csvField(row[i], delimiter, kDelimiterCandidates);
            std::fwrite(text.data(), 1, text.size(), out);
        }
        std::fputc('\n', out);
    }
}
