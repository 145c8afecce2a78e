/*
 * Draws a one-line progress display that overwrites itself, at most once per interval. The begin
 * functions fill a Progress, showProgress redraws it when its time has come, and clearProgress
 * wipes it if something is on screen. A null stream turns both into no-ops.
 */
#include "run/progress.h"

#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds kInterval{250};

}  // namespace

Progress beginProgressOn(std::FILE* stream, const char* unit, long long total, bool countsLeft) {
    Progress progress;
    progress.stream = stream;
    progress.unit = unit;
    progress.total = total;
    progress.countsLeft = countsLeft;
    // The first line waits a full interval, so work that ends within 250 ms shows none.
    progress.next = std::chrono::steady_clock::now() + kInterval;
    return progress;
}

Progress beginProgress(const char* unit, long long total, bool countsLeft) {
    return beginProgressOn(isatty(STDERR_FILENO) != 0 ? stderr : nullptr, unit, total, countsLeft);
}

void showProgress(Progress& progress, long long count) {
    if (!progress.stream) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < progress.next) return;
    progress.next = now + kInterval;
    const long long done = progress.countsLeft ? progress.total - count : count;
    // With countsLeft, 50 left of 200 gives 150 done and 75%; fractions are dropped. A total of 0
    // reads as 100% and avoids dividing by zero.
    const long long percent = progress.total > 0 ? 100 * done / progress.total : 100;
    std::fprintf(progress.stream, "\r\033[Kanonymise: %lld%% (%lld of %lld %s)", percent, count, progress.total,
                 progress.unit);
    std::fflush(progress.stream);
    progress.shown = true;
}

void clearProgress(Progress& progress) {
    if (!progress.stream || !progress.shown) return;
    std::fputs("\r\033[K", progress.stream);
    std::fflush(progress.stream);
    progress.shown = false;
}
