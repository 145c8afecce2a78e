/*
 * Anonymises one table across all ranks and writes a single output file. Each rank reads and codes
 * a byte range of whole records, and the ranks agree on a plan of parts from summed counts. The
 * coded records then travel to the rank that owns their part, are anonymised there, and their
 * generalised cells travel back to the rank that read them, which writes its own stretch of the
 * output. Because the communication is collective, a failure on one rank is carried in `ok` until
 * the next agree, so that no rank is left waiting. The temporary file belongs to rank 0 and is
 * committed only after every rank has written.
 */
#include "distributed/distributedTable.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "distributed/cutPlan.h"
#include "distributed/partRun.h"
#include "distributed/recordRange.h"
#include "tables/csv.h"
#include "tables/encode.h"
#include "tables/pendingFile.h"
#include "tables/publish.h"

namespace {

// Slices of the rank's text are parsed one at a time, so that the fields of all
// its records are never held at once.
constexpr std::size_t kSliceBytes = std::size_t{8} << 20;

// What every rank knows of the table.
struct TableHead {
    CsvTable header;  // its one record is the header row
    std::int64_t dataBegin = 0;
    std::int64_t fileSize = 0;
    int dataFirstLine = 1;  // the line on which the data region begins
    TableColumns columns;
    // One axis for each quasi-identifier, in the order of columns.hierarchy; cut attributes index
    // this list.
    std::vector<CutAxis> axes;
    int noOfAttr = 0;  // the quasi-identifiers and the sensitive attribute
};

// The records one rank read.
struct LocalTable {
    std::string text;                    // from a record start to the next rank's
    std::vector<std::size_t> slice;      // slice bounds in `text`
    std::vector<int> sliceLine;          // the first line of every slice
    std::vector<int> code;               // noOfAttr codes per record, the sensitive one last
    std::int64_t first = 0;              // the index of its first record in the table
    std::int64_t count = 0;
};

// A global record index as two int32 values, and back.
void packIndex(std::vector<std::int32_t>& out, std::int64_t index) {
    // The high half goes first: 2^32 + 5 becomes 1 and 5. Going through unsigned types keeps the
    // bits of halves that do not fit a positive int32.
    const auto u = static_cast<std::uint64_t>(index);
    out.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(u >> 32)));
    out.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(u & 0xffffffffu)));
}
// Each half passes through uint32 first. A low half stored as -1 would otherwise be sign-extended
// and overwrite the high half.
std::int64_t unpackIndex(const std::int32_t* at) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(at[0])) << 32) |
                                     static_cast<std::uint64_t>(static_cast<std::uint32_t>(at[1])));
}

// Rows of `stride` values, sent to the ranks `destination` names, in order.
struct Outbox {
    // Must be sized to the number of ranks before sendAll, which derives one offset from each
    // list, empty ones included.
    std::vector<std::vector<std::int32_t>> toRank;
};
bool sendAll(const Comm& comm, const Outbox& box, std::vector<std::int32_t>& received, std::string& error) {
    std::vector<std::int32_t> send;
    // Lists of 6, 0 and 4 values give the offsets 0, 6, 6, 10, so a rank that gets nothing still
    // has its empty range.
    std::vector<std::int64_t> offset{0};
    for (const std::vector<std::int32_t>& rows : box.toRank) {
        send.insert(send.end(), rows.begin(), rows.end());
        offset.push_back(static_cast<std::int64_t>(send.size()));
    }
    return exchange(comm, send, offset, received, error);
}

