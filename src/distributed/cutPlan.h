// distributed/cutPlan.h: how a distributed run splits a table into parts that
// are anonymised on their own. Parts are boxes of quasi-identifier values, made
// by cuts between adjacent values (all records of a value on one side), chosen
// from the counts of values in the part summed over all ranks, so every rank
// computes the same plan. Pure functions: the communication is the caller's.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tables/labelHierarchy.h"

// The level-0 values of one quasi-identifier laid out in hierarchy order, so that
// the values under every generalised value are contiguous.
struct CutAxis {
    std::vector<int> position;      // position[code]: where the level-0 code lies
    std::vector<double> cutWorth;   // cutWorth[p], 0 < p < size: the share of the cell's
                                    // loss, 0 to 1, at the lowest level where the values
                                    // just before and from p meet; 0 for p = 0
};

// Orders the values by their generalisations from the level below the top down
// to level 0, each level in code order. The worth of a cut is the distortion of
// a cell raised to the level where the values on both sides meet, over that of
// the top: 1 when only the top joins them, small between siblings.
CutAxis makeCutAxis(const LabelHierarchy& hierarchy);

// The counts of one part: for every quasi-identifier and position, the records
// and the sensitive records. Flat, so that ranks can sum them in one call:
// attribute a occupies [offset[a], offset[a] + 2 x positions), the record counts
// first, then the sensitive counts.
struct PartCounts {
    std::vector<std::size_t> offset;  // per attribute, and the total at the end
    std::vector<std::int64_t> value;
};
PartCounts emptyPartCounts(const std::vector<CutAxis>& axes);
void countRecord(PartCounts& counts, const std::vector<CutAxis>& axes, const int* leaf, bool sensitive);

struct CutRules {
    std::int64_t k = 1;            // every part keeps at least k records
    std::optional<double> alpha;   // and at most this share of sensitive records
    double balancedShare = 0.75;   // a cut whose larger side holds more is a last resort
};

// Records whose position on `attribute` is below `position` go left.
struct Cut {
    int attribute = -1;
    int position = 0;
    std::int64_t left = 0;
    std::int64_t right = 0;
};

// The cut of a part: among cuts that leave both sides admissible (k records, the
// alpha share) and balanced, the one of greatest worth, then the most even, then
// the lowest attribute and position; with no balanced cut the most even
// admissible one. Nothing when no cut is admissible.
std::optional<Cut> chooseCut(const std::vector<CutAxis>& axes, const PartCounts& counts, const CutRules& rules);

// The cuts made so far: a binary tree whose leaves are the parts.
struct PlanNode {
    Cut cut;               // attribute -1: a leaf
    int left = -1;
    int right = -1;
    std::int64_t size = 0;
    bool closed = false;   // a leaf with no admissible cut
};
struct Plan {
    std::vector<PlanNode> node;  // node 0 holds the whole table
};

Plan startPlan(std::int64_t noOfRecord);

// The leaf of the record with these level-0 codes.
int leafOf(const Plan& plan, const std::vector<CutAxis>& axes, const int* leaf);

// The parts: the leaves, in node order.
std::vector<int> partsOf(const Plan& plan);

// Rank of every part, by size, largest first, each to the least loaded rank
// (ties to the lowest rank), parts of equal size in node order.
std::vector<int> assignParts(const Plan& plan, const std::vector<int>& parts, int noOfRank);

// Leaves to cut next, none when the plan is done: every open leaf above the
// largest admitted part (1.5 x n / ranks); otherwise, with fewer parts than
// ranks, the largest open leaves; otherwise, while the most loaded rank holds
// more than 1.2 x n / ranks records and there are fewer than four parts a rank,
// the largest open leaf of that rank.
std::vector<int> leavesToCut(const Plan& plan, int noOfRank);

// Cuts a leaf in two, or closes it when there is no cut.
void applyCut(Plan& plan, int leaf, const std::optional<Cut>& cut);
