// tables/csv.h: delimited text tables (RFC 4180: quoted fields, doubled quotes;
// LF, CR LF or CR line ends; an optional UTF-8 byte-order mark), read with libcsv
// and written with minimal quoting.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/inputError.h"

struct CsvRecord {
    std::vector<std::string> field;
    int line = 0;  // line of the file on which the record starts
};

struct CsvTable {
    std::vector<CsvRecord> record;  // blank lines are skipped
    char delimiter = ',';
    std::string lineEnd = "\n";  // the end of the first line: "\n", "\r\n" or "\r"
    bool byteOrderMark = false;  // the text began with one; it is not part of the first field
};

// The delimiter of the first record: the most frequent of ';' ',' TAB '|' outside
// quotes, ties going to `preferred` (when it is one of them), then to that order.
// ',' when none occurs.
char detectDelimiter(std::string_view text, char preferred = 0);

// Parses `text`; `delimiter` 0 detects it. A line ends at LF, CR LF or a lone CR,
// inside quoted fields too. On malformed quoting returns nothing and sets `error`
// to "<path>:<line>: ..." (one line, newline-terminated). Lines are numbered from
// `firstLine`, the line of the file on which `text` begins.
std::optional<CsvTable> parseCsv(std::string_view text, char delimiter, const std::string& path,
                                 std::string& error, int firstLine = 1);

// The line ends in `text`: LF, CR LF and a CR alone each end a line.
int lineEnds(std::string_view text);

// Reads and parses a file; a file that cannot be read is an error too.
std::optional<CsvTable> readCsv(const std::string& path, char delimiter, std::string& error);

// The field as it is written: quoted, with doubled quotes, when it holds the
// delimiter, a quote, CR or LF, one of the characters of `alsoQuote`, or starts or
// ends with a blank; as it is otherwise.
std::string csvField(std::string_view field, char delimiter, std::string_view alsoQuote = {});

// The characters detectDelimiter counts: a file whose fields are written with
// these quoted as well reads back with the delimiter it was written with.
inline constexpr std::string_view kDelimiterCandidates = ";,\t|";

// The UTF-8 byte-order mark.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Writes one record, fields joined by the delimiter, then `lineEnd`.
void writeCsvRecord(std::FILE* out, const std::vector<std::string>& field, char delimiter, const char* lineEnd);
