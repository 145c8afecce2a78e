// loss/distortion.h: the information lost by a result.
#pragma once

#include "input/config.h"
#include "input/hierarchy.h"
#include "model/eqClass.h"

// The loss of every quasi-identifier cell, weighted by the member count of its
// class: a cell at level L loses the double sum of the step costs of levels 0 to
// L-1 over the single-precision total of its hierarchy. Reads levels only.
double calculateDistortion(const EqClass& finalEqClass, const Config& config, const GenTable& genTable);
