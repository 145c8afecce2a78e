// Hierarchies built for columns without a hierarchy file: intervals for numbers,
// value -> '*' for text, written so that the hierarchy reader takes them back.
#include "tables/hierarchyBuilder.h"

#include <gtest/gtest.h>

#include "tables/labelHierarchy.h"
#include "testUtil.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

}  // namespace

// A Decimal holds the digits as one integer plus the count of decimal places, so " -3.50\t" gives
// -350 and 2, meaning -350 / 10^2. Keeping the trailing zero matters because the places show how
// finely the cell was written.
TEST(ParseDecimal, ReadsSignedIntegersAndDecimalsOnly) {
    struct Case {
        const char* text;
        bool number;
        std::int64_t digits;
        int places;
    };
    // For refused texts the digits and places are only fillers and are not compared.
    const Case cases[] = {
        {"42", true, 42, 0},
        {" -3.50\t", true, -350, 2},  // blanks around are allowed, the trailing zero counts
        {"007", true, 7, 0},
        {"999999999999999", true, 999999999999999, 0},  // 15 digits
        {"1000000000000000", false, 0, 0},              // 16: intervals could not be exact
        {"1e5", false, 0, 0},
        {".5", false, 0, 0},
        {"5.", false, 0, 0},
        {"+5", false, 0, 0},
        {"-", false, 0, 0},
        {"", false, 0, 0},
        {"1 2", false, 0, 0},
        {"1.2.3", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        const std::optional<Decimal> d = parseDecimal(c.text);
        // This must be an ASSERT: a text accepted or refused against expectation would make the
        // reads of d below meaningless. It also ends the whole test, so later cases do not run.
        ASSERT_EQ(d.has_value(), c.number);
        if (!d) continue;
        EXPECT_EQ(d->digits, c.digits);
        EXPECT_EQ(d->places, c.places);
    }
}

// Each case compares the complete table, so the order of rows is tested too: numbers rise by
// value, texts sort as strings, and the empty cell comes last in both.
TEST(BuildHierarchy, LevelsAndLabels) {
    struct Case {
        const char* what;
        std::vector<std::string> cells;
        // nullopt leaves the choice of the first width to the builder; later levels double it.
        std::optional<std::string> width;
        Rows rows;
        std::string levelOneWidth;
    };
    // An interval starts at the value divided by the width, rounded down, times the width. With
    // width 5, -7 gives -2 and so [-10--5[, while 0 opens [0-5[. Rounding towards zero instead
    // would put -3 and 4 in one interval. In the case with empty cells, width 20 groups 12, 17 and
    // 31, 38 as width 10 does, and width 40 would hold all the numbers at once, so a single
    // interval level remains below '*'. In the last case the smaller number needs 14 places, which
    // turns 1000000 into 10^20, beyond a signed 64-bit integer.
    const Case cases[] = {
        {"integers, width chosen: the smallest 1-2-5 width with three interval levels or fewer",
         {"39", "17", "25", "90", "17"},
         std::nullopt,
         {{"17", "[0-20[", "[0-40[", "*"},
          {"25", "[20-40[", "[0-40[", "*"},
          {"39", "[20-40[", "[0-40[", "*"},
          {"90", "[80-100[", "[80-120[", "*"}},  // width 80 groups as 40 does: left out
         "20"},
        {"negative numbers, aligned on multiples of the width",
         {"-7", "-3", "0", "4", "12"},
         "5",
         {{"-7", "[-10--5[", "[-10-0[", "[-20-0[", "*"},
          {"-3", "[-5-0[", "[-10-0[", "[-20-0[", "*"},
          {"0", "[0-5[", "[0-10[", "[0-20[", "*"},
          {"4", "[0-5[", "[0-10[", "[0-20[", "*"},
          {"12", "[10-15[", "[10-20[", "[0-20[", "*"}},  // stops: wider intervals split at 0 the same way
         "5"},
        {"one distinct value: nothing to group", {"42", "42"}, std::nullopt, {{"42", "*"}}, ""},
        {"one distinct value with a width", {"42"}, "10", {{"42", "*"}}, ""},
        {"decimals: the most precise cell sets the unit, width 1 groups as 0.5 does",
         {"0.5", "0.75", "1.2", "2.25", "-0.3"},
         "0.5",
         {{"-0.3", "[-0.5-0[", "[-2-0[", "[-4-0[", "*"},
          {"0.5", "[0.5-1[", "[0-2[", "[0-4[", "*"},
          {"0.75", "[0.5-1[", "[0-2[", "[0-4[", "*"},
          {"1.2", "[1-1.5[", "[0-2[", "[0-4[", "*"},
          {"2.25", "[2-2.5[", "[2-4[", "[0-4[", "*"}},
         "0.5"},
        {"empty cells are a value of their own; equal numbers written apart keep their own rows",
         {"31", "", "12", "38", "", "17", "012"},
         "10",
         {{"012", "[10-20[", "*"},
          {"12", "[10-20[", "*"},
          {"17", "[10-20[", "*"},
          {"31", "[30-40[", "*"},
          {"38", "[30-40[", "*"},
          {"", "", "*"}},
         "10"},
        {"text", {"b", "a", "", "b"}, std::nullopt, {{"a", "*"}, {"b", "*"}, {"", "*"}}, ""},
        {"numbers too far apart in size for exact intervals make the column text",
         {"1000000", "0.00000000000001"}, std::nullopt, {{"0.00000000000001", "*"}, {"1000000", "*"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        std::size_t bad = 0;
        const std::optional<BuiltHierarchy> h = buildHierarchy(c.cells, c.width, error, bad);
        // Stops before h is dereferenced and shows the builder's own message.
        ASSERT_TRUE(h) << error;
        EXPECT_EQ(h->row, c.rows);
        // The width of the first interval level comes back as text, which is empty when the
        // hierarchy has no interval level, even if a width was asked for.
        EXPECT_EQ(h->width, c.levelOneWidth);
    }
}

// A width asks for intervals, so a column that cannot have them is an error here, whereas text
// without a width simply gets '*' above each value.
TEST(BuildHierarchy, RefusesAWidthItCannotUse) {
    struct Case {
        std::vector<std::string> cells;
        std::string width;
        std::string error;
        std::size_t badCell;
    };
    // The expected position is the index of the first cell that is not a number, with empty cells
    // passed over: 'x' is at index 2. In the other cases the fault is not in one cell, and the 2
    // is the number of cells. In the last case 14 decimal places scale the width 100000 to 10^19,
    // above the signed 64-bit maximum of about 9.2 * 10^18.
    const Case cases[] = {
        {{"1", "2"}, "abc", "the interval width 'abc' is not a positive number\n", 2},
        {{"1", "2"}, "0", "the interval width '0' is not a positive number\n", 2},
        {{"1", "2"}, "-5", "the interval width '-5' is not a positive number\n", 2},
        {{"1", "", "x", "2", "y"}, "5", "'x' is not a number, so the column has no intervals\n", 2},
        {{"", ""}, "5", "the column has no numbers to group into intervals\n", 2},
        {{"1.00000000000001", "2"}, "100000", "the interval width '100000' is too large\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        std::string error;
        // Starts at 0, which no case expects, so the builder has to set it for the test to pass.
        std::size_t bad = 0;
        EXPECT_FALSE(buildHierarchy(c.cells, c.width, error, bad));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(bad, c.badCell);
    }
}

TEST(WriteBuiltHierarchy, ReadsBackWithTheTablesDelimiter) {
    // Cells that hold other delimiters, quotes and blanks must not throw the
    // delimiter detection of the reader off, nor change on the way back.
    const std::vector<std::string> cells = {"a,b,c", "x|y", "say \"hi\"", " padded", "tab\there", ""};
    // No width is given and the cells are text, so the table is one row per cell with '*' as its
    // second column.
    std::string error;
    std::size_t bad = 0;
    const std::optional<BuiltHierarchy> built = buildHierarchy(cells, std::nullopt, error, bad);
    ASSERT_TRUE(built) << error;
    for (const char delimiter : {';', ',', '\t', '|', ':'}) {  // ':' is written as ','
        SCOPED_TRACE(testing::Message() << "delimiter " << static_cast<int>(delimiter));
        ScratchDir dir;
        const std::string path = dir.path + "/h.csv";
        // Binary mode keeps the written bytes as they are, without newline translation.
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(out);
        writeBuiltHierarchy(out, *built, delimiter);
        // Closing flushes the buffered rows, so it has to come before the reader opens the same
        // path.
        std::fclose(out);
        const std::optional<LabelHierarchy> read = readLabelHierarchy(path, delimiter, error);
        ASSERT_TRUE(read) << error;
        ASSERT_EQ(read->noOfLevel(), 2);
        // The reader codes leaves in order of first appearance, so they must match the first
        // column of the built rows in both text and order.
        std::vector<std::string> leaves;
        for (const std::vector<std::string>& row : built->row) leaves.push_back(row.front());
        EXPECT_EQ(read->label[0], leaves);
        EXPECT_EQ(read->label[1], std::vector<std::string>{"*"});
    }
}
