// The delimited-table reader on any text: it must not fail other than with a
// message, line numbers must rise, and what it read must read back the same
// after writing, line ends and byte-order mark included.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tables/csv.h"

namespace {

// Records as they can be written: a lone empty field makes a blank line, which
// reads as nothing.
std::vector<CsvRecord> writable(const CsvTable& table) {
    std::vector<CsvRecord> kept;
    for (const CsvRecord& r : table.record) {
        if (r.field.size() != 1 || !r.field[0].empty()) kept.push_back(r);
    }
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const std::optional<CsvTable> table = parseCsv(text, 0, "t.csv", error);
    if (!table) {
        if (error.empty() || error.find('\n') != error.size() - 1) std::abort();
        return 0;
    }
    int last = 0;
    for (const CsvRecord& r : table->record) {
        if (r.line <= last) std::abort();
        last = r.line;
    }
    const std::vector<CsvRecord> records = writable(*table);
    if (records.empty()) return 0;
    // A first field that begins with the mark's bytes (after blank lines, say)
    // would read back as a mark.
    if (!table->byteOrderMark && std::string_view(records[0].field[0]).substr(0, 3) == kByteOrderMark) return 0;
    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* out = open_memstream(&buffer, &length);
    if (table->byteOrderMark) std::fwrite(kByteOrderMark.data(), 1, kByteOrderMark.size(), out);
    for (const CsvRecord& r : records) writeCsvRecord(out, r.field, table->delimiter, table->lineEnd.c_str());
    std::fclose(out);
    const std::string written(buffer, length);
    std::free(buffer);
    const std::optional<CsvTable> back = parseCsv(written, table->delimiter, "t.csv", error);
    if (!back || back->lineEnd != table->lineEnd || back->byteOrderMark != table->byteOrderMark ||
        back->record.size() != records.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (back->record[i].field != records[i].field) std::abort();
    }
    return 0;
}
