// run/progress.h: a one-line progress indicator for long runs, on standard error
// and only when it is a terminal; never on standard output or in the log.
#pragma once

#include <chrono>
#include <cstdio>

struct Progress {
    std::FILE* stream = nullptr;  // null: not shown
    int total = 0;                // classes in process at the start
    bool shown = false;           // a line is on the screen
    std::chrono::steady_clock::time_point next;
};

// Starts the indicator for `total` classes in process; shown only when standard
// error is a terminal.
Progress beginProgress(int total);

// Redraws the line, at most a few times a second (a clock read otherwise), with
// the number of classes still in process.
void showProgress(Progress& progress, int inProcess);

// Erases the line, so that the next line of standard output starts clean.
void clearProgress(Progress& progress);
