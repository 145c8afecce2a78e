// input/inputError.h: how a reader reports input that cannot be used.
#pragma once

#include <string>

// One report of a reader. `text` is the complete message, ending in a newline.
// The tool's long-standing messages ("File %s does not exist!" and the hierarchy
// entry checks) go to standard output; every other check goes to standard error.
struct InputError {
    std::string text;
    bool toStdout = false;
};

// "path:line: ", the start of every message about one line of an input file.
inline std::string atLine(const std::string& path, int line) { return path + ":" + std::to_string(line) + ": "; }