// Every rank reads the header and the hierarchies for itself, with no communication, so the caller
// must agree on the outcome before the next collective call.
bool readHead(const DistributedRequest& request, int fd, TableHead& head, std::string& error) {
    const TableArgs& args = request.args;
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        error = args.tablePath + ": cannot read the file\n";
        return false;
    }
    head.fileSize = static_cast<std::int64_t>(status.st_size);
    const ReadAt read = [fd](std::int64_t offset, char* buffer, std::size_t n) { return readFull(fd, offset, buffer, n); };
    head.dataBegin = headerEnd(read, head.fileSize);
    std::string text(static_cast<std::size_t>(head.dataBegin), '\0');
    if (readFull(fd, 0, text.data(), text.size()) != text.size()) {
        error = args.tablePath + ": cannot read the file\n";
        return false;
    }
    std::optional<CsvTable> header = parseCsv(text, args.delimiter, args.tablePath, error);
    if (!header) return false;
    // When the header ends where the file ends there is no data to share out.
    if (header->record.empty() || head.dataBegin == head.fileSize) {
        error = args.tablePath + ": the table needs a header row and at least one record\n";
        return false;
    }
    head.header = std::move(*header);
    head.dataFirstLine = 1 + lineEnds(text);
    std::optional<TableColumns> columns = findTableColumns(args, head.header.record.front(), error);
    // From here on the delimiter is the one held by the parsed header, so the hierarchies and
    // every rank's slices are read with the same one.
    if (!columns || !loadHierarchies(args, head.header.delimiter, *columns, error)) return false;
    head.columns = std::move(*columns);
    for (const LabelHierarchy& h : head.columns.hierarchy) head.axes.push_back(makeCutAxis(h));
    // The extra attribute is the sensitive flag, which is stored as 0 even when there is no
    // sensitive column.
    head.noOfAttr = static_cast<int>(head.columns.qiColumn.size()) + 1;
    return true;
}

// Finds this rank's records, reads and codes them.
bool readLocal(const Comm& comm, const DistributedRequest& request, int fd, const TableHead& head, LocalTable& local,
               std::string& error) {
    const ReadAt read = [fd](std::int64_t offset, char* buffer, std::size_t n) { return readFull(fd, offset, buffer, n); };
    const ByteRange range = rankRange(head.dataBegin, head.fileSize, comm.rank, comm.size);
    // An odd number of quotes before the range means that it begins inside a quoted field, where a
    // line break does not end a record. A doubled quote inside a field adds two and leaves the
    // parity alone. The sum starts at the data region, so the header plays no part.
    const std::int64_t quotesBefore = sumBefore(comm, countQuotes(read, range));
    const std::int64_t start = firstRecordStart(read, range, head.dataBegin, quotesBefore % 2 == 1);
    const ByteRange chunk = chunkOf(gatherAll(comm, start), comm.rank, head.fileSize);
    local.text.assign(static_cast<std::size_t>(chunk.end - chunk.begin), '\0');
    // A failed read does not return here: the other ranks are about to enter sumBefore and would
    // wait for this one.
    bool ok = readFull(fd, chunk.begin, local.text.data(), local.text.size()) == local.text.size();
    if (!ok) error = request.args.tablePath + ": cannot read the file\n";
    const auto feeds = static_cast<std::int64_t>(lineEnds(local.text));
    const std::int64_t line = head.dataFirstLine + sumBefore(comm, feeds);
    if (!agree(comm, ok, error)) return false;

    const CsvRecord& header = head.header.record.front();
    local.slice = sliceBounds(local.text, kSliceBytes);
    // The running line number lets a parse error in any slice name the line of the whole file. The
    // bounds and first lines are kept because writeTable parses the same slices again.
    auto sliceLine = static_cast<int>(line);
    for (std::size_t s = 0; ok && s + 1 < local.slice.size(); ++s) {
        const std::string_view text(local.text.data() + local.slice[s], local.slice[s + 1] - local.slice[s]);
        local.sliceLine.push_back(sliceLine);
        sliceLine += lineEnds(text);
        std::optional<CsvTable> parsed =
            parseCsv(text, head.header.delimiter, request.args.tablePath, error, local.sliceLine.back());
        ok = parsed.has_value();
        for (std::size_t r = 0; ok && r < parsed->record.size(); ++r) {
            const CsvRecord& record = parsed->record[r];
            ok = checkRecordWidth(request.args, header, record, error) &&
                 codeRecord(request.args, head.columns, record, local.code, error);
            if (!ok) break;
            const int sensitive = head.columns.sensitiveColumn >= 0 &&
                                          record.field[static_cast<std::size_t>(head.columns.sensitiveColumn)] ==
                                              request.args.sensitiveValue
                                      ? 1
                                      : 0;
            // The flag goes in after the quasi-identifier codes and completes the row of noOfAttr
            // values that later steps stride over.
            local.code.push_back(sensitive);
            ++local.count;
        }
    }
    // A rank that failed has left the loop early but still comes here, as the others do.
    return agree(comm, ok, error);
}

