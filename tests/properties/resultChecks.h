// properties/resultChecks.h: what every finished run must satisfy, checked from
// the inputs and the finished classes alone.
#pragma once

#include <string>

#include "model/eqClass.h"
#include "properties/drivers.h"
#include "run/inputs.h"

// The first property the result breaks, as one sentence; empty when all hold:
// - every tuple of the table is a member of exactly one finished class;
// - every finished class obeys `rule` (with kAtLeastKWithinAlpha, n_sensitive <=
//   alpha x n exactly, alpha as the run holds it);
// - a class's sensitive flags and count match its members' values;
// - every quasi-identifier cell of a class lies on the hierarchy chain of the
//   original value of each member (an ancestor or the value itself);
// - the "Distortion:" line of `log` equals the distortion recomputed from the
//   levels of the classes.
// `inputs` holds the table as read, before a driver rewrote any cell.
std::string findBrokenProperty(const RunInputs& inputs, const EqClass& finalEqClass, FinishedRule rule,
                               const std::string& log);
