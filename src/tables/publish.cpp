/*
 * Turns a delimited table into a verified, anonymised one in a single call. publishTable checks
 * the request, loads the columns, settles a hierarchy for each quasi-identifier, prepares the work
 * folder and hands over to publishIn. That writes the built hierarchies, lets encodeAndRun produce
 * the table in the work folder, verifies it, and copies it to the output path last. The vector of
 * HierarchySource links these steps: its entries stand in the order of args.qiNames, and each
 * index q relies on that. Failures come back as false or an empty optional with a line in `error`;
 * a table that misses a bound is no failure but the outcome kFails.
 */
#include "tables/publish.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "tables/anonymisedTable.h"
#include "tables/dictionary.h"
#include "tables/encode.h"
#include "tables/hierarchyBuilder.h"
#include "tables/pendingFile.h"
#include "tables/verify.h"

namespace fs = std::filesystem;

namespace {

// Where the hierarchy of one quasi-identifier comes from.
struct HierarchySource {
    // Empty for a built hierarchy until publishIn has written it into the work folder and filled
    // this in.
    std::string path;                     // the file encode and verify read
    std::optional<BuiltHierarchy> built;  // set when the command made it
};

// The filesystem calls below take an error code: none of them may throw.
bool sameFile(const std::string& a, const std::string& b) {
    // Compares the files themselves, not the spelling, so a link or a path through ".." is
    // recognised. An error gives false, so an output that does not exist yet counts as different
    // from every input.
    std::error_code ignored;
    return fs::equivalent(a, b, ignored);
}

bool exists(const std::string& path) {
    // A path that cannot be examined counts as absent.
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// The absolute, normal form of a path, to compare paths that may not exist yet.
fs::path normalPath(const fs::path& path) {
    std::error_code ignored;
    const fs::path absolute = fs::absolute(path, ignored);
    // On failure fs::absolute gives an empty path, and the path is then used as it came. The
    // normal form works on the text alone: in the folder /w, "out/../a.csv" becomes "/w/a.csv",
    // and symbolic links are not followed.
    return (absolute.empty() ? path : absolute).lexically_normal();
}

}  // namespace

bool checkPublishRequest(const PublishRequest& request, std::string& error) {
    const TableArgs& args = request.args;
    // Tested before the pairing below, so that an alpha without a sensitive column gets the
    // message that explains why it needs one.
    if (request.alpha && args.sensitiveName.empty()) {
        error = "--alpha needs --sensitive and --sensitive-value: alpha bounds the share of the sensitive value\n";
        return false;
    }
    // The two emptiness tests differ exactly when one option is given without the other.
    if (args.sensitiveName.empty() != args.sensitiveValue.empty()) {
        error = "--sensitive and --sensitive-value go together\n";
        return false;
    }
    // Stops at the first unknown column. The message lists the accepted names joined with commas,
    // such as "age, zip".
    for (const auto& [name, width] : request.interval) {
        if (std::find(args.qiNames.begin(), args.qiNames.end(), name) != args.qiNames.end()) continue;
        std::string names;
        for (const std::string& q : args.qiNames) names += (names.empty() ? "" : ", ") + q;
        error = "--interval " + name + "=" + width + ": '" + name + "' is not one of the --qi columns (" + names + ")\n";
        return false;
    }
    return true;
}

// A path from the request wins and is returned without a look at the disk; only the default path
// beside the table is tested for existence.
std::string hierarchyFileOf(const TableArgs& args, const std::string& name) {
    const auto given = args.hierarchyPath.find(name);
    if (given != args.hierarchyPath.end()) return given->second;
    const std::string beside = defaultHierarchyPath(args.tablePath, name);
    return exists(beside) ? beside : "";
}

void printSummaryHead(const TableArgs& args, long long records, int k, std::optional<double> alpha,
                      const char* algorithm, std::FILE* out) {
    std::fprintf(out, "%s: %lld records, k=%d", args.tablePath.c_str(), records, k);
    if (alpha) std::fprintf(out, ", alpha=%g", *alpha);
    if (!args.sensitiveName.empty()) {
        std::fprintf(out, ", sensitive '%s' in %s", args.sensitiveValue.c_str(), args.sensitiveName.c_str());
    }
    std::fprintf(out, ", algorithm %s\n", algorithm);
}

void printSummaryFigures(const TableFigures& result, std::FILE* out) {
    std::fprintf(out, "groups: %d, the smallest of %d record%s", result.groups, result.smallestGroup,
                 result.smallestGroup == 1 ? "" : "s");
    if (result.sensitive) std::fprintf(out, "; largest sensitive share %.4f", result.sensitive->largestShare);
    // The leading newline ends the "groups:" line, which stays open until here because the
    // sensitive share may be added to it.
    std::fprintf(out, "\ndistortion %.4f, normalised certainty penalty %.2f%%\n", result.distortion, result.ncpPercent);
}

namespace {

// The hierarchy of every quasi-identifier: the given file, the file beside the
// table, or one built from the column's cells.
std::optional<std::vector<HierarchySource>> findHierarchies(const PublishRequest& request, const LabelledTable& t,
                                                            std::string& error) {
    const TableArgs& args = request.args;
    std::vector<HierarchySource> sources;
    // One source is added per turn, in the order of qiNames; savePaths, hierarchyLine and
    // publishIn match the two lists by index.
    for (std::size_t q = 0; q < args.qiNames.size(); ++q) {
        const std::string& name = args.qiNames[q];
        HierarchySource source;
        const std::string file = hierarchyFileOf(args, name);
        const auto width = request.interval.find(name);
        // A width clashes with a file found beside the table just as with one given by
        // --hierarchy, since hierarchyFileOf returns either; the message names the file so the
        // user can tell which.
        if (!file.empty() && width != request.interval.end()) {
            error = "--interval " + name + "=" + width->second + ": '" + name + "' has a hierarchy file (" + file +
                    "); give one of the two\n";
            return std::nullopt;
        }
        if (!file.empty()) {
            source.path = file;
        } else {
            std::vector<std::string> cells;
            // Record 0 is the header, so there is one cell fewer than records, and cells[i] comes
            // from record[i + 1].
            cells.reserve(t.table.record.size() - 1);
            const std::size_t column = static_cast<std::size_t>(t.qiColumn[q]);
            for (std::size_t r = 1; r < t.table.record.size(); ++r) cells.push_back(t.table.record[r].field[column]);
            // Stays empty when no --interval names the column, which leaves the form of the
            // hierarchy to buildHierarchy.
            std::optional<std::string> w;
            if (width != request.interval.end()) w = width->second;
            std::size_t bad = 0;
            source.built = buildHierarchy(cells, w, error, bad);
            if (!source.built) {  // only a given width fails
                // `bad` indexes cells, so the record is one further on because of the header: bad
                // = 4 points at record[5], whose line goes into the message. A value past the last
                // cell means that no single cell is to blame, and no place is named.
                const std::string where = bad < cells.size() ? atLine(args.tablePath, t.table.record[bad + 1].line) +
                                                                   "column '" + name + "': "
                                                             : "";
                error = "--interval " + name + "=" + width->second + ": " + where + error;
                return std::nullopt;
            }
        }
        sources.push_back(std::move(source));
    }
    return sources;
}

// Keeps just the file name of the default path, so a built hierarchy is called the same in the
// work folder and in the --write-hierarchies folder.
std::string builtFileName(const TableArgs& args, const std::string& name) {
    return fs::path(defaultHierarchyPath(args.tablePath, name)).filename().string();
}

// Goes through a pending file, so `path` never shows a half-written hierarchy; it appears under
// its name only when commitPendingFile succeeds.
bool writeBuilt(const BuiltHierarchy& h, const std::string& path, char delimiter, std::string& error) {
    std::optional<PendingFile> file = beginPendingFile(path, error);
    if (!file) return false;
    writeBuiltHierarchy(file->file, h, delimiter);
    return commitPendingFile(*file, error);
}

// Where --write-hierarchies puts each built hierarchy; empty for the others.
std::vector<std::string> savePaths(const PublishRequest& request, const std::vector<HierarchySource>& sources) {
    // One entry per source, at the same index; an empty string means nothing is to be saved for
    // that quasi-identifier.
    std::vector<std::string> paths(sources.size());
    // The kept folder holds them under these names already.
    if (request.hierarchyDir.empty() ||
        (!request.keepDir.empty() &&
         normalPath(fs::path(request.keepDir) / "") == normalPath(fs::path(request.hierarchyDir) / ""))) {
        // Appending an empty component above gives both folders a trailing separator, so that
        // "kept" and "kept/" compare as equal.
        return paths;
    }
    for (std::size_t q = 0; q < sources.size(); ++q) {
        if (!sources[q].built) continue;
        paths[q] = (fs::path(request.hierarchyDir) / builtFileName(request.args, request.args.qiNames[q])).string();
    }
    return paths;
}

// --write-hierarchies never replaces a file: checked before anything is written.
bool checkSavePaths(const std::vector<std::string>& paths, std::string& error) {
    for (const std::string& path : paths) {
        if (!path.empty() && exists(path)) {
            error = path + ": exists already; --write-hierarchies does not replace a hierarchy file\n";
            return false;
        }
    }
    return true;
}

bool saveBuiltHierarchies(const PublishRequest& request, const std::vector<HierarchySource>& sources, char delimiter,
                          std::string& error) {
    const std::vector<std::string> paths = savePaths(request, sources);
    // Leaves before the folder is created when there is nothing to save, be it that no folder was
    // asked for, that every hierarchy came from a file, or that the kept folder serves as the
    // target.
    if (std::all_of(paths.begin(), paths.end(), [](const std::string& p) { return p.empty(); })) return true;
    // publishTable made this check before the run; it is repeated because a file may have appeared
    // under one of the names in the meantime.
    if (!checkSavePaths(paths, error)) return false;
    std::error_code made;
    fs::create_directories(request.hierarchyDir, made);
    // The error code is tested and not the return value, which is also false when the folder
    // exists already.
    if (made) {
        error = request.hierarchyDir + ": cannot create the folder: " + made.message() + "\n";
        return false;
    }
    for (std::size_t q = 0; q < sources.size(); ++q) {
        // savePaths sets a path only for a built source, so a non-empty path guarantees that
        // `built` holds a value.
        if (!paths[q].empty() && !writeBuilt(*sources[q].built, paths[q], delimiter, error)) return false;
    }
    return true;
}

// "hierarchies: files for a, b; intervals for c (20 wide, 5 levels); value -> * for d"
std::string hierarchyLine(const PublishRequest& request, const std::vector<HierarchySource>& sources) {
    std::string files;
    std::string intervals;
    std::string top;
    const auto add = [](std::string& list, const std::string& item) { list += (list.empty() ? "" : ", ") + item; };
    for (std::size_t q = 0; q < sources.size(); ++q) {
        const std::string& name = request.args.qiNames[q];
        if (!sources[q].built) {
            add(files, name);
        } else if (sources[q].built->width.empty()) {
            // A built hierarchy without a width has no intervals to describe, so only the column
            // name is listed.
            add(top, name);
        } else {
            const BuiltHierarchy& h = *sources[q].built;
            add(intervals, name + " (" + h.width + " wide, " + std::to_string(h.noOfLevel()) + " levels)");
        }
    }
    std::string line;
    if (!files.empty()) line += "; files for " + files;
    if (!intervals.empty()) line += "; intervals for " + intervals;
    if (!top.empty()) line += "; value -> * for " + top;
    // Printed only when something was built. It also holds when the folder is the kept one, where
    // publishIn has written the same files.
    if ((!intervals.empty() || !top.empty()) && !request.hierarchyDir.empty()) {
        line += "; built ones saved in " + request.hierarchyDir;
    }
    // Every source lands in one of the three lists, so with at least one quasi-identifier the line
    // begins with "; ", which substr(2) removes: "; files for a" becomes "files for a".
    return "hierarchies: " + line.substr(2) + "\n";
}

void printSummary(const PublishRequest& request, const std::vector<HierarchySource>& sources,
                  const TableFigures& result, const std::string& outputPath, const std::string& workDir, double seconds,
                  std::FILE* out) {
    printSummaryHead(request.args, result.records, request.k, request.alpha, request.algorithm->name, out);
    std::fputs(hierarchyLine(request, sources).c_str(), out);
    printSummaryFigures(result, out);
    std::fprintf(out, "result: %s", verdictText(result).c_str());
    // Tells the user where the failing groups are listed. With --verbose they have been printed on
    // `out` already; without a kept folder the report vanishes with the temporary one, so the text
    // points to --keep instead.
    if (!result.holds && !request.verbose) {
        const std::string report = (fs::path(workDir) / kVerifyReportFile).string();
        std::fprintf(out, " (%s)", request.keepDir.empty() ? "--keep DIR keeps the report that lists them"
                                                            : (report + " lists them").c_str());
    }
    std::fprintf(out, "\n");
    std::fprintf(out, "written: %s in %.2f s%s\n", outputPath.c_str(), seconds,
                 result.holds ? "" : " (exit status 2: it does not hold every bound asked for)");
}

// Encodes into the work folder, runs the algorithm there and writes the
// anonymised table; what the run held is released before verify reads the tables.
bool encodeAndRun(const PublishRequest& request, const TableArgs& args, const std::string& workDir,
                  const std::string& anonymised, std::FILE* out, std::string& error) {
    const fs::path work(workDir);
    // A share cannot exceed 1, so 1.0 stands for no bound where the encoder needs a number. Verify
    // gets the optional itself and so still knows that no alpha was asked for.
    EncodeRequest encode{args, request.k, request.alpha.value_or(1.0), workDir};
    if (!encodeTable(encode, error)) return false;
    InputError inputError;
    // encodeTable has to succeed first: the settings file and the dictionary are read back from
    // the work folder it has just filled.
    const std::string conf = (work / kConfFile).string();
    std::optional<RunInputs> inputs = loadInputs(conf, *request.algorithm, inputError);
    if (!inputs) {
        // The settings file is the command's own: the message names the table instead.
        error = inputError.text;
        // rfind from position 0 is a test for a prefix, so the path is replaced only at the start
        // of the message: "<settings file>: text" becomes "<table>: text".
        if (error.rfind(conf, 0) == 0) error.replace(0, conf.size(), args.tablePath);
        return false;
    }
    // Loaded ahead of the run, so that a dictionary that cannot be read is reported before time is
    // spent on the search.
    const std::optional<OutputDictionary> dictionary =
        loadOutputDictionary((work / kDictionaryFile).string(), inputs->dataSet, inputs->config, error);
    if (!dictionary) return false;
    std::FILE* runOut = out;
    // The assignment is reached only without --verbose; otherwise runOut remains the caller's
    // stream and no log file is opened.
    if (!request.verbose && !(runOut = std::fopen((work / kRunLogFile).string().c_str(), "w"))) {
        error = (work / kRunLogFile).string() + ": cannot open for writing\n";
        return false;
    }
    std::FILE* log = openLog((work / "debug.txt").string(), error);
    std::optional<EqClass> finished;
    // A log that failed to open is not returned at once: control first passes the fclose below, so
    // the run's output file is closed on that path too.
    if (log) {
        RunRecord run{*inputs, RunStreams{runOut, log}, RunSettings{request.threads, request.effort}};
        finished = executeRun(*request.algorithm, run, inputError);
    }
    // `out` belongs to the caller and must stay open, as the summary is still to be printed on it.
    if (runOut != out) std::fclose(runOut);
    if (!log) return false;
    if (!finished) {
        error = "the " + std::string(request.algorithm->name) + " run stopped: " + inputError.text;
        return false;
    }
    return writeAnonymisedTable(inputs->dataSet, inputs->config, *finished, &*dictionary, anonymised, error);
}

// Everything after the work folder exists; the caller removes a temporary one.
std::optional<PublishOutcome> publishIn(const PublishRequest& request, char delimiter,
                                        std::vector<HierarchySource>& sources, const std::string& outputPath,
                                        const std::string& workDir, std::chrono::steady_clock::time_point start,
                                        std::FILE* out, std::string& error) {
    const fs::path work(workDir);
    // A copy, because the paths settled below are entered in it while the request stays as the
    // caller gave it.
    TableArgs args = request.args;
    for (std::size_t q = 0; q < sources.size(); ++q) {
        if (sources[q].built) {
            sources[q].path = (work / builtFileName(args, args.qiNames[q])).string();
            if (!writeBuilt(*sources[q].built, sources[q].path, delimiter, error)) return std::nullopt;
        }
        // Entered for files and built hierarchies alike, so encode and verify both work from the
        // hierarchies settled here.
        args.hierarchyPath[args.qiNames[q]] = sources[q].path;
    }

    // The table is written and verified in the work folder, under the output's name
    // unless that is the output path itself (a kept folder that holds the output).
    const fs::path name = fs::path(outputPath).filename();
    // With --keep kept and the output kept/a.csv the two paths coincide, and the table is written
    // as kept/verified.a.csv. Without the other name an unverified table would already stand at
    // the output path.
    const bool inPlace = normalPath(work / name) == normalPath(outputPath);
    const std::string anonymised = (work / (inPlace ? "verified." + name.string() : name.string())).string();
    if (!encodeAndRun(request, args, workDir, anonymised, out, error)) return std::nullopt;

    VerifyRequest verify{args, anonymised, request.k, request.alpha};
    std::FILE* report = request.verbose ? out : std::fopen((work / kVerifyReportFile).string().c_str(), "w");
    if (!report) {
        error = (work / kVerifyReportFile).string() + ": cannot open for writing\n";
        return std::nullopt;
    }
    TableFigures result;
    // The result is kept in a variable so that the report file is closed whether verification
    // succeeded or not.
    const bool verified = verifyTable(verify, report, result, error);
    if (report != out) std::fclose(report);
    if (!verified) return std::nullopt;
    // A record problem means that the written table does not match its original, so nothing is
    // published. A missed bound is treated differently: the table is still copied out, and the
    // caller learns of it through kFails.
    if (!result.recordProblems.empty()) {
        error = anonymised + ": the written table is not a generalisation of " + args.tablePath + "\n";
        return std::nullopt;
    }
    // The figures describe the published table, not the copy checked in the work folder.
    result.anonymisedPath = outputPath;
    // The order matters: || stops at the first failure and the copy comes last, so the output path
    // changes only after the figure files and the hierarchies have been written.
    if ((request.figureFiles && !writeWholeFiles(request.figureFiles(result), error)) ||
        !saveBuiltHierarchies(request, sources, delimiter, error) ||
        !copyIntoPlace(anonymised, outputPath, error)) {
        return std::nullopt;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printSummary(request, sources, result, outputPath, workDir, seconds, out);
    return result.holds ? PublishOutcome::kHolds : PublishOutcome::kFails;
}

}  // namespace

// For "data/people.v2.csv" this gives "data/people.v2.anonymised.csv": only the last extension is
// split off. A bare file name has no parent path and stays relative.
std::string defaultPublishedPath(const std::string& tablePath) {
    const fs::path table(tablePath);
    const std::string name = table.stem().string() + ".anonymised" + table.extension().string();
    return (table.parent_path() / name).string();
}

std::optional<PublishOutcome> publishTable(const PublishRequest& request, std::FILE* out, std::string& error) {
    const auto start = std::chrono::steady_clock::now();
    if (!checkPublishRequest(request, error)) return std::nullopt;
    std::optional<LabelledTable> table = loadTableColumns(request.args, error);
    if (!table) return std::nullopt;
    if (noOfRecords(*table) < request.k) {
        error = request.args.tablePath + ": k is " + std::to_string(request.k) + " but the table has only " +
                std::to_string(noOfRecords(*table)) + " records, so no group can reach k\n";
        return std::nullopt;
    }
    std::optional<std::vector<HierarchySource>> sources = findHierarchies(request, *table, error);
    // Name clashes are found here, before a work folder exists or anything has been computed.
    if (!sources || !checkSavePaths(savePaths(request, *sources), error)) return std::nullopt;

    const std::string outputPath =
        request.outputPath.empty() ? defaultPublishedPath(request.args.tablePath) : request.outputPath;
    std::vector<std::string> inputs{request.args.tablePath};
    for (const HierarchySource& s : *sources) {
        // Built hierarchies have no file yet, so only those read from disk can collide with the
        // output.
        if (!s.built) inputs.push_back(s.path);
    }
    for (const std::string& input : inputs) {
        if (sameFile(outputPath, input)) {
            error = outputPath + ": is an input (" + input + "); choose another --output\n";
            return std::nullopt;
        }
    }
    std::string workDir = request.keepDir;
    if (workDir.empty()) {
        std::error_code noTemp;
        const fs::path temp = fs::temp_directory_path(noTemp);
        std::string pattern = ((noTemp ? fs::path("/tmp") : temp) / "anonymise-table-XXXXXX").string();
        // mkdtemp replaces the six X in the string's own buffer, so on success `pattern` holds the
        // name of the new folder, which only its owner can enter.
        if (!mkdtemp(pattern.data())) {
            error = pattern + ": cannot create a temporary folder\n";
            return std::nullopt;
        }
        workDir = pattern;
    } else {
        std::error_code made;
        fs::create_directories(workDir, made);
        // As with the hierarchy folder, an existing folder is fine and only the error code tells
        // of a failure.
        if (made) {
            error = workDir + ": cannot create the folder: " + made.message() + "\n";
            return std::nullopt;
        }
    }
    // The kept folder may hold the output: it exists before the output's folder is probed.
    std::optional<PendingFile> probe = beginPendingFile(outputPath, error);
    // The probe only shows that a file can be created in the output's folder before the long run
    // starts; copyIntoPlace opens its own file later.
    if (probe) abandonPendingFile(*probe);
    // Taken now because the table is released on the next line, while the built hierarchies are
    // still to be written with its delimiter.
    const char delimiter = table->table.delimiter;
    table.reset();  // encode reads the table again; a large one should not be held twice
    // The optional still holds a value after abandonPendingFile, so it tells whether the probe
    // succeeded. A failed probe skips the work but not the clean-up below, and its message is
    // already in `error`.
    const std::optional<PublishOutcome> outcome =
        probe ? publishIn(request, delimiter, *sources, outputPath, workDir, start, out, error) : std::nullopt;
    // Runs after success and failure alike, and only for the temporary folder. A failed removal is
    // ignored, since it does not alter the outcome.
    if (request.keepDir.empty()) {
        std::error_code ignored;
        fs::remove_all(workDir, ignored);
    }
    return outcome;
}
