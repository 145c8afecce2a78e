#include "properties/caseRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Sends standard output to /dev/null while it lives.
struct SilencedStdout {
    int saved;
    SilencedStdout() {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~SilencedStdout() {
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
    SilencedStdout(const SilencedStdout&) = delete;
    SilencedStdout& operator=(const SilencedStdout&) = delete;
};

}  // namespace

CaseRun runCase(const CaseTexts& texts, const DriverRow& driver) {
    CaseRun out;
    InputError error;
    const auto refuse = [&] {
        out.refusal = error;
        return std::move(out);
    };
    std::optional<Config> config = parseConfig(texts.conf, "conf.txt", error);
    if (!config || !checkConfigFor(*config, driver.algorithm, "conf.txt", error)) return refuse();
    std::optional<DataSet> dataSet = parseData(*config, texts.tuples, texts.counts, error);
    if (!dataSet) return refuse();
    std::optional<GenTable> genTable = parseGen(*config, texts.hierarchy, error);
    if (!genTable) return refuse();
    out.inputs = RunInputs{std::move(*config), std::move(*dataSet), std::move(*genTable)};
    if (!checkRunInputs(*out.inputs, driver.algorithm, "conf.txt", error)) return refuse();

    char* logBytes = nullptr;
    std::size_t logSize = 0;
    std::FILE* log = open_memstream(&logBytes, &logSize);
    if (!log) std::abort();
    DataSet working = out.inputs->dataSet;  // a driver may rewrite the cells
    std::srand(1);
    {
        const SilencedStdout silenced;
        out.finalEqClass = driver.run(working, out.inputs->config, out.inputs->genTable, log, error);
    }
    if (!out.finalEqClass) out.refusal = error;
    out.log.assign(logBytes, logSize);
    std::free(logBytes);
    return out;
}
