// tables/csv.h: delimited text tables (RFC 4180: quoted fields, doubled quotes,
// CRLF or LF line ends), read with libcsv and written with minimal quoting.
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
    bool crlf = false;  // the first line ends in CR LF
};

// The delimiter of the first record: the most frequent of ';' ',' TAB '|' outside
// quotes, ties going to `preferred` (when it is one of them), then to that order.
// ',' when none occurs.
char detectDelimiter(std::string_view text, char preferred = 0);

// Parses `text`; `delimiter` 0 detects it. On malformed quoting returns nothing and
// sets `error` to "<path>:<line>: ..." (one line, newline-terminated).
std::optional<CsvTable> parseCsv(std::string_view text, char delimiter, const std::string& path,
                                 std::string& error);

// Reads and parses a file; a file that cannot be read is an error too.
std::optional<CsvTable> readCsv(const std::string& path, char delimiter, std::string& error);

// The field as it is written: quoted, with doubled quotes, when it holds the
// delimiter, a quote, CR or LF, or starts or ends with a blank; as it is otherwise.
std::string csvField(std::string_view field, char delimiter);

// Writes one record, fields joined by the delimiter, then `lineEnd`.
void writeCsvRecord(std::FILE* out, const std::vector<std::string>& field, char delimiter, const char* lineEnd);
