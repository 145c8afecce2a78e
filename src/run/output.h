// run/output.h: lines that go both to standard output and to the run's log.
#pragma once

#include <cstdio>

// Formats once, then writes the bytes to standard output and to `log`, in that
// order. A null `log` writes to standard output only.
[[gnu::format(printf, 2, 3)]] void printBoth(std::FILE* log, const char* format, ...);

// The same, with the log first.
[[gnu::format(printf, 2, 3)]] void printLogFirst(std::FILE* log, const char* format, ...);
