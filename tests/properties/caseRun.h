// properties/caseRun.h: one generated case through the readers, the input checks
// and a driver, in memory: standard output is silenced and the log kept as text.
#pragma once

#include <optional>
#include <string>

#include "properties/caseGen.h"
#include "properties/drivers.h"

struct CaseRun {
    std::optional<InputError> refusal;  // set when the inputs or the driver refused the case
    std::optional<RunInputs> inputs;    // as read, before the driver ran
    std::optional<EqClass> finalEqClass;
    std::string log;  // what the run wrote to its debug.txt
};

// Reads and checks the case as the program would (the file names of conf only
// name the texts), then runs the driver with the standard generator at its
// default seed.
CaseRun runCase(const CaseTexts& texts, const DriverRow& driver);
