// distributed/distributedVerify.h: verify on all ranks of a job. Every rank reads
// its own byte range of the original table and the same records of the
// anonymised one, and checks them record by record; rank 0 gathers what the
// figures need of every record (its line, the levels and cells of its
// quasi-identifiers, its sensitive cell), groups and measures them with the
// single-process code and prints the same report.
#pragma once

#include <cstdio>
#include <string>

#include "distributed/comm.h"
#include "tables/verify.h"

// verifyTable over the ranks of `comm`: the report is written to `out` on rank 0
// only, and `figures` is filled there. False on every rank with the same message
// when an input cannot be read.
bool verifyDistributed(const Comm& comm, const VerifyRequest& request, std::FILE* out, TableFigures& figures,
                       std::string& error);
