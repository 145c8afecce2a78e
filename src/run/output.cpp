#include "run/output.h"

#include <cstdarg>
#include <vector>

namespace {

void formatAndWrite(std::FILE* first, std::FILE* second, const char* format, va_list args) {
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return;
    const char* bytes = small;
    std::vector<char> large;
    if (static_cast<std::size_t>(n) >= sizeof small) {
        large.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(large.data(), large.size(), format, args);
        bytes = large.data();
    }
    if (first) std::fwrite(bytes, 1, static_cast<std::size_t>(n), first);
    if (second) std::fwrite(bytes, 1, static_cast<std::size_t>(n), second);
}

}  // namespace

void printBoth(std::FILE* log, const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatAndWrite(stdout, log, format, args);
    va_end(args);
}

void printLogFirst(std::FILE* log, const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatAndWrite(log, stdout, format, args);
    va_end(args);
}
