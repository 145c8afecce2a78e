// run/output.h: where a run prints, and the lines that go to both of its streams.
#pragma once

#include <cstdio>

#include "model/eqClass.h"
#include "run/progress.h"

// The two streams of a run: `out` is what the user sees (standard output unless
// the caller sends the run elsewhere), `log` is the run's log (debug.txt). A null
// stream is left out.
struct RunStreams {
    std::FILE* out = stdout;
    std::FILE* log = nullptr;
    Progress* progress = nullptr;  // the run's progress line, cleared before each line to a terminal `out`
};

// The per-iteration hook of a driver: redraws the progress line with the number
// of classes still in process; the largest number seen is the total.
void showRunProgress(const RunStreams& streams, int inProcess);

// Writes to out alone.
[[gnu::format(printf, 2, 3)]] void printOut(const RunStreams& streams, const char* format, ...);

// Formats once, then writes the bytes to out and to log, in that order.
[[gnu::format(printf, 2, 3)]] void printBoth(const RunStreams& streams, const char* format, ...);

// The same, with the log first.
[[gnu::format(printf, 2, 3)]] void printLogFirst(const RunStreams& streams, const char* format, ...);

// Writes the list to the log and to out, the first `count` cells of each record.
void printEquivalenceClass(const RunStreams& streams, const EqClass& eqClass, int count);
