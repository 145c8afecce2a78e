/*
 * Wraps a driver call in CPU timing, a progress line and log handling. executeRun takes a first
 * CPU sample, lends the run a progress indicator, calls the driver and, if classes come back,
 * passes them to reportRun together with that sample. reportRun takes a second sample and prints
 * the differences, leaving its timing lines out for a stream that is null.
 */
#include "run/run.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "loss/distortion.h"
#include "run/parallel.h"

namespace {

// The closing report of a finished run.
void reportRun(const RunStreams& streams, const CpuSample& start, const EqClass& finalEqClass, const RunInputs& inputs) {
    // Sampled before the distortion is computed, so that this work does not count towards the
    // reported times.
    const CpuSample end = sampleCpu();
    printBoth(streams, "Calculating the distortion...\n");
    const double distortion = calculateDistortion(finalEqClass, inputs.config, inputs.genTable);
    printBoth(streams, "Distortion: %.4f\n", distortion);
    const float userTime = elapsedSeconds(start.userSec, start.userUsec, end.userSec, end.userUsec);
    const float systemTime = elapsedSeconds(start.sysSec, start.sysUsec, end.sysSec, end.sysUsec);
    if (streams.out) {
        std::fprintf(streams.out, "User time : %f seconds\n", static_cast<double>(userTime));
        std::fprintf(streams.out, "System time : %f seconds\n\n", static_cast<double>(systemTime));
    }
    if (streams.log) {
        std::fprintf(streams.log, "Execution Time\n");
        std::fprintf(streams.log, "--------------\n");
        std::fprintf(streams.log, "User time : %f seconds\n", static_cast<double>(userTime));
        std::fprintf(streams.log, "System time : %f seconds\n\n", static_cast<double>(systemTime));
    }
}

}  // namespace

CpuSample sampleCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSample{static_cast<long>(usage.ru_utime.tv_sec), static_cast<long>(usage.ru_utime.tv_usec),
                     static_cast<long>(usage.ru_stime.tv_sec), static_cast<long>(usage.ru_stime.tv_usec)};
}

std::FILE* openLog(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) error = path + ": cannot open for writing: " + std::strerror(errno) + "\n";
    return file;
}

float elapsedSeconds(long startSec, long startUsec, long endSec, long endUsec) {
    const int ds = static_cast<int>(endSec - startSec);
    // May be negative, and the sum still comes out right: from 1 s 900000 us to 3 s 100000 us, ds
    // is 2 and du is -800000, which gives 1.2 seconds.
    const int du = static_cast<int>(endUsec - startUsec);
    return static_cast<float>(static_cast<double>(static_cast<float>(ds)) +
                              static_cast<double>(static_cast<float>(du)) * 1e-6);
}

std::optional<EqClass> executeRun(const Algorithm& algorithm, RunRecord& run, InputError& error) {
    setThreadCount(run.settings.threads);
    const CpuSample start = sampleCpu();
    Progress progress = beginProgress("classes still in process", 0, true);
    if (run.streams.out && isatty(fileno(run.streams.out)) != 0) progress.screen = run.streams.out;
    // Points at a local variable, so it has to be null again before this function returns.
    run.streams.progress = &progress;
    std::optional<EqClass> finished = algorithm.driver(run, error);
    // Comes before the report, so that its text does not land on a progress line still on the
    // screen.
    clearProgress(progress);
    run.streams.progress = nullptr;
    if (finished) reportRun(run.streams, start, *finished, run.inputs);
    // Closed only after reportRun has written to it. The null then keeps later users of `run` from
    // reaching a closed stream.
    if (run.streams.log) std::fclose(run.streams.log);
    run.streams.log = nullptr;
    if (run.streams.out) std::fflush(run.streams.out);
    return finished;
}
