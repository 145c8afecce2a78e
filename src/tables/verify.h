// tables/verify.h: checks an anonymised table against its original and the
// hierarchies, independently of any run, and measures what it cost.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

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
