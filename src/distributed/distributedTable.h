// distributed/distributedTable.h: a labelled table anonymised on all ranks of
// a job. Every rank reads its own byte range of the table and codes its records;
// the ranks agree on parts cut at value boundaries from their summed value
// counts, move every record to the rank of its part, anonymise their parts, send
// each generalised record back to the rank that read it, and write the table in
// its original order. With one rank the result is that of encode and a run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "distributed/comm.h"
#include "run/run.h"
#include "tables/labelledTable.h"

struct DistributedRequest {
    TableArgs args;  // the sensitive column is optional: without it no record is sensitive
    int k = 1;
    std::optional<double> alpha;
    const Algorithm* algorithm = nullptr;
    int threads = 0;  // of every rank's distance scans, as a run's --threads
    int effort = 0;   // of the search of an algorithm that has one, as a run's --effort
    std::string outputPath;  // empty: not written
};

// The figures of a run, reduced over the ranks.
struct DistributedReport {
    int noOfRank = 1;
    std::int64_t noOfRecord = 0;
    int noOfPart = 0;
    std::int64_t largestPart = 0;
    std::int64_t smallestPart = 0;
    std::int64_t noOfGroup = 0;
    std::int64_t smallestGroup = 0;
    std::int64_t groupsBelowK = 0;
    double largestShare = 0.0;      // of sensitive records in a group
    std::int64_t groupsAboveAlpha = 0;
    double distortion = 0.0;
    double ncp = 0.0;               // normalised certainty penalty, 0 to 1
    std::int64_t discernibility = 0;
    double seconds = 0.0;           // wall time of the slowest rank
    // The slowest rank's time in each step: reading and coding, planning the
    // parts, anonymising its parts (with the exchanges), writing.
    double readSeconds = 0.0;
    double planSeconds = 0.0;
    double anonymiseSeconds = 0.0;
    double writeSeconds = 0.0;
    std::int64_t peakKb = 0;        // the largest peak resident memory of a rank
};

// Runs the request on every rank of `comm`. False on every rank with the same
// message (that of the lowest rank that failed) on any failure; nothing is then
// left at the output path.
bool runDistributedTable(const Comm& comm, const DistributedRequest& request, DistributedReport& report,
                         std::string& error);

// The closing summary: the lines of `anonymise table`'s, with the ranks and parts
// and the time of each step.
void printDistributedReport(std::FILE* out, const DistributedRequest& request, const DistributedReport& report);
