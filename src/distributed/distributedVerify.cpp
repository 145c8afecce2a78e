/*
 * Checks an anonymised table against its original on all ranks of a job. Each rank parses and
 * codes a byte range of the original, then fetches the anonymised records with the same positions
 * and checks them pairwise. The problems, and then the cells needed for grouping, are packed into
 * strings and gathered on rank 0, which computes the figures; the verdict is broadcast back. Most
 * steps are collective, so the ranks must reach them in the same order: a local failure is kept in
 * a flag until agree makes the ranks return together.
 */
#include "distributed/distributedVerify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "distributed/recordRange.h"
#include "tables/csv.h"

namespace {

// A table file open on this rank, with its header row.
struct TableFile {
    std::string path;
    int fd = -1;
    std::int64_t fileSize = 0;
    std::int64_t dataBegin = 0;
    int dataFirstLine = 1;  // the line on which the data region begins
    CsvTable header;        // its one record (if any) is the header row

    TableFile() = default;
    // Copying is disabled because the destructor closes fd, and a second owner would close it
    // again.
    TableFile(const TableFile&) = delete;
    TableFile& operator=(const TableFile&) = delete;
    ~TableFile() {
        if (fd >= 0) close(fd);
    }
    // The returned function holds a pointer to this object, so it must not be used after the
    // TableFile is gone.
    ReadAt reader() const {
        return [this](std::int64_t offset, char* buffer, std::size_t n) { return readFull(fd, offset, buffer, n); };
    }
    bool readText(std::int64_t begin, std::int64_t end, std::string& text, std::string& error) const {
        text.assign(static_cast<std::size_t>(end - begin), '\0');
        if (readFull(fd, begin, text.data(), text.size()) == text.size()) return true;
        error = path + ": cannot read the file\n";
        return false;
    }
};

bool openTable(const std::string& path, char delimiter, TableFile& file, std::string& error) {
    file.path = path;
    // The descriptor goes straight into the object, so the destructor closes it on each failure
    // path below.
    file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (file.fd < 0 || fstat(file.fd, &status) != 0) {
        error = path + ": cannot read the file\n";
        return false;
    }
    file.fileSize = static_cast<std::int64_t>(status.st_size);
    file.dataBegin = headerEnd(file.reader(), file.fileSize);
    std::string text;
    if (!file.readText(0, file.dataBegin, text, error)) return false;
    std::optional<CsvTable> header = parseCsv(text, delimiter, path, error);
    if (!header) return false;
    file.header = std::move(*header);
    file.dataFirstLine = 1 + lineEnds(text);
    return true;
}

// The records of this rank's byte range, from its first record start to the next
// rank's, and the line on which they begin.
struct Chunk {
    ByteRange bytes;
    std::string text;
    int firstLine = 1;
};

bool readChunk(const Comm& comm, const TableFile& file, Chunk& chunk, std::string& error) {
    const ReadAt read = file.reader();
    const ByteRange range = rankRange(file.dataBegin, file.fileSize, comm.rank, comm.size);
    // Quotes in the ranges of lower ranks decide whether this range begins inside a quoted field:
    // an odd number, say 3, means one is still open, so a line break there need not end a record.
    const std::int64_t quotesBefore = sumBefore(comm, countQuotes(read, range));
    const std::int64_t start = firstRecordStart(read, range, file.dataBegin, quotesBefore % 2 == 1);
    chunk.bytes = chunkOf(gatherAll(comm, start), comm.rank, file.fileSize);
    // A failed read is not returned at once: the line count below is a collective, and the other
    // ranks would wait for this one.
    const bool ok = file.readText(chunk.bytes.begin, chunk.bytes.end, chunk.text, error);
    chunk.firstLine = file.dataFirstLine + static_cast<int>(sumBefore(comm, lineEnds(chunk.text)));
    return agree(comm, ok, error);
}

// This rank's records of the original with their level-0 codes, after its header
// row, as loadLabelledTable reads the whole table.
bool readOriginal(const Comm& comm, const TableArgs& args, LabelledTable& original, std::string& error) {
    TableFile file;
    bool ok = checkHierarchyNames(args, error) && openTable(args.tablePath, args.delimiter, file, error);
    if (ok && (file.header.record.empty() || file.dataBegin == file.fileSize)) {
        error = args.tablePath + ": the table needs a header row and at least one record\n";
        ok = false;
    }
    std::optional<TableColumns> columns;
    if (ok) columns = findTableColumns(args, file.header.record.front(), error);
    ok = ok && columns && loadHierarchies(args, file.header.delimiter, *columns, error);
    // Past this point columns and the header row are dereferenced without a test, which holds
    // because no rank continues unless all succeeded.
    if (!agree(comm, ok, error)) return false;

    Chunk chunk;
    if (!readChunk(comm, file, chunk, error)) return false;
    std::optional<CsvTable> parsed = parseCsv(chunk.text, file.header.delimiter, args.tablePath, error, chunk.firstLine);
    ok = parsed.has_value();
    original.table.delimiter = file.header.delimiter;
    // The header row takes index 0 of the records but has no entry in leaf, so the record at index
    // r + 1 has its codes at leaf[r].
    original.table.record.push_back(file.header.record.front());
    // Refers to the file's copy of the header, since a reference into original.table.record would
    // dangle once the loop makes that vector grow.
    const CsvRecord& header = file.header.record.front();
    for (std::size_t r = 0; ok && r < parsed->record.size(); ++r) {
        CsvRecord& record = parsed->record[r];
        original.leaf.emplace_back();
        ok = checkRecordWidth(args, header, record, error) && codeRecord(args, *columns, record, original.leaf.back(), error);
        original.table.record.push_back(std::move(record));
    }
    original.qiColumn = columns->qiColumn;
    original.sensitiveColumn = columns->sensitiveColumn;
    // The hierarchies are moved out only now because codeRecord needs them in columns during the
    // loop.
    original.hierarchy = std::move(columns->hierarchy);
    return agree(comm, ok, error);
}

// The anonymised records [first, first + count) of the whole table, whichever
// ranks' byte ranges they lie in; `total`: the records of the anonymised table.
bool readAnonymised(const Comm& comm, const TableFile& file, std::int64_t first, std::int64_t count,
                    std::vector<CsvRecord>& records, std::int64_t& total, std::string& error) {
    Chunk chunk;
    if (!readChunk(comm, file, chunk, error)) return false;
    std::optional<CsvTable> parsed = parseCsv(chunk.text, file.header.delimiter, file.path, error, chunk.firstLine);
    if (!agree(comm, parsed.has_value(), error)) return false;
    const std::vector<std::int64_t> held = gatherAll(comm, static_cast<std::int64_t>(parsed->record.size()));
    const std::vector<std::int64_t> begin = gatherAll(comm, chunk.bytes.begin);
    const std::vector<std::int64_t> end = gatherAll(comm, chunk.bytes.end);
    const std::vector<std::int64_t> line = gatherAll(comm, chunk.firstLine);
    // Running totals: ranks holding 3, 0 and 4 records give 0, 3, 3, 7, so rank r holds the
    // indices from firstHeld[r] up to but not including firstHeld[r + 1].
    std::vector<std::int64_t> firstHeld{0};
    for (const std::int64_t h : held) firstHeld.push_back(firstHeld.back() + h);
    total = firstHeld.back();
    // If the anonymised table is shorter than the original, a rank gets fewer records than it
    // asked for, or none: first 8 and count 4 with a total of 10 leave two.
    const std::int64_t last = std::min(first + count, total);  // one past the last record wanted
    bool ok = true;
    if (first < last) {
        // The ranks whose chunks hold the first and the last record wanted.
        const auto holder = [&](std::int64_t index) {
            // Taking the last rank that starts at or before the index skips ranks without records:
            // with totals 0, 3, 3, 7, index 3 gives rank 2, not the empty rank 1.
            return static_cast<int>(std::upper_bound(firstHeld.begin(), firstHeld.end(), index) - firstHeld.begin()) - 1;
        };
        const int from = holder(first);
        const int to = holder(last - 1);
        std::optional<CsvTable> read;
        // The wanted records are not all in this rank's own chunk, so the chunks from one holder
        // to the other are read from the file as one span. The own chunk is released first, so
        // that both are not in memory together.
        if (from != comm.rank || to != comm.rank) {
            std::vector<CsvRecord>().swap(parsed->record);
            std::string().swap(chunk.text);
            std::string text;
            ok = file.readText(begin[static_cast<std::size_t>(from)], end[static_cast<std::size_t>(to)], text, error);
            if (ok) read = parseCsv(text, file.header.delimiter, file.path, error, static_cast<int>(line[static_cast<std::size_t>(from)]));
            ok = ok && read.has_value();
        }
        if (ok) {
            std::vector<CsvRecord>& source = read ? read->record : parsed->record;
            // The source begins with the first record of rank from, in both cases. If that rank
            // starts at record 3 and record 5 is wanted, two are skipped.
            const std::int64_t offset = first - firstHeld[static_cast<std::size_t>(from)];
            records.assign(std::make_move_iterator(source.begin() + offset),
                           std::make_move_iterator(source.begin() + offset + (last - first)));
        }
    }
    return agree(comm, ok, error);
}

// What rank 0 gathers: numbers and length-prefixed texts.
void putNumber(std::string& out, std::int64_t value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}
void putText(std::string& out, const std::string& text) {
    // The length in front lets a text contain delimiters, quotes or line breaks without any
    // escaping.
    putNumber(out, static_cast<std::int64_t>(text.size()));
    out += text;
}
// Reads back what putNumber and putText wrote, and must be called in the same order, as the bytes
// carry no type marks. It refers to the string, which must outlive it.
struct Unpacker {
    const std::string& in;
    std::size_t at = 0;
    std::int64_t number() {
        std::int64_t value = 0;
        // Copied bytewise because a number that follows a text can lie at any alignment.
        std::memcpy(&value, in.data() + at, sizeof value);
        at += sizeof value;
        return value;
    }
    std::string text() {
        const auto n = static_cast<std::size_t>(number());
        std::string t = in.substr(at, n);
        at += n;
        return t;
    }
    bool done() const { return at >= in.size(); }
};

}  // namespace

