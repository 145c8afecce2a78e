// anonymise: makes a coded table k-anonymous, or (alpha,k)-anonymous, by local
// recoding over per-attribute generalisation hierarchies. This file handles the
// command line and the exit status only.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "cluster/hierarchical.h"
#include "cluster/kDist.h"
#include "run/inputs.h"
#include "run/runFrame.h"

namespace {

constexpr const char* kConfigFile = "conf.txt";
constexpr const char* kDebugFile = "debug.txt";

int report(const InputError& error) {
    std::fputs(error.text.c_str(), error.toStdout ? stdout : stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "anonymise: makes the table described by conf.txt in the working directory k-anonymous and reports "
        "the distortion and CPU time on standard output and in debug.txt."};
    std::string algorithmName = "random";
    app.add_option("--algorithm", algorithmName, "clustering algorithm: random (default), hierarchical, progressive")
        ->check(CLI::IsMember({"random", "hierarchical", "progressive"}));
    app.allow_extras();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 1;
    }
    const std::vector<std::string> extras = app.remaining();
    if (!extras.empty()) {
        std::string joined;
        for (const std::string& extra : extras) joined += (joined.empty() ? "'" : " '") + extra + "'";
        std::fprintf(stderr, "anonymise: ignoring unknown argument(s) %s\n", joined.c_str());
    }

    Algorithm algorithm = Algorithm::kRandom;
    if (algorithmName == "hierarchical") algorithm = Algorithm::kHierarchical;
    if (algorithmName == "progressive") algorithm = Algorithm::kProgressive;
    if (algorithm == Algorithm::kProgressive) {
        std::fprintf(stderr, "anonymise: the %s algorithm is not available in this build\n", algorithmName.c_str());
        return 1;
    }

    InputError error;
    std::optional<RunInputs> inputs = loadInputs(kConfigFile, algorithm, error);
    if (!inputs) return report(error);

    std::string openError;
    std::FILE* debugFile = openDebugFile(kDebugFile, openError);
    if (!debugFile) {
        std::fputs(openError.c_str(), stderr);
        return 1;
    }
    if (algorithm == Algorithm::kHierarchical) {
        if (!hierachicalMain(inputs->dataSet, inputs->config, inputs->genTable, debugFile, error)) return report(error);
        return 0;
    }
    randomMain(inputs->dataSet, inputs->config, inputs->genTable, debugFile);
    return 0;
}
