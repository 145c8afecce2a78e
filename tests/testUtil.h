// Helpers shared by the tests: scratch directories, running the program, masking CPU times.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "input/hierarchy.h"
#include "model/eqClass.h"

// A fresh directory under the system's temporary directory, removed at the end.
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string path;
    void write(const std::string& name, const std::string& text) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
};

struct RunOutput {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program with `args` in `dir`, standard input empty, after the shell
// command `limits` (such as "ulimit -f 10") when one is given.
RunOutput runProgram(const std::string& dir, const std::string& args = "", const std::string& limits = "");

// Replaces the figures of the "User time" and "System time" lines with X.
std::string maskTimes(const std::string& text);

std::string readFile(const std::string& path);

// Writes conf.txt and the three input files named in it.
void writeCase(const ScratchDir& dir, const std::string& conf, const std::string& tuples,
               const std::string& counts, const std::string& hierarchy);

// The class builder of the tests: a class with the given id and
// quasi-identifier cells, a sensitive cell (0, 0) after them, and `members`
// members id * 100, id * 100 + 1, ... flagged 0.
EqTuple classWithCells(int id, std::vector<Dimension> cells, int members);
// classWithCells with level-0 cells of these values.
EqTuple classOf(int id, const std::vector<int>& values, int members);

// Hierarchies of two levels whose level-0 tables have these sizes, every value
// rising to value 0: the sizes alone decide the weight tie-break.
GenTable tableSizes(const std::vector<int>& sizes);

// The ids of a list's classes, in list order.
std::vector<int> idsOf(const EqClass& list);
