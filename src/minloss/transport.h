// minloss/transport.h: partners for the sensitive records over alpha, chosen all
// at once. A greedy pass that joins one record after another with its cheapest
// partner lets the first records take the partners the later ones needed; here
// each sensitive record that alone is over alpha is offered its cheapest
// partners by the join's loss (records that are not sensitive, found through the
// tree of spare units), and a min-cost flow picks for all of them together,
// sending one record at a time along the cheapest path left, which may move the
// partners of records sent before.
#pragma once

#include <vector>

#include "minloss/cuts.h"
#include "minloss/points.h"

// Units (a partition of the points): every sensitive point of one record that is
// over alpha with as many points of one record that are not sensitive as it
// needs to hold alpha, as the flow over the `reach` cheapest partners of each
// places them; every other point a unit of its own (also the sensitive ones the
// flow could not place; the greedy pass of the units places them). Points with
// equal cells are offered as one partner, with as many records as they hold. The
// same on every run and for every thread count: costs in fixed point, ties by id.
std::vector<std::vector<int>> transportUnits(const PointSet& points, const Ancestors& ancestors,
                                             const std::vector<SortKey>& keys, double alpha, int reach);
