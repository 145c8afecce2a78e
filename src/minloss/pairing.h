// minloss/pairing.h: at k = 2, the records over alpha and the lone records paired
// all at once. When a pair may hold one sensitive record (alpha >= 1/2), every
// group of four or more records can be cut into pairs and triples, each with at
// most one sensitive record, none of whose cells cost more; so a grouping of
// least loss is made of such pairs and triples. Records with equal cells pair
// at no cost among themselves; what is left (sensitive records beyond their
// equals, lone records, and a few records to spare of every set of equal cells)
// is paired by a matching of the most weight over the cheapest partners of each,
// pairs of two sensitive records left out.
#pragma once

#include <limits>
#include <vector>

#include "minloss/cuts.h"
#include "minloss/points.h"

// Units (a partition of `points`, made by recordsApart):
// - the units of two or more points of `placed` (a partition of the points,
//   when given) as they are, except its pairs of one sensitive record and one
//   that is not whose loss is above `matchedAgain`: their records are matched
//   again with the rest, their own pair among the choices;
// - every pair the matching joins of the other points, across sets of equal
//   cells or with a sensitive record;
// - every other point alone (records the matching left unpaired too: the
//   greedy pass of the units places the sensitive ones, the search the others).
// The matching pairs as many of the sensitive records over alpha and of the
// lone records as it can, at the least loss of those pairs among the `reach`
// cheapest sets of equal cells of each. For an alpha that a pair with one
// sensitive record holds. The same on every run and for every thread count:
// weights in fixed point, the graph built in a fixed order.
std::vector<std::vector<int>> pairedUnits(const PointSet& points, const Ancestors& ancestors,
                                          const std::vector<SortKey>& keys, int reach,
                                          const std::vector<std::vector<int>>* placed = nullptr,
                                          double matchedAgain = std::numeric_limits<double>::infinity());
