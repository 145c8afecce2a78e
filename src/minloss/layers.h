// minloss/layers.h: a start for the search made of full-domain generalisations
// of shrinking parts of the table, one after another.
#pragma once

#include <vector>

#include "minloss/cuts.h"
#include "minloss/points.h"

// Groups made as several full-domain generalisations, one after another: levels
// for all quasi-identifiers are chosen (greedily from the top) so that the classes
// of the remaining points that hold both bounds, at their levels, plus the rest
// at the top, cost least; those classes become groups (cut along the keys when
// that is cheaper) and the rest goes on to the next levels. The rest is priced
// at restShare x the loss of the top: below 1, for the later layers that do
// better than the top, the levels stay lower and fewer classes reach k. With
// swapLevels, the descent from the top is followed by a search that also raises
// one level or moves one level from one quasi-identifier to another. A layer
// whose rest can be parted in at most levelVectors ways by the levels (0: none),
// and is small enough to score that often, tries them all instead and keeps
// the cheapest (cheapestLevelVector).
std::vector<std::vector<int>> layeredGroups(const PointSet& points, const Ancestors& ancestors,
                                            const std::vector<SortKey>& keys, int k, double alpha, double restShare,
                                            bool swapLevels = false, long long levelVectors = 0);

// The level vector of least score for a layer of `pts` (as layeredGroups scores
// one: the classes of pts at those levels that hold both bounds at their common
// cells, each record of the others at restCost), written to lambda; returns its
// score. Only the levels that part pts in their own way are tried, every
// combination of them, with the first quasi-identifier varying fastest; the
// first of the least on a tie.
double cheapestLevelVector(const PointSet& points, const Ancestors& ancestors, const std::vector<int>& pts, int k,
                           double alpha, double restCost, std::vector<int>& lambda);
