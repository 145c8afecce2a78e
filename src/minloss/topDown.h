// minloss/topDown.h: groups of a set of points made top-down along the hierarchies
// (local recoding by specialisation): the set is one group at its common cells; a
// group is split on one quasi-identifier into the children of its cell there, the
// children that hold both bounds becoming groups and the others pooled at the cell
// itself; the split that lowers the loss most, judged with a look-ahead of further
// splits, is taken, and every part is split again until no split helps.
#pragma once

#include <vector>

#include "minloss/points.h"

// The look-ahead the layers split their classes with: one round below each
// candidate (on Adult, none gave more loss, two little less for a longer run).
constexpr int kTopDownLookAhead = 1;
// The least k for which the layers and the search split top-down at all: at
// k = 2 the layers did better without, and the search gained 1 % for a tenth
// more time.
constexpr int kTopDownFromK = 5;

// The groups of `members` (point ids; together they must hold both bounds), each
// with at least k records and at most alpha x its records sensitive. `lookAhead`
// further rounds of splits are tried below every candidate split to judge it (0:
// by its own loss). Groups in ascending point ids, in order of their first point.
std::vector<std::vector<int>> topDownGroups(const PointSet& points, const std::vector<int>& members, int k, double alpha,
                                            int lookAhead);