// Cuts the table into parts, round after round, from the counts of the records
// of the leaves to cut, summed over the ranks.
Plan planParts(const Comm& comm, const TableHead& head, const LocalTable& local, std::int64_t noOfRecord,
               const CutRules& rules, std::vector<int>& leafOfRecord) {
    Plan plan = startPlan(noOfRecord);
    // Every record starts in node 0, the whole table.
    leafOfRecord.assign(static_cast<std::size_t>(local.count), 0);
    const auto stride = static_cast<std::size_t>(head.noOfAttr);
    for (;;) {
        // The plan is the same on every rank, so all of them name the same leaves in the same
        // order and the vectors summed below have equal lengths.
        const std::vector<int> leaves = leavesToCut(plan, comm.size);
        if (leaves.empty()) return plan;
        // Maps a node to its place in `leaves`; -1 marks the parts that are left alone this round,
        // whose records are skipped.
        std::vector<int> slot(plan.node.size(), -1);
        for (std::size_t i = 0; i < leaves.size(); ++i) slot[static_cast<std::size_t>(leaves[i])] = static_cast<int>(i);
        std::vector<PartCounts> counts(leaves.size(), emptyPartCounts(head.axes));
        for (std::size_t r = 0; r < leafOfRecord.size(); ++r) {
            const int s = slot[static_cast<std::size_t>(leafOfRecord[r])];
            if (s < 0) continue;
            const int* code = local.code.data() + r * stride;
            // countRecord reads one code for each axis, so the flag at the end of the row is
            // passed separately.
            countRecord(counts[static_cast<std::size_t>(s)], head.axes, code, code[stride - 1] == 1);
        }
        std::vector<std::int64_t> all;
        // The counts of all leaves are joined so that one sum serves the whole round. Each leaf
        // takes the same width: with a width of 10, leaf 1 lies at 10 to 19.
        for (const PartCounts& c : counts) all.insert(all.end(), c.value.begin(), c.value.end());
        sumOver(comm, all);
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            const std::size_t width = counts[i].value.size();
            std::copy(all.begin() + static_cast<std::ptrdiff_t>(i * width),
                      all.begin() + static_cast<std::ptrdiff_t>((i + 1) * width), counts[i].value.begin());
            // Cutting in the order of `leaves` gives the new nodes the same indices on every rank.
            // A leaf without a cut is closed, so each round makes progress.
            applyCut(plan, leaves[i], chooseCut(head.axes, counts[i], rules));
        }
        for (std::size_t r = 0; r < leafOfRecord.size(); ++r) {
            // A node is cut at most once in a round, so one step down brings the record to its new
            // leaf. Records of uncut or closed leaves still point at a leaf and stay.
            const PlanNode& n = plan.node[static_cast<std::size_t>(leafOfRecord[r])];
            if (n.cut.attribute < 0) continue;
            const int* code = local.code.data() + r * stride;
            const CutAxis& axis = head.axes[static_cast<std::size_t>(n.cut.attribute)];
            const int p = axis.position[static_cast<std::size_t>(code[n.cut.attribute])];
            leafOfRecord[r] = p < n.cut.position ? n.left : n.right;
        }
    }
}

// The groups of equal generalised records of the parts of this rank, sent to
// the rank their key hashes to, so that groups spanning parts are counted once.
struct GroupTally {
    std::unordered_map<std::string, std::pair<std::int64_t, std::int64_t>> group;  // key: members, sensitive
};

// The key is the raw bytes of the cells, so runSteps can copy it back into Dimension values before
// sending a group.
std::string groupKey(const Dimension* cell, int noOfQi) {
    std::string key(sizeof(Dimension) * static_cast<std::size_t>(noOfQi), '\0');
    std::memcpy(key.data(), cell, key.size());
    return key;
}

