// tables/verify.h: checks an anonymised table against its original and the
// hierarchies, independently of any run, and measures what it cost.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tables/figures.h"
#include "tables/labelledTable.h"

struct VerifyRequest {
    TableArgs args;  // the original table; the sensitive attribute is needed with alpha
    std::string anonymisedPath;
    int k = 0;
    std::optional<double> alpha;
};

// Checks that the anonymised table has the original's header and records in the
// same order, that its other columns are unchanged and that every quasi-identifier
// cell is its original value or an ancestor of it; then groups the records with
// equal quasi-identifiers and checks every group holds at least k records and,
// with alpha, at most that share of sensitive records. Writes the report to `out`
// and fills `figures`: what was compared, the verdict and, when the records
// match, every figure. False with one line in `error` when an input cannot be read.
bool verifyTable(const VerifyRequest& request, std::FILE* out, TableFigures& figures, std::string& error);

// The parts of verifyTable that a verify over several processes shares: every
// process checks its own records, one prints the report.

// The record problems found so far: the first few listed, all counted.
struct ProblemList {
    std::vector<std::string> listed;
    std::int64_t count = 0;
};
void addProblem(ProblemList& problems, const std::string& text);
// The listed problems, and a line that counts the rest.
std::vector<std::string> listedProblems(const ProblemList& problems);

bool sameHeader(const LabelledTable& original, const CsvTable& anonymised);
std::string headerProblem(const VerifyRequest& request);
// The anonymised table has another number of records than the original.
std::string countProblem(const VerifyRequest& request, std::int64_t original, std::int64_t anonymised);

// Per column of the header, its quasi-identifier or -1.
std::vector<int> qiOfColumns(const LabelledTable& original);

// Checks anonymised record `a` against data record `i` of `original`, which is
// record `number` (from 1) of the whole table: its width, its other columns
// unchanged and every quasi-identifier cell the original value or an ancestor.
// Sets the level of every cell (left empty when the width is wrong).
void checkRecord(const LabelledTable& original, int i, std::int64_t number, const CsvRecord& a,
                 const std::string& anonymisedPath, const std::vector<int>& qiOfColumn, std::vector<int>& level,
                 ProblemList& problems);

// Fills what was compared into `figures` and prints the first line of the report.
void startFigures(const VerifyRequest& request, std::FILE* out, TableFigures& figures);

// The rest of the report once every record was checked (figures.recordProblems
// set): the problems, or the groups and every figure. Of `original` this needs
// the header, the number of records and the columns and hierarchies; of
// `anonymised` the line, quasi-identifier and sensitive cells of every record.
void reportChecked(const VerifyRequest& request, const LabelledTable& original, const CsvTable& anonymised,
                   std::vector<std::vector<int>> level, std::FILE* out, TableFigures& figures);
