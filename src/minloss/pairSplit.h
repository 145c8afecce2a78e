// minloss/pairSplit.h: two neighbouring groups split again exactly. Where most
// groups are at alpha, a point can seldom move alone (its group would lose k or
// alpha, or the other group would pass alpha), and the re-cut of the search
// tries only the cuts of sorted sequences, in which sensitive records sit in
// long runs; here every way of sharing the points of two groups between two
// groups (or one) that hold both bounds is tried.
#pragma once

#include <vector>

#include "minloss/points.h"

// The cheapest way of parting the points `members` into one or two groups that
// each hold at least k records and a sensitive share of at most alpha, when it
// costs less than `below`: `side` gets 0 or 1 per member (member 0 on side 0)
// and the loss is returned; else a negative value. Branch and bound over the
// members in the order given.
double splitExactly(const PointSet& points, const std::vector<int>& members, int k, double alpha, double below,
                    std::vector<char>& side);

// Passes over `groups` (each holding both bounds): every group with each of its
// `near` nearest groups by the extra loss of joining them, when the two hold at
// most `most` points, is split again by splitExactly; the cheapest changes that
// touch no changed group are taken, and the pass repeats while some change was
// taken, up to `passes` times. Returns the changes taken. The same for every
// thread count.
int splitPairs(const PointSet& points, std::vector<std::vector<int>>& groups, int k, double alpha, int near,
               int most, int passes);
