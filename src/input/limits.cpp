/*
 * Sizes are computed with arithmetic that stops at the largest 64-bit value instead of wrapping,
 * then compared with a byte limit before anything is allocated. That largest value means "does not
 * fit" for a size and "unknown" for the machine's memory. The limit is worked out afresh at each
 * check from physical memory and one process-wide setting, so a changed setting applies from the
 * next check on.
 */
#include "input/limits.h"

#include <unistd.h>

#include <cstdio>
#include <limits>

namespace {

constexpr std::uint64_t kNoSize = std::numeric_limits<std::uint64_t>::max();
std::uint64_t g_memoryLimit = 0;  // 0: physical memory

std::uint64_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return kNoSize;  // unknown: nothing is refused
    return bytesFor(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(pageSize));
}

std::string describeBytes(std::uint64_t bytes) {
    if (bytes == kNoSize) return "more than 16 EiB";
    static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double size = static_cast<double>(bytes);
    int unit = 0;
    // The bound of 6 keeps the index inside kUnits; 1536 bytes become 1.5 KiB after one division.
    while (size >= 1024.0 && unit < 6) {
        size /= 1024.0;
        ++unit;
    }
    char text[64];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(text, sizeof text, "%.1f %s (%llu bytes)", size, kUnits[unit],
                      static_cast<unsigned long long>(bytes));
    }
    return text;
}

}  // namespace

std::uint64_t bytesFor(std::uint64_t count, std::uint64_t each) {
    // Dividing first avoids forming a product that has already wrapped; the zero test protects the
    // division.
    if (each != 0 && count > kNoSize / each) return kNoSize;
    return count * each;
}

std::uint64_t addBytes(std::uint64_t a, std::uint64_t b) { return a > kNoSize - b ? kNoSize : a + b; }

std::uint64_t memoryLimitBytes() {
    const std::uint64_t physical = physicalMemoryBytes();
    // A setting above the physical memory has no effect.
    return g_memoryLimit != 0 && g_memoryLimit < physical ? g_memoryLimit : physical;
}

void setMemoryLimitBytes(std::uint64_t bytes) { g_memoryLimit = bytes; }

bool checkMemoryFor(std::uint64_t bytes, const std::string& what, InputError& error) {
    const std::uint64_t limit = memoryLimitBytes();
    if (bytes <= limit) return true;
    error = {what + " would need " + describeBytes(bytes) + " of memory, more than the " + describeBytes(limit) +
                 (g_memoryLimit != 0 ? " this process may use\n" : " this machine has\n"),
             false};
    return false;
}
