// minloss/minloss.h: (alpha,k)-anonymous groups of least loss. The core takes the
// coded table, its hierarchies and the bounds, and returns the groups; the driver
// (minloss/driver.h) runs it as an algorithm of the tool.
//
// Records with equal quasi-identifiers form weighted points and stay together;
// points over alpha are first joined into units that hold it, so that every
// grouping of them holds it too. The starts: the points sorted by several keys
// over their hierarchy cells, each sorted sequence cut into runs at the least
// loss (exactly, by dynamic programming); layers of full-domain generalisations
// (minloss/layers.h); and, with a higher effort, the groups for a smaller k
// taken as points and grouped again. At k = 2 a matching pairs the records over
// alpha and the lone ones (minloss/pairing.h) before the units are grouped. The
// cheapest start and the next of the layered ones (from k = 10 on) are improved
// by local search (minloss/search.h), side by side; the lower loss wins. Then,
// on tables of up to 50,000 points, pairs of neighbouring groups are split again
// exactly when points are over alpha (minloss/pairSplit.h; from k = 3 to 19),
// and regions of neighbouring groups are grouped again on their own records, in
// one or more passes of one or more region sizes (from k = 10, or from k = 5
// with points over alpha; below k = 20 such a region is grouped from the
// transport's pairs and has its own pairs split; at k = 5 regions hold more
// groups and start from the cuts alone), and replaced when that costs less;
// from k = 20 with alpha 1, pairs of neighbouring groups are then split again
// exactly by boxes into up to three groups (minloss/boxSplit.h), whatever
// their number of points, after the regions and at the end, and within every
// region solved again; at the very end triples of them too (from k = 50 in
// more passes, where the regions start from coarse points alone), and from
// k = 50 quadruples split into four groups, then the triples again. A table of more
// than kPartsFromPoints points is first cut into parts that each hold k and
// alpha, grouped this way on their own (with less search per point above
// kLeanFromPoints points). Above the default
// effort, where the regions run, the default effort's result goes on with more
// rounds of regions of other sizes; at k = 2 with points over alpha every
// transport pair is also matched again, and the cheaper result is kept.
// Every group holds at least k records and at most alpha x its records are
// sensitive at every step; every cell is the lowest common ancestor of its
// group's original values.
#pragma once

#include <optional>
#include <vector>

#include "input/config.h"
#include "input/dataSet.h"
#include "input/hierarchy.h"
#include "minloss/search.h"

// Tables of more points than kPartsFromPoints are grouped in parts of at most
// kPartPoints points, each on its own (minloss.cpp: solveInParts). One search
// over a whole table costs more per point the larger it grows (the partners of
// points over alpha are sought over the whole table, the starts cover it); on
// the census-shaped 1,000,000 records (999,893 points), parts of up to 250,000
// points took 52 s where the whole table took 264 s, at 0.7 % less loss (parts
// of 500,000: 92 s, 0.06 % more; of 100,000: 45 s, 1.2 % more). Below the
// threshold every table is grouped whole, as before.
inline constexpr int kPartsFromPoints = 500000;
inline constexpr int kPartPoints = 250000;
// Tables of more points than kLeanFromPoints have their parts grouped with less
// search per point: at one effort lower (at least 1; at the default effort no
// second round and no regions) and from the one layered start with the rest
// priced at the top (no cuts of sorted sequences, no second search of the
// units). The bounded search for partners with records to spare
// (kExactSparePoints) made the parts at alpha slower: 78 s -> 124 s on the
// largest part of 1,232,228 points. On the census-shaped 10,000,000 records the
// lean parts took the run from 357-386 s to 290 s, at 0.56 % more loss (the
// 1,000,000 forced through them: 33 s -> 21 s, +0.49 %; that layered start was
// the cheapest of every part there, and the second search never won).
inline constexpr int kLeanFromPoints = 2000000;

struct MinlossSettings {
    int k = 1;
    double alpha = 1.0;  // the largest sensitive share of a group
    int sensitiveAttr = 0;  // a record is sensitive when this cell holds exactly 1
    int effort = 1;      // search rounds; from 3 on more regions or a start from coarse points. More is slower, never worse
    bool trace = false;  // record the loss after every accepted move
    SearchProgress progress;  // how far the steps have come, on the calling thread; may be empty
    int partsFromPoints = kPartsFromPoints;  // larger tables are grouped part by part
    int partPoints = kPartPoints;           // the most points of a part, where a cut can keep both bounds
    bool swapLevels = false;  // the layered starts also swap levels (minloss/layers.h); minimiseLoss sets it
    int leanFromPoints = kLeanFromPoints;   // the parts of larger tables are searched less
    bool lean = false;  // set for those parts: one start, searched once
    bool layeredStarts = true;  // the starts include the layers (regionPass leaves them out below kWideRegionsBelowK)
    bool coarseRegions = false;  // a region solved again starts from coarse points alone (set by some finish steps)
};

struct MinlossGroup {
    std::vector<int> member;          // tuple indices, ascending
    std::vector<Dimension> cells;     // one per quasi-identifier
};

struct MinlossResult {
    std::vector<MinlossGroup> group;  // in order of their first member
    int noOfPoint = 0;
    int noOfUnit = 0;                 // units that hold alpha, when some point does not; 0 otherwise
    int startKeys = 0;                // sort keys tried for the start; 0 when no sequence was cut
    double cutLoss = 0.0;             // loss of the cheapest cut of a sorted sequence
    double layeredLoss = 0.0;         // loss of the layered generalisations
    double coarseLoss = -1.0;         // loss of the start from coarse points; -1 when none was made
    int noOfPart = 1;                 // parts grouped on their own
    int largestPart = 0;              // points of the largest part, when there are several
    SearchStats stats;
};

// Whether some grouping holds both bounds: the table holds at least k records and
// the whole table holds alpha.
bool feasibleTable(const DataSet& dataSet, const MinlossSettings& settings);

// The groups. Needs complete hierarchies and a feasible table. The same groups on
// every run and for every thread count.
MinlossResult minimiseLoss(const DataSet& dataSet, const Config& config, const GenTable& genTable,
                           const MinlossSettings& settings);
