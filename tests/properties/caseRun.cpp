/*
 * Takes one case from text to result: conf, data and hierarchy are parsed in turn and checked
 * together, then the driver runs with its log going to a memory buffer. The first step that fails
 * ends the work, and its error becomes the refusal.
 */
#include "properties/caseRun.h"

#include <cstdio>
#include <cstdlib>

CaseRun runCase(const CaseTexts& texts, const DriverRow& driver) {
    CaseRun out;
    InputError error;
    const auto refuse = [&] {
        out.refusal = error;
        return std::move(out);
    };
    std::optional<Config> config = parseConfig(texts.conf, "conf.txt", error);
    if (!config || !checkConfigFor(*config, *driver.algorithm, "conf.txt", error)) return refuse();
    std::optional<DataSet> dataSet = parseData(*config, texts.tuples, texts.counts, error);
    if (!dataSet) return refuse();
    std::optional<GenTable> genTable = parseGen(*config, texts.hierarchy, error);
    if (!genTable) return refuse();
    out.inputs = RunInputs{std::move(*config), std::move(*dataSet), std::move(*genTable)};
    if (!checkRunInputs(*out.inputs, *driver.algorithm, "conf.txt", error)) return refuse();

    char* logBytes = nullptr;
    std::size_t logSize = 0;
    std::FILE* log = open_memstream(&logBytes, &logSize);
    std::FILE* silent = std::fopen("/dev/null", "w");
    if (!log || !silent) std::abort();
    // Restarts rand() for each case, so runs of different drivers on the same texts can be
    // compared.
    std::srand(1);
    RunRecord run{*out.inputs, RunStreams{silent, log}, RunSettings{}};
    out.finalEqClass = executeRun(*driver.algorithm, run, error);  // closes the log
    std::fclose(silent);
    if (!out.finalEqClass) out.refusal = error;
    // The memory stream settles logBytes and logSize when it is closed, so they are read only
    // after executeRun.
    out.log.assign(logBytes, logSize);
    std::free(logBytes);
    return out;
}
