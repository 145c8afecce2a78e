// tables/publish.h: `anonymise table`, a delimited table in and its anonymised
// table out in one step, made of the existing ones: hierarchies built where a
// quasi-identifier has no file, encode into a work folder, a run of the chosen
// driver, the writer of --output, then verify.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run/run.h"
#include "tables/figures.h"
#include "tables/labelledTable.h"

// The algorithm of `anonymise table` when none is named.
inline constexpr const char* kDefaultPublishAlgorithm = "minloss";

struct PublishRequest {
    TableArgs args;  // hierarchyPath holds the files given with --hierarchy
    int k = 0;
    std::optional<double> alpha;  // needs the sensitive column
    const Algorithm* algorithm = nullptr;  // the row of the algorithm to run
    std::string outputPath;    // empty: <table stem>.anonymised<extension> beside the table
    std::string keepDir;       // empty: a temporary folder, removed at the end
    bool verbose = false;      // the run's lines and verify's report on `out` instead of the work folder
    std::map<std::string, std::string> interval;  // column -> width of level 1, as written
    std::string hierarchyDir;  // where the built hierarchies are saved as well; empty: nowhere else
    int threads = 0;           // of the run; below 1: the usable cores
    int effort = 0;            // of the run's search, for an algorithm that has one; below 1: its default
    // Files made from verify's figures (path and text), written once the table is
    // verified and before it is put in place; null: none.
    std::function<std::vector<std::pair<std::string, std::string>>(const TableFigures&)> figureFiles;
};

enum class PublishOutcome { kHolds, kFails };

// The files of the work folder besides those encode writes.
inline constexpr const char* kRunLogFile = "run.txt";  // the run's standard output
inline constexpr const char* kVerifyReportFile = "verify.txt";

// Checks the request and the table, finds or builds the hierarchy of every
// quasi-identifier (a file given with --hierarchy, else the file encode looks
// for beside the table, else a built one), encodes into the work folder, runs
// the algorithm, writes the anonymised table there, verifies it, copies it to
// the output path and prints a short summary to `out`. Returns whether the
// table holds every bound asked for. On any error returns nothing with one
// line in `error`, and the output path is as it was.
std::optional<PublishOutcome> publishTable(const PublishRequest& request, std::FILE* out, std::string& error);

// The option checks that need no file: --alpha needs the sensitive column,
// which needs its value, and --interval names quasi-identifiers only.
bool checkPublishRequest(const PublishRequest& request, std::string& error);

// The hierarchy file of quasi-identifier `name`: the one given with --hierarchy,
// else the file encode looks for beside the table when it exists; empty when
// there is none (the table command then builds one).
std::string hierarchyFileOf(const TableArgs& args, const std::string& name);

// The lines of the closing summary that every way of running the command shares:
// the opening one (table, records, bounds, algorithm), then the groups and the loss.
void printSummaryHead(const TableArgs& args, long long records, int k, std::optional<double> alpha,
                      const char* algorithm, std::FILE* out);
void printSummaryFigures(const TableFigures& result, std::FILE* out);

// "<folder>/<stem>.anonymised<extension>" for the table "<folder>/<stem><extension>".
std::string defaultPublishedPath(const std::string& tablePath);
