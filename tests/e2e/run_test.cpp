// End-to-end runs of the program: golden outputs, exit statuses, error paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "run/parallel.h"
#include "testUtil.h"

namespace {

// The first three numbers are the levels of the three attributes, and the 7 announces seven
// entries. An entry reads attribute, level, value, next level, generalised value: "1 1 0 2 0"
// takes value 0 of attribute 1 from level 1 to value 0 at level 2. Attribute 1 therefore has three
// levels, the others two.
const std::string kHierarchy =
    "2\n3\n2\n\n7\n0 0 0 1 0\n0 0 1 1 0\n1 0 0 1 0\n1 0 1 1 0\n1 1 0 2 0\n2 0 0 1 0\n2 0 1 1 0\n";
// Four tuples of three values, the last one sensitive. Each value is 0 or 1, which fits the "2 2
// 2" value counts the tests write, and the tuple count given to conf() must be 4 to match.
const std::string kTuples = "0 0 0\n1 1 1\n0 1 0\n1 0 1\n";

// The settings go by position, one to a line: the malformed case below expects noOfTuple to be
// reported at conf.txt:2. alpha is passed as text so that it reaches the file exactly as the test
// spells it.
std::string conf(int k, int noOfTuple, const std::string& alpha = "0.5") {
    return std::to_string(k) + "\n" + std::to_string(noOfTuple) +
           "\n3\ntuples.txt\ncounts.txt\nhierarchy.txt\nout.txt\n" + alpha + "\n1\n2\n";
}

// Copies a fixture directory into a scratch directory.
void copyFixture(const ScratchDir& dir, const std::string& fixture) {
    for (const auto& entry : std::filesystem::directory_iterator(fixture)) {
        // Without copy options an existing target is an error and throws, so call this before
        // anything else puts a file of the same name in the scratch folder.
        std::filesystem::copy(entry.path(), dir.path + "/" + entry.path().filename().string());
    }
}

}  // namespace