// The records are formatted in memory first, because a rank can only know its offset once the
// ranks below it know their sizes. `cell` must hold noOfQi cells a record, in the order in which
// the slices yield the records.
bool writeTable(const Comm& comm, const DistributedRequest& request, const TableHead& head, const LocalTable& local,
                const std::vector<Dimension>& cell, const std::string& tempPath, std::string& error) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    bool ok = out != nullptr;
    if (!ok) error = request.outputPath + ": cannot hold the rank's records in memory\n";
    const char* lineEnd = head.header.lineEnd.c_str();
    const char delimiter = head.header.delimiter;
    const auto noOfQi = static_cast<std::size_t>(head.noOfAttr - 1);
    // Rank 0 writes at offset 0, so the byte order mark and the header row belong to its text
    // alone.
    if (ok && comm.rank == 0) {
        if (head.header.byteOrderMark) std::fwrite(kByteOrderMark.data(), 1, kByteOrderMark.size(), out);
        writeCsvRecord(out, head.header.record.front().field, delimiter, lineEnd);
    }
    std::size_t at = 0;
    // Parsing slice by slice again avoids holding all fields since the first read. `at` runs on
    // across slices and ties each record to its cells.
    for (std::size_t s = 0; ok && s + 1 < local.slice.size(); ++s) {
        const std::string_view text(local.text.data() + local.slice[s], local.slice[s + 1] - local.slice[s]);
        std::optional<CsvTable> parsed = parseCsv(text, delimiter, request.args.tablePath, error, local.sliceLine[s]);
        ok = parsed.has_value();
        for (std::size_t r = 0; ok && r < parsed->record.size(); ++r, ++at) {
            std::vector<std::string>& field = parsed->record[r].field;
            for (std::size_t a = 0; a < noOfQi; ++a) {
                // Only quasi-identifier fields are replaced, by the label at the cell's level and
                // value; the other fields go out as parsed.
                const Dimension& c = cell[at * noOfQi + a];
                field[static_cast<std::size_t>(head.columns.qiColumn[a])] =
                    head.columns.hierarchy[a].label[static_cast<std::size_t>(c.level)][static_cast<std::size_t>(c.value)];
            }
            writeCsvRecord(out, field, delimiter, lineEnd);
        }
    }
    // Closing the stream is what makes `buffer` and `size` final, so it precedes their use. `ok`
    // is tested last: the stream is closed after a failure too, and the first message is kept.
    if (out && std::fclose(out) != 0 && ok) {
        error = request.outputPath + ": cannot hold the rank's records in memory\n";
        ok = false;
    }
    const std::string_view bytes(buffer ? buffer : "", ok ? size : 0);
    // A rank that failed takes part with zero bytes. Texts of 100, 80 and 120 bytes start at 0,
    // 100 and 180.
    const std::int64_t offset = sumBefore(comm, static_cast<std::int64_t>(bytes.size()));
    // Writing starts only when every rank has its text. If one has not, its `ok` is still false,
    // so the second agree fails everywhere as well.
    if (agree(comm, ok, error)) {
        ok = writeAt(comm, tempPath, offset, bytes, error);
    }
    // `bytes` points into this buffer, so it can be freed only after the write.
    std::free(buffer);
    return agree(comm, ok, error);
}

// The coded hierarchy of a run, as encode writes it and a run reads it.
std::optional<GenTable> codedGenTable(const TableHead& head, std::string& error) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    if (out) {
        writeCodedHierarchy(out, head.columns.hierarchy);
        std::fclose(out);
    }
    Config config;
    config.noOfAttr = head.noOfAttr;
    // A description in place of a path: the text is parsed from memory and no file is opened.
    config.genFile = "the coded hierarchy";
    InputError genError;
    std::optional<GenTable> genTable = parseGen(config, std::string_view(text ? text : "", size), genError);
    std::free(text);
    if (!genTable) error = genError.text;
    return genTable;
}

// Sends every part's generalised records to the ranks that read them and
// returns this rank's, noOfQi cells a record, in its order.
bool receiveCells(const Comm& comm, const Outbox& back, const LocalTable& local, int noOfQi, std::vector<Dimension>& cell,
                  std::string& error) {
    std::vector<std::int32_t> answers;
    if (!sendAll(comm, back, answers, error)) return false;
    const auto q = static_cast<std::size_t>(noOfQi);
    cell.assign(static_cast<std::size_t>(local.count) * q, Dimension{});
    // Two values for the record index, then value and level for each quasi-identifier: 8 for three
    // of them. The sender in runSteps must keep the same layout.
    const std::size_t width = 2 + 2 * q;
    for (std::size_t at = 0; at < answers.size(); at += width) {
        // The index decides the row, so the order in which parts finish or ranks answer does not
        // matter.
        const auto r = static_cast<std::size_t>(unpackIndex(answers.data() + at) - local.first);
        for (std::size_t a = 0; a < q; ++a) cell[r * q + a] = Dimension{answers[at + 2 + 2 * a], answers[at + 3 + 2 * a]};
    }
    return true;
}

