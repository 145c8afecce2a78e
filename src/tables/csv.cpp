#include "tables/csv.h"

#include <csv.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "input/tokens.h"
#include "run/progress.h"

int lineEnds(std::string_view text) {
    int ends = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++ends;
    }
    return ends;
}

namespace {

constexpr std::string_view kLf = "\n";
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kCr = "\r";

// What the libcsv callbacks fill. Lines are counted by the CRs and LFs reported
// outside records (CSV_REPALL_NL), an LF right after a CR ending no second line,
// plus the line ends inside quoted fields, so a record that spans lines still
// gets the line on which it starts.
struct ParseState {
    CsvTable table;
    std::vector<std::string> field;
    int line = 1;             // line of the next byte after the last reported line end
    int endsInRecord = 0;     // line ends inside the quoted fields of the current record
    bool haveRecord = false;  // a field of the current record has been reported
    bool afterCr = false;     // the last byte reported was a CR outside a field
    int lineEndsSeen = 0;
    std::string_view firstLineEnd = kLf;  // the table's, from the first two line-end bytes seen
};

void onField(void* text, std::size_t length, void* data) {
    ParseState& state = *static_cast<ParseState*>(data);
    const std::string_view value(static_cast<const char*>(text), length);
    state.endsInRecord += lineEnds(value);
    state.field.emplace_back(value);
    state.haveRecord = true;
    state.afterCr = false;
}

void onRecordEnd(int terminator, void* data) {
    ParseState& state = *static_cast<ParseState*>(data);
    if (state.haveRecord) {
        state.line += state.endsInRecord;
        state.table.record.push_back(CsvRecord{std::move(state.field), state.line - state.endsInRecord});
        state.field.clear();
        state.endsInRecord = 0;
        state.haveRecord = false;
    }
    const bool crLf = terminator == '\n' && state.afterCr;
    if (terminator == '\r' || (terminator == '\n' && !crLf)) ++state.line;
    if (terminator == '\r' || terminator == '\n') {
        if (state.lineEndsSeen == 0) state.firstLineEnd = terminator == '\r' ? kCr : kLf;
        if (state.lineEndsSeen == 1 && crLf) state.firstLineEnd = kCrLf;
        ++state.lineEndsSeen;
    }
    state.afterCr = terminator == '\r';
}

// Fields keep their blanks: only the delimiter, quotes and line ends are syntax.
int noSpace(unsigned char) { return 0; }

}  // namespace


char detectDelimiter(std::string_view text, char preferred) {
    const std::string_view candidates = kDelimiterCandidates;
    std::array<int, 4> count{};
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\n' || c == '\r') break;
        for (std::size_t i = 0; i < candidates.size(); ++i) count[i] += c == candidates[i] ? 1 : 0;
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        if (count[i] > count[best] || (count[i] == count[best] && candidates[i] == preferred)) best = i;
    }
    return count[best] == 0 ? ',' : candidates[best];
}

std::optional<CsvTable> parseCsv(std::string_view text, char delimiter, const std::string& path,
                                 std::string& error, int firstLine) {
    csv_parser parser;
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL) != 0) {
        error = path + ": cannot start the CSV reader\n";
        return std::nullopt;
    }
    ParseState state;
    state.line = firstLine;
    state.table.byteOrderMark = text.substr(0, kByteOrderMark.size()) == kByteOrderMark;
    if (state.table.byteOrderMark) text.remove_prefix(kByteOrderMark.size());
    state.table.delimiter = delimiter != 0 ? delimiter : detectDelimiter(text);
    csv_set_delim(&parser, static_cast<unsigned char>(state.table.delimiter));
    csv_set_space_func(&parser, noSpace);
    // libcsv grows a field's buffer by a fixed block; fed in pieces, the block is
    // raised to the buffer's size after each, so a long field costs linear time.
    // The pieces also let reading a large table show its progress.
    constexpr std::size_t kPiece = 64 * 1024;
    const std::string unit = "bytes of " + std::filesystem::path(path).filename().string() + " read";
    Progress progress = beginProgress(unit.c_str(), static_cast<long long>(text.size()), false);
    std::size_t parsed = 0;
    while (parsed < text.size()) {
        const std::size_t piece = std::min(kPiece, text.size() - parsed);
        const std::size_t taken = csv_parse(&parser, text.data() + parsed, piece, onField, onRecordEnd, &state);
        parsed += taken;
        if (taken != piece) break;
        csv_set_blk_size(&parser, std::max<std::size_t>(kPiece, csv_get_buffer_size(&parser)));
        showProgress(progress, static_cast<long long>(parsed));
    }
    clearProgress(progress);
    const bool finished = parsed == text.size() && csv_fini(&parser, onField, onRecordEnd, &state) == 0;
    const int code = csv_error(&parser);
    csv_free(&parser);
    if (!finished) {
        // A quote never closed is found at the end: name the line its record starts on.
        const int line = parsed == text.size() ? state.line : firstLine + lineEnds(text.substr(0, parsed));
        error = atLine(path, line) +
                (code == CSV_EPARSE ? std::string("malformed quoting (a quote inside an unquoted field, text after "
                                                  "a closing quote, or a quote that is never closed)")
                                    : std::string(csv_strerror(code))) +
                "\n";
        return std::nullopt;
    }
    state.table.lineEnd = std::string(state.firstLineEnd);
    return std::move(state.table);
}

std::optional<CsvTable> readCsv(const std::string& path, char delimiter, std::string& error) {
    std::string text;
    if (!readWholeFile(path, text)) {
        error = path + ": cannot read the file\n";
        return std::nullopt;
    }
    return parseCsv(text, delimiter, path, error);
}

std::string csvField(std::string_view field, char delimiter, std::string_view alsoQuote) {
    const std::string special = std::string{delimiter, '"', '\r', '\n'} + std::string(alsoQuote);
    const bool needsQuotes = field.find_first_of(special) != std::string_view::npos ||
                             (!field.empty() && (field.front() == ' ' || field.back() == ' '));
    if (!needsQuotes) return std::string(field);
    std::string out = "\"";
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

void writeCsvRecord(std::FILE* out, const std::vector<std::string>& field, char delimiter, const char* lineEnd) {
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (i > 0) std::fputc(delimiter, out);
        const std::string text = csvField(field[i], delimiter);
        std::fwrite(text.data(), 1, text.size(), out);
    }
    std::fputs(lineEnd, out);
}
