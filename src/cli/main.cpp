// anonymise: makes a coded table k-anonymous, or (alpha,k)-anonymous, by local
// recoding over per-attribute generalisation hierarchies. This file handles the
// command line and the exit status only.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <new>
#include <string>

#include "cluster/hierarchical.h"
#include "cluster/kDist.h"
#include "progressive/progressive.h"
#include "run/inputs.h"
#include "run/parallel.h"
#include "run/runFrame.h"
#include "tables/anonymisedTable.h"
#include "tables/encode.h"
#include "tables/pendingFile.h"
#include "tables/verify.h"

namespace {

constexpr const char* kConfigFile = "conf.txt";
constexpr const char* kDebugFile = "debug.txt";

int report(const InputError& error) {
    std::fputs(error.text.c_str(), error.toStdout ? stdout : stderr);
    return 1;
}

int fail(const std::string& error) {
    std::fputs(error.c_str(), stderr);
    return 1;
}

const CLI::Range kPositiveInt(1, std::numeric_limits<int>::max());

// The table options that `encode` and `verify` share.
struct TableOptions {
    TableSpec spec;
    std::vector<std::string> hierarchies;  // NAME=FILE
    std::string delimiter;
};

void addTableOptions(CLI::App* command, TableOptions& options) {
    command->add_option("--qi", options.spec.qiNames, "the quasi-identifier columns, in order (comma-separated)")
        ->required()
        ->delimiter(',');
    command->add_option("--hierarchy", options.hierarchies,
                        "NAME=FILE: the hierarchy of column NAME (default: <table>_hierarchy_<NAME>.csv beside the "
                        "table); may be repeated");
    command->add_option("--delimiter", options.delimiter, "the table's delimiter: ';', ',', 'tab' or one character "
                                                          "(default: detected from the header row)");
}

// Completes the table options from their raw values; false with a message when one is malformed.
bool finishTableOptions(TableOptions& options, std::string& error) {
    for (const std::string& h : options.hierarchies) {
        const std::size_t eq = h.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == h.size()) {
            error = "--hierarchy '" + h + "' is not NAME=FILE\n";
            return false;
        }
        options.spec.hierarchyPath[h.substr(0, eq)] = h.substr(eq + 1);
    }
    const std::string& d = options.delimiter;
    if (d == "tab" || d == "\\t") {
        options.spec.delimiter = '\t';
    } else if (d.size() == 1 && d != "\"" && d != "\r" && d != "\n") {
        options.spec.delimiter = d[0];
    } else if (!d.empty()) {
        error = "--delimiter '" + d + "' is not one character\n";
        return false;
    }
    return true;
}

// Everything --output needs that can fail, checked before the run: the dictionary
// (given, or dictionary.txt when there is one) against the coded inputs, and a
// folder that takes the file.
bool prepareOutput(const RunInputs& inputs, const std::string& outputPath, std::string dictionaryPath,
                   std::optional<OutputDictionary>& dictionary, std::string& error) {
    if (dictionaryPath.empty() && std::filesystem::exists(kDictionaryFile)) dictionaryPath = kDictionaryFile;
    if (!dictionaryPath.empty()) {
        dictionary = loadOutputDictionary(dictionaryPath, inputs.dataSet, inputs.config, error);
        if (!dictionary) return false;
        std::error_code ignored;
        if (std::filesystem::equivalent(outputPath, dictionary->dictionary.tablePath, ignored)) {
            error = outputPath + ": is the original table; choose another --output\n";
            return false;
        }
    }
    std::optional<PendingFile> probe = beginPendingFile(outputPath, error);
    if (!probe) return false;
    abandonPendingFile(*probe);
    return true;
}

