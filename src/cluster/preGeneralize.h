// cluster/preGeneralize.h: the pass that generalises rare values away before
// hierarchical clustering.
#pragma once

#include "input/dataSet.h"
#include "input/hierarchy.h"
#include "input/inputError.h"

// Repeats passes until no quasi-identifier has a rare value (one held by at
// least one and fewer than k tuples). A pass counts the values of every
// quasi-identifier at the level of its cell in tuple 0, over codes 0 to the size
// of that level's table - 1, and raises every attribute with a rare value by one
// step in every tuple. False, with a one-line message, when a flagged attribute
// does not change in any tuple: the next pass would flag it again for ever.
bool prepProcessDataSet(DataSet& dataSet, int k, const GenTable& genTable, InputError& error);
