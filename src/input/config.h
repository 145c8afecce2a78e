// input/config.h: the run settings read from "conf.txt".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/inputError.h"

// Size of a path buffer, the terminating zero included: a path holds at most
// MAXSTR - 1 characters.
inline constexpr int MAXSTR = 2048;

struct Config {
    int k = 0;          // minimum number of tuples in a finished class
    int noOfTuple = 0;  // rows of the tuple file
    int noOfAttr = 0;   // attributes per tuple; the last one is the sensitive attribute
    std::string dataFile;
    std::string noOfValueFile;
    std::string genFile;
    std::string outputFile;  // held, never written by a run
    double alpha = 0.0;      // the single-precision value of the file, widened
    int noOfSenAttr = 0;
    std::vector<int> senAttr;  // senAttr[0]: value 1 there marks a tuple as sensitive
};

// Reads the settings file: k, noOfTuple, noOfAttr, four paths, alpha, noOfSenAttr
// and that many attribute numbers, separated by any white space. Anything after
// the last attribute number is ignored. Refuses a missing file ("File %s does not
// exist!"), a field that is not a number or is missing, a path of MAXSTR characters
// or more, k < 1, noOfTuple < 1, noOfAttr < 2, noOfSenAttr < 1 and a sensitive
// attribute outside 0..noOfAttr-1.
std::optional<Config> readConfig(const std::string& path, InputError& error);
// The same checks on the text of a settings file; `path` only names it in messages.
std::optional<Config> parseConfig(std::string_view text, const std::string& path, InputError& error);