// Counts the groups on the ranks their keys hash to, so that a group that spans
// parts is counted once, and files the figures of all ranks in the report.
bool countGroups(const Comm& comm, const Outbox& groups, int noOfQi, const DistributedRequest& request,
                 DistributedReport& report, std::string& error) {
    std::vector<std::int32_t> entries;
    if (!sendAll(comm, groups, entries, error)) return false;
    GroupTally tally;
    // Two packed counts, members and sensitive, come before the cells: 10 values for three
    // quasi-identifiers.
    const std::size_t width = 4 + 2 * static_cast<std::size_t>(noOfQi);
    for (std::size_t at = 0; at < entries.size(); at += width) {
        std::vector<Dimension> key(static_cast<std::size_t>(noOfQi));
        for (std::size_t a = 0; a < key.size(); ++a) key[a] = Dimension{entries[at + 4 + 2 * a], entries[at + 5 + 2 * a]};
        // Entries of the same group from different parts add up here.
        auto& entry = tally.group[groupKey(key.data(), noOfQi)];
        entry.first += unpackIndex(entries.data() + at);
        entry.second += unpackIndex(entries.data() + at + 2);
    }
    // A rank that received no group offers the record count of the table, which no group exceeds,
    // so it cannot lower the minimum. This needs report.noOfRecord to be set already.
    std::int64_t smallest = report.noOfRecord;
    std::vector<std::int64_t> sums{static_cast<std::int64_t>(tally.group.size()), 0, 0, 0};
    double largestShare = 0.0;
    for (const auto& [key, entry] : tally.group) {
        smallest = std::min(smallest, entry.first);
        sums[1] += entry.first < request.k ? 1 : 0;
        // Every entry stands for at least one record, so the divisor is not zero.
        const double share = static_cast<double>(entry.second) / static_cast<double>(entry.first);
        largestShare = std::max(largestShare, share);
        sums[2] += request.alpha && share > *request.alpha ? 1 : 0;
        // The sum of squared group sizes: groups of 3 and 5 add 9 + 25 = 34.
        sums[3] += entry.first * entry.first;
    }
    sumOver(comm, sums);
    report.noOfGroup = sums[0];
    report.groupsBelowK = sums[1];
    report.groupsAboveAlpha = sums[2];
    report.discernibility = sums[3];
    // The minimum as a negated maximum: for 4 and 7 the maximum of -4 and -7 is -4, which gives 4.
    report.smallestGroup = -maxOver(comm, -smallest);
    report.largestShare = maxOver(comm, largestShare);
    return true;
}

