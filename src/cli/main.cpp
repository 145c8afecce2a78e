// anonymise: makes a coded table k-anonymous, or (alpha,k)-anonymous, by local
// recoding over per-attribute generalisation hierarchies. This file handles the
// command line and the exit status only.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <new>
#include <string>

#include "cli/commandChecks.h"
#include "cluster/hierarchical.h"
#include "cluster/kDist.h"
#include "distributed/comm.h"
#include "distributed/distributedTable.h"
#include "distributed/distributedVerify.h"
#include "minloss/driver.h"
#include "progressive/progressive.h"
#include "report/html.h"
#include "report/json.h"
#include "run/inputs.h"
#include "run/parallel.h"
#include "run/run.h"
#include "tables/anonymisedTable.h"
#include "tables/encode.h"
#include "tables/pendingFile.h"
#include "tables/publish.h"
#include "tables/verify.h"

namespace {

// The algorithms of a run, the default first. Adding one: its folder, a row
// here, and its section of the README.
constexpr const Algorithm* kAlgorithms[] = {&kRandomAlgorithm, &kHierarchicalAlgorithm, &kProgressiveAlgorithm,
                                            &kMinlossAlgorithm};

constexpr const char* kConfigFile = "conf.txt";
constexpr const char* kDebugFile = "debug.txt";
// `anonymise table` wrote the table, but it does not hold every bound asked for.
constexpr int kStatusWrittenButFails = 2;

// Prints an input error on the stream that the error itself chooses and gives the exit status, so
// that callers can return the result directly.
int report(const InputError& error) {
    std::fputs(error.text.c_str(), error.toStdout ? stdout : stderr);
    return 1;
}

// Like report, but for plain messages, which go to standard error. The text is printed as it
// stands, so each message must bring its own line end.
int fail(const std::string& error) {
    std::fputs(error.c_str(), stderr);
    return 1;
}

// Starting at 1 leaves 0 free to mean "not given" in fields such as effort, since no command line
// can set it to 0.
const CLI::Range kPositiveInt(1, std::numeric_limits<int>::max());

// The table options that `encode` and `verify` share.
struct TableOptions {
    // CLI11 fills the names and the table path here directly. The hierarchy paths and the
    // delimiter arrive raw in the two fields below, and finishTableOptions must turn them into
    // args before anything uses them.
    TableArgs args;
    std::vector<std::string> hierarchies;  // NAME=FILE
    std::string delimiter;
};

// CLI11 keeps references to the bound fields, so options has to stay in place until the parse is
// over. The table command uses these options as well.
void addTableOptions(CLI::App* command, TableOptions& options) {
    command->add_option("--qi", options.args.qiNames, "the quasi-identifier columns, in order (comma-separated)")
        ->required()
        ->delimiter(',');
    command->add_option("--hierarchy", options.hierarchies,
                        "NAME=FILE: the hierarchy of column NAME (default: <table>_hierarchy_<NAME>.csv beside the "
                        "table); may be repeated");
    command->add_option("--delimiter", options.delimiter, "the table's delimiter: ';', ',', 'tab' or one character "
                                                          "(default: detected from the header row)");
}

// Splits NAME=VALUE options into a map; false with a message when one is malformed
// or names a column twice.
bool splitAssignments(const std::string& option, const std::string& valueName, const std::vector<std::string>& given,
                      std::map<std::string, std::string>& into, std::string& error) {
    for (const std::string& h : given) {
        const std::size_t eq = h.find('=');
        // Only the first '=' separates, so "age=a=b.csv" gives the name "age" and the value
        // "a=b.csv". An empty name ("=x") or an empty value ("age=") is refused.
        if (eq == std::string::npos || eq == 0 || eq + 1 == h.size()) {
            error = option + " '" + h + "' is not NAME=" + valueName + "\n";
            return false;
        }
        // emplace does not overwrite an existing name, so a repeated column shows up as a failed
        // insertion. Pairs accepted before a failure stay in the map, but the callers give up
        // then.
        if (!into.emplace(h.substr(0, eq), h.substr(eq + 1)).second) {
            error = option + " names '" + h.substr(0, eq) + "' twice\n";
            return false;
        }
    }
    return true;
}

// Completes the table options from their raw values; false with a message when one is malformed.
bool finishTableOptions(TableOptions& options, std::string& error) {
    if (!splitAssignments("--hierarchy", "FILE", options.hierarchies, options.args.hierarchyPath, error)) return false;
    const std::string& d = options.delimiter;
    // Accepts the word and also the two characters backslash and t, which is what a quoted \t
    // arrives as. When the option is empty, none of the branches applies and args.delimiter keeps
    // its initial value, which leaves the choice to detection.
    if (d == "tab" || d == "\\t") {
        options.args.delimiter = '\t';
    } else if (d.size() == 1 && d != "\"" && d != "\r" && d != "\n") {
        options.args.delimiter = d[0];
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
    // The default dictionary is used only if it exists, whereas a path given by the user goes on
    // to the loader even if there is no such file, so that a mistyped name is reported instead of
    // silently giving a table of codes.
    if (dictionaryPath.empty() && std::filesystem::exists(kDictionaryFile)) dictionaryPath = kDictionaryFile;
    if (!dictionaryPath.empty()) {
        dictionary = loadOutputDictionary(dictionaryPath, inputs.dataSet, inputs.config, error);
        if (!dictionary) return false;
        // An output file that does not exist yet makes equivalent set this code and return false,
        // which is the normal case and not an error. Without the code argument the call would
        // throw.
        std::error_code ignored;
        if (std::filesystem::equivalent(outputPath, dictionary->dictionary.tablePath, ignored)) {
            error = outputPath + ": is the original table; choose another --output\n";
            return false;
        }
    }
    // Starts a pending file and drops it at once: a folder that cannot take the output is then
    // found before the run and not after its whole computation. The real file is written later by
    // writeOutput.
    std::optional<PendingFile> probe = beginPendingFile(outputPath, error);
    if (!probe) return false;
    abandonPendingFile(*probe);
    return true;
}

// Refuses a --json or --report path that names one of the tables read, or both the same file.
bool checkFigureFiles(const VerifyRequest& request, const std::string& jsonPath, const std::string& reportPath,
                      std::string& error) {
    std::error_code ignored;
    // Compares the paths as text, because equivalent needs existing files and these two are often
    // created only by this command.
    if (!jsonPath.empty() && jsonPath == reportPath) {
        error = jsonPath + ": named by both --json and --report\n";
        return false;
    }
    // Covers the four pairs of one figure file and one table. Unused options have empty paths and
    // are skipped, and a figure file that does not exist yet counts as different from both tables.
    for (const std::string* path : {&jsonPath, &reportPath}) {
        for (const std::string* table : {&request.anonymisedPath, &request.args.tablePath}) {
            if (!path->empty() && std::filesystem::equivalent(*path, *table, ignored)) {
                error = *path + ": is a table being verified; choose another file\n";
                return false;
            }
        }
    }
    return true;
}

// Writes the anonymised table after a successful run of any driver.
int writeOutput(const RunInputs& inputs, const EqClass& finalEqClass, const std::string& outputPath,
                const std::optional<OutputDictionary>& dictionary) {
    // Without --output nothing is left to do, and the run has already succeeded by the time this
    // is called.
    if (outputPath.empty()) return 0;
    std::string error;
    // A null pointer tells the writer that there is no dictionary, in which case the table holds
    // value@level codes.
    const OutputDictionary* d = dictionary ? &*dictionary : nullptr;
    if (!writeAnonymisedTable(inputs.dataSet, inputs.config, finalEqClass, d, outputPath, error)) return fail(error);
    return 0;
}

// Everything the command line gives: the options of a run and of the two
// table commands. CLI11 binds the options to these fields.
struct CommandLine {
    // The app owns its subcommands and options, so the raw pointers below are only views into it
    // and stay valid as long as this object lives.
    CLI::App app{
        "anonymise: makes the table described by conf.txt in the working directory k-anonymous and reports "
        "the distortion and CPU time on standard output and in debug.txt."};
    // Initial values in this struct serve as the defaults, because CLI11 writes to a bound field
    // only when its option is given.
    std::string algorithmName = kAlgorithms[0]->name;
    // 0 stands for the default number of threads. The option's check admits 0 too, so --threads 0
    // means the same as leaving it out.
    int threads = 0;
    int effort = 0;
    std::string outputPath;
    std::string dictionaryPath;

    CLI::App* encode = nullptr;
    TableOptions encodeOptions;
    EncodeRequest encodeRequest;

    CLI::App* verify = nullptr;
    TableOptions verifyOptions;
    VerifyRequest verifyRequest;
    double verifyAlpha = 0.0;
    // Needed beside verifyAlpha because 0 is a valid share: the number alone cannot tell "--alpha
    // 0" from no --alpha. The table command keeps a pointer for the same reason.
    CLI::Option* verifyAlphaOption = nullptr;
    // These two paths are bound by both verify and table, which works because at most one
    // subcommand is accepted per command line.
    std::string jsonPath;
    std::string reportPath;

    CLI::App* table = nullptr;
    TableOptions tableOptions;
    PublishRequest publish;
    std::vector<std::string> intervals;  // COL=W
    double publishAlpha = 0.0;
    CLI::Option* publishAlphaOption = nullptr;
    std::string publishAlgorithm = kDefaultPublishAlgorithm;
};

void addRunOptions(CommandLine& c) {
    std::string help = "clustering algorithm: ";
    std::vector<std::string> names;
    for (const Algorithm* a : kAlgorithms) {
        // An empty names list marks the first row, which gets no comma but the word "(default)".
        // The name is added only afterwards, so the order of these two statements matters. The
        // help then reads like "a (default), b, c".
        help += std::string(names.empty() ? "" : ", ") + a->name + (names.empty() ? " (default)" : "");
        names.emplace_back(a->name);
    }
    c.app.add_option("--algorithm", c.algorithmName, help)->check(CLI::IsMember(names));
    c.app.add_option("--threads", c.threads, "worker threads for the distance scans (default: the usable cores, at most 8); the output "
                                             "is the same for every count")
        ->check(CLI::NonNegativeNumber);
    c.app.add_option("--effort", c.effort,
                     "minloss: its search effort, the rounds of its local search, and from 3 on a start from the "
                     "groups of a smaller k (default " + std::to_string(kDefaultMinlossEffort) +
                         "); more effort takes longer and never gives a larger loss")
        ->check(kPositiveInt);
    c.app.add_option("--output", c.outputPath,
                     "after a successful run, write the anonymised table to this file (replaced as a whole)");
    c.app.add_option("--dictionary", c.dictionaryPath,
                     "the dictionary of --output (default: dictionary.txt in the working directory when there is "
                     "one; without a dictionary the table is written as value@level codes)");
}

void addEncodeCommand(CommandLine& c) {
    c.encode = c.app.add_subcommand(
        "encode", "code a delimited table with a header row and its hierarchies into the inputs of a run");
    CLI::App* encode = c.encode;
    encode->add_option("table", c.encodeOptions.args.tablePath, "the table")->required();
    addTableOptions(encode, c.encodeOptions);
    encode->add_option("--sensitive", c.encodeOptions.args.sensitiveName, "the sensitive column")->required();
    encode->add_option("--sensitive-value", c.encodeOptions.args.sensitiveValue,
                       "the value of the sensitive column that counts as sensitive")
        ->required();
    encode->add_option("--k", c.encodeRequest.k, "minimum group size")->required()->check(kPositiveInt);
    // Bound straight to the request, so leaving it out keeps the request's own initial value. No
    // option pointer is needed here, unlike in verify and table.
    encode->add_option("--alpha", c.encodeRequest.alpha, "largest share of sensitive records in a group (default 1)")
        ->check(fraction());
    // Has to be set before the parse, which replaces it only if --dir is given.
    c.encodeRequest.folder = ".";
    encode->add_option("--dir", c.encodeRequest.folder, "the folder for the coded files (default: the working "
                                                        "directory; created when missing)");
    // An unknown word after the subcommand is an error, while a plain run only reports it and goes
    // on.
    encode->allow_extras(false);
}

void addVerifyCommand(CommandLine& c) {
    c.verify = c.app.add_subcommand(
        "verify", "check an anonymised table against its original and the hierarchies, and measure its cost");
    CLI::App* verify = c.verify;
    verify->add_option("anonymised", c.verifyRequest.anonymisedPath, "the anonymised table")->required();
    verify->add_option("original", c.verifyOptions.args.tablePath, "the original table")->required();
    addTableOptions(verify, c.verifyOptions);
    verify->add_option("--k", c.verifyRequest.k, "minimum group size")->required()->check(kPositiveInt);
    c.verifyAlphaOption = verify->add_option("--alpha", c.verifyAlpha, "largest share of sensitive records in a group")
                              ->check(fraction());
    // Optional here, unlike in encode, because a table can be checked for group size alone.
    verify->add_option("--sensitive", c.verifyOptions.args.sensitiveName, "the sensitive column");
    verify->add_option("--sensitive-value", c.verifyOptions.args.sensitiveValue,
                       "the value of the sensitive column that counts as sensitive");
    verify->add_option("--json", c.jsonPath, "also write every figure to this file as JSON");
    verify->add_option("--report", c.reportPath, "also write the figures and charts to this file as one HTML page");
    verify->allow_extras(false);
}

// Gives the validator of the table command the same names that addRunOptions collects, so both
// commands admit exactly the rows of kAlgorithms.
std::vector<std::string> algorithmNames() {
    std::vector<std::string> names;
    for (const Algorithm* a : kAlgorithms) names.emplace_back(a->name);
    return names;
}

void addTableCommand(CommandLine& c) {
    c.table = c.app.add_subcommand(
        "table", std::string("anonymise a delimited table in one step: hierarchies built where missing, encode, run, "
                             "write, verify; prints a short summary. Started by an MPI launcher on P > 1 processes "
                             "(mpirun -n P anonymise table ...), it runs on all of them") +
                     (mpiBuilt() ? "" : " (this build has no MPI: it runs on one process only)"));
    CLI::App* table = c.table;
    TableArgs& args = c.tableOptions.args;
    PublishRequest& p = c.publish;
    table->add_option("table", args.tablePath, "the table: a header row, then one record a line")->required();
    addTableOptions(table, c.tableOptions);
    table->add_option("--k", p.k, "minimum group size")->required()->check(kPositiveInt);
    c.publishAlphaOption =
        table->add_option("--alpha", c.publishAlpha, "largest share of sensitive records in a group (needs --sensitive)")
            ->check(fraction());
    table->add_option("--sensitive", args.sensitiveName, "the sensitive column");
    table->add_option("--sensitive-value", args.sensitiveValue,
                      "the value of the sensitive column that counts as sensitive");
    // The default comes from a constant of its own and not from the first row of kAlgorithms, so
    // reordering the rows changes the default of a plain run but not of this command.
    table->add_option("--algorithm", c.publishAlgorithm,
                      std::string("clustering algorithm (default ") + kDefaultPublishAlgorithm + ")")
        ->check(CLI::IsMember(algorithmNames()));
    table->add_option("--output", p.outputPath,
                      "the anonymised table (default: <table>.anonymised.<extension> beside the table)");
    table->add_option("--keep", p.keepDir,
                      "keep the coded files, the run's log and verify's report in this folder (created when missing)");
    table->add_flag("--verbose", p.verbose, "show the run's lines and verify's report here");
    table->add_option("--interval", c.intervals,
                      "COL=W: numeric column COL gets intervals of width W at level 1; may be repeated");
    table->add_option("--write-hierarchies", p.hierarchyDir,
                      "save the hierarchies built for columns without a file in this folder, as files encode reads");
    table->add_option("--threads", p.threads, "worker threads for the distance scans")->check(CLI::NonNegativeNumber);
    table->add_option("--effort", p.effort, "search rounds of the minloss algorithm (default 2)")->check(kPositiveInt);
    table->add_option("--json", c.jsonPath, "also write verify's figures to this file as JSON");
    table->add_option("--report", c.reportPath, "also write verify's figures and charts to this file as one HTML page");
    table->allow_extras(false);
}

void buildCommandLine(CommandLine& c) {
    addRunOptions(c);
    addEncodeCommand(c);
    addVerifyCommand(c);
    addTableCommand(c);
    // No subcommand means a plain run in the working directory; two or more are refused by the
    // parser.
    c.app.require_subcommand(0, 1);
    // Keeps unknown words instead of failing on them. Both the misspelling check and the notice in
    // runCommand read them through app.remaining(), and without this line the parse would end
    // before either is reached.
    c.app.allow_extras();
    // Every refusal of the command line is one line.
    c.app.failure_message([](const CLI::App*, const CLI::Error& e) { return std::string(e.what()) + " (see --help)\n"; });
}

int encodeCommand(CommandLine& c) {
    std::string error;
    if (!finishTableOptions(c.encodeOptions, error)) return fail(error);
    // The copy must come after finishTableOptions, or the request would miss the hierarchy paths
    // and the delimiter.
    c.encodeRequest.args = c.encodeOptions.args;
    return encodeTable(c.encodeRequest, error) ? 0 : fail(error);
}

// The files --json and --report ask for, with their contents.
std::vector<std::pair<std::string, std::string>> figureFiles(const CommandLine& c, const TableFigures& figures) {
    // Stays empty when neither option is given, so callers can pass the result on without a test
    // of their own.
    std::vector<std::pair<std::string, std::string>> files;
    if (!c.jsonPath.empty()) files.emplace_back(c.jsonPath, figuresJson(figures));
    if (!c.reportPath.empty()) files.emplace_back(c.reportPath, figuresHtml(figures));
    return files;
}

int verifyCommand(CommandLine& c) {
    std::string error;
    if (!finishTableOptions(c.verifyOptions, error)) return fail(error);
    c.verifyRequest.args = c.verifyOptions.args;
    // An option converts to true when it was given. Otherwise the request's alpha stays unset.
    if (*c.verifyAlphaOption) c.verifyRequest.alpha = c.verifyAlpha;
    // Done before the tables are read, so that a bad path costs no verification and no figure file
    // replaces a table it was computed from.
    if (!checkFigureFiles(c.verifyRequest, c.jsonPath, c.reportPath, error)) return fail(error);
    TableFigures figures;
    if (mpiBuilt() && launchedRanks() > 1) {
        // Every rank checks its share of the records; rank 0 reports and writes the files.
        Comm comm = startComm();
        const bool verified = verifyDistributed(comm, c.verifyRequest, stdout, figures, error);
        const bool lead = comm.rank == 0;
        // Only rank 0 prints, so a failure shared by all ranks appears once. The status that fail
        // returns is dropped because the return below works it out for every rank.
        if (lead && !verified) fail(error);
        // Every rank passes here, whether or not the verification succeeded, and before any return
        // of this branch.
        endComm(comm);
        // All ranks but 0 leave here, with status 0 only for a verified table whose figures hold.
        // Rank 0 leaves here on failure; on success it falls through to write the files.
        if (!lead || !verified) return verified && figures.holds ? 0 : 1;
    } else if (!verifyTable(c.verifyRequest, stdout, figures, error)) {
        return fail(error);
    }
    // The files are written even when the table fails its bounds, since the figures then show why.
    // The status below still reports the failure.
    if (!writeWholeFiles(figureFiles(c, figures), error)) return fail(error);
    return figures.holds ? 0 : 1;
}

const Algorithm& algorithmNamed(const std::string& name) {
    for (const Algorithm* a : kAlgorithms) {
        if (name == a->name) return *a;
    }
    return *kAlgorithms[0];  // the option's check admits the names above only
}

// `table` started by an MPI launcher on more than one process: the same request
// runs on all ranks (see distributed/); rank 0 prints the summary or the one
// message. The options that need the whole table in one process are refused.
int distributedTableCommand(const PublishRequest& p, const std::string& outputPath, const CommandLine& c) {
    if (!mpiBuilt()) {
        // Every process would anonymise the whole table on its own.
        return fail("anonymise table: this build has no MPI and cannot share the work of the " +
                    std::to_string(launchedRanks()) + " processes of this job; start it once, without the launcher\n");
    }
    std::string refused;
    // Gathers all the options that do not fit into one list such as "--keep, --json", so that the
    // user sees them together and not one per attempt.
    const auto refuse = [&refused](bool given, const char* option) {
        if (given) refused += (refused.empty() ? "" : ", ") + std::string(option);
    };
    refuse(!p.keepDir.empty(), "--keep");
    refuse(p.verbose, "--verbose");
    refuse(!p.interval.empty(), "--interval");
    refuse(!p.hierarchyDir.empty(), "--write-hierarchies");
    refuse(!c.jsonPath.empty(), "--json");
    refuse(!c.reportPath.empty(), "--report");
    std::string unfiled;
    for (const std::string& name : p.args.qiNames) {
        // Hierarchies are not built on several ranks, so each quasi-identifier without a file is
        // noted by name for the message below.
        if (hierarchyFileOf(p.args, name).empty()) unfiled += (unfiled.empty() ? "" : ", ") + name;
    }
    // Started before any problem is reported, because the messages need the number of ranks and
    // only rank 0 may print them. From here on each path must reach endComm.
    Comm comm = startComm();
    std::string error;
    // A failed check does not return at once: a rank that left alone would be missing when the
    // others call agree. The error text is carried there instead. The first problem wins, in the
    // order request, refused options, missing hierarchy files.
    const bool checked = checkPublishRequest(p, error);
    if (checked && !refused.empty()) {
        error = "on " + std::to_string(comm.size) + " ranks, " + refused +
                " would need the whole table in one process; run the command on one rank for them\n";
    } else if (checked && !unfiled.empty()) {
        error = "on " + std::to_string(comm.size) + " ranks, every quasi-identifier needs a hierarchy file (none for " +
                unfiled + "); build them on one process with --write-hierarchies DIR and name them with --hierarchy\n";
    }
    // Filled by position, so the values must stay in the order in which DistributedRequest
    // declares its fields.
    DistributedRequest request{p.args, p.k, p.alpha, p.algorithm, p.threads, p.effort, outputPath};
    DistributedReport report;
    // The ranks may see different files: they agree before the run starts.
    const bool ran = agree(comm, error.empty(), error) && runDistributedTable(comm, request, report, error);
    if (comm.rank == 0 && ran) printDistributedReport(stdout, request, report);
    if (comm.rank == 0 && !ran) std::fputs(("anonymise table: " + error).c_str(), stderr);
    endComm(comm);
    if (!ran) return 1;
    // A finished run gives 0 or 2 depending on whether any group breaks a bound; status 1 is left
    // to runs that wrote no result.
    return report.groupsBelowK == 0 && report.groupsAboveAlpha == 0 ? 0 : kStatusWrittenButFails;
}

int tableCommand(CommandLine& c) {
    std::string error;
    // The second call is skipped when the first fails, so error holds the message of the first
    // malformed option.
    if (!finishTableOptions(c.tableOptions, error) ||
        !splitAssignments("--interval", "WIDTH", c.intervals, c.publish.interval, error)) {
        return fail(error);
    }
    c.publish.args = c.tableOptions.args;
    if (*c.publishAlphaOption) c.publish.alpha = c.publishAlpha;
    // The pointer stays valid because the algorithms are objects with static storage and not
    // copies.
    c.publish.algorithm = &algorithmNamed(c.publishAlgorithm);
    const std::string outputPath =
        c.publish.outputPath.empty() ? defaultPublishedPath(c.publish.args.tablePath) : c.publish.outputPath;
    // Comes before the check of the figure files because the distributed command refuses --json
    // and --report altogether.
    if (launchedRanks() > 1) return distributedTableCommand(c.publish, outputPath, c);
    // Reuses verify's check with the output in the place of the anonymised table. Only the paths
    // are read, so alpha can stay empty here even if --alpha was given.
    if (!checkFigureFiles(VerifyRequest{c.publish.args, outputPath, c.publish.k, std::nullopt}, c.jsonPath,
                          c.reportPath, error)) {
        return fail("anonymise table: " + error);
    }
    if (!c.jsonPath.empty() || !c.reportPath.empty()) {
        // The figures do not exist yet, so the request gets a function that makes the file
        // contents from them. It holds c by reference, which is fine because c belongs to main and
        // outlives the call. Without either option the function stays unset.
        c.publish.figureFiles = [&c](const TableFigures& figures) { return figureFiles(c, figures); };
    }
    // An empty outcome means failure with a message, while a table that was written but misses a
    // bound is an outcome of its own and gives status 2.
    const std::optional<PublishOutcome> outcome = publishTable(c.publish, stdout, error);
    if (!outcome) return fail("anonymise table: " + error);
    return *outcome == PublishOutcome::kHolds ? 0 : kStatusWrittenButFails;
}

// A run of the chosen algorithm in the working directory: the inputs, the
// checks of --output, the log, the driver, then the table of --output.
int runCommand(const CommandLine& c) {
    // Words close to a subcommand's name have already stopped the program in main, so what remains
    // here is reported and ignored.
    const std::vector<std::string> extras = c.app.remaining();
    if (!extras.empty()) {
        std::string joined;
        for (const std::string& extra : extras) joined += (joined.empty() ? "'" : " '") + extra + "'";
        std::fprintf(stderr, "anonymise: ignoring unknown argument(s) %s\n", joined.c_str());
    }
    // Only a notice: the run settings below still receive the number as it was given.
    if (c.threads > usableCores()) {
        std::fprintf(stderr, "anonymise: --threads %d is more than the %d usable cores; using %d\n", c.threads,
                     usableCores(), usableCores());
    }
    const Algorithm& algorithm = algorithmNamed(c.algorithmName);
    InputError inputError;
    std::optional<RunInputs> inputs = loadInputs(kConfigFile, algorithm, inputError);
    if (!inputs) return report(inputError);
    std::string error;
    std::optional<OutputDictionary> dictionary;
    // Placed before the log is opened and the run starts, so a bad dictionary or output path is
    // refused early. Without --output this is skipped, and a --dictionary given alone is never
    // read.
    if (!c.outputPath.empty() && !prepareOutput(*inputs, c.outputPath, c.dictionaryPath, dictionary, error)) {
        return fail(error);
    }
    std::FILE* log = openLog(kDebugFile, error);
    if (!log) return fail(error);
    RunRecord run{*inputs, RunStreams{stdout, log}, RunSettings{c.threads, c.effort}};
    // An empty result means that the run stopped with its reason in inputError, and then no output
    // table is written.
    const std::optional<EqClass> finished = executeRun(algorithm, run, inputError);
    if (!finished) return report(inputError);
    return writeOutput(*inputs, *finished, c.outputPath, dictionary);
}

}  // namespace

int main(int argc, char** argv) {
    // The inputs are checked against memory before a run starts; should the
    // machine still run out, the run ends with one message instead of an abort.
    std::set_new_handler([] {
        std::fputs("anonymise: out of memory\n", stderr);
        // Leaves without running destructors or exit handlers, which could ask for memory again.
        // The handler must not return, because operator new would then retry and call it over and
        // over.
        std::_Exit(1);
    });
    CommandLine commandLine;
    buildCommandLine(commandLine);
    try {
        commandLine.app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help, where exit prints the help and returns 0. Its other codes
        // are folded into 1, so that 2 keeps its meaning of a table written but failing its
        // bounds.
        return commandLine.app.exit(e) == 0 ? 0 : 1;
    }
    std::string error;
    // Both checks need the finished parse and must come before any command runs. For example
    // "verfy" is one edit from "verify": without the check it would start a plain run in the
    // working directory and be ignored as an extra word.
    if (!checkNoRunOptionsWithSubcommand(commandLine.app, error) || !checkNoMisspeltSubcommand(commandLine.app, error)) {
        return fail(error);
    }
    // At most one subcommand can be parsed, so the order of these tests does not matter. If none
    // was, the command line asks for a plain run.
    if (commandLine.encode->parsed()) return encodeCommand(commandLine);
    if (commandLine.verify->parsed()) return verifyCommand(commandLine);
    if (commandLine.table->parsed()) return tableCommand(commandLine);
    return runCommand(commandLine);
}
