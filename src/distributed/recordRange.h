// distributed/recordRange.h: a delimited table cut into byte ranges that begin
// on record boundaries, one range per rank, found without reading the table
// before a range. A record begins after a line end outside quotes; whether a
// byte lies inside quotes follows from the number of quote characters before it
// (a doubled quote inside a quoted field counts twice), which the ranks that own
// those bytes count for it. A line ends at a line feed or at a CR that no line
// feed follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

// Reads up to n bytes at offset into buffer and returns how many it read (0 at
// the end or on an error).
using ReadAt = std::function<std::size_t(std::int64_t offset, char* buffer, std::size_t n)>;

// Reads up to n bytes at offset of the open file `fd`, as ReadAt.
std::size_t readFull(int fd, std::int64_t offset, char* buffer, std::size_t n);

struct ByteRange {
    std::int64_t begin = 0;
    std::int64_t end = 0;
};

// The offset just past the line that ends the header, the first record that is
// not a blank line (empty, or a lone CR); the file's size when that record has
// no line end.
std::int64_t headerEnd(const ReadAt& read, std::int64_t fileSize);

// The share of rank `rank` of [dataBegin, fileSize) in equal byte ranges.
ByteRange rankRange(std::int64_t dataBegin, std::int64_t fileSize, int rank, int noOfRank);

// The quote characters in [begin, end).
std::int64_t countQuotes(const ReadAt& read, ByteRange range);

// The first record start in [begin, end), or -1 when none begins there.
// `quotedAtBegin`: an odd number of quotes lies between dataBegin and begin.
// A range that begins at dataBegin begins with a record.
std::int64_t firstRecordStart(const ReadAt& read, ByteRange range, std::int64_t dataBegin, bool quotedAtBegin);

// The bytes of rank `rank` from the first record starts of all ranks' ranges
// (-1: none): from its own start to the next start, or to the end of the file.
// The records of a range without a start belong to the rank before it.
ByteRange chunkOf(const std::vector<std::int64_t>& starts, int rank, std::int64_t fileSize);

// Cuts a chunk that begins on a record boundary into slices of about `target`
// bytes, each ending on a record boundary: offsets 0, ..., chunk.size().
std::vector<std::size_t> sliceBounds(std::string_view chunk, std::size_t target);
