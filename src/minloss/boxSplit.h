// minloss/boxSplit.h: a set of points split exactly into one, two or three groups of at
// least k records, with no bound on the sensitive share (alpha 1), however many
// points the set holds. A group costs its records times the loss of its common
// cells, and the common cells of any group lie in a box: one cell of some level
// vector. So the cheapest split is found among the boxes of the set's points
// that hold at least k records (far fewer than the ways of sharing the points):
// every pair of boxes that covers the set, the points of both sent to the
// cheaper box except as many records as the other needs to reach k; for three
// groups, every three boxes, with the loads their points can make.
#pragma once

#include <vector>

#include "minloss/points.h"

// The boxes of the points `members` that hold at least k records: the distinct
// sets of members (places in `members`, ascending) that some level vector puts
// in one cell, each with the loss of one record in its cheapest such cell (that
// of its common cells). Ascending by loss, then by set.
struct Box {
    std::vector<int> at;  // places in members
    long long w = 0;      // records
    double cost = 0.0;    // loss of one record
};
std::vector<Box> boxesOf(const PointSet& points, const std::vector<int>& members, int k);

// The cheapest way of parting the points `members` into one or two groups (or
// three, with `three`) that each hold at least k records, when it costs less
// than `below`: `side` gets 0, 1 or 2 per member (the sides in the order of
// their first members) and the loss is returned; else a negative value. The
// ties go to fewer groups, then to the first boxes by loss, then by set.
double splitByBoxes(const PointSet& points, const std::vector<int>& members, int k, double below,
                    std::vector<char>& side, bool three = false);

// The cheapest way of parting the members into exactly four groups of at least
// k records, when it costs less than `below`, as splitByBoxes: every four boxes
// that cover them, their loads found by branch and bound over the members in
// several of them. Exact while the search takes at most `steps` steps (four
// boxes tried and nodes, each four boxes at most a fixed share of them); past
// that it keeps the best found, the same for every run.
double splitByFourBoxes(const PointSet& points, const std::vector<int>& members, int k, double below,
                        std::vector<char>& side, long long steps);