// Returns true when the check could be carried out, even if the table fails it; the verdict is in
// figures.holds. Every rank must call this with the same request.
bool verifyDistributed(const Comm& comm, const VerifyRequest& request, std::FILE* out, TableFigures& figures,
                       std::string& error) {
    const TableArgs& args = request.args;
    if (request.alpha && args.sensitiveName.empty()) {
        error = "--alpha needs --sensitive and --sensitive-value\n";
        return false;
    }
    LabelledTable original;
    if (!readOriginal(comm, args, original, error)) return false;
    const auto mine = static_cast<std::int64_t>(noOfRecords(original));
    // Position in the whole table of this rank's first original record. The anonymised file has
    // other byte lengths, so its records are matched by this position and not by byte range.
    const std::int64_t first = sumBefore(comm, mine);
    std::vector<std::int64_t> totals{mine};
    sumOver(comm, totals);
    const std::int64_t noOfRecord = totals[0];

    TableFile file;
    const bool opened =
        openTable(request.anonymisedPath, args.delimiter != 0 ? args.delimiter : original.table.delimiter, file, error);
    if (!agree(comm, opened, error)) return false;
    std::vector<CsvRecord> anonymised;
    std::int64_t noOfAnonymised = 0;
    ProblemList problems;
    // All ranks compare the same two header rows and so take the same branch below, which matters
    // because readAnonymised is collective.
    const bool headed = !file.header.record.empty() && file.header.record.front().field == original.table.record.front().field;
    const std::vector<int> qiOfColumn = qiOfColumns(original);
    std::vector<std::vector<int>> level;
    if (headed) {
        if (!readAnonymised(comm, file, first, mine, anonymised, noOfAnonymised, error)) return false;
        level.resize(anonymised.size());
        for (std::size_t i = 0; i < anonymised.size(); ++i) {
            checkRecord(original, static_cast<int>(i), first + static_cast<std::int64_t>(i) + 1, anonymised[i],
                        request.anonymisedPath, qiOfColumn, level[i], problems);
        }
    }

    // Rank 0 lists the problems in record order and counts them all.
    std::string packed;
    // The count goes ahead of the texts because it can exceed the number listed.
    putNumber(packed, problems.count);
    for (const std::string& p : problems.listed) putText(packed, p);
    std::vector<std::string> problemsOf;
    if (!gatherText(comm, packed, problemsOf, error)) return false;
    std::vector<std::int64_t> noOfProblem{problems.count};
    sumOver(comm, noOfProblem);
    if (comm.rank == 0) {
        startFigures(request, out, figures);
        ProblemList all;
        if (!headed) {
            addProblem(all, headerProblem(request));
        } else if (noOfAnonymised != noOfRecord) {
            addProblem(all, countProblem(request, noOfRecord, noOfAnonymised));
        }
        for (const std::string& p : problemsOf) {
            Unpacker in{p};
            const std::int64_t count = in.number();
            std::int64_t listed = 0;
            for (; !in.done(); ++listed) addProblem(all, in.text());
            // Adds the problems that were counted but not listed: a rank with count 50 and 20
            // texts contributes the other 30 here.
            all.count += count - listed;
        }
        figures.recordProblems = listedProblems(all);
    }
    // Built from values that are equal on all ranks, so either all of them pack cells or none
    // does.
    const bool checked = headed && noOfAnonymised == noOfRecord && noOfProblem[0] == 0;

    // Rank 0 groups and measures the records from their line, levels and cells,
    // in a table of the quasi-identifier columns and the sensitive one.
    std::string cells;
    if (checked) {
        for (std::size_t i = 0; i < anonymised.size(); ++i) {
            putNumber(cells, anonymised[i].line);
            for (std::size_t q = 0; q < original.qiColumn.size(); ++q) {
                putNumber(cells, level[i][q]);
                putText(cells, anonymised[i].field[static_cast<std::size_t>(original.qiColumn[q])]);
            }
            if (original.sensitiveColumn >= 0) {
                putText(cells, anonymised[i].field[static_cast<std::size_t>(original.sensitiveColumn)]);
            }
        }
    }
    // What the rank read is no longer needed: rank 0 is about to hold every record's cells.
    std::vector<CsvRecord>().swap(anonymised);
    std::vector<std::vector<int>>().swap(level);
    // The header row stays, as do the column numbers and hierarchies, which rank 0 still uses
    // below.
    original.table.record.resize(1);
    original.table.record.shrink_to_fit();
    std::vector<std::vector<int>>().swap(original.leaf);
    std::vector<std::string> cellsOf;
    // Called even when nothing was packed, since the gather needs all ranks.
    if (!gatherText(comm, cells, cellsOf, error)) return false;
    std::string().swap(cells);
    if (comm.rank == 0) {
        LabelledTable whole;
        // These records stay blank; the vector just has the size of the full table, header row
        // included.
        whole.table.record.resize(static_cast<std::size_t>(noOfRecord) + 1);
        whole.hierarchy = original.hierarchy;
        const std::size_t noOfQi = original.qiColumn.size();
        // Columns are renumbered to the packed order: quasi-identifiers in columns 4 and 1 become
        // 0 and 1, and the sensitive column becomes 2.
        for (std::size_t q = 0; q < noOfQi; ++q) whole.qiColumn.push_back(static_cast<int>(q));
        whole.sensitiveColumn = original.sensitiveColumn >= 0 ? static_cast<int>(noOfQi) : -1;
        CsvTable thin;
        // An empty row stands in the header's place, so records start at index 1 while levels
        // starts at 0.
        thin.record.emplace_back();
        std::vector<std::vector<int>> levels;
        for (const std::string& c : cellsOf) {
            Unpacker in{c};
            while (checked && !in.done()) {
                CsvRecord& r = thin.record.emplace_back();
                r.line = static_cast<int>(in.number());
                std::vector<int>& l = levels.emplace_back();
                for (std::size_t q = 0; q < noOfQi; ++q) {
                    l.push_back(static_cast<int>(in.number()));
                    r.field.push_back(in.text());
                }
                if (whole.sensitiveColumn >= 0) r.field.push_back(in.text());
            }
        }
        // Also reached when the checks failed, then with no records in thin and no levels.
        reportChecked(request, whole, thin, std::move(levels), out, figures);
    }
    // The verdict is formed on rank 0 alone, so the other ranks take it from there; the remaining
    // figures are not sent to them.
    figures.holds = broadcastText(comm, figures.holds ? "1" : "0") == "1";
    return true;
}
