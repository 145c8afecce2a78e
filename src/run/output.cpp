/*
 * Writes the text of a run to its output and its log, either of which may be null. The three
 * printf-style functions differ only in the streams they pass to formatAndWrite and in their
 * order; it formats a line once and gives both streams the same bytes. printEquivalenceClass skips
 * that path for the classes themselves and builds each one in a string. Progress goes through
 * showRunProgress, which keeps the total in the shared Progress object.
 */
#include "run/output.h"

#include <charconv>
#include <cstdarg>
#include <string>
#include <vector>

namespace {

// Formats into the stack buffer first and turns to the heap only for longer text. A formatting
// error writes nothing to either stream.
void formatAndWrite(std::FILE* first, std::FILE* second, const char* format, va_list args) {
    char small[512];
    va_list copy;
    // The first vsnprintf uses up the list it is given, so it gets a copy and `args` stays good
    // for a second pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return;
    const char* bytes = small;
    std::vector<char> large;
    // `n` leaves out the terminating zero: 511 characters fit, while 512 would be cut and are
    // formatted again into 513 bytes.
    if (static_cast<std::size_t>(n) >= sizeof small) {
        large.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(large.data(), large.size(), format, args);
        bytes = large.data();
    }
    if (first) std::fwrite(bytes, 1, static_cast<std::size_t>(n), first);
    if (second) std::fwrite(bytes, 1, static_cast<std::size_t>(n), second);
}

void appendInt(std::string& out, int v) {
    // Wide enough for a 32-bit int, which takes at most 11 characters with its sign. to_chars adds
    // no terminator, hence the append up to `end`.
    char digits[16];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    out.append(digits, end);
}

// Clears the progress line before `out` writes to the same terminal.
void clearBefore(const RunStreams& streams) {
    if (streams.progress && streams.out && streams.progress->screen == streams.out) clearProgress(*streams.progress);
}

}  // namespace

void showRunProgress(const RunStreams& streams, int inProcess) {
    if (!streams.progress) return;
    Progress& progress = *streams.progress;
    // The total only grows: calls with 40, 25 and 30 classes leave it at 40. It must be raised
    // before the line is drawn, as the percentage is taken from it.
    if (inProcess > progress.total) progress.total = inProcess;
    showProgress(progress, inProcess);
}

void printOut(const RunStreams& streams, const char* format, ...) {
    clearBefore(streams);
    va_list args;
    va_start(args, format);
    formatAndWrite(streams.out, nullptr, format, args);
    va_end(args);
}

void printBoth(const RunStreams& streams, const char* format, ...) {
    clearBefore(streams);
    va_list args;
    va_start(args, format);
    formatAndWrite(streams.out, streams.log, format, args);
    va_end(args);
}

void printLogFirst(const RunStreams& streams, const char* format, ...) {
    clearBefore(streams);
    va_list args;
    va_start(args, format);
    formatAndWrite(streams.log, streams.out, format, args);
    va_end(args);
}

// `count` must not exceed the number of cells in a record, since the index is not checked. Classes
// are numbered from 0 in the order forEachEqTuple visits them, apart from the id printed below.
void printEquivalenceClass(const RunStreams& streams, const EqClass& eqClass, int count) {
    clearBefore(streams);
    printLogFirst(streams, "---------------------------------------------\n");
    printLogFirst(streams, "No. of Eq. Classes: %d\n", eqClass.noOfEqTuple);
    // Listings of large tables run to many megabytes: each class is formatted
    // once into a buffer, then written to both streams.
    std::string text;
    int i = 0;
    forEachEqTuple(eqClass, [&](const EqTuple& t) {
        // Emptied for each class, as the string is shared by all of them; its storage can be used
        // again.
        text.clear();
        text += "      ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n      Eq. Class ";
        appendInt(text, i++);
        text += ". \n           Value         : ";
        for (int c = 0; c < count; ++c) {
            text += '(';
            appendInt(text, t.value[static_cast<std::size_t>(c)].level);
            text += ' ';
            appendInt(text, t.value[static_cast<std::size_t>(c)].value);
            text += ") ";
        }
        text += "\n           id            : ";
        appendInt(text, t.id);
        text += "\n           No. of Members: ";
        appendInt(text, noOfMem(t));
        text += "\n           No. of Sens   : ";
        appendInt(text, t.noOfSen);
        text += "\n           Members : \n              ";
        for (const int m : t.member) {
            appendInt(text, m);
            text += ' ';
        }
        text += "\n           Sens : \n              ";
        for (const int f : t.sen) {
            appendInt(text, f);
            text += ' ';
        }
        text += "\n\n";
        // Log first, the same order as the two heading lines above. These writes do not clear the
        // progress line, so it must not be redrawn while the list is printed.
        if (streams.log) std::fwrite(text.data(), 1, text.size(), streams.log);
        if (streams.out) std::fwrite(text.data(), 1, text.size(), streams.out);
    });
}
