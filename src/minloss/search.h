// minloss/search.h: local search over a partition of the points into groups that
// hold both bounds (k records, a sensitive share of at most alpha). Every move
// keeps both bounds in every group and is taken only when it lowers the total
// loss: a point moved to another group, two points swapped, a chain that moves a
// point out of a group of exactly k and refills it from a third group, a group
// dissolved into the others, a large group cut in two, two neighbouring groups
// re-cut together.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "minloss/cuts.h"
#include "minloss/points.h"

// Told now and then how far a step has come (`done` of `total`), on the thread
// that runs the search; for a progress line.
using SearchProgress = std::function<void(const char* step, long long done, long long total)>;

struct SearchSettings {
    int k = 1;
    double alpha = 1.0;
    int rounds = 2;  // rounds of the whole neighbourhood
    bool trace = false;  // record the total loss after every accepted move
    bool recut = true;   // re-cut neighbouring groups together, the costliest move
    SearchProgress progress;  // may be empty
};

// What the search did, for the log and the tests.
struct SearchStats {
    double startLoss = 0.0;
    double loss = 0.0;
    int rounds = 0;
    std::int64_t moves = 0;
    std::int64_t swaps = 0;
    std::int64_t chains = 0;
    std::int64_t branches = 0;
    std::int64_t dissolves = 0;
    std::int64_t splits = 0;
    std::int64_t recuts = 0;
    std::int64_t pairSplits = 0;  // pairs of groups split again exactly (minloss/pairSplit.h), not by the search
    std::int64_t laterPairSplits = 0;  // of them, those split after the regions
    std::int64_t regions = 0;  // regions of groups solved again (minloss/minloss.h), not by the search itself
    std::int64_t regionPairSplits = 0;  // of them, those whose groups had pairs split within the region
    std::int64_t quadSplits = 0;  // quadruples of groups split again into four by boxes (minloss/pairSplit.h)
    std::vector<double> trace;  // with settings.trace

    // Goes on with the counts of a search that continued from this one's groups.
    void add(const SearchStats& more);
};

// Improves `groups` (point ids per group; every group must hold both bounds) in place.
// `keys` order the points for the neighbour lists and the cuts. The result is the
// same on every run: no randomness, ties broken by group and point id.
SearchStats improveGroups(const PointSet& points, const Ancestors& ancestors, const std::vector<SortKey>& keys,
                          const SearchSettings& settings, std::vector<std::vector<int>>& groups);

// The loss of a partition, from scratch.
double partitionLoss(const PointSet& points, const std::vector<std::vector<int>>& groups);