// Runs the whole job in a fixed order of collective calls. `pending` belongs to the caller, so an
// early return may leave the temporary file behind for runDistributedTable to remove. A return
// without agree must rest on values that every rank shares, such as summed totals.
bool runSteps(const Comm& comm, const DistributedRequest& request, DistributedReport& report,
              std::optional<PendingFile>& pending, std::string& error) {
    const auto started = std::chrono::steady_clock::now();
    auto lap = started;
    // The slowest rank's time since the last lap. The next lap starts once all
    // ranks are here, so that waiting for the slowest is not counted twice.
    const auto step = [&] {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - lap).count();
        const double slowest = maxOver(comm, seconds);
        lap = std::chrono::steady_clock::now();
        return slowest;
    };
    const TableArgs& args = request.args;
    const int fd = open(args.tablePath.c_str(), O_RDONLY);
    bool ok = fd >= 0;
    if (!ok) error = args.tablePath + ": cannot read the file\n";
    TableHead head;
    ok = ok && checkHierarchyNames(args, error) && readHead(request, fd, head, error);
    if (ok && !request.outputPath.empty()) {
        std::error_code ignored;
        // This compares the files themselves, so another spelling or a link to the table is
        // caught. For an output that does not exist yet the answer is false, and the error code is
        // ignored.
        if (std::filesystem::equivalent(request.outputPath, args.tablePath, ignored)) {
            error = request.outputPath + ": is the original table; choose another --output\n";
            ok = false;
        }
    }
    // The file is created before the work, so that a folder that cannot take it is
    // reported at once; rank 0 owns it and tells the others its name.
    std::string tempPath;
    if (ok && comm.rank == 0 && !request.outputPath.empty()) {
        pending = beginPendingFile(request.outputPath, error);
        ok = pending.has_value() && namePendingFile(*pending, error);
        if (ok) tempPath = pending->tempPath;
    }
    if (!agree(comm, ok, error)) {
        if (fd >= 0) close(fd);
        return false;
    }
    // Until now only rank 0 has the name. It is empty everywhere when no output was asked for.
    tempPath = broadcastText(comm, tempPath);
    removeOnTermination(tempPath);  // whichever rank outlives a killed one removes it
    LocalTable local;
    ok = readLocal(comm, request, fd, head, local, error);
    // The descriptor is no longer needed: the rank's text is in memory and writeTable works from
    // that.
    close(fd);
    if (!ok) return false;

    const auto stride = static_cast<std::size_t>(head.noOfAttr);
    const int noOfQi = head.noOfAttr - 1;
    // The number of records on lower ranks makes local positions global: record r here is
    // local.first + r in the table.
    local.first = sumBefore(comm, local.count);
    std::vector<std::int64_t> totals{local.count, 0};
    for (std::int64_t r = 0; r < local.count; ++r) totals[1] += local.code[static_cast<std::size_t>(r) * stride + stride - 1];
    sumOver(comm, totals);
    const std::int64_t n = totals[0];
    // The totals are the same on all ranks, so they all return here together and need no agree.
    if (n == 0) {
        error = args.tablePath + ": the table needs a header row and at least one record\n";
        return false;
    }
    if (!args.sensitiveName.empty() && totals[1] == 0) {
        error = args.tablePath + ": no record has the sensitive value '" + args.sensitiveValue + "' in column '" +
                args.sensitiveName + "'\n";
        return false;
    }
    PartSetting setting;
    setting.algorithm = request.algorithm;
    setting.threads = request.threads;
    setting.effort = request.effort;
    setting.k = request.k;
    setting.alpha = codedAlpha(request.alpha.value_or(1.0));
    for (const LabelHierarchy& h : head.columns.hierarchy) setting.noOfValue.push_back(static_cast<int>(h.label[0].size()));
    // The sensitive attribute has two values, the flags 0 and 1.
    setting.noOfValue.push_back(2);
    std::optional<GenTable> genTable = codedGenTable(head, error);
    if (!genTable) return false;  // the same on every rank: so are the hierarchies
    setting.genTable = std::move(*genTable);

    // The share of sensitive records restricts the cuts only where the whole
    // table keeps within it; otherwise the driver refuses the table as it is.
    CutRules rules;
    rules.k = request.k;
    // If the whole table exceeds the bound, at least one side of any cut exceeds it too, so with
    // the rule in place no cut would be admissible.
    if (request.alpha && static_cast<double>(totals[1]) / static_cast<double>(n) <= setting.alpha) {
        rules.alpha = setting.alpha;
    }
    report.readSeconds = step();
    std::vector<int> leafOfRecord;
    const Plan plan = planParts(comm, head, local, n, rules, leafOfRecord);
    report.planSeconds = step();
    const std::vector<int> parts = partsOf(plan);
    const std::vector<int> rankOfPart = assignParts(plan, parts, comm.size);
    // Turns a node index into a place in `parts`, which is how parts are numbered in the messages;
    // inner nodes stay at -1.
    std::vector<int> partIndex(plan.node.size(), -1);
    for (std::size_t i = 0; i < parts.size(); ++i) partIndex[static_cast<std::size_t>(parts[i])] = static_cast<int>(i);
    report.noOfRank = comm.size;
    report.noOfRecord = n;
    report.noOfPart = static_cast<int>(parts.size());
    report.largestPart = 0;
    report.smallestPart = n;
    for (const int p : parts) {
        report.largestPart = std::max(report.largestPart, plan.node[static_cast<std::size_t>(p)].size);
        report.smallestPart = std::min(report.smallestPart, plan.node[static_cast<std::size_t>(p)].size);
    }

    // Every record to the rank of its part: its index, its part, its codes.
    std::vector<std::int32_t> received;
    {
        Outbox box;
        box.toRank.resize(static_cast<std::size_t>(comm.size));
        for (std::int64_t r = 0; r < local.count; ++r) {
            const int part = partIndex[static_cast<std::size_t>(leafOfRecord[static_cast<std::size_t>(r)])];
            std::vector<std::int32_t>& rows = box.toRank[static_cast<std::size_t>(rankOfPart[static_cast<std::size_t>(part)])];
            packIndex(rows, local.first + r);
            rows.push_back(part);
            const int* code = local.code.data() + static_cast<std::size_t>(r) * stride;
            rows.insert(rows.end(), code, code + stride);
        }
        // Swapping with an empty vector gives the memory back at once, before the exchange needs
        // more; clear would keep it.
        std::vector<int>().swap(leafOfRecord);
        if (!sendAll(comm, box, received, error)) return false;
    }
    // The codes now travel with the rows, so the rank's own copy can go.
    std::vector<int>().swap(local.code);

    // The rows of every part of this rank, in the table's order: they arrive by
    // sending rank, each rank's in its order, and ranks hold ascending ranges.
    const std::size_t rowWidth = 3 + stride;
    // Holds where each row starts in `received`, not the row itself, so `received` must live until
    // the parts are done.
    std::vector<std::vector<std::size_t>> rowsOf(parts.size());
    for (std::size_t at = 0; at < received.size(); at += rowWidth) {
        rowsOf[static_cast<std::size_t>(received[at + 2])].push_back(at);
    }
    std::vector<int> mine;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (rankOfPart[i] == comm.rank) mine.push_back(static_cast<int>(i));
    }
    // By falling size, equal sizes in part order. The order of work does not affect where cells
    // land, since each carries its record index.
    std::stable_sort(mine.begin(), mine.end(), [&](int a, int b) {
        return rowsOf[static_cast<std::size_t>(a)].size() > rowsOf[static_cast<std::size_t>(b)].size();
    });
    const std::vector<std::int64_t> firstOf = gatherAll(comm, local.first);
    Outbox back;
    back.toRank.resize(static_cast<std::size_t>(comm.size));
    Outbox groups;
    groups.toRank.resize(static_cast<std::size_t>(comm.size));
    double distortion = 0.0;
    double ncp = 0.0;
    ok = true;
    for (const int part : mine) {
        const std::vector<std::size_t>& rows = rowsOf[static_cast<std::size_t>(part)];
        std::vector<int> code;
        code.reserve(rows.size() * stride);
        // The first three values, index and part, are left out: anonymisePart gets only the codes.
        for (const std::size_t at : rows) code.insert(code.end(), received.begin() + static_cast<std::ptrdiff_t>(at + 3),
                                                      received.begin() + static_cast<std::ptrdiff_t>(at + rowWidth));
        PartResult result;
        ok = anonymisePart(setting, code, "part " + std::to_string(part + 1) + " of " + std::to_string(parts.size()),
                           result, error);
        // A failed part only ends the loop. The rank still goes to the agree below, where the
        // others wait.
        if (!ok) break;
        distortion += result.distortion;
        // Tallied by part before sending, so a group costs one entry for each part it occurs in
        // rather than one for each record.
        GroupTally tally;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::int64_t g = unpackIndex(received.data() + rows[i]);
            // Finds the last rank whose first index is not above g. With first indices 0, 40, 40,
            // 75 and g = 40, upper_bound gives 3 and the owner is rank 2; rank 1, which read no
            // record, is passed over.
            const auto owner = static_cast<std::size_t>(std::upper_bound(firstOf.begin(), firstOf.end(), g) - firstOf.begin() - 1);
            std::vector<std::int32_t>& out = back.toRank[owner];
            packIndex(out, g);
            const Dimension* cell = result.cell.data() + i * static_cast<std::size_t>(noOfQi);
            for (int a = 0; a < noOfQi; ++a) {
                out.push_back(cell[a].value);
                out.push_back(cell[a].level);
                const LabelHierarchy& h = head.columns.hierarchy[static_cast<std::size_t>(a)];
                const int total = static_cast<int>(h.label[0].size());
                const int under = h.leaves[static_cast<std::size_t>(cell[a].level)][static_cast<std::size_t>(cell[a].value)];
                // The share of the other values that the cell takes in: 5 of 21 values cost 4/20 =
                // 0.2, and a single value costs nothing. An attribute with one value has nothing
                // to lose and would divide by zero.
                if (total > 1) ncp += static_cast<double>(under - 1) / static_cast<double>(total - 1);
            }
            auto& entry = tally.group[groupKey(cell, noOfQi)];
            entry.first += 1;
            entry.second += code[i * stride + stride - 1];
        }
        for (const auto& [key, entry] : tally.group) {
            // Every rank must get the same destination for equal keys; otherwise one group would
            // be counted on two ranks.
            const std::size_t to = std::hash<std::string>{}(key) % static_cast<std::size_t>(comm.size);
            std::vector<std::int32_t>& out = groups.toRank[to];
            packIndex(out, entry.first);
            packIndex(out, entry.second);
            std::vector<Dimension> cell(static_cast<std::size_t>(noOfQi));
            std::memcpy(cell.data(), key.data(), key.size());
            for (const Dimension& c : cell) {
                out.push_back(c.value);
                out.push_back(c.level);
            }
        }
    }
    if (!agree(comm, ok, error)) return false;
    std::vector<std::int32_t>().swap(received);

    // The generalised cells back to the ranks that read the records.
    std::vector<Dimension> cell;
    if (!receiveCells(comm, back, local, noOfQi, cell, error)) return false;
    back = Outbox{};

    if (!countGroups(comm, groups, noOfQi, request, report, error)) return false;
    report.anonymiseSeconds = step();
    report.distortion = sumOver(comm, distortion);
    // The mean over all cells of the table, hence between 0 and 1.
    report.ncp = sumOver(comm, ncp) / (static_cast<double>(n) * static_cast<double>(noOfQi));

    if (!request.outputPath.empty() && !writeTable(comm, request, head, local, cell, tempPath, error)) return false;
    // Reached only when writeTable has succeeded on every rank, so the file is complete. The reset
    // tells the caller that there is nothing left to abandon.
    if (comm.rank == 0 && pending) {
        ok = commitPendingFile(*pending, error);
        pending.reset();
    }
    if (!agree(comm, ok, error)) return false;
    report.writeSeconds = step();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes.
    report.peakKb = maxOver(comm, static_cast<std::int64_t>(usage.ru_maxrss));
    report.seconds =
        maxOver(comm, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return true;
}

}  // namespace

