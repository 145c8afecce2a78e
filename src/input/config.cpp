/*
 * Reads the settings in a fixed order into a Config and stops at the first bad field. readConfig
 * loads the file and hands its text to parseConfig, which makes one FieldReader; its token
 * position, line number and error object are shared by the successive reads. A reader method
 * returns false once the message is written, so parseConfig only has to return an empty optional.
 * The tokens carry no names, so the order of the calls is the file format itself.
 */
#include "input/config.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "input/tokens.h"

namespace {

// Holds references to the path and the error object, so both must outlive it.
struct FieldReader {
    const std::string& path;
    TokenReader tokens;
    InputError& error;
    int line = 1;  // of the last token read

    // Returns false in every case, so that a caller can report and leave in one statement.
    bool fail(const std::string& what) {
        error.text = atLine(path, line) + what + "\n";
        return false;
    }

    bool next(const char* field, std::string_view& token) {
        const std::optional<std::string_view> t = nextToken(tokens, line);
        if (!t) return fail(std::string("ends before ") + field);
        token = *t;
        return true;
    }

    bool readInt(const char* field, int& out) {
        std::string_view token;
        if (!next(field, token)) return false;
        const std::optional<int> value = parseInt32(token);
        if (!value) return fail(std::string(field) + " is not an integer: " + quoteToken(token));
        out = *value;
        return true;
    }

    bool readPath(const char* field, std::string& out) {
        std::string_view token;
        if (!next(field, token)) return false;
        // A path of 2047 characters passes and one of 2048 is refused, which leaves room for the
        // terminating zero in a buffer of MAXSTR.
        if (token.size() > static_cast<std::size_t>(MAXSTR - 1)) {
            return fail(std::string(field) + " is longer than " + std::to_string(MAXSTR - 1) + " characters");
        }
        out.assign(token);
        return true;
    }

    // alpha is read at single precision, as a formatted float read would, then widened.
    bool readAlpha(double& out) {
        std::string_view token;
        if (!next("alpha", token)) return false;
        const std::string text(token);
        char* end = nullptr;
        errno = 0;
        const float value = std::strtof(text.c_str(), &end);
        // `end` short of the token's end refuses trailing text such as "0.5x"; isfinite refuses
        // "nan", "inf" and numbers too large for a float.
        if (end != text.c_str() + text.size() || text.empty() || !std::isfinite(value)) {
            return fail("alpha is not a number: " + quoteToken(token));
        }
        out = static_cast<double>(value);
        return true;
    }

    bool atLeast(const char* field, int value, int least) {
        if (value >= least) return true;
        return fail(std::string(field) + " must be at least " + std::to_string(least) + ", found " +
                    std::to_string(value));
    }
};

}  // namespace

std::optional<Config> readConfig(const std::string& path, InputError& error) {
    std::string text;
    if (!readWholeFile(path, text)) {
        error = {"File " + path + " does not exist!\n", true};
        return std::nullopt;
    }
    return parseConfig(text, path, error);
}

std::optional<Config> parseConfig(std::string_view text, const std::string& path, InputError& error) {
    // Cleared first because fail sets only the text, and the caller's object may still hold true
    // from earlier use.
    error.toStdout = false;
    FieldReader in{path, TokenReader{text}, error};
    Config c;
    // The short circuit matters: the bound is tested only after a successful read, so a parse
    // error is not overwritten by a message about the value.
    if (!in.readInt("k", c.k) || !in.atLeast("k", c.k, 1)) return std::nullopt;
    if (!in.readInt("noOfTuple", c.noOfTuple) || !in.atLeast("noOfTuple", c.noOfTuple, 1)) return std::nullopt;
    // Two is the least that leaves one attribute beside the sensitive one.
    if (!in.readInt("noOfAttr", c.noOfAttr) || !in.atLeast("noOfAttr", c.noOfAttr, 2)) return std::nullopt;
    if (!in.readPath("the tuple-file path", c.dataFile) ||
        !in.readPath("the value-count-file path", c.noOfValueFile) ||
        !in.readPath("the hierarchy-file path", c.genFile) || !in.readPath("the output-file path", c.outputFile)) {
        return std::nullopt;
    }
    if (!in.readAlpha(c.alpha)) return std::nullopt;
    if (!in.readInt("noOfSenAttr", c.noOfSenAttr) || !in.atLeast("noOfSenAttr", c.noOfSenAttr, 1)) {
        return std::nullopt;
    }
    // Every entry is checked as it is read, so a huge count fails at the first missing number.
    for (int i = 0; i < c.noOfSenAttr; ++i) {
        int attr = 0;
        if (!in.readInt("a sensitive attribute number", attr)) return std::nullopt;
        // The upper bound depends on noOfAttr, which was read and checked above; with 5 attributes
        // the numbers 0 to 4 pass.
        if (attr < 0 || attr >= c.noOfAttr) {
            in.fail("sensitive attribute " + std::to_string(attr) + " is outside 0.." + std::to_string(c.noOfAttr - 1));
            return std::nullopt;
        }
        c.senAttr.push_back(attr);
    }
    return c;
}
