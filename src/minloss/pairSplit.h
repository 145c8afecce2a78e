// minloss/pairSplit.h: two neighbouring groups split again exactly. Where most
// groups are at alpha, a point can seldom move alone (its group would lose k or
// alpha, or the other group would pass alpha), and the re-cut of the search
// tries only the cuts of sorted sequences, in which sensitive records sit in
// long runs; here every way of sharing the points of two groups between two
// groups (or one) that hold both bounds is tried.
#pragma once

#include <set>
#include <vector>

#include "minloss/cuts.h"
#include "minloss/points.h"

// The cheapest way of parting the points `members` into one or two groups that
// each hold at least k records and a sensitive share of at most alpha, when it
// costs less than `below`: `side` gets 0 or 1 per member (member 0 on side 0)
// and the loss is returned; else a negative value. Branch and bound over the
// members in the order given.
double splitExactly(const PointSet& points, const std::vector<int>& members, int k, double alpha, double below,
                    std::vector<char>& side);

// How far splitPairs looks.
struct PairSplitReach {
    int span = 8;     // the points before and after each member in every key order whose groups are candidates
    int near = 8;     // the candidates tried with each group: those it joins at the least extra loss
    int most = 22;    // the most points of two groups tried together
    int passes = 3;   // the most passes
    bool boxes = false;  // split by splitByBoxes (minloss/boxSplit.h) into up to three groups, only where alpha is 1
    long long fourBoxSteps = 0;  // > 0: split by splitByFourBoxes into four groups, in at most these steps
};

// Passes over `groups` (each holding both bounds): every group with each of its
// reach.near nearest candidates by the extra loss of joining them (the groups
// of the points within reach.span of its points in the key orders `orders`),
// when the two hold at most reach.most points, is split again by splitExactly;
// the cheapest changes that touch no changed group are taken; the next pass
// tries the groups changed, while some change was taken, up to reach.passes
// passes. With `settled` (groups by their points, ascending), the first pass
// tries only the groups not in it. Returns the changes taken. The same for
// every thread count.
int splitPairs(const PointSet& points, const KeyOrders& orders, std::vector<std::vector<int>>& groups, int k,
               double alpha, const PairSplitReach& reach, const std::set<std::vector<int>>* settled = nullptr);

// Passes as splitPairs's, with alpha 1, over triples: every group with each two
// of its reach.near nearest candidates, when the three hold at most reach.most
// points, is split again by splitByBoxes into up to three groups. Where two
// groups cannot be bettered apart, a third often takes the records that cost
// most in either. Returns the changes taken. The same for every thread count.
int splitTriples(const PointSet& points, const KeyOrders& orders, std::vector<std::vector<int>>& groups, int k,
                 const PairSplitReach& reach);

// Passes as splitTriples's over quadruples: every group with each three of its
// reach.near nearest candidates, when the four hold at least 4 k records, split
// again by splitByFourBoxes into four groups (in reach.fourBoxSteps steps).
int splitQuads(const PointSet& points, const KeyOrders& orders, std::vector<std::vector<int>>& groups, int k,
               const PairSplitReach& reach);
