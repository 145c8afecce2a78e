/*
 * Checks how elapsed time is computed and how executeRun takes a driver from its first line of
 * output to the closing report. Two small drivers, one returning a finished class and one
 * refusing, are wrapped in Algorithm records and run on in-memory streams, so the text sent to
 * each stream can be compared exactly. executeRun closes the log in both outcomes, while out stays
 * open for the test to close. A stream's text is read only after that close.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "run/run.h"
#include "testUtil.h"

// The microsecond difference may be negative and then reduces the seconds: from 1.9 s to 2.1 s
// gives 1 - 0.8 = 0.2.
TEST(ElapsedSeconds, SecondsAndMicrosecondsAreDifferencedSeparately) {
    struct Case {
        long startSec, startUsec, endSec, endUsec;
        float expected;
    };
    // The expected values are computed in double and narrowed once to float, which is what lets
    // EXPECT_EQ compare them exactly.
    const Case cases[] = {
        {1, 900000, 2, 100000, static_cast<float>(1.0 + -800000.0 * 1e-6)},
        {0, 0, 0, 0, 0.0f},
        {3, 250000, 5, 500000, static_cast<float>(2.0 + 250000.0 * 1e-6)},
    };
    for (const Case& c : cases) EXPECT_EQ(elapsedSeconds(c.startSec, c.startUsec, c.endSec, c.endUsec), c.expected);
    char text[32];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(elapsedSeconds(1, 900000, 2, 100000)));
    EXPECT_STREQ(text, "0.200000");
}

namespace {

// A driver that finishes with one class of three members at level 1 of a
// two-level hierarchy (distortion 3), printing one line to out and one to the log.
std::optional<EqClass> finishing(RunRecord& run, InputError&) {
    printOut(run.streams, "working\n");
    // With a null out stream the line reaches the log alone; the expected text of out has no
    // "logged".
    printLogFirst(RunStreams{nullptr, run.streams.log}, "logged\n");
    EqTuple t;
    // The first attribute sits at level 1, the top of its two levels, and costs 1 per member; the
    // second stays at level 0 and costs nothing. Three members give the distortion of 3.
    t.value = {Dimension{0, 1}, Dimension{0, 0}};
    t.member = {0, 1, 2};
    t.sen = {0, 0, 0};
    EqClass finished;
    insertEqTupleIntoEqClass(finished, std::move(t));
    return finished;
}

// Prints before it fails, so the test can tell that earlier output survives a refusal.
std::optional<EqClass> refusing(RunRecord& run, InputError& error) {
    printOut(run.streams, "working\n");
    error = {"refused\n", false};
    return std::nullopt;
}

// Text written to a memory stream, available once the stream is closed.
struct MemoryStream {
    // bytes and size must be declared before file: members are initialised in that order, and
    // open_memstream keeps the addresses of both.
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&bytes, &size);
    std::string text() const { return std::string(bytes, size); }
    // Frees the buffer but does not close the stream, so the stream must have been closed before
    // this runs.
    ~MemoryStream() { std::free(bytes); }
};

}  // namespace

TEST(ExecuteRun, ReportsOnTheRunsStreamsAndClosesTheLogEitherWay) {
    RunInputs inputs;
    inputs.config.noOfAttr = 2;
    inputs.genTable.resize(2);
    inputs.genTable[0].noOfLevel = 2;
    const Algorithm finishes{"finishes", &finishing, {}};
    const Algorithm refuses{"refuses", &refusing, {}};
    {
        SCOPED_TRACE("a driver that finishes");
        MemoryStream out;
        MemoryStream log;
        RunRecord run{inputs, RunStreams{out.file, log.file}, RunSettings{1}};
        InputError error;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(executeRun(finishes, run, error));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "out is the run's stream, not standard output";
        // The pointer is reset along with the close, so the closed stream cannot be used again
        // through run.
        EXPECT_EQ(run.streams.log, nullptr);
        std::fclose(out.file);
        const std::string report = "Calculating the distortion...\nDistortion: 3.0000\n";
        EXPECT_EQ(maskTimes(out.text()), "working\n" + report + "User time : X seconds\nSystem time : X seconds\n\n");
        EXPECT_EQ(maskTimes(log.text()), "logged\n" + report +
                                             "Execution Time\n--------------\nUser time : X seconds\n"
                                             "System time : X seconds\n\n");
    }
    {
        SCOPED_TRACE("a driver that fails: the log is abandoned without a report");
        MemoryStream out;
        MemoryStream log;
        RunRecord run{inputs, RunStreams{out.file, log.file}, RunSettings{1}};
        InputError error;
        EXPECT_FALSE(executeRun(refuses, run, error));
        EXPECT_EQ(error.text, "refused\n");
        EXPECT_EQ(run.streams.log, nullptr);
        std::fclose(out.file);
        EXPECT_EQ(out.text(), "working\n");
        // The log was closed with nothing written to it, not even the heading of the time report.
        EXPECT_EQ(log.text(), "");
    }
}
