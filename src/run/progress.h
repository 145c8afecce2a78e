// run/progress.h: a one-line progress indicator for long steps (a run, reading or
// checking a large table), on standard error and only when it is a terminal;
// never on standard output or in the log.
#pragma once

#include <chrono>
#include <cstdio>

struct Progress {
    std::FILE* stream = nullptr;  // null: not shown
    const char* unit = "";        // what is counted, as the line names it
    long long total = 0;
    bool countsLeft = false;      // the counts given are what is left, not what is done
    bool shown = false;           // a line is on the screen
    std::FILE* screen = nullptr;  // a stream on the same terminal, whose lines erase the line first
    std::chrono::steady_clock::time_point next;
};

// Starts an indicator for `total` units, shown on standard error when it is a
// terminal. The first line comes a quarter of a second after the start, so short
// steps show none.
Progress beginProgress(const char* unit, long long total, bool countsLeft);

// The same on `stream` whatever it is (null: not shown).
Progress beginProgressOn(std::FILE* stream, const char* unit, long long total, bool countsLeft);

// Redraws "anonymise: P% (count of total unit)" at most four times a second (a
// clock read otherwise).
void showProgress(Progress& progress, long long count);

// Erases the line, so that the next line of standard output starts clean.
void clearProgress(Progress& progress);
