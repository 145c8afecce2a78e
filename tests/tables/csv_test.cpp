// The delimited-table reader and writer.
#include "tables/csv.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using Fields = std::vector<std::string>;

}  // namespace

// Each case gives the records, the line each one starts on, and the line end and byte-order mark
// the reader should report.
TEST(ParseCsv, QuotingLineEndsAndLineNumbers) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<Fields> records;
        std::vector<int> lines;
        std::string lineEnd = "\n";
        bool byteOrderMark = false;
    };
    // A field longer than the pieces the reader is fed in, with line ends inside.
    const std::string longField = std::string(100000, 'y') + "\r\n" + std::string(100000, 'z');
    const Case cases[] = {
        {"delimiter inside quotes", "a;\"b;c\";d\n", {{"a", "b;c", "d"}}, {1}},
        {"doubled quotes", "\"say \"\"hi\"\"\";x\n", {{"say \"hi\"", "x"}}, {1}},
        {"CRLF, last line without an end", "a;b\r\nc;d", {{"a", "b"}, {"c", "d"}}, {1, 2}, "\r\n"},
        {"CR alone ends lines too", "a;b\rc;d\r\re;f\r", {{"a", "b"}, {"c", "d"}, {"e", "f"}}, {1, 2, 4}, "\r"},
        {"a CR inside quotes", "\"two\rlines\";x\ry;z\r", {{"two\rlines", "x"}, {"y", "z"}}, {1, 3}, "\r"},
        {"LF after CR, then LF", "a\r\nb\nc\n", {{"a"}, {"b"}, {"c"}}, {1, 2, 3}, "\r\n"},
        {"a byte-order mark", "\xEF\xBB\xBF" "a;b\nc;d\n", {{"a", "b"}, {"c", "d"}}, {1, 2}, "\n", true},
        {"a long field", "x;\"" + longField + "\"\nq;r\n", {{"x", longField}, {"q", "r"}}, {1, 3}},
        {"a line end inside quotes keeps the next record's line",
         "\"two\r\nlines\";x\r\ny;z\r\n",
         {{"two\r\nlines", "x"}, {"y", "z"}},
         {1, 3},
         "\r\n"},
        {"blank lines skipped, blanks and empty fields kept", "a;b\n\n  c ;\n", {{"a", "b"}, {"  c ", ""}}, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const std::optional<CsvTable> table = parseCsv(c.text, ';', "t.csv", error);
        ASSERT_TRUE(table) << error;
        // The first line end outside quotes decides: CRLF followed by LF reports CRLF, while the
        // long field's inner CRLF does not displace the LF that ends its record.
        EXPECT_EQ(table->lineEnd, c.lineEnd);
        EXPECT_EQ(table->byteOrderMark, c.byteOrderMark);
        // Fatal, because the loop indexes both lists by the expected size.
        ASSERT_EQ(table->record.size(), c.records.size());
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ(table->record[i].field, c.records[i]);
            EXPECT_EQ(table->record[i].line, c.lines[i]);
        }
    }
}

// The message must name the line on which the faulty record starts, counted the same way for LF
// and CR files and with blank lines included.
TEST(ParseCsv, MalformedQuotingNamesTheLine) {
    std::string longLines;
    for (int i = 0; i < 30000; ++i) longLines += "a;b\n";
    const std::pair<std::string, std::string> cases[] = {
        {"a;b\nc;\"never closed\n", "t.csv:2: malformed quoting"},
        {"a;b\n\nc;\"x\"y\n", "t.csv:3: malformed quoting"},
        {"a;b\r\rc;\"x\"y\r", "t.csv:3: malformed quoting"},
        {longLines + "c;\"x\"y\n", "t.csv:30001: malformed quoting"},  // beyond the first piece read
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(parseCsv(text, ';', "t.csv", error));
        // Only the start of the message is compared; whatever follows "malformed quoting" is left
        // open.
        EXPECT_EQ(error.rfind(message, 0), 0u) << error;
    }
}

TEST(ParseCsv, DetectsTheDelimiterOfTheFirstRecord) {
    struct Case {
        std::string text;
        char preferred;
        char expected;
    };
    // A preferred value of 0 means no preference. The comma in "1,5" lies in the second record and
    // is not counted. With one comma and one semicolon the semicolon wins unless the comma is
    // preferred, and a record without a delimiter falls back to the comma.
    const Case cases[] = {
        {"a;b;c\n1,5;2;3\n", 0, ';'},
        {"\"x;y\",b,c\n", 0, ','},  // quoted delimiters do not count
        {"a\tb\n", 0, '\t'},
        {"Married, spouse present;*\n", ',', ','},  // one of each: the preferred wins
        {"Married, spouse present;*\n", 0, ';'},
        {"single\n", 0, ','},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detectDelimiter(c.text, c.preferred), c.expected);
    }
}

TEST(WriteCsvRecord, QuotesOnlyWhatNeedsItAndReadsBack) {
    // One field for each reason to quote (delimiter, quote, line end, leading blank), between a
    // plain one and an empty one that both stay bare.
    const Fields fields = {"plain", "a;b", "say \"hi\"", "two\nlines", " padded", ""};
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    writeCsvRecord(out, fields, ';', "\r\n");
    // Closing flushes the stream and settles buffer and size, so neither may be read earlier.
    std::fclose(out);
    const std::string text(buffer, size);
    std::free(buffer);
    // The empty last field leaves just its delimiter before the line end.
    EXPECT_EQ(text, "plain;\"a;b\";\"say \"\"hi\"\"\";\"two\nlines\";\" padded\";\r\n");
    std::string error;
    const std::optional<CsvTable> back = parseCsv(text, ';', "t.csv", error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->record.at(0).field, fields);
    // The quoted "\n" inside a field must not be taken for the table's line end.
    EXPECT_EQ(back->lineEnd, "\r\n");
}
