#include "run/progress.h"

#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds kInterval{250};

}  // namespace

Progress beginProgress(int total) {
    Progress progress;
    if (isatty(STDERR_FILENO) != 0) progress.stream = stderr;
    progress.total = total;
    progress.next = std::chrono::steady_clock::now() + kInterval;
    return progress;
}

void showProgress(Progress& progress, int inProcess) {
    if (!progress.stream) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < progress.next) return;
    progress.next = now + kInterval;
    const int done = progress.total > 0 ? 100 * (progress.total - inProcess) / progress.total : 100;
    std::fprintf(progress.stream, "\r\033[Kanonymise: %d%% (%d of %d classes still below k)", done, inProcess,
                 progress.total);
    std::fflush(progress.stream);
    progress.shown = true;
}

void clearProgress(Progress& progress) {
    if (!progress.stream || !progress.shown) return;
    std::fputs("\r\033[K", progress.stream);
    std::fflush(progress.stream);
    progress.shown = false;
}
