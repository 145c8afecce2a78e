// The byte ranges of the ranks of a distributed run: however the table is cut,
// the ranks' chunks hold every record once, in order, with its own line number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "distributed/recordRange.h"
#include "tables/csv.h"

namespace {

ReadAt readerOf(const std::string& text) {
    return [&text](std::int64_t offset, char* buffer, std::size_t n) -> std::size_t {
        if (offset < 0 || static_cast<std::size_t>(offset) >= text.size()) return 0;
        const std::size_t got = std::min(n, text.size() - static_cast<std::size_t>(offset));
        std::memcpy(buffer, text.data() + offset, got);
        return got;
    };
}

// The chunks of P ranks, found as the ranks find them: every rank counts the
// quotes of its range, learns the count before it, and looks for its first start.
std::vector<ByteRange> chunksOf(const std::string& text, int noOfRank) {
    const ReadAt read = readerOf(text);
    const auto size = static_cast<std::int64_t>(text.size());
    const std::int64_t dataBegin = headerEnd(read, size);
    std::vector<std::int64_t> starts;
    std::int64_t quotesBefore = 0;
    for (int r = 0; r < noOfRank; ++r) {
        const ByteRange range = rankRange(dataBegin, size, r, noOfRank);
        starts.push_back(firstRecordStart(read, range, dataBegin, quotesBefore % 2 == 1));
        quotesBefore += countQuotes(read, range);
    }
    std::vector<ByteRange> chunks;
    for (int r = 0; r < noOfRank; ++r) chunks.push_back(chunkOf(starts, r, size));
    return chunks;
}

void expectSameRecords(const std::vector<CsvRecord>& got, const std::vector<CsvRecord>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "record " << i);
        EXPECT_EQ(got[i].field, want[i].field);
        EXPECT_EQ(got[i].line, want[i].line);
    }
}

// A table whose records hold quoted line feeds, doubled quotes and blank lines,
// long enough to cross the 1 MiB blocks the scans read.
std::string longTable() {
    std::string text = "id;note\n";
    for (int i = 0; i < 60000; ++i) {
        text += std::to_string(i) + ";";
        switch (i % 5) {
            case 0: text += "\"two\nlines\"\n"; break;
            case 1: text += "\"a \"\"quoted\"\"\nword\"\r\n"; break;
            case 2: text += "\n\n"; break;  // a record, then a blank line
            case 3: text += "\"\n\n\"\n"; break;
            default: text += "plain\n"; break;
        }
    }
    return text;
}

}  // namespace

TEST(RankChunks, EveryRecordOnceInOrderForAnyNumberOfRanks) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"plain", "a;b\n1;2\n3;4\n5;6\n7;8\n"},
        {"crlf and no final line end", "a;b\r\n1;2\r\n3;4\r\n5;6"},
        {"quoted line feeds and doubled quotes", "a;b\n1;\"x\ny\nz\"\n2;\"q\"\"\n\"\"r\"\n3;c\n4;\"\n\"\n"},
        {"blank lines", "a;b\n\n1;2\n\n\n3;4\n\r\n5;6\n\n"},
        {"a record longer than a range", "a;b\n1;\"" + std::string(200, '\n') + "\"\n2;3\n"},
        {"header over two lines, blank lines before it", "\n\r\n\"h\n1\";b\n1;2\n3;\"4\n\"\n"},
        {"a quote at the start of every range", "a\n\"\"\n\"\"\n\"\"\n\"\"\n\"\"\n"},
        {"lone CRs, inside quotes too", "a;b\r1;2\r3;\"x\ry\"\r\r4;5\r6;\"\r\"\r"},
        {"a byte-order mark and CR LF", "\xEF\xBB\xBF" "a;b\r\n1;2\r\n3;\"\r\n\"\r\n"},
        {"long", longTable()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::optional<CsvTable> whole = parseCsv(c.text, ';', "t.csv", error);
        ASSERT_TRUE(whole) << error;
        const std::vector<CsvRecord> want(whole->record.begin() + 1, whole->record.end());
        for (const int ranks : {1, 2, 3, 4, 7, 16}) {
            SCOPED_TRACE(testing::Message() << ranks << " ranks");
            std::vector<CsvRecord> got;
            std::int64_t expectedBegin = headerEnd(readerOf(c.text), static_cast<std::int64_t>(c.text.size()));
            for (const ByteRange& chunk : chunksOf(c.text, ranks)) {
                if (chunk.begin == chunk.end) continue;
                EXPECT_EQ(chunk.begin, expectedBegin);  // chunks follow one another
                expectedBegin = chunk.end;
                const std::string_view bytes(c.text.data() + chunk.begin, static_cast<std::size_t>(chunk.end - chunk.begin));
                const int line = 1 + lineEnds(std::string_view(c.text).substr(0, static_cast<std::size_t>(chunk.begin)));
                const std::optional<CsvTable> part = parseCsv(bytes, ';', "t.csv", error, line);
                ASSERT_TRUE(part) << error;
                got.insert(got.end(), part->record.begin(), part->record.end());
            }
            EXPECT_EQ(expectedBegin, static_cast<std::int64_t>(c.text.size()));
            expectSameRecords(got, want);
        }
    }
}

TEST(RankChunks, HeaderEnd) {
    struct Case {
        std::string text;
        std::int64_t end;
    };
    const Case cases[] = {
        {"a;b\n1;2\n", 4},
        {"\n\r\na;b\r\n1\n", 8},          // blank lines before the header are skipped
        {"\"a\nb\";c\n1;2\n", 8},         // a quoted line feed does not end it
        {"a;b", 3},                       // no line end: the whole file
        {"\ra;b\r1\r", 5},                 // lone CRs end lines
        {"a;\"b\rc\"\r\n1\n", 9},          // but not inside quotes
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(headerEnd(readerOf(c.text), static_cast<std::int64_t>(c.text.size())), c.end);
    }
}

TEST(RankChunks, SlicesEndOnRecordBoundaries) {
    const std::string chunk = "1;\"x\ny\"\n2;b\n\n3;\"\n\"\r4;d\r\n5;\"\r\"\r6";
    std::string error;
    const std::optional<CsvTable> whole = parseCsv(chunk, ';', "t.csv", error);
    ASSERT_TRUE(whole) << error;
    for (const std::size_t target : {std::size_t{1}, std::size_t{5}, std::size_t{12}, std::size_t{1000}}) {
        SCOPED_TRACE(testing::Message() << "target " << target);
        const std::vector<std::size_t> bounds = sliceBounds(chunk, target);
        ASSERT_GE(bounds.size(), 2u);
        EXPECT_EQ(bounds.front(), 0u);
        EXPECT_EQ(bounds.back(), chunk.size());
        std::vector<CsvRecord> got;
        for (std::size_t s = 0; s + 1 < bounds.size(); ++s) {
            const std::string_view slice(chunk.data() + bounds[s], bounds[s + 1] - bounds[s]);
            const int line = 1 + lineEnds(std::string_view(chunk).substr(0, bounds[s]));
            const std::optional<CsvTable> part = parseCsv(slice, ';', "t.csv", error, line);
            ASSERT_TRUE(part) << error;
            got.insert(got.end(), part->record.begin(), part->record.end());
        }
        expectSameRecords(got, whole->record);
    }
    EXPECT_EQ(sliceBounds("", 4), std::vector<std::size_t>{0});
}
