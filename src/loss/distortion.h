// loss/distortion.h: the information lost by a result.
#pragma once

#include "input/config.h"
#include "input/hierarchy.h"
#include "model/eqClass.h"

// The loss of one cell at `level` of a hierarchy with `noOfLevel` levels: the
// double sum of the step costs of levels 0 to level-1 over the single-precision
// total of its hierarchy.
double cellDistortion(int level, int noOfLevel);

// The loss of every quasi-identifier cell, weighted by the member count of its
// class. Reads levels only.
double calculateDistortion(const EqClass& finalEqClass, const Config& config, const GenTable& genTable);
