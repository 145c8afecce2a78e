// distributed/partRun.h: one part of a distributed run, anonymised by the chosen
// driver as a run of its own over the part's records. The one place that calls
// the drivers.
#pragma once

#include <string>
#include <vector>

#include "input/dataSet.h"
#include "input/hierarchy.h"
#include "run/run.h"

// What every part shares: the algorithm, the settings and the coded hierarchy.
struct PartSetting {
    const Algorithm* algorithm = nullptr;
    int threads = 0;             // of the distance scans, as a run's --threads
    int effort = 0;              // of the search, as a run's --effort
    int k = 1;
    double alpha = 1.0;          // as a run reads it from conf.txt
    std::vector<int> noOfValue;  // per attribute, the sensitive one last
    GenTable genTable;
};

struct PartResult {
    std::vector<Dimension> cell;  // noOfValue.size() - 1 cells per record, in the part's order
    double distortion = 0.0;
};

// Runs the driver over `code` (noOfValue.size() codes per record, the sensitive
// one last, in the original order) with the checks of a plain run, printing
// nothing, rand() started afresh. False with the driver's or
// the checks' message; `name` names the part in it.
bool anonymisePart(const PartSetting& setting, const std::vector<int>& code, const std::string& name,
                   PartResult& result, std::string& error);
