// run/run.h: one run of an algorithm (its inputs, where it prints, its settings),
// the one shape every algorithm driver has, and the frame a driver runs inside:
// the log "debug.txt", CPU timing and the closing report.
#pragma once

#include <optional>
#include <string>

#include "input/inputError.h"
#include "model/eqClass.h"
#include "run/inputs.h"
#include "run/output.h"

struct RunSettings {
    int threads = 0;  // worker threads of the distance scans; below 1: the usable cores
    int effort = 0;   // the search effort of an algorithm that has one; below 1: its default
};

// The log in `streams` belongs to the run from the moment it is set: executeRun
// closes it, whatever the driver's outcome.
struct RunRecord {
    const RunInputs& inputs;
    RunStreams streams;
    RunSettings settings;
};

// Every algorithm has this shape. It reads run.inputs (and never changes them),
// prints to run.streams and returns the finished classes, or nothing with
// `error` set when it cannot finish. It neither opens nor closes the log.
using Driver = std::optional<EqClass> (*)(RunRecord& run, InputError& error);

// An algorithm as the command line offers it: its name, its driver and what it
// asks of its inputs.
struct Algorithm {
    const char* name;
    Driver driver;
    InputNeeds needs;
};

// Opens a log for writing. The entry point calls it before a driver starts, so
// that a log that cannot be opened is reported before any work.
std::FILE* openLog(const std::string& path, std::string& error);

// Runs the algorithm's driver inside the frame: sets the thread count, starts
// the CPU clock and runs. When the driver finishes, prints the distortion of its
// classes and the CPU times to out and to the log; when it fails, the log is
// abandoned without a report. The log is closed either way.
std::optional<EqClass> executeRun(const Algorithm& algorithm, RunRecord& run, InputError& error);

struct CpuSample {
    long userSec = 0;
    long userUsec = 0;
    long sysSec = 0;
    long sysUsec = 0;
};

// The CPU usage of the own process.
CpuSample sampleCpu();

// Seconds from the whole-second and microsecond differences, each widened from
// single precision, summed in double and stored in single precision.
float elapsedSeconds(long startSec, long startUsec, long endSec, long endUsec);