// Owns the temporary file for the length of the run: whichever way runSteps returns, a file still
// pending here was not committed and is abandoned.
bool runDistributedTable(const Comm& comm, const DistributedRequest& request, DistributedReport& report,
                         std::string& error) {
    std::optional<PendingFile> pending;
    const bool ok = runSteps(comm, request, report, pending, error);
    if (pending) abandonPendingFile(*pending);
    // By now the temporary file is committed or abandoned, so its name must not stay registered
    // for removal.
    removeOnTermination("");
    return ok;
}

// Makes no collective call, so one rank can print the report alone.
void printDistributedReport(std::FILE* out, const DistributedRequest& request, const DistributedReport& report) {
    const TableArgs& args = request.args;
    printSummaryHead(args, static_cast<long long>(report.noOfRecord), request.k, request.alpha, request.algorithm->name,
                     out);
    std::string files;
    for (const std::string& name : args.qiNames) files += (files.empty() ? "" : ", ") + name;
    std::fprintf(out, "hierarchies: files for %s\n", files.c_str());
    std::fprintf(out, "ranks: %d, parts: %d (%lld to %lld records)\n", report.noOfRank, report.noOfPart,
                 static_cast<long long>(report.smallestPart), static_cast<long long>(report.largestPart));
    TableFigures figures;
    figures.k = request.k;
    figures.alpha = request.alpha;
    // Either kind of failing group is enough to break the verdict.
    figures.holds = report.groupsBelowK == 0 && report.groupsAboveAlpha == 0;
    figures.groups = static_cast<int>(report.noOfGroup);
    figures.smallestGroup = static_cast<int>(report.smallestGroup);
    figures.groupsBelowK = static_cast<int>(report.groupsBelowK);
    if (!args.sensitiveName.empty()) {
        // Filled only with a sensitive column, and the count of groups above the bound only when a
        // bound was asked for.
        figures.sensitive.emplace();
        figures.sensitive->largestShare = report.largestShare;
        if (request.alpha) figures.sensitive->groupsAboveAlpha = static_cast<int>(report.groupsAboveAlpha);
    }
    figures.distortion = report.distortion;
    // The report holds a fraction: 0.125 becomes 12.5.
    figures.ncpPercent = 100.0 * report.ncp;
    printSummaryFigures(figures, out);
    std::fprintf(out, "result: %s\n", verdictText(figures).c_str());
    std::fprintf(out, "%s%s in %.2f s (read %.2f, plan %.2f, anonymise %.2f, write %.2f; ",
                 request.outputPath.empty() ? "finished" : "written: ", request.outputPath.c_str(), report.seconds,
                 report.readSeconds, report.planSeconds, report.anonymiseSeconds, report.writeSeconds);
    std::fprintf(out, "peak memory of a rank: %.0f MB)%s\n", static_cast<double>(report.peakKb) / 1024.0,
                 figures.holds ? "" : " (exit status 2: it does not hold every bound asked for)");
}
