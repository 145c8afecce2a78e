/*
 * Finds record boundaries in a delimited file through positioned reads, so that ranks can split it
 * without parsing what lies before their share. The header end fixes where the data begin, and
 * rankRange cuts the rest into raw byte ranges. The quote counts of the earlier ranges tell a rank
 * whether its range begins inside quotes, which firstRecordStart needs to find a true start.
 * chunkOf turns the starts of all ranks into final chunks, and sliceBounds cuts one loaded chunk
 * further by the same line-end rule.
 */
#include "distributed/recordRange.h"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;

// Calls visit(offset, byte) on [begin, end) in order until it returns true;
// returns the offset where it did, or end.
std::int64_t scan(const ReadAt& read, ByteRange range, const std::function<bool(std::int64_t, char)>& visit) {
    std::string buffer(kBlock, '\0');
    std::int64_t at = range.begin;
    while (at < range.end) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(range.end - at, kBlock));
        const std::size_t got = read(at, buffer.data(), want);
        // A read that yields nothing ends the scan as if no byte had matched, so callers see
        // range.end in both cases.
        if (got == 0) return range.end;
        for (std::size_t i = 0; i < got; ++i) {
            if (visit(at + static_cast<std::int64_t>(i), buffer[i])) return at + static_cast<std::int64_t>(i);
        }
        at += static_cast<std::int64_t>(got);
    }
    return range.end;
}

}  // namespace

// pread may return fewer bytes than asked for, hence the loop; it also leaves the file position of
// `fd` alone.
std::size_t readFull(int fd, std::int64_t offset, char* buffer, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, buffer + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::int64_t headerEnd(const ReadAt& read, std::int64_t fileSize) {
    bool quoted = false;
    bool blank = true;        // the line so far holds nothing
    bool afterCr = false;     // the byte before is a CR outside quotes
    const std::int64_t next = scan(read, {0, fileSize}, [&](std::int64_t, char c) {
        // A CR not followed by a line feed ended the line before this byte.
        if (afterCr && c != '\n') {
            if (!blank) return true;
            blank = true;
        }
        afterCr = false;
        if (c == '"') quoted = !quoted;
        // A CR is only remembered here, since the next byte decides whether it ends the line alone
        // or belongs to a CR LF pair.
        if (!quoted && c == '\r') {
            afterCr = true;
            return false;
        }
        if (!quoted && c == '\n') {
            if (!blank) return true;
            blank = true;
            return false;
        }
        blank = false;
        return false;
    });
    if (next == fileSize) return fileSize;
    // Stopped on the line feed that ends the header, or on the byte after its lone CR.
    char c = 0;
    // In "A\r\nB" the scan stops on the line feed at 2 and the data begin at 3; in "A\rB" it stops
    // on B at 2, which is already the first data byte.
    return read(next, &c, 1) == 1 && c == '\n' ? next + 1 : next;
}

ByteRange rankRange(std::int64_t dataBegin, std::int64_t fileSize, int rank, int noOfRank) {
    const std::int64_t bytes = fileSize - dataBegin;
    // Dividing before multiplying keeps bytes * r from overflowing, and the second term spreads
    // the remainder. For 10 bytes and 4 ranks the bounds are 0, 2, 5, 7 and 10, so neighbouring
    // ranges meet without gap or overlap.
    const auto at = [&](std::int64_t r) { return dataBegin + bytes / noOfRank * r + bytes % noOfRank * r / noOfRank; };
    return {at(rank), at(rank + 1)};
}

std::int64_t countQuotes(const ReadAt& read, ByteRange range) {
    std::string buffer(kBlock, '\0');
    std::int64_t quotes = 0;
    for (std::int64_t at = range.begin; at < range.end;) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(range.end - at, kBlock));
        const std::size_t got = read(at, buffer.data(), want);
        if (got == 0) break;
        quotes += std::count(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got), '"');
        at += static_cast<std::int64_t>(got);
    }
    return quotes;
}

std::int64_t firstRecordStart(const ReadAt& read, ByteRange range, std::int64_t dataBegin, bool quotedAtBegin) {
    if (range.begin >= range.end) return -1;
    if (range.begin == dataBegin) return range.begin;
    // The byte before the range is needed because a line end there makes range.begin itself a
    // record start.
    char previous = 0;
    if (read(range.begin - 1, &previous, 1) != 1) return -1;
    bool quoted = quotedAtBegin;
    const std::int64_t start = scan(read, range, [&](std::int64_t, char c) {
        // Tested before the quote is toggled, because a quote in c may be the first byte of the
        // new record.
        if (!quoted && (previous == '\n' || (previous == '\r' && c != '\n'))) return true;
        if (c == '"') quoted = !quoted;
        previous = c;
        return false;
    });
    return start == range.end ? -1 : start;
}

ByteRange chunkOf(const std::vector<std::int64_t>& starts, int rank, std::int64_t fileSize) {
    const auto r = static_cast<std::size_t>(rank);
    if (starts[r] < 0) return {fileSize, fileSize};
    std::int64_t end = fileSize;
    // Skips ranks without a start: starts {10, -1, 40} in a file of 90 bytes give 10..40, an empty
    // 90..90 and 40..90.
    for (std::size_t next = r + 1; next < starts.size() && end == fileSize; ++next) {
        if (starts[next] >= 0) end = starts[next];
    }
    return {starts[r], end};
}

std::vector<std::size_t> sliceBounds(std::string_view chunk, std::size_t target) {
    std::vector<std::size_t> bounds{0};
    bool quoted = false;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        const char c = chunk[i];
        if (c == '"') quoted = !quoted;
        const bool lineEnd = c == '\n' || (c == '\r' && i + 1 < chunk.size() && chunk[i + 1] != '\n');
        // With target 4, "ab\ncd\nef\n" is not cut at 3 but at 6, giving bounds 0, 6, 9. The end
        // of the chunk is left to the line after the loop, so it is not entered twice; an empty
        // chunk yields the single bound 0.
        if (lineEnd && !quoted && i + 1 - bounds.back() >= target && i + 1 < chunk.size()) bounds.push_back(i + 1);
    }
    if (chunk.size() > bounds.back()) bounds.push_back(chunk.size());
    return bounds;
}
