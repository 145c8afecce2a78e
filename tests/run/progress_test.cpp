// The progress line: its text, and a run's lines that erase it first when they
// go to the same terminal.
#include "run/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "run/output.h"

namespace {

// An in-memory stream and the text written to it so far.
struct MemoryStream {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    ~MemoryStream() {
        std::fclose(file);
        std::free(data);
    }
    std::string text() {
        std::fflush(file);
        return std::string(data, size);
    }
};

// Due at once, instead of a quarter of a second after the start.
void due(Progress& progress) { progress.next = {}; }

}  // namespace

TEST(Progress, ShowsTheShareDoneAndErasesItself) {
    struct Case {
        bool countsLeft;
        long long count;
        const char* line;
    };
    const Case cases[] = {
        {false, 50, "\r\033[Kanonymise: 25% (50 of 200 records checked)"},
        {true, 50, "\r\033[Kanonymise: 75% (50 of 200 records checked)"},  // 50 left: 150 done
        {false, 200, "\r\033[Kanonymise: 100% (200 of 200 records checked)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + 3);
        MemoryStream screen;
        Progress progress = beginProgressOn(screen.file, "records checked", 200, c.countsLeft);
        showProgress(progress, c.count);
        EXPECT_EQ(screen.text(), "") << "drawn before its first quarter of a second";
        due(progress);
        showProgress(progress, c.count);
        EXPECT_EQ(screen.text(), c.line);
        clearProgress(progress);
        EXPECT_EQ(screen.text(), std::string(c.line) + "\r\033[K");
        clearProgress(progress);  // nothing left to erase
        EXPECT_EQ(screen.text(), std::string(c.line) + "\r\033[K");
    }
}

TEST(Progress, ARunsLinesEraseItOnlyOnTheSameTerminal) {
    for (const bool sameTerminal : {true, false}) {
        SCOPED_TRACE(sameTerminal ? "out on the terminal" : "out redirected");
        MemoryStream screen;
        MemoryStream out;
        Progress progress = beginProgressOn(screen.file, "classes still in process", 0, true);
        if (sameTerminal) progress.screen = out.file;
        const RunStreams streams{out.file, nullptr, &progress};
        due(progress);
        showRunProgress(streams, 40);  // the first count is the total
        due(progress);
        showRunProgress(streams, 10);
        const std::string drawn = "\r\033[Kanonymise: 0% (40 of 40 classes still in process)"
                                  "\r\033[Kanonymise: 75% (10 of 40 classes still in process)";
        EXPECT_EQ(screen.text(), drawn);
        printOut(streams, "Iteration no %d\n", 100);
        EXPECT_EQ(out.text(), "Iteration no 100\n");
        EXPECT_EQ(screen.text(), sameTerminal ? drawn + "\r\033[K" : drawn);
    }
}