TEST(RandomRun, BundledExampleMatchesItsGoldenOutput) {
    ScratchDir dir;
    copyFixture(dir, EXAMPLES_DIR "/coded");
    // No arguments, the algorithm named outright and stray words must all give the same run. The
    // three runs share one folder, so the log comparison also fails if debug.txt is appended to
    // instead of being started afresh.
    for (const std::string args : {"", "--algorithm random", "extra words"}) {
        SCOPED_TRACE(args);
        const RunOutput run = runProgram(dir.path, args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(maskTimes(run.out), readFile(TEST_DATA_DIR "/example_random/stdout"));
        EXPECT_EQ(maskTimes(dir.read("debug.txt")), readFile(TEST_DATA_DIR "/example_random/debug.txt"));
    }
}

TEST(MinlossRun, BundledExampleMatchesItsGoldenOutput) {
    ScratchDir dir;
    copyFixture(dir, EXAMPLES_DIR "/coded");
    const RunOutput run = runProgram(dir.path, "--algorithm minloss --output groups.txt");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(maskTimes(run.out), readFile(TEST_DATA_DIR "/example_minloss/stdout"));
    EXPECT_EQ(maskTimes(dir.read("debug.txt")), readFile(TEST_DATA_DIR "/example_minloss/debug.txt"));
    // The group table is compared byte for byte, without maskTimes, unlike the two texts above
    // that report run times.
    EXPECT_EQ(dir.read("groups.txt"), readFile(TEST_DATA_DIR "/example_minloss/groups.txt"));
}

TEST(RandomRun, EveryClassAlreadyLargeEnoughSkipsTheLoop) {
    ScratchDir dir;
    // With k = 1 a class of a single tuple is already large enough. Nothing has to be merged or
    // generalised, which is why the expected distortion is 0.0000.
    writeCase(dir, conf(1, 4), kTuples, "2 2 2\n", kHierarchy);
    const RunOutput run = runProgram(dir.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(maskTimes(run.out),
              "Random Algorithm....\nCreating Summary....\n############## Summary ##################\n"
              "Starting.....\nCalculating the distortion...\nDistortion: 0.0000\nUser time : X seconds\n"
              "System time : X seconds\n\n");
    EXPECT_EQ(maskTimes(dir.read("debug.txt")),
              "############## Summary ##################\nStarting.....\nCalculating the distortion...\n"
              "Distortion: 0.0000\nExecution Time\n--------------\nUser time : X seconds\nSystem time : X seconds\n\n");
}

// A table of n tuples over three attributes (200 and 60 values, then the sensitive
// one, held by about a quarter of the tuples), with three-level hierarchies whose
// generalised codes start at `offset`; the settings ask for k and alpha.
void writeLargeCase(const ScratchDir& dir, int n, int offset, int k = 4, const std::string& alpha = "0.5") {
    // The seed is fixed and the C++ standard defines the numbers mt19937 yields, so the table is
    // the same on each platform. Taking remainders keeps it so, whereas the standard distributions
    // may differ between libraries. Each draw has a statement of its own, which fixes their order.
    std::mt19937 rng(3);
    std::string tuples;
    for (int t = 0; t < n; ++t) {
        const int a = static_cast<int>(rng() % 200);
        const int b = static_cast<int>(rng() % 60);
        const int sensitive = rng() % 4 == 0 ? 1 : 0;
        tuples += std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(sensitive) + "\n";
    }
    std::string entries;
    int count = 0;
    // Appends one hierarchy line and counts it. The count stands before the entries in the file,
    // so the entries are collected first. With offset 1000, entry(0, 0, 17, offset + 17 / 8)
    // writes "0 0 17 1 1002".
    const auto entry = [&](int attr, int level, int value, int genValue) {
        entries += std::to_string(attr) + " " + std::to_string(level) + " " + std::to_string(value) + " " +
                   std::to_string(level + 1) + " " + std::to_string(genValue) + "\n";
        ++count;
    };
    // 200 values in eights give codes 0 to 24 above the offset (199 / 8 = 24), and the next loop
    // takes those 25 to one top value. The 60 values in tens give 6 codes in the same way. The
    // loop bounds depend on the divisors, so a change to one needs a change to the other, or a
    // code is left without a parent.
    for (int v = 0; v < 200; ++v) entry(0, 0, v, offset + v / 8);
    for (int v = 0; v < 25; ++v) entry(0, 1, offset + v, offset);
    for (int v = 0; v < 60; ++v) entry(1, 0, v, offset + v / 10);
    for (int v = 0; v < 6; ++v) entry(1, 1, offset + v, offset);
    for (int v = 0; v < 2; ++v) entry(2, 0, v, 0);
    // The levels 3, 3 and 2 and the counts 200, 60 and 2 must agree with the loops above, which
    // write 200 + 25 + 60 + 6 + 2 = 293 entries. The sensitive attribute has one step up and takes
    // no offset.
    writeCase(dir, conf(k, n, alpha), tuples, "200 60 2\n", "3\n3\n2\n\n" + std::to_string(count) + "\n" + entries);
}

// Thread counts, each with the limits the run gets. With 1 GiB stacks in a
// 2.5 GiB address space the system starts only one or two of eight threads; the
// run goes on with those. (AddressSanitizer cannot run in a small address space.)
#if defined(__SANITIZE_ADDRESS__)
const std::pair<const char*, const char*> kThreadCounts[] = {{"1", ""}, {"2", ""}, {"5", ""}};
#else
const std::pair<const char*, const char*> kThreadCounts[] = {
    {"1", ""}, {"2", ""}, {"5", ""}, {"8", "ulimit -s 1048576 && ulimit -v 2500000"}};
#endif

TEST(EveryAlgorithm, OutputIsTheSameForEveryThreadCount) {
    // Enough classes that the scans are split between threads. Codes beyond the
    // value counts leave no memo, so the random run measures every class in
    // parallel instead of searching its index.
    // minloss at k = 12 also searches two starts side by side and splits top-down;
    // with alpha 1 at k = 24 it searches a start from coarse points beside them;
    // at k = 24 both alphas solve regions of groups again, sixteen side by side.
    const struct {
        const char* algorithm;
        int offset;
        int k;
        const char* alpha;
    } rows[] = {{"random", 0, 4, "0.5"},      {"random", 1000, 4, "0.5"},  {"hierarchical", 0, 4, "0.5"},
                {"progressive", 0, 4, "0.5"}, {"minloss", 1000, 4, "0.5"}, {"minloss", 1000, 12, "0.5"},
                {"minloss", 1000, 24, "1"},   {"minloss", 1000, 24, "0.5"}};
    for (const auto& [algorithm, offset, k, alpha] : rows) {
        SCOPED_TRACE(std::string(algorithm) + " offset " + std::to_string(offset) + " k " + std::to_string(k) +
                     " alpha " + alpha);
        // The table file depends on offset, k and alpha, so each row gets a folder of its own. The
        // thread counts within a row share it and read identical input.
        ScratchDir dir;
        writeLargeCase(dir, 6000, offset, k, alpha);
        std::string expectedOut;
        std::string expectedLog;
        for (const auto& [threads, limits] : kThreadCounts) {
            SCOPED_TRACE(std::string(threads) + " " + limits);
            const RunOutput run =
                runProgram(dir.path, std::string("--algorithm ") + algorithm + " --threads " + threads, limits);
            ASSERT_EQ(run.status, 0) << run.err;
            // The first entry of kThreadCounts is one thread, and its output becomes the reference
            // for the rest of the row. An empty expectedOut marks that first pass, so the
            // single-threaded entry has to stay at the front of the list.
            if (expectedOut.empty()) {
                expectedOut = maskTimes(run.out);
                expectedLog = maskTimes(dir.read("debug.txt"));
                continue;
            }
            EXPECT_EQ(maskTimes(run.out), expectedOut);
            EXPECT_EQ(maskTimes(dir.read("debug.txt")), expectedLog);
        }
    }
}

TEST(RandomRun, WalkedCostsGiveTheSameRunAsMemoisedOnes) {
    // Generalised codes beyond the value counts leave no memo grid, so every
    // cost is walked through the hierarchy; the run must not change.
    ScratchDir memo;
    // The tuples are drawn before the offset is used and from the same seed, so both folders hold
    // identical tuples. Just the generalised codes differ, 0 to 24 here against 1000 to 1024 in
    // the other folder for the first attribute.
    writeLargeCase(memo, 1500, 0);
    ScratchDir walked;
    writeLargeCase(walked, 1500, 1000);
    const RunOutput a = runProgram(memo.path);
    const RunOutput b = runProgram(walked.path);
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(maskTimes(a.out), maskTimes(b.out));
    EXPECT_EQ(maskTimes(memo.read("debug.txt")), maskTimes(walked.read("debug.txt")));
}

TEST(CommandLine, HelpUnknownArgumentsAndRefusals) {
    // The notice names the number of cores, so it is built from the same usableCores() at run
    // time. It presumes that the program sees as many cores as the test process does.
    const std::string threadNotice = "anonymise: --threads 100000 is more than the " + std::to_string(usableCores()) +
                                     " usable cores; using " + std::to_string(usableCores()) + "\n";
    struct Case {
        const char* what;
        std::string args;
        int status;
        std::string err;   // exactly
        bool runs;         // prints the plain run's output and writes debug.txt
    };
    // No step here writes the t.csv, a.csv or b.csv the refused commands name, so the exact
    // messages show that the arguments are judged before any table is opened. nan has its own case
    // because comparisons with it are false, so a check written as "below 0 or above 1" would let
    // it through.
    const Case cases[] = {
        {"unknown arguments of a run are ignored", "-x words", 0,
         "anonymise: ignoring unknown argument(s) '-x' 'words'\n", true},
        {"more threads than cores", "--threads 100000", 0, threadNotice, true},
        {"an unavailable algorithm", "--algorithm fastest", 1,
         "--algorithm: fastest not in {random,hierarchical,progressive,minloss} (see --help)\n", false},
        {"a misspelt subcommand", "verfiy anon.csv adult.csv --qi sex --k 10", 1,
         "anonymise: unknown command 'verfiy'; did you mean 'verify'?\n", false},
        {"a misspelt subcommand after an option", "--algorithm hierarchical Encode t.csv", 1,
         "anonymise: unknown command 'Encode'; did you mean 'encode'?\n", false},
        {"an algorithm beside encode", "--algorithm hierarchical encode t.csv --qi a --sensitive s "
                                       "--sensitive-value v --k 2", 1,
         "anonymise: --algorithm is an option of a run, not of 'encode'\n", false},
        {"an output beside verify", "--output x.csv verify a.csv b.csv --qi a --k 2", 1,
         "anonymise: --output is an option of a run, not of 'verify'\n", false},
        {"a thread count beside verify", "--threads 2 verify a.csv b.csv --qi a --k 2", 1,
         "anonymise: --threads is an option of a run, not of 'verify'\n", false},
        {"alpha not a number", "verify a.csv b.csv --qi a --k 2 --alpha nan", 1,
         "--alpha: Value nan is not a number from 0 to 1 (see --help)\n", false},
        {"alpha infinite", "verify a.csv b.csv --qi a --k 2 --alpha -inf", 1,
         "--alpha: Value -inf is not a number from 0 to 1 (see --help)\n", false},
    };
    ScratchDir dir;
    writeCase(dir, conf(2, 4), kTuples, "2 2 2\n", kHierarchy);
    const RunOutput help = runProgram(dir.path, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--algorithm"), std::string::npos);
    // This has to come before the plain run below, which writes debug.txt itself. Here its absence
    // shows that --help did not start a run.
    EXPECT_FALSE(dir.exists("debug.txt"));
    const std::string plain = maskTimes(runProgram(dir.path).out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The planted text tells afterwards whether the log was touched: a refused command must
        // leave it as it is, and a case that runs must replace it.
        dir.write("debug.txt", "previous run\n");
        const RunOutput run = runProgram(dir.path, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(maskTimes(run.out), c.runs ? plain : "");
        EXPECT_EQ(dir.read("debug.txt") == "previous run\n", !c.runs);
    }
}

TEST(InputErrors, ReportOnceExitOneAndLeaveTheLogAlone) {
    struct Case {
        const char* what;
        std::string conf, tuples, hierarchy;
        std::string out, err;  // expected streams; err may be a part of the message
    };
    const Case cases[] = {
        {"missing tuple file", conf(2, 4), "", kHierarchy, "File tuples.txt does not exist!\n", ""},
        {"invalid entry", conf(2, 4), kTuples, "2\n3\n2\n\n1\n1 2 7 2 3\n",
         "Bottom level should be smaller than top level!\nNow, the bottom level is 2 and the top level is 2 for "
         "attribute 1.\n",
         ""},
        {"k above the table size", conf(5, 4), kTuples, kHierarchy, "", "k is 5 but the table has only 4 tuples"},
        {"malformed settings", "2\nfour\n", kTuples, kHierarchy, "", "conf.txt:2: noOfTuple is not an integer: 'four'"},
        {"value outside its count", conf(2, 4), "0 0 0\n1 1 1\n0 2 0\n1 0 1\n", kHierarchy, "",
         "tuples.txt:3: tuple 2, attribute 1: value 2 is outside 0..1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        writeCase(dir, c.conf, c.tuples, "2 2 2\n", c.hierarchy);
        // An empty tuple text stands for a missing file. The file is removed after writeCase, so
        // the rest of the case stays valid and the message can come from nothing else.
        if (c.tuples.empty()) std::filesystem::remove(dir.path + "/tuples.txt");
        dir.write("debug.txt", "previous run\n");
        const RunOutput run = runProgram(dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.out);
        if (c.err.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
            // The first line feed being the last character proves two things at once: the message
            // is a single line, and that line is ended.
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line";
        }
        EXPECT_EQ(dir.read("debug.txt"), "previous run\n");
    }
}

TEST(InputErrors, MissingConfAndUnwritableLog) {
    ScratchDir empty;
    const RunOutput run = runProgram(empty.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "File conf.txt does not exist!\n");
    EXPECT_FALSE(empty.exists("debug.txt"));

    ScratchDir dir;
    writeCase(dir, conf(2, 4), kTuples, "2 2 2\n", kHierarchy);
    // A folder in the place of the log makes opening it for writing fail whatever the permissions
    // are, so the test also works for a user who may write anywhere.
    std::filesystem::create_directory(dir.path + "/debug.txt");
    const RunOutput blocked = runProgram(dir.path);
    EXPECT_EQ(blocked.status, 1);
    // Empty standard output shows that the log is opened before the run prints its first progress
    // line.
    EXPECT_EQ(blocked.out, "");
    EXPECT_NE(blocked.err.find("debug.txt: cannot open for writing"), std::string::npos) << blocked.err;
}
