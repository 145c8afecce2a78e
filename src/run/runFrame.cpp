/*
 * Carries the timing and the log of a run in a RunFrame from beginRun to reportRun. beginRun
 * stores a first CPU sample and also publishes the log through a global pointer. reportRun takes
 * the second sample, prints the distortion and the time differences, closes the log and clears
 * both pointers. The calls belong in pairs, one run at a time, because all runs share the one
 * global.
 */
#include "run/runFrame.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "loss/distortion.h"
#include "run/output.h"

// Set by beginRun and null again after reportRun, so it can be written to only between the two.
std::FILE* g_debugFilePtr = nullptr;

CpuSample sampleCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSample{static_cast<long>(usage.ru_utime.tv_sec), static_cast<long>(usage.ru_utime.tv_usec),
                     static_cast<long>(usage.ru_stime.tv_sec), static_cast<long>(usage.ru_stime.tv_usec)};
}

std::FILE* openDebugFile(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) error = path + ": cannot open for writing: " + std::strerror(errno) + "\n";
    return file;
}

RunFrame beginRun(std::FILE* debugFile) {
    RunFrame frame;
    frame.startUsage = sampleCpu();
    frame.debugFile = debugFile;
    g_debugFilePtr = debugFile;
    return frame;
}

float elapsedSeconds(long startSec, long startUsec, long endSec, long endUsec) {
    const int ds = static_cast<int>(endSec - startSec);
    // Negative when the microseconds wrapped into a new second: from 4 s 700000 us to 5 s 200000
    // us, ds is 1 and du is -500000, giving 0.5 seconds.
    const int du = static_cast<int>(endUsec - startUsec);
    return static_cast<float>(static_cast<double>(static_cast<float>(ds)) +
                              static_cast<double>(static_cast<float>(du)) * 1e-6);
}

// Needs a frame with an open log, which is written and closed here without a null test; a frame
// can therefore be reported once.
void reportRun(RunFrame& frame, const EqClass& finalEqClass, const Config& config, const GenTable& genTable) {
    // Taken first, so that the distortion calculation is left out of the times.
    const CpuSample end = sampleCpu();
    printBoth(frame.debugFile, "Calculating the distortion...\n");
    const double distortion = calculateDistortion(finalEqClass, config, genTable);
    printBoth(frame.debugFile, "Distortion: %.4f\n", distortion);
    const float userTime = elapsedSeconds(frame.startUsage.userSec, frame.startUsage.userUsec, end.userSec, end.userUsec);
    const float systemTime = elapsedSeconds(frame.startUsage.sysSec, frame.startUsage.sysUsec, end.sysSec, end.sysUsec);
    std::printf("User time : %f seconds\n", static_cast<double>(userTime));
    std::printf("System time : %f seconds\n\n", static_cast<double>(systemTime));
    std::fprintf(frame.debugFile, "Execution Time\n");
    std::fprintf(frame.debugFile, "--------------\n");
    std::fprintf(frame.debugFile, "User time : %f seconds\n", static_cast<double>(userTime));
    std::fprintf(frame.debugFile, "System time : %f seconds\n\n", static_cast<double>(systemTime));
    std::fclose(frame.debugFile);
    frame.debugFile = nullptr;
    g_debugFilePtr = nullptr;
}