// Writes the anonymised table after a successful run of any driver.
int writeOutput(const RunInputs& inputs, const EqClass& finalEqClass, const std::string& outputPath,
                const std::optional<OutputDictionary>& dictionary) {
    if (outputPath.empty()) return 0;
    std::string error;
    const OutputDictionary* d = dictionary ? &*dictionary : nullptr;
    if (!writeAnonymisedTable(inputs.dataSet, inputs.config, finalEqClass, d, outputPath, error)) return fail(error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The inputs are checked against memory before a run starts; should the
    // machine still run out, the run ends with one message instead of an abort.
    std::set_new_handler([] {
        std::fputs("anonymise: out of memory\n", stderr);
        std::_Exit(1);
    });
    CLI::App app{
        "anonymise: makes the table described by conf.txt in the working directory k-anonymous and reports "
        "the distortion and CPU time on standard output and in debug.txt."};
    std::string algorithmName = "random";
    app.add_option("--algorithm", algorithmName, "clustering algorithm: random (default), hierarchical, progressive")
        ->check(CLI::IsMember({"random", "hierarchical", "progressive"}));
    int threads = 0;
    app.add_option("--threads", threads, "worker threads for the distance scans (default: the usable cores, at most 8); the output "
                                         "is the same for every count")
        ->check(CLI::NonNegativeNumber);
    std::string outputPath;
    std::string dictionaryPath;
    app.add_option("--output", outputPath,
                   "after a successful run, write the anonymised table to this file (replaced as a whole)");
    app.add_option("--dictionary", dictionaryPath,
                   "the dictionary of --output (default: dictionary.txt in the working directory when there is "
                   "one; without a dictionary the table is written as value@level codes)");

    CLI::App* encode = app.add_subcommand(
        "encode", "code a delimited table with a header row and its hierarchies into the inputs of a run");
    TableOptions encodeOptions;
    EncodeRequest encodeRequest;
    encode->add_option("table", encodeOptions.spec.tablePath, "the table")->required();
    addTableOptions(encode, encodeOptions);
    encode->add_option("--sensitive", encodeOptions.spec.sensitiveName, "the sensitive column")->required();
    encode->add_option("--sensitive-value", encodeOptions.spec.sensitiveValue,
                       "the value of the sensitive column that counts as sensitive")
        ->required();
    encode->add_option("--k", encodeRequest.k, "minimum group size")->required()->check(kPositiveInt);
    encode->add_option("--alpha", encodeRequest.alpha, "largest share of sensitive records in a group (default 1)")
        ->check(CLI::Range(0.0, 1.0));
    encodeRequest.folder = ".";
    encode->add_option("--dir", encodeRequest.folder, "the folder for the coded files (default: the working "
                                                      "directory; created when missing)");

    CLI::App* verify = app.add_subcommand(
        "verify", "check an anonymised table against its original and the hierarchies, and measure its cost");
    TableOptions verifyOptions;
    VerifyRequest verifyRequest;
    double verifyAlpha = 0.0;
    verify->add_option("anonymised", verifyRequest.anonymisedPath, "the anonymised table")->required();
    verify->add_option("original", verifyOptions.spec.tablePath, "the original table")->required();
    addTableOptions(verify, verifyOptions);
    verify->add_option("--k", verifyRequest.k, "minimum group size")->required()->check(kPositiveInt);
    CLI::Option* alphaOption = verify->add_option("--alpha", verifyAlpha,
                                                  "largest share of sensitive records in a group")
                                   ->check(CLI::Range(0.0, 1.0));
    verify->add_option("--sensitive", verifyOptions.spec.sensitiveName, "the sensitive column");
    verify->add_option("--sensitive-value", verifyOptions.spec.sensitiveValue,
                       "the value of the sensitive column that counts as sensitive");
    for (CLI::App* command : {encode, verify}) command->allow_extras(false);
    app.require_subcommand(0, 1);
    app.allow_extras();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 1;
    }
    std::string error;
    if (encode->parsed()) {
        if (!finishTableOptions(encodeOptions, error)) return fail(error);
        encodeRequest.spec = encodeOptions.spec;
        return encodeTable(encodeRequest, error) ? 0 : fail(error);
    }
    if (verify->parsed()) {
        if (!finishTableOptions(verifyOptions, error)) return fail(error);
        verifyRequest.spec = verifyOptions.spec;
        if (*alphaOption) verifyRequest.alpha = verifyAlpha;
        bool holds = false;
        if (!verifyTable(verifyRequest, stdout, holds, error)) return fail(error);
        return holds ? 0 : 1;
    }
    const std::vector<std::string> extras = app.remaining();
    if (!extras.empty()) {
        std::string joined;
        for (const std::string& extra : extras) joined += (joined.empty() ? "'" : " '") + extra + "'";
        std::fprintf(stderr, "anonymise: ignoring unknown argument(s) %s\n", joined.c_str());
    }

    setThreadCount(threads);

    Algorithm algorithm = Algorithm::kRandom;
    if (algorithmName == "hierarchical") algorithm = Algorithm::kHierarchical;
    if (algorithmName == "progressive") algorithm = Algorithm::kProgressive;
    InputError inputError;
    std::optional<RunInputs> inputs = loadInputs(kConfigFile, algorithm, inputError);
    if (!inputs) return report(inputError);
    std::optional<OutputDictionary> dictionary;
    if (!outputPath.empty() && !prepareOutput(*inputs, outputPath, dictionaryPath, dictionary, error)) {
        return fail(error);
    }

    std::FILE* debugFile = openDebugFile(kDebugFile, error);
    if (!debugFile) {
        std::fputs(error.c_str(), stderr);
        return 1;
    }
    if (algorithm == Algorithm::kHierarchical) {
        const std::optional<EqClass> finished =
            hierachicalMain(inputs->dataSet, inputs->config, inputs->genTable, debugFile, inputError);
        if (!finished) return report(inputError);
        return writeOutput(*inputs, *finished, outputPath, dictionary);
    }
    if (algorithm == Algorithm::kProgressive) {
        const std::optional<EqClass> finished =
            progressiveMain(inputs->dataSet, inputs->config, inputs->genTable, debugFile, inputError);
        if (!finished) return report(inputError);
        return writeOutput(*inputs, *finished, outputPath, dictionary);
    }
    const EqClass finalEqClass = randomMain(inputs->dataSet, inputs->config, inputs->genTable, debugFile);
    return writeOutput(*inputs, finalEqClass, outputPath, dictionary);
}
