// run/runFrame.h: what every algorithm driver runs inside: the log file "debug.txt",
// CPU timing and the closing report.
#pragma once

#include <cstdio>
#include <string>

#include "input/config.h"
#include "input/hierarchy.h"
#include "model/eqClass.h"

// The log of the current run; the merge lines of the clustering drivers go through it.
extern std::FILE* g_debugFilePtr;

struct CpuSample {
    long userSec = 0;
    long userUsec = 0;
    long sysSec = 0;
    long sysUsec = 0;
};

struct RunFrame {
    std::FILE* debugFile = nullptr;
    CpuSample startUsage;
};

// The CPU usage of the own process.
CpuSample sampleCpu();

// Opens a log for writing before anything else. The entry point calls it before a
// driver starts, so that a log that cannot be opened is reported before any work.
std::FILE* openDebugFile(const std::string& path, std::string& error);

// Starts timing and sets the log of the run. `debugFile` comes from openDebugFile.
RunFrame beginRun(std::FILE* debugFile);

// Ends timing, prints the distortion of finalEqClass and the CPU times to standard
// output and to the log, and closes the log.
void reportRun(RunFrame& frame, const EqClass& finalEqClass, const Config& config, const GenTable& genTable);

// Seconds from the whole-second and microsecond differences, each widened from
// single precision, summed in double and stored in single precision.
float elapsedSeconds(long startSec, long startUsec, long endSec, long endUsec);
