#include "minloss/minloss.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>

#include "minloss/apart.h"
#include "minloss/layers.h"
#include "minloss/pairSplit.h"
#include "minloss/pairing.h"
#include "minloss/spare.h"
#include "minloss/transport.h"
#include "run/parallel.h"

namespace {

// Sort keys tried for the start, and used by the search's neighbour lists and cuts.
constexpr int kKeys = 8;
// From this effort on, where no regions run, a start is also made on coarse
// points: the groups for k / kCoarseFactor, each made one point, grouped for k.
constexpr int kCoarseEffort = 3;
constexpr int kCoarseFactor = 4;
// From this k on, tables with no point over alpha also get a start from coarse
// points whose groups for k / kCoarseFactor are found in one round, grouped at
// kQuickCoarseEffort (fixed, so the start is the same for every effort). On Adult
// it searched lower than the second layered start at every k from 10 (0.4-1.6 %),
// and took up to 1.8x the time; at k = 10 (0.5 % lower) that came too near the
// time goal.
constexpr int kQuickCoarseFromK = 20;
constexpr int kQuickCoarseEffort = 2;
// Up to this many points, the partners of a point over alpha are sought among
// all units, with records apart from their equals (minloss/apart.h); on larger
// tables among its neighbours first, with records kept together, as that search
// grows with the square of the table.
constexpr int kScanAllPoints = 50000;
// The cheapest partners by the join's loss that the transport offers each
// sensitive record over alpha (minloss/transport.h). On Adult with alpha 0.5, 8
// gave a lower loss than 12 or 16 at every k, and the least time.
constexpr int kTransportReach = 8;
// At k = 2 (with alpha >= 1/2), the records the transport left, lone records
// among them, are paired by a matching (minloss/pairing.h) over the kPairReach
// cheapest sets of equal cells of each. On Adult with alpha 0.5: 12,235 ->
// 11,950 for 1.12x the time (reach 8 / 16: 11,957 / 11,946 for 1.09 / 1.17x).
// The matching of every record (the transport's pairs too) without the
// transport: 12,355-12,480, for 1.4-1.8x the time.
constexpr int kPairReach = 12;
// The transport's pairs that cost more than this are matched again with the
// rest (minloss/pairing.h). On Adult with alpha 0.5 at k = 2, 4 / 3 / 2.5 / 0
// (all): 11,941 / 11,919 / 11,908 / 11,874, for 1.02 / 1.05 / 1.10 / 1.50x the
// time (3 after its searches were made tasks of their own: 1.04x). With the
// transport of kPairPricingPasses below (24 offers a pass): 3 / 2.5 / 2 / 1.5
// gave 11,884 / 11,868 / 11,859 / 11,850 for 1.15 / 1.17 / 1.24 / 1.38x the
// time of 3 before it; with kPairPricedOffers: 2.5 / 2 / 1.5 gave 11,867 /
// 11,863 / 11,854 for 1.13 / 1.17 / 1.23x (1.5 too near the time goal).
constexpr double kPairMatchedAgain = 2.0;
// Below this k the transport places the first partners: on Adult with alpha
// 0.5 its units searched lower at every k up to 50 (-1.0 to -2.6 %), but 1.9 %
// higher at k = 100.
constexpr int kTransportBelowK = 100;
// Below this k the transport gives lone partners their credit and places the
// records a round left in up to kTransportRounds more rounds
// (minloss/transport.h). On Adult with alpha 0.5: -1.7 / -0.4 % at k = 2 / 5,
// for 1.15 / 1.04x the time; at k = 10 it gained nothing. Credits for records
// with fewer than k - 1 equals rather than none: -0.3 / -0.4 / -0.1 % more at
// k = 3 / 4 / 5.
constexpr int kPricedTransportBelowK = 10;
constexpr int kTransportRounds = 8;
// Below this k the rounds place again also the crowded sources that block
// others: on Adult with alpha 0.5, -1.1 / -0.5 / -0.3 % again at k = 2 / 3 / 4
// for about the same time. Placing again every crowded source gave -1.6 / -0.9
// / -0.5 %, but 1.15x the time at k = 2, too near its goal; at k = 5 +0.2 %.
constexpr int kCrowdedTransportBelowK = 5;
// From kCrowdedTransportBelowK to this k - 1 the rounds place the crowded
// sources again too, but the first round is not priced. On Adult with alpha
// 0.5 at k = 5: -0.26 % with the default steps (22,010 -> 21,953), -0.5 % with
// the region steps below (21,914 -> 21,806), in the same time; at k = 6 / 8 / 9
// +0.34 / -0.02 / +0.56 %: the groups the steps end at move by some tenths of a
// percent either way with the start.
constexpr int kCrowdedRoundsBelowK = 6;
// With crowded rounds, the transport's first round is priced in this many
// passes (minloss/transport.h). On Adult with alpha 0.5: -2.6 / -0.5 / -0.7 % at
// k = 2 / 3 / 4 for 1.55 / 1.4 / 1.4x the time; 3 passes gained 0.5 % more at
// k = 2 for 1.15x the time again. At k = 5 and 7 the loss rose, by 0.5 % with
// sources waiting their turn and 0.4 % sent in turn, for 2.3 / 2.7x the time.
constexpr int kPricingPasses = 2;
// At k = 2 (where a pair may hold one sensitive record), the first round is
// priced in this many passes, its flows found by a network simplex
// (TransportOptions::atOnce). On Adult with alpha 0.5 (pairs matched again
// from 3): 2 / 3 / 4 passes gave 11,911 / 11,884 / 11,884, for 0.95 / 1.13 /
// 1.3x the time of two passes sent a unit at a time (11,919); three passes
// sent so: 11,883 for 1.25x.
constexpr int kPairPricingPasses = 3;
constexpr int kPairPricedOffers = 16;  // TransportOptions::pricedOffers there
// Pricing seeks offers among joins cheap enough with a credit of at most this
// (TransportOptions::soughtCredit). On Adult at k = 2 credits go up to 2.8, half
// are below 0.28; without the bound a pass searched a large part of the tree
// (6x the time). 0.1 / 0.15 / 0.2 / 0.3 gave 12,271 / 12,265 / 12,235 / 12,251.
constexpr double kSoughtCredit = 0.2;
// Above this many points, the search of the tree of spare units for a unit whose
// neighbours have none stops after kSpareNodes nodes; the partner is then the
// cheapest it found or a unit of the kNearSpan points around the point in the
// tree's order. An exact search takes more nodes as the table grows (up to
// 16,000 on the census-shaped 1,000,000 records, 1 minute in all), so the units
// grow faster than the table: at 10,000,000 records, 85 % of them took 12.6
// minutes with the exact search, all of them 12.6 minutes with the bounded one.
// Below, the search stays exact: bounded, it cost 0.7 % more loss on the
// census-shaped 1,000,000 records. Tables this large are grouped in parts
// (kPartsFromPoints); only a part that no cut could split reaches this size.
constexpr int kExactSparePoints = 2000000;
constexpr long long kSpareNodes = 2048;
constexpr int kNearSpan = 4096;

// The rest of a layer priced at these shares of the top by the two layered
// starts (minloss/layers.h): the cheaper start is kept. Neither is the better
// on every table; the lower share leaves more to the later layers.
constexpr double kRestShares[] = {1.0, 0.35};
constexpr std::size_t kNoOfLayered = std::size(kRestShares);
// The least k for which a second start is searched beside the cheapest: below,
// on Adult, it found nothing lower (k = 2) or 0.2 % lower (k = 5), and its search,
// the longer one, set the run's time.
constexpr int kSecondSearchFromK = 10;
// From this k on, on tables of up to kRegionPoints points with no point over
// alpha, the search at the default effort is followed by a pass that solves
// regions of kRegionGroups neighbouring groups again on their own (regionPass):
// on Adult 1.2-2.9 % less loss at k = 10-100 for 1.7-2.8x the time. At k = 5 it
// gained 2 % too but tripled a run that already meets its goal; the regions
// copy the trees, which grow large on tables with many distinct values.
// A region has a start from coarse points (its groups for k / kCoarseFactor,
// found in one round). Below kQuickCoarseFromK it holds kSmallRegionGroups
// groups: on Adult at k = 10 that gave 0.8 % less than four groups without the
// coarse start, in the same time. From k = 20 on, with four groups, the coarse
// start gave -0.8 / -1.4 / -1.0 % at k = 20 / 50 / 100 with alpha 1 and -0.3 /
// -0.1 / -0.1 % with alpha 0.5, for about 1.3x the time.
constexpr int kRegionsFromK = 10;
constexpr int kRegionPoints = 50000;
constexpr int kRegionEffort = 2;
constexpr std::size_t kRegionGroups = 4;  // 3: about half the gain; 6: a little more for 1.5x the time
constexpr std::size_t kSmallRegionGroups = 3;  // 4: 0.5 % less again, for 1.3x the time
constexpr std::size_t kRegionBatch = 16;
// The nearest groups kept per seed beyond those a region takes, for the groups
// that earlier regions of the batch take first.
constexpr std::size_t kNearAhead = 8;
// From this k on, the regions pass runs again, kFewerPasses times in all below
// kMorePassesFromK and kRegionPasses from there, with regions around the groups
// the last pass made only (from kMorePassesFromK, the second pass still around
// every group, unless the regions hold kLargeRegionGroups), and with one memo
// of solved regions. On Adult with alpha 1: -0.5 / -0.7 % at k = 20 / 50 for
// 1.1-1.3x the time, -1.2 % at k = 100 with regions of kLargeRegionGroups for
// 1.6x; with alpha 0.5: -0.2 / -0.3 / -0.1 % at k = 20 / 50 / 100, for up to 1.1x.
// The second pass around every group took 1.1x the time of the passes around
// new groups at k = 20, too near the time goal, and at k = 100 with the larger
// regions past it (-0.7 % more). A round of point moves between the passes
// gained about as much again as it cost.
constexpr int kRegionPassesFromK = 20;
constexpr int kMorePassesFromK = 50;
constexpr int kFewerPasses = 2;
constexpr int kRegionPasses = 4;
// With regions of kLargeRegionGroups, the passes end after this many: on Adult
// with alpha 1 at k = 100 the fourth pass (around the groups the third made,
// 0.13 s) found nothing that the passes after the point moves did not find
// anyway (the same groups); stopping after two cost +0.3 %.
constexpr int kLargeRegionPasses = 3;
// From this k on, on tables with no point over alpha, a region holds
// kLargeRegionGroups groups: on Adult with alpha 1 at k = 100, -0.6 % with the
// passes above for 1.15x the time; at k = 50, +0.3 %.
constexpr int kLargeRegionsFromK = 100;
constexpr std::size_t kLargeRegionGroups = 5;
// From kRegionPassesFromK on, tables with no point over alpha: once the passes
// above end, a local optimum of regions of that size, one pass around every
// group with regions of each of these other sizes in turn (one memo for all),
// the sizes by k from kRegionPassesFromK, kMorePassesFromK, kLargeRegionsFromK.
// Regions of another size hold other sets of groups, which the passes before
// could not regroup. On Adult with alpha 1: -0.65 / -0.8 / -0.9 % at k = 20 /
// 50 / 100 for 1.3 / 1.6 / 1.4x the time; one size of 3 gave -0.55 / -0.2 /
// -0.6 % for 1.2x, sizes {3, 6} -1.1 / -0.8 / -1.1 % for up to 1.8x (past the
// time goal at k = 20), three sizes about -1.2 % for 2-2.3x. Accepting regions
// up to 2-3 % costlier, then a round of point moves and a pass, kept when the
// whole fell (an iterated local search), gained as much for more time; so did
// a search of the other kind of start beside the cheapest in every region (at
// most -0.14 %), the regions solved at a higher effort (none) and regions of
// the groups nearest per record (-0.3 to +0.3 %). Two optima of the whole table
// (from the two searched starts) overlap in one component of 80 % of the
// points, so taking the cheaper of the two in every component saved 0.02-0.3 %.
// The round of point moves after the regions is followed by passes of the
// sizes `after` in turn, each followed by another round. A round of point
// moves costs little (0.08-0.11 s on Adult) and gains about as much as a pass
// of regions of 0.3-0.5 s, and after it the regions find other groupings
// again: on Adult with alpha 1 (from the sizes before: {3, 2} / {3, 5} then 3 /
// {3, 4}), -0.69 / -0.39 / -0.39 % at k = 20 / 50 / 100 for 1.35 / 1.15 /
// 1.15x the time. At k = 20 the pass of 2 before the moves was left out (kept:
// -0.58 % for 0.15 s more); a pass of 6 instead of 5 gained as much for 0.25 s
// more, {4} then {2} -0.43 %; at k = 50 {3, 2, 4}: -0.51 % for 1.23x the time,
// {4}: -0.27 %; at k = 100 {3, 2}: -0.30 %, {6}: -0.17 % for 1.35x.
struct OtherPasses {
    std::size_t groups[2];  // the region sizes in turn, before the point moves (0 ends the list)
    std::size_t after[3];   // the region sizes after them, each followed by a round of point moves (0 ends the list)
};
constexpr OtherPasses kOtherPasses[] = {{{3, 0}, {5, 0, 0}}, {{3, 5}, {3, 2, 3}}, {{3, 4}, {2, 3, 0}}};
// The steps after the search, from kRegionPassesFromK on, on tables with no
// point over alpha, in turn: a pass of regions of `groups` groups around every
// group, or only around the groups the steps since the pass before made; pairs
// of groups split by boxes (alpha 1 only), in the first of their passes all,
// or only those with a group changed since the last such step (all when none
// ran before); a round of point moves, when a step since the last round
// changed the groups; triples or quadruples of groups split by boxes (alpha 1
// only), with `groups` nearest candidates, the first of their passes over every
// group (the groups the box pairs, triples and quadruples split count as made
// by a pass of regions).
// A pass of regions of the size of the pass before, which replaced none, is
// left out (the same regions again); one marked `coarse` solves its regions
// from a start of coarse points alone (see kBoxSteps).
struct FinishStep {
    enum Kind : char { none, regions, regionsAroundNew, pairsByBoxes, changedPairsByBoxes, pointMoves, triplesByBoxes, quadsByBoxes } kind = none;
    std::size_t groups = 0;
    bool coarse = false;
};
using Steps = std::array<FinishStep, 16>;
// Without pairs split by boxes (alpha below 1): the passes above, by k.
Steps passesOf(int k) {
    const std::size_t size = k >= kLargeRegionsFromK ? kLargeRegionGroups : kRegionGroups;
    const OtherPasses& other = kOtherPasses[k >= kLargeRegionsFromK ? 2 : k >= kMorePassesFromK ? 1 : 0];
    const int passes = k < kMorePassesFromK ? kFewerPasses : size == kLargeRegionGroups ? kLargeRegionPasses : kRegionPasses;
    const int fullPasses = k >= kMorePassesFromK && size != kLargeRegionGroups ? 2 : 1;
    Steps steps;
    std::size_t n = 0;
    for (int pass = 0; pass < passes; ++pass) steps[n++] = {pass < fullPasses ? FinishStep::regions : FinishStep::regionsAroundNew, size};
    for (const std::size_t x : other.groups) {
        if (x > 0) steps[n++] = {FinishStep::regions, x};
    }
    steps[n++] = {FinishStep::pointMoves};
    for (const std::size_t x : other.after) {
        if (x == 0) continue;
        steps[n++] = {FinishStep::regions, x};
        steps[n++] = {FinishStep::pointMoves};
    }
    return steps;
}
// With alpha 1, from kBoxPairsFromK on, the steps by k from kRegionPassesFromK,
// kMorePassesFromK, kLargeRegionsFromK; a region solved again there has its own
// pairs split by boxes too, followed by a round of point moves (finish in solve).
// Box pairs after the regions pay most per second (on Adult at k = 20: -640
// for 0.15 s), and in the regions they make larger regions pay: on Adult with
// alpha 1, against the passes above with box pairs after the regions (before
// the point moves) and at the end, 28,626 -> 28,400 / 39,358 -> 38,970 / 49,317
// -> 49,040 at k = 20 / 50 / 100 (-0.8 / -1.0 / -0.6 %), for 2.69 -> 2.40 /
// 3.94 -> 3.57 / 4.77 -> 4.18 s on two cores. Measured there before (loss / s):
// the passes above after the point moves paid 20-55 for 0.6-0.75 s. At k = 20
// (box pairs in regions unless said): box pairs first, then {4, around new 4,
// 3}: 28,658 / 2.03 without them in regions, 28,530 / 2.41 with; then a pass of
// 5 after the moves 28,406 / 3.67; {5, new 5} with box pairs first 28,418 /
// 2.61; in regions without the round of moves 28,429 / 2.45; the last box pass
// over every group 28,392 / 2.50. At k = 50: {5, new 5, 4} with box pairs
// first 39,168 / 3.65; {4, new 4, 5} with them 39,212 / 3.38; {5, new 5, new
// 5, 4} 38,989 / 3.80; the last box pass over the groups changed only 39,003 /
// 3.49. At k = 100: {5, new 5, 4} 48,986 / 4.79 (too near the time goal),
// {5, new 5, new 5, 3, 4} 48,944 / 5.93, {5, new 5} 49,109 / 3.62; box pairs
// first +0.7 %; the last box pass over every group, the same groups for 0.1 s
// more.
// Then the triples (kBoxTripleReach, below), and from kMorePassesFromK more
// passes of them over every group with more candidates, each followed by the
// box pairs of the groups changed (at kLargeRegionsFromK also a round of point
// moves and a pass of regions around the groups made since the last); there,
// regions solved from a start of coarse points alone (no cuts of sorted
// sequences, no layers, one search) make room for them. On Adult with alpha 1
// at k = 50 (every pass of regions so solved): 38,851 -> 38,648 for about the
// same time; at k = 100 (the passes after the first so solved): 48,882 ->
// 48,685 for 1.2x. Measured there (loss / s on two cores, against 38,851 /
// 3.90 and 48,882 / 4.10 then): at k = 50, regions from the coarse start alone
// 38,868 / 3.41, from the cheapest other start alone 38,962 / 2.86; the
// triples of 4 and 5 candidates with the regions as before 38,640 / 4.75; one
// more pass of 6 candidates 38,637 / 4.59; then a pass of regions of 6 around
// every group 38,608 / 5.18; after the steps of the row, a round of point
// moves, box pairs and triples of 4: 38,640 / 4.70 (with regions around the
// new groups: 38,633 / 4.94); rounds of point moves, regions around the groups
// changed, box pairs and triples until a round gained less than 1, from the
// steps before: 38,785 / 4.56 (at k = 100 48,813 / 4.89); a pass of regions of
// 6 / 4 / 3 instead of the triples: 38,751 / 5.50, 38,795 / 4.45, 38,820 /
// 4.34; a region of 3 / 4 / 5 groups around every group with that group
// dissolved (each point to the group it costs least to join), then its pairs
// and triples split by boxes, kept when cheaper: -1 / -10 / -21 for 0.5-1.4 s.
// At k = 100, every region from the coarse start alone 49,132 / 3.29; the
// first pass as before and triples of 4 twice 48,769 / 4.42; of 4 and 5:
// 48,730 / 4.88; the row, then moves, box pairs and triples of 4 again:
// 48,657 / 5.87 (with triples of 5 for the last two: 48,647 / 5.45, past the
// time ceiling). Two runs of steps that differ only a little often end 50-80
// apart.
// From kMorePassesFromK the quadruples (kBoxQuadReach) come after the first
// triples, followed by triples again; with them the regions of four at k = 50
// and the round of moves and regions after the triples of 4 at k = 100 no
// longer pay. On Adult with alpha 1, against those rows with the quadruples
// and triples of 3 at the end (38,586 / 3.88 and 48,614 / 4.49, loss / s on
// two cores): at k = 50, quadruples of 4 after the first triples 38,549 /
// 3.98, without the regions of four 38,526 / 3.40, quadruples of 5 there
// 38,492 / 4.17, with quadruples of 4 and triples of 3 at the end too 38,469
// / 4.68, with quadruples of 5 at the end 38,468 / 5.06; at k = 100, quadruples
// of 5 after the first triples and the rest of the k = 50 row 48,583 / 4.88,
// without the second pass of regions 48,633 / 4.68, with the row of k = 50
// whole 48,671 / 4.40. With the faster box splits after that (the same
// groups: 38,492 / 3.84 and 48,583 / 4.12), quadruples of 4 and triples of 3
// once more at the end: 38,469 / 4.17 and 48,568 / 4.56 (of 5 instead: 38,468
// / 4.59 and 48,568 / 4.96; at k = 50 between the quadruples of 5 and the
// triples of 4 instead, 38,477 / 4.02; at k = 100 the second pass of regions
// not from coarse points alone 48,677 / 4.22, a third such pass 48,618 / 4.32).
constexpr FinishStep kRegionsOf(std::size_t groups) { return {FinishStep::regions, groups}; }
constexpr FinishStep kAroundNew(std::size_t groups) { return {FinishStep::regionsAroundNew, groups}; }
constexpr FinishStep kCoarseRegionsOf(std::size_t groups) { return {FinishStep::regions, groups, true}; }
constexpr FinishStep kCoarseAroundNew(std::size_t groups) { return {FinishStep::regionsAroundNew, groups, true}; }
constexpr FinishStep kBoxes{FinishStep::pairsByBoxes};
constexpr FinishStep kChangedBoxes{FinishStep::changedPairsByBoxes};
constexpr FinishStep kMoves{FinishStep::pointMoves};
constexpr FinishStep kTriples(std::size_t near) { return {FinishStep::triplesByBoxes, near}; }
constexpr FinishStep kQuads(std::size_t near) { return {FinishStep::quadsByBoxes, near}; }
constexpr Steps kBoxSteps[] = {
    {kRegionsOf(5), kAroundNew(5), kBoxes, kMoves, kChangedBoxes, kTriples(3)},
    {kCoarseRegionsOf(5), kCoarseAroundNew(5), kBoxes, kMoves, kBoxes, kTriples(3), kQuads(5), kTriples(3), kTriples(4),
     kChangedBoxes, kTriples(5), kChangedBoxes, kQuads(4), kTriples(3)},
    {kRegionsOf(5), kCoarseAroundNew(5), kCoarseAroundNew(5), kBoxes, kMoves, kChangedBoxes, kTriples(3), kQuads(5),
     kTriples(3), kTriples(4), kChangedBoxes, kTriples(5), kChangedBoxes, kQuads(4), kTriples(3)},
};
Steps finishSteps(int k, bool boxPairs) {
    return boxPairs ? kBoxSteps[k >= kLargeRegionsFromK ? 2 : k >= kMorePassesFromK ? 1 : 0] : passesOf(k);
}
// From this k on, tables with no point over alpha (their layered starts, and the
// starts of their coarse points and regions) choose the levels of a layer with
// swaps after the descent (minloss/layers.h): on Adult with alpha 1, with the
// coarse starts of regions, -0.4 / -1.0 / -0.5 % at k = 20 / 50 / 100 for about
// 1.05x the time; at k = 2 / 5 / 10 it gave +0.2 / +0.0 / +0.1 %, and with alpha
// 0.5 +0.2 % at k = 50.
constexpr int kSwapLevelsFromK = 20;
// With swaps, a layer whose rest the levels can part in at most this many ways
// tries them all instead of the descent and swaps (minloss/layers.h); on Adult
// that is a layer of the regions' starts as a rule, rarely one of the whole
// table. With alpha 1 against 256 (the same time as the swaps before): +0.1 /
// -0.2 / -0.8 / -0.6 / -0.9 / -1.0 % at k = 20 / 30 / 40 / 50 / 75 / 100 for
// about +0.1-0.3 s; 1,024: -0.0 / -0.6 / -0.2 % at k = 20 / 50 / 100; 4,096:
// +0.1 / -0.2 / -1.2 %, up to 0.6 s more.
constexpr long long kLevelVectors = 2048;
constexpr double kRegionGain = 1e-9;  // the least loss a region's new groups must save
// On tables with points over alpha the pass runs from kExactPairsBelowK,
// in regions of kSmallRegionGroups; a region with points over alpha is grouped
// from units that hold it, as the whole table is. On Adult with alpha 0.5:
// -1.7 / -2.7 / -1.3 % at k = 20 / 50 / 100, for 1.6-1.8x the time. Four groups
// gave -2.1 / -2.1 / -1.9 %, at up to 2.2x the time, too near the time goal at
// k = 20 and 100; at k = 5 and 10 a region around every group gained 1.4 / 2.0 %
// but took the run to 2.5x (k = 5: 4,239 groups), past the time goal.
// From kOverAlphaPairRegionsFromK to kExactPairsBelowK - 1, on tables with
// points over alpha, the regions follow the exact pair splits (below).
constexpr int kOverAlphaPairRegionsFromK = 5;
// From kExactPairsFromK to kExactPairsBelowK - 1, on tables of up to
// kRegionPoints points with points over alpha, the search is followed, before
// the regions, by passes that split pairs of neighbouring groups again exactly
// (minloss/pairSplit.h), then by one round of point moves. On Adult with alpha
// 0.5: -1.1 / -1.0 / -1.4 % at k = 3 / 5 / 10, for 1.15 / 1.35 / 1.75x the
// time; at k = 2 -0.2 % for 1.9x, at k = 20 -0.1 %. Every group as a candidate
// (not only those near in the key orders) gave -1.1 / -1.2 / -1.6 % for 1.45 /
// 1.45 / 1.9x; three groups split exactly into three, -0.1 to -0.4 % more at
// k = 5 for 1.2-3x the time.
constexpr int kExactPairsFromK = 3;
constexpr int kExactPairsBelowK = 20;
constexpr PairSplitReach kExactPairReach{};
// With the exact pair splits, the regions are made around every group, of
// kPairSplitRegionGroups groups, and the pairs of the groups they changed are
// split again after them. On Adult with alpha 0.5 at k = 5 (k = 10): -0.8 %
// (-0.8 %) for 1.3x the time (1.06 -> 1.35 s on two cores), against regions of
// 3 groups made only around a group that no earlier region held and that costs
// at least the table's loss per record; of 3 around every group, -0.3 %; of 5,
// -0.8 % for 1.4x; a second pass around the groups the first made, or the
// pairs split again from every group, at most -0.1 % more.
// A region is grouped as the whole table is: its units start from the
// transport's pairs, and its groups have their pairs split exactly, followed
// by one round of point moves. On Adult with alpha 0.5 at k = 5, the transport
// alone 22,010 -> 21,999 (1.05x the time), the pair splits alone 21,972 (1.1x),
// both 21,954 (1.13x); with them, regions of 5 groups rather than 4: 21,914
// (1.23x; 6 groups 21,791 with crowded rounds, 1.35x, too near the time
// ceiling), at k = 7 / 10 -0.4 / -0.3 % for 1.3x. Regions solved at effort 3
// gained -0.2 % more for 1.3x the time again; a second pass around the groups
// the first made -0.13 % for 1.1x.
constexpr std::size_t kPairSplitRegionGroups = 5;
// From this k on, with alpha 1, the regions are followed by passes that split
// pairs of neighbouring groups again exactly by boxes into up to three groups
// (minloss/boxSplit.h; any number of points), before the round of point moves.
// The regions, solved by the starts and search of a whole table, end above
// their optimum: solved exactly (bench/regionExact.py), one disjoint pass of
// regions of two groups would save 0.3-0.5 %, of three 0.7-1.5 %. On Adult
// with alpha 1 the pair passes gave -1.7 / -2.0 / -1.7 % at k = 20 / 50 / 100
// for +0.15-0.4 s (into one or two groups only: -1.2 / -1.7 / -1.3 %); after
// the point moves instead (with a round of its own), about as much for more
// time; before the regions, -1.5 / -1.6 / -0.8 % (two groups); 16 candidates
// per group or 8 passes, within 0.1 %. The passes again at the very end: -0.15
// % more for about 0.1 s (only around the groups changed since the first
// passes: -0.03 to -0.13 %, for almost nothing).
constexpr int kBoxPairsFromK = 20;
constexpr PairSplitReach kBoxPairReach{8, 8, std::numeric_limits<int>::max(), 3, true};
// Triples of neighbouring groups split again by boxes into up to three groups,
// a step of kBoxSteps (splitTriples: a group with each two of its `near`
// nearest, the second pass around the groups the first changed). On Adult with
// alpha 1, at the end of the steps of kBoxSteps: -0.35 / -0.31 / -0.32 % at k =
// 20 / 50 / 100 for +0.1 / +0.05 s at k = 20 / 50 (at k = 100
// the bit rows of the three-box table save more than the triples cost).
// Before those steps (after the pair passes of the old schedule): -0.64 /
// -0.69 / -0.66 %; one pass -0.50 / -0.52 / -0.49 %; one pass with 4 nearest
// -0.64 / -0.59 / -0.57 % for +0.2-0.35 s.
constexpr PairSplitReach kBoxTripleReach{8, 3, std::numeric_limits<int>::max(), 2, true};
// Quadruples of neighbouring groups split again by boxes into four groups
// (splitQuads: a group with each three of its `near` nearest, the later passes
// around the groups the last changed, at most fourBoxSteps steps per
// quadruple), a step of kBoxSteps from kMorePassesFromK. Split into fewer
// groups, the quadruples gained nothing on Adult. With alpha 1 (two cores),
// after one pass of triples and followed by two, against the two passes of
// triples alone: -0.58 / -0.46 % at k = 50 / 100 for +0.4 / +0.3 s; at k = 20
// -0.5 % but +1 s, past its time. Measured on the way (k = 50 / 100): 1 pass
// of 3 nearest and no triples after, -0.12 / -0.18 %; 2 passes of 4 nearest,
// -0.43 / -0.32 % (5 nearest: -0.53 / -0.31 % for 0.5 s more), with triples
// after -0.51 / -0.41 %; a pass of quadruples again after those triples, -0.05
// / 0 % more; 60,000 steps, within 0.01 %.
constexpr PairSplitReach kBoxQuadReach{.span = 8, .near = 4, .most = std::numeric_limits<int>::max(), .passes = 4, .boxes = true, .fourBoxSteps = 30000};
// Below this k (with the pair splits and regions above, so at k = 5), the
// regions hold kWideRegionGroups groups and are made cheaper to fit: their
// starts leave out the layers (only the cuts of sorted sequences), their pair
// splits try at most kWideRegionPairReach.most points, and no round of point
// moves runs between the first pair splits and the regions. On Adult with
// alpha 0.5 at k = 5 (two cores): regions of 8 groups alone 21,806 -> 21,703
// for 1.3x the time (of 6 / 7 / 9 / 10 / 12: 21,791 / 21,758 / 21,715 / 21,680
// / 21,599 for up to 1.8x; a second pass around the groups the first made
// gained less per second); without the layers 21,735 for -0.15 s (without the
// second layered start only: 21,691, -0.07 s); at most 16 points -0.1 s at
// the same loss (14: +0.2 %, 12: +0.3 %); without that round of point moves
// -0.08 s; all together 21,725 in 1.05x the time of regions of 5 (of 7 / 9
// groups: 21,746 / 21,700 in 0.97 / 1.15x). Regions without pair splits
// within them gained nothing from the size (21,824-21,840 at 8-12 groups), nor
// did regions only around the groups that no earlier region held
// (21,776-21,950 for 0.9-1.2x). At k = 10 the 16 points left most pairs
// untried (+1.1 %), and regions of 8 groups with all else as before gave
// -0.6 % for 1.4x the time, too near its time ceiling.
constexpr int kWideRegionsBelowK = 6;
constexpr std::size_t kWideRegionGroups = 8;
constexpr PairSplitReach kWideRegionPairReach{8, 8, 16, 3};
// Above the default effort, the region sizes of each further round (0 ends a
// list), by case: points over alpha (k = 5-19 with pair splits, then from 20),
// and with none at k = 10-19, 20-49, 50-99 and from 100. Each list holds sizes
// the default's passes do not use there (or use only once); other lists were
// not compared.
// On Adult, one round per effort above the default gained -0.3 to -1.5 % at
// effort 3 (k = 10-100, both alphas), two rounds -0.1 to -0.4 % more for up to
// 3.5x the default's time (k = 10 with alpha 1). With points over alpha below
// k = 20, since the default's regions hold 5 groups: {6, 3} against {5, 3}
// 21,612 / 27,979 against 21,673 / 28,050 at k = 5 / 10 with alpha 0.5, for
// 1.1x the time ({4, 3}: 21,695 at k = 5; {6, 4}: 21,591 for 1.2x). Since the
// default's regions hold 8 groups at k = 5 (kWideRegionGroups), {6, 3} there
// ends at 21,518 (other sizes not compared).
constexpr int kFurtherRounds = 2;
using FurtherSizes = std::array<std::size_t, 3>;
constexpr FurtherSizes kFurtherOverAlpha[] = {{6, 3, 0}, {4, 5, 0}};
constexpr FurtherSizes kFurther[] = {{4, 5, 0}, {6, 4, 0}, {6, 4, 0}, {6, 3, 0}};
// The groups, each with its points ascending, as a set.
std::set<std::vector<int>> groupSet(const std::vector<std::vector<int>>& groups) {
    std::set<std::vector<int>> set;
    for (std::vector<int> x : groups) {
        std::sort(x.begin(), x.end());
        set.insert(std::move(x));
    }
    return set;
}
// Whether some point holds more sensitive records than alpha allows.
bool someOverAlpha(const PointSet& points, double alpha) {
    for (int p = 0; p < points.noOfPoint(); ++p) {
        if (!withinAlpha(points.sensitive[static_cast<std::size_t>(p)], points.weight[static_cast<std::size_t>(p)], alpha)) {
            return true;
        }
    }
    return false;
}
const FurtherSizes& furtherSizes(bool overAlpha, int k) {
    if (overAlpha) return kFurtherOverAlpha[k >= kExactPairsBelowK ? 1 : 0];
    return kFurther[k >= kLargeRegionsFromK ? 3 : k >= kMorePassesFromK ? 2 : k >= kRegionPassesFromK ? 1 : 0];
}

// The starts, made side by side for k alone: the cheapest of the cuts of every
// key's sequence (runs hold at most 16k + 64 points, so a sequence may have no
// cut; empty when none has) and the layers of full-domain generalisations, the
// cheaper of them first.
struct Starts {
    std::vector<std::vector<int>> cut;
    std::vector<std::vector<int>> layered;
    std::vector<std::vector<int>> otherLayered;
};
// With `lean`, only the first layered start is made; without `layers`, none
// unless no sequence has a cut.
Starts makeStarts(const PointSet& points, const Ancestors& ancestors, const std::vector<SortKey>& keys, int k,
                  bool swapLevels, bool lean, bool layers) {
    const int n = points.noOfPoint();
    Starts starts;
    std::vector<double> loss(keys.size(), -1.0);
    std::vector<std::vector<int>> seqs(keys.size());
    std::vector<std::vector<int>> ends(keys.size());
    std::vector<std::vector<std::vector<int>>> layered(kNoOfLayered);
    const KeyOrders* ranked = rankedOrders(points, ancestors, keys);
    // A key that orders the points as an earlier one did gives the same cut,
    // which the earlier one wins: it is left out.
    std::vector<char> again(keys.size(), 0);
    for (std::size_t i = 0; ranked && i < keys.size(); ++i) {
        for (std::size_t j = 0; j < i && !again[i]; ++j) again[i] = ranked->order[i] == ranked->order[j];
    }
    // The first tasks, the longest, make the layers; the others cut one sequence each.
    parallelEach(kNoOfLayered + keys.size(), [&](std::size_t task) {
        if (task < kNoOfLayered) {
            if ((lean && task > 0) || !layers) return;
            layered[task] = layeredGroups(points, ancestors, keys, k, 1.0, kRestShares[task], swapLevels,
                                          swapLevels ? kLevelVectors : 0);
            return;
        }
        const std::size_t i = task - kNoOfLayered;
        if (again[i] || lean) return;
        std::vector<int>& seq = seqs[i];
        if (ranked) {
            seq = ranked->order[i];
        } else {
            seq.resize(static_cast<std::size_t>(n));
            std::iota(seq.begin(), seq.end(), 0);
            sortByKey(points, ancestors, keys[i], seq);
        }
        loss[i] = cutSequence(points, seq, k, 1.0, 16 * k + 64, ends[i]);
    });
    // Without layers, a sequence that no cut could part still leaves a start: the first layers.
    if (!layers && std::none_of(loss.begin(), loss.end(), [](double l) { return l >= 0.0; })) {
        layered[0] = layeredGroups(points, ancestors, keys, k, 1.0, kRestShares[0], swapLevels, swapLevels ? kLevelVectors : 0);
    }
    double layeredLoss = -1.0;
    for (std::vector<std::vector<int>>& groups : layered) {
        if (groups.empty()) continue;  // not made
        const double l = partitionLoss(points, groups);
        if (layeredLoss < 0.0 || l < layeredLoss) {
            layeredLoss = l;
            starts.otherLayered = std::move(starts.layered);
            starts.layered = std::move(groups);
        } else {
            starts.otherLayered = std::move(groups);
        }
    }
    std::size_t best = keys.size();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (loss[i] >= 0.0 && (best == keys.size() || loss[i] < loss[best])) best = i;
    }
    if (best == keys.size()) return starts;
    int start = 0;
    for (const int e : ends[best]) {
        starts.cut.emplace_back(seqs[best].begin() + start, seqs[best].begin() + e);
        start = e;
    }
    return starts;
}

}  // namespace

bool feasibleTable(const DataSet& dataSet, const MinlossSettings& settings) {
    long long sensitive = 0;
    for (int t = 0; t < dataSet.noOfTuple; ++t) sensitive += dataSet.tuple(t)[settings.sensitiveAttr].value == 1;
    return dataSet.noOfTuple >= settings.k && withinAlpha(sensitive, dataSet.noOfTuple, settings.alpha);
}

namespace {

// One point per group, at the group's common cells, with its records.
PointSet coarsen(const PointSet& fine, const std::vector<std::vector<int>>& groups) {
    PointSet coarse;
    coarse.noOfQi = fine.noOfQi;
    coarse.tree = fine.tree;
    std::vector<int> lca(static_cast<std::size_t>(fine.noOfQi));
    for (const std::vector<int>& g : groups) {
        commonCells(fine, g.data(), static_cast<int>(g.size()), lca.data());
        coarse.leaf.insert(coarse.leaf.end(), lca.begin(), lca.end());
        int w = 0;
        int s = 0;
        int first = fine.firstTuple[static_cast<std::size_t>(g[0])];
        for (const int pt : g) {
            w += fine.weight[static_cast<std::size_t>(pt)];
            s += fine.sensitive[static_cast<std::size_t>(pt)];
            first = std::min(first, fine.firstTuple[static_cast<std::size_t>(pt)]);
        }
        coarse.weight.push_back(w);
        coarse.sensitive.push_back(s);
        coarse.firstTuple.push_back(first);
    }
    return coarse;
}

// The groups of points made of groups of parts (each part a group of points).
std::vector<std::vector<int>> expand(const std::vector<std::vector<int>>& groups,
                                     const std::vector<std::vector<int>>& parts) {
    std::vector<std::vector<int>> out;
    for (const std::vector<int>& g : groups) {
        std::vector<int> members;
        for (const int p : g) {
            members.insert(members.end(), parts[static_cast<std::size_t>(p)].begin(), parts[static_cast<std::size_t>(p)].end());
        }
        std::sort(members.begin(), members.end());
        out.push_back(std::move(members));
    }
    std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x[0] < y[0]; });
    return out;
}

// Searches `groups` and the non-empty `others` side by side (one per thread)
// and keeps the lowest loss in `groups`, the first on a tie.
SearchStats searchStarts(const PointSet& points, const Ancestors& ancestors, const std::vector<SortKey>& keys,
                         const SearchSettings& search, std::vector<std::vector<int>>& groups,
                         std::vector<std::vector<std::vector<int>>>& others) {
    std::vector<std::vector<std::vector<int>>*> starts = {&groups};
    for (std::vector<std::vector<int>>& other : others) {
        if (!other.empty()) starts.push_back(&other);
    }
    // Only the first search tells the progress, so that one thread at a time draws it.
    SearchSettings quiet = search;
    quiet.progress = nullptr;
    // A start equal to an earlier one searches to the same groups, which the
    // earlier one wins: it is not searched.
    std::vector<char> again(starts.size(), 0);
    for (std::size_t i = 1; i < starts.size(); ++i) {
        for (std::size_t j = 0; j < i && !again[i]; ++j) again[i] = *starts[i] == *starts[j];
    }
    std::vector<SearchStats> stats(starts.size());
    parallelEach(starts.size(), [&](std::size_t i) {
        if (!again[i]) stats[i] = improveGroups(points, ancestors, keys, i == 0 ? search : quiet, *starts[i]);
    });
    std::size_t best = 0;
    for (std::size_t i = 1; i < starts.size(); ++i) {
        if (!again[i] && stats[i].loss < stats[best].loss) best = i;
    }
    if (best != 0) groups = std::move(*starts[best]);
    return std::move(stats[best]);
}


// The points `members` (ascending) as a point set of their own, with the same trees.
PointSet subsetOf(const PointSet& points, const std::vector<int>& members) {
    PointSet sub;
    sub.noOfQi = points.noOfQi;
    sub.tree = points.tree;
    for (const int p : members) {
        sub.leaf.insert(sub.leaf.end(), points.leafOf(p), points.leafOf(p) + points.noOfQi);
        sub.weight.push_back(points.weight[static_cast<std::size_t>(p)]);
        sub.sensitive.push_back(points.sensitive[static_cast<std::size_t>(p)]);
        sub.firstTuple.push_back(points.firstTuple[static_cast<std::size_t>(p)]);
    }
    return sub;
}

std::vector<std::vector<int>> solve(const PointSet& points, const MinlossSettings& settings, MinlossResult* report,
                                    bool outer, bool coarsenAllowed, const std::vector<std::vector<int>>* givenUnits,
                                    bool region, const KeyOrders* ranked);

// Regions of neighbouring groups solved again on their own records: every group
// in turn, with the regionGroups - 1 groups it joins at the least extra loss
// (ties by group), is grouped anew by `solve` at kRegionEffort, as if its records
// were the whole table (with a start from coarse points; from units that hold alpha when it has points over alpha: every group holds
// alpha, so their union does); the new groups replace the old ones when they
// cost less.
// Within a region the starts fit the levels to those records alone, which finds
// groupings that the point moves, one or two groups at a time, cannot reach.
// Regions are gathered kRegionBatch at a time, disjoint, and solved side by side;
// a group that a gathered region holds waits for the next batch, so the result is
// the same for every thread count. With `seedsFrom`, only
// groups in it (their points, ascending) seed a region; `newGroups`, when given,
// gets the groups this pass made. `solved` holds the groups found for a region
// and their loss, by the region's points, and may come from an earlier pass.
// Returns the regions that were replaced; `splitRegions`, when given, counts
// those whose new groups had pairs split exactly within the region.
struct RegionSolved {
    std::vector<std::vector<int>> parts;  // places in the region's points
    double loss = 0.0;
    std::int64_t pairSplits = 0;  // pairs split within the region
};
using RegionMemo = std::map<std::vector<int>, RegionSolved>;
int regionPass(const PointSet& points, const KeyOrders& ranked, const MinlossSettings& settings, std::size_t regionGroups,
               std::vector<std::vector<int>>& groups, RegionMemo& solved,
               const std::set<std::vector<int>>* seedsFrom, std::set<std::vector<int>>* newGroups,
               std::int64_t* splitRegions = nullptr) {
    std::vector<PointGroup> g(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        g[i].member = std::move(groups[i]);
        summarise(points, g[i]);
    }
    const auto ascending = [](std::vector<int> members) {
        std::sort(members.begin(), members.end());
        return members;
    };
    // Groups this pass makes seed no region in it when seedsFrom is given.
    std::vector<char> given(g.size(), 1);
    for (std::size_t i = 0; seedsFrom && i < g.size(); ++i) given[i] = seedsFrom->count(ascending(g[i].member)) > 0;
    int replaced = 0;
    std::vector<char> held(g.size(), 0);
    std::vector<std::vector<std::size_t>> regions;
    // A group and its nearest often pick each other, and the same points group
    // the same way again: regions met before are taken from `solved`.
    // The common cells of the first cellsFor groups side by side, as the scans
    // for the nearest groups read them.
    const auto q = static_cast<std::size_t>(points.noOfQi);
    std::vector<int> cellsOf;
    std::size_t cellsFor = 0;
    const auto fileCells = [&](std::size_t x) {
        if (!g[x].member.empty()) std::copy(g[x].lca.begin(), g[x].lca.end(), cellsOf.begin() + static_cast<std::ptrdiff_t>(x * q));
    };
    // The nearest free groups of the next seeds, found side by side while the
    // groups stay as they are (until the next batch is solved): per seed, the
    // cheapest kNearAhead joins by (extra loss, group), or all when fewer.
    std::vector<std::vector<std::pair<double, std::size_t>>> nearOf;
    std::vector<std::size_t> listed;  // the seeds with a list in nearOf
    const auto solveBatch = [&] {
        for (const std::size_t x : listed) nearOf[x].clear();
        listed.clear();
        std::vector<std::vector<int>> members(regions.size());
        std::vector<const RegionSolved*> found(regions.size(), nullptr);
        std::vector<std::size_t> fresh;  // the regions not solved before
        for (std::size_t r = 0; r < regions.size(); ++r) {
            for (const std::size_t x : regions[r]) members[r].insert(members[r].end(), g[x].member.begin(), g[x].member.end());
            std::sort(members[r].begin(), members[r].end());
            const auto known = solved.find(members[r]);
            if (known != solved.end()) {
                found[r] = &known->second;
            } else {
                fresh.push_back(r);
            }
        }
        // The largest regions first, so that the threads end their last ones close together.
        std::stable_sort(fresh.begin(), fresh.end(),
                         [&](std::size_t x, std::size_t y) { return members[x].size() > members[y].size(); });
        std::vector<RegionSolved> made(fresh.size());
        parallelEach(fresh.size(), [&](std::size_t i) {
            const PointSet sub = subsetOf(points, members[fresh[i]]);
            MinlossSettings subSettings = settings;
            subSettings.effort = kRegionEffort;
            subSettings.layeredStarts = settings.k >= kWideRegionsBelowK;
            subSettings.trace = false;
            subSettings.progress = nullptr;
            const KeyOrders subRanked = subsetOrders(ranked, members[fresh[i]]);
            MinlossResult subReport;
            made[i].parts = solve(sub, subSettings, &subReport, false, true, nullptr, true, &subRanked);
            made[i].loss = partitionLoss(sub, made[i].parts);
            made[i].pairSplits = subReport.stats.pairSplits;
        });
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            found[fresh[i]] = &solved.emplace(members[fresh[i]], std::move(made[i])).first->second;
        }
        std::vector<std::vector<std::vector<int>>> parts(regions.size());
        std::vector<char> cheaper(regions.size(), 0);
        for (std::size_t r = 0; r < regions.size(); ++r) {
            double old = 0.0;
            for (const std::size_t x : regions[r]) old += g[x].loss;
            parts[r] = found[r]->parts;
            cheaper[r] = found[r]->loss < old - kRegionGain;
            if (splitRegions && cheaper[r] && found[r]->pairSplits > 0) ++*splitRegions;
        }
        for (std::size_t r = 0; r < regions.size(); ++r) {
            const std::vector<std::size_t>& region = regions[r];
            for (const std::size_t x : region) held[x] = 0;
            if (!cheaper[r]) continue;
            ++replaced;
            // The new groups take the places of the old ones, the others go last.
            for (std::size_t j = 0; j < std::max(region.size(), parts[r].size()); ++j) {
                PointGroup next;
                if (j < parts[r].size()) {
                    for (const int p : parts[r][j]) next.member.push_back(members[r][static_cast<std::size_t>(p)]);
                    summarise(points, next);
                    if (newGroups) newGroups->insert(ascending(next.member));
                }
                if (j < region.size()) {
                    g[region[j]] = std::move(next);
                    fileCells(region[j]);
                    given[region[j]] = seedsFrom == nullptr;
                } else {
                    g.push_back(std::move(next));
                    held.push_back(0);
                    given.push_back(seedsFrom == nullptr);
                }
            }
        }
        regions.clear();
    };
    std::vector<std::pair<double, std::size_t>> near;
    for (std::size_t i = 0; i < g.size(); ++i) {
        if (settings.progress && i % 64 == 0) {
            settings.progress("regions solved again", static_cast<long long>(i), static_cast<long long>(g.size()));
        }
        if (g[i].member.empty() || !given[i]) continue;
        if (held[i]) solveBatch();
        // The batch may have regrouped i's region into fewer groups, leaving i empty.
        if (g[i].member.empty()) continue;
        if (cellsFor < g.size()) {
            cellsOf.resize(g.size() * q);
            for (; cellsFor < g.size(); ++cellsFor) fileCells(cellsFor);
        }
        // The extra loss of joining every other group that is free, ascending
        // (ties by group), the first `most` of them or all.
        const auto nearest = [&](std::size_t x, std::size_t most, std::vector<std::pair<double, std::size_t>>& out) {
            const UnionPricer pricer(points, g[x]);
            std::vector<std::pair<double, std::size_t>> all;
            all.reserve(g.size());
            for (std::size_t h = 0; h < g.size(); ++h) {
                if (h == x || held[h] || g[h].member.empty()) continue;
                all.emplace_back(pricer.unionLoss(cellsOf.data() + h * q, g[h].w) - g[x].loss - g[h].loss, h);
            }
            const std::size_t c = std::min(most, all.size());
            std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c), all.end());
            out.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c));
        };
        const std::size_t want = regionGroups - 1;
        nearOf.resize(g.size());
        if (nearOf[i].empty()) {
            std::vector<std::size_t> next;
            for (std::size_t j = i; j < g.size() && next.size() < kRegionBatch; ++j) {
                if (!g[j].member.empty() && given[j] && !held[j] && nearOf[j].empty()) next.push_back(j);
            }
            parallelEach(next.size(), [&](std::size_t t) { nearest(next[t], want + kNearAhead, nearOf[next[t]]); });
            listed.insert(listed.end(), next.begin(), next.end());
        }
        // Groups held since the list was made drop out; a list left short of
        // `want` that held only the nearest is made again.
        near.clear();
        for (const auto& x : nearOf[i]) {
            if (!held[x.second] && near.size() < want) near.push_back(x);
        }
        if (near.size() < want && nearOf[i].size() == want + kNearAhead) nearest(i, want, near);
        std::vector<std::size_t> region = {i};
        for (const auto& x : near) region.push_back(x.second);
        for (const std::size_t x : region) held[x] = 1;
        regions.push_back(std::move(region));
        if (regions.size() == kRegionBatch) solveBatch();
    }
    solveBatch();
    groups.clear();
    for (PointGroup& x : g) {
        if (!x.member.empty()) groups.push_back(std::move(x.member));
    }
    std::sort(groups.begin(), groups.end(), [](const auto& x, const auto& y) { return x[0] < y[0]; });
    return replaced;
}

SearchSettings searchSettingsOf(const MinlossSettings& settings) {
    SearchSettings search;
    search.k = settings.k;
    search.alpha = settings.alpha;
    search.rounds = settings.effort;
    search.trace = settings.trace;
    search.progress = settings.progress;
    return search;
}

// Units of points that each hold alpha, as cheap as a greedy pass makes them: a
// point with more sensitive records than alpha allows is joined, unit by unit,
// with the unit that has records to spare at the least loss per record of excess:
// any such unit when `everywhere` (the sensitive records of a region often
// outnumber the spare ones near them in every key order), else the units of its
// neighbours in the key orders first (units grow, and the neighbours of the point
// itself are the ones that stay near), any unit when none of them has records to
// spare (on tables over kExactSparePoints, the cheapest a bounded search finds).
// Groups of such units hold alpha whatever they join. With `start` (a
// partition of the points), its units are joined first and the pass goes on
// from them.
std::vector<std::vector<int>> balancedUnits(const PointSet& points, const Ancestors& ancestors,
                                            const std::vector<SortKey>& keys, double alpha, bool everywhere,
                                            const SearchProgress& progress,
                                            const std::vector<std::vector<int>>* start = nullptr) {
    constexpr int kReach = 8;
    const int n = points.noOfPoint();
    // With `everywhere`, only the first order is needed (for the tree of spare units).
    const KeyOrders* ranked = rankedOrders(points, ancestors, keys);
    // A key that orders the points as an earlier one did gives the same cut,
    // which the earlier one wins: it is left out.
    std::vector<char> again(keys.size(), 0);
    for (std::size_t i = 0; ranked && i < keys.size(); ++i) {
        for (std::size_t j = 0; j < i && !again[i]; ++j) again[i] = ranked->order[i] == ranked->order[j];
    }
    const KeyOrders own = ranked ? KeyOrders{} : keyOrders(points, ancestors, keys, everywhere ? 1 : keys.size());
    const KeyOrders& orders = ranked ? *ranked : own;
    const std::vector<std::vector<int>>& order = orders.order;
    const std::vector<std::vector<int>>& position = orders.position;
    std::vector<PointGroup> units = singletonGroups(points);
    std::vector<int> unitOf(static_cast<std::size_t>(n));
    std::iota(unitOf.begin(), unitOf.end(), 0);
    const auto excess = [&](const PointGroup& u) { return static_cast<double>(u.s) - alpha * static_cast<double>(u.w); };
    const auto joinCost = [&](const PointGroup& a, const PointGroup& b) { return unionLoss(points, a, b) - a.loss - b.loss; };
    // Where no neighbour has records to spare, every unit that has is a candidate.
    SpareTree spares(points, order[0], alpha);
    if (start) {
        for (const std::vector<int>& given : *start) {
            PointGroup& U = units[static_cast<std::size_t>(given[0])];
            for (std::size_t i = 1; i < given.size(); ++i) {
                PointGroup& V = units[static_cast<std::size_t>(given[i])];
                unitOf[static_cast<std::size_t>(given[i])] = given[0];
                absorb(points, U, V);
                V = PointGroup{};
            }
            if (given.size() > 1) {
                const double cost = cellLoss(points, U.lca.data());
                for (const int m : U.member) spares.set(m, -excess(U), cost);
            }
        }
    }
    const bool exact = everywhere || n <= kExactSparePoints;
    constexpr double kNoRate = std::numeric_limits<double>::infinity();
    for (int p = 0; p < n; ++p) {
        if (progress && p % 1024 == 0) progress("points joined into units", p, n);
        bool grown = false;
        while (!withinAlpha(units[static_cast<std::size_t>(unitOf[static_cast<std::size_t>(p)])].s,
                            units[static_cast<std::size_t>(unitOf[static_cast<std::size_t>(p)])].w, alpha)) {
            const int u = unitOf[static_cast<std::size_t>(p)];
            PointGroup& U = units[static_cast<std::size_t>(u)];
            const double need = excess(U);
            int best = -1;
            double bestRate = 0.0;
            const auto offer = [&](int v) {
                if (v == u || units[static_cast<std::size_t>(v)].member.empty()) return;
                const double spare = -excess(units[static_cast<std::size_t>(v)]);
                if (spare <= 0.0) return;
                const double rate = joinCost(U, units[static_cast<std::size_t>(v)]) / std::min(spare, need);
                if (best < 0 || rate < bestRate || (rate == bestRate && v < best)) {
                    best = v;
                    bestRate = rate;
                }
            };
            for (std::size_t i = 0; i < keys.size() && !everywhere; ++i) {
                const int at = position[i][static_cast<std::size_t>(p)];
                for (int d = -kReach; d <= kReach; ++d) {
                    if (d == 0 || at + d < 0 || at + d >= n) continue;
                    offer(unitOf[static_cast<std::size_t>(order[i][static_cast<std::size_t>(at + d)])]);
                }
            }
            if (best < 0) {
                const auto bestNow = [&] { return best < 0 ? kNoRate : bestRate; };
                const auto visit = [&](int pt) { offer(unitOf[static_cast<std::size_t>(pt)]); };
                if (exact) {
                    spares.search(U.lca.data(), U.w, need, bestNow, visit);
                } else {
                    spares.searchNear(p, kNearSpan, kSpareNodes, U.lca.data(), U.w, need, bestNow, visit);
                }
            }
            if (best < 0) break;  // cannot happen while the whole table holds alpha
            PointGroup& V = units[static_cast<std::size_t>(best)];
            for (const int m : V.member) unitOf[static_cast<std::size_t>(m)] = u;
            absorb(points, U, V);
            V = PointGroup{};
            grown = true;
        }
        if (grown) {
            const PointGroup& U = units[static_cast<std::size_t>(unitOf[static_cast<std::size_t>(p)])];
            const double cost = cellLoss(points, U.lca.data());
            for (const int m : U.member) spares.set(m, -excess(U), cost);
        }
    }
    std::vector<std::vector<int>> out;
    for (PointGroup& u : units) {
        if (u.member.empty()) continue;
        std::sort(u.member.begin(), u.member.end());
        out.push_back(std::move(u.member));
    }
    return out;
}

// Groups of the points for k and alpha: the cheapest start, then the search.
// With effort kCoarseEffort or more, and k large enough, a second search starts
// from coarse points (found by this function for k / kCoarseFactor at a fixed
// effort); the coarse points themselves are not coarsened again. More effort
// thus never gives a larger loss: a search only continues with more rounds, and
// the coarse start is the same for every effort that makes it. Where the
// regions run, more effort goes on from the default effort's result instead.
// `outer` is the call for the whole table; the others (units, coarse points,
// regions) leave out the costliest moves and the region pass. Any call with points over alpha
// groups units that hold it. `region` is the call for a region solved again
// (regionPass): it has a start from coarse points, and where the pair splits
// run (kExactPairsFromK to kExactPairsBelowK - 1) its units start from the
// transport's pairs and its groups have their pairs split too. `ranked`, when
// given, holds the orders of the points by their sort keys (the keys depend
// on the trees alone).
std::vector<std::vector<int>> solve(const PointSet& points, const MinlossSettings& settings, MinlossResult* report,
                                    bool outer, bool coarsenAllowed = true,
                                    const std::vector<std::vector<int>>* givenUnits = nullptr,
                                    bool region = false, const KeyOrders* ranked = nullptr) {
    Ancestors ancestors = buildAncestors(points);
    const std::vector<SortKey> keys = sortKeys(points, kKeys);
    if (ranked && ranked->order.size() == keys.size() && !keys.empty() &&
        ranked->order[0].size() == static_cast<std::size_t>(points.noOfPoint())) {
        ancestors.ranked = *ranked;
        ancestors.rankedKeys = keys;
    } else {
        rankPoints(points, keys, ancestors);
    }
    const bool overAlpha = someOverAlpha(points, settings.alpha);
    SearchSettings search = searchSettingsOf(settings);
    // Searches of units or of the groups for a smaller k lead to a search of the
    // points themselves: they leave out the costliest move.
    search.recut = outer;
    // Above the default effort, where the regions run, the default effort's
    // result is made first and goes on from there (below): its region pass is no
    // search that more rounds continue, so a search of its own could end higher.
    const bool regions = outer && points.noOfPoint() <= kRegionPoints &&
                         settings.k >= (overAlpha ? kOverAlphaPairRegionsFromK : kRegionsFromK);
    const bool exactPairs = (outer || region) && overAlpha && points.noOfPoint() <= kRegionPoints && settings.k >= kExactPairsFromK &&
                            settings.k < kExactPairsBelowK;
    std::vector<std::vector<int>> base;
    MinlossResult baseReport;
    if (regions && settings.effort > kRegionEffort) {
        MinlossSettings baseSettings = settings;
        baseSettings.effort = kRegionEffort;
        base = solve(points, baseSettings, &baseReport, true, coarsenAllowed, givenUnits, false, &ancestors.ranked);
    }
    // Pairs of groups split again exactly and regions solved again, each
    // followed by one more round of point moves over the whole table.
    const auto polish = [&](std::vector<std::vector<int>>& groups, SearchStats& stats) {
        SearchSettings once = search;
        once.rounds = 1;
        stats.add(improveGroups(points, ancestors, keys, once, groups));
    };
    // Above the default effort, the default effort's result goes on: rounds of
    // region passes around every group, one pass per size of furtherSizes, each
    // round followed by pair splits (where they run) and point moves. A region
    // is replaced only when it costs less, so no round ends higher.
    if (!base.empty()) {
        std::vector<std::vector<int>> groups = std::move(base);
        SearchStats stats = std::move(baseReport.stats);
        const FurtherSizes& further = furtherSizes(overAlpha, settings.k);
        RegionMemo solved;
        for (int round = 0; round < kFurtherRounds * (settings.effort - kRegionEffort); ++round) {
            int replaced = 0;
            for (const std::size_t size : further) {
                if (size == 0) break;
                const int r = regionPass(points, ancestors.ranked, settings, size, groups, solved, nullptr, nullptr,
                                         &stats.regionPairSplits);
                stats.regions += r;
                replaced += r;
                if (settings.trace && r > 0) stats.trace.push_back(partitionLoss(points, groups));
            }
            if (replaced == 0) break;
            if (exactPairs) {
                const int again = splitPairs(points, ancestors.ranked, groups, settings.k, settings.alpha, kExactPairReach);
                stats.pairSplits += again;
                if (settings.trace && again > 0) stats.trace.push_back(partitionLoss(points, groups));
            }
            polish(groups, stats);
        }
        if (report) {
            *report = std::move(baseReport);
            report->stats = std::move(stats);
        }
        return groups;
    }
    const auto finish = [&](std::vector<std::vector<int>>& groups, SearchStats& stats) {
        // The groups after the pair splits, whose pairs need not be tried again after the regions.
        std::set<std::vector<int>> split;
        // A region solved again with alpha 1 (the steps of kBoxSteps) has its own pairs split by boxes.
        const bool boxPairs = !overAlpha && settings.alpha >= 1.0 && settings.k >= kBoxPairsFromK;
        if (region && boxPairs && splitPairs(points, ancestors.ranked, groups, settings.k, settings.alpha, kBoxPairReach) > 0) {
            polish(groups, stats);
        }
        if (exactPairs) {
            const bool wide = settings.k < kWideRegionsBelowK;
            stats.pairSplits = splitPairs(points, ancestors.ranked, groups, settings.k, settings.alpha,
                                          region && wide ? kWideRegionPairReach : kExactPairReach);
            if (stats.pairSplits > 0) {
                if (settings.trace) stats.trace.push_back(partitionLoss(points, groups));
                // Before wide regions no round of point moves: the regions move points too.
                if (regions && wide) {
                    stats.loss = partitionLoss(points, groups);
                } else {
                    polish(groups, stats);
                }
            }
            split = groupSet(groups);
        }
        if (regions && settings.effort == kRegionEffort && !overAlpha && settings.k >= kRegionPassesFromK) {
            RegionMemo solved;
            std::set<std::vector<int>> made;
            stats.regions = 0;
            // Whether a step since the last round of point moves changed the groups.
            bool changed = false;
            // The last pass of regions: its size, and whether it replaced any.
            std::size_t lastSize = 0;
            bool lastReplaced = true;
            std::set<std::vector<int>> boxed;  // the groups after the last pass of box pairs
            // The groups a split by boxes made count as made by a pass of regions.
            const auto madeSince = [&made](const std::set<std::vector<int>>& was, const std::set<std::vector<int>>& now) {
                for (const std::vector<int>& x : now) {
                    if (was.count(x) == 0) made.insert(x);
                }
            };
            for (const FinishStep& step : finishSteps(settings.k, boxPairs)) {
                if (step.kind == FinishStep::none) break;
                int taken = 0;
                switch (step.kind) {
                case FinishStep::regions:
                case FinishStep::regionsAroundNew: {
                    // Regions of the size of a pass that replaced none are the same regions again.
                    if (step.groups == lastSize && !lastReplaced) break;
                    const std::set<std::vector<int>> seedsFrom = std::move(made);
                    made.clear();
                    MinlossSettings passSettings = settings;
                    passSettings.coarseRegions = step.coarse;
                    taken = regionPass(points, ancestors.ranked, passSettings, step.groups, groups, solved,
                                       step.kind == FinishStep::regionsAroundNew ? &seedsFrom : nullptr, &made);
                    stats.regions += taken;
                    lastSize = step.groups;
                    lastReplaced = taken > 0;
                    break;
                }
                case FinishStep::pairsByBoxes:
                case FinishStep::changedPairsByBoxes: {
                    std::set<std::vector<int>> was = groupSet(groups);
                    const bool changedOnly = step.kind == FinishStep::changedPairsByBoxes && !boxed.empty();
                    taken = splitPairs(points, ancestors.ranked, groups, settings.k, settings.alpha, kBoxPairReach,
                                       changedOnly ? &boxed : nullptr);
                    stats.pairSplits += taken;
                    if (taken == 0) {
                        boxed = std::move(was);
                        break;
                    }
                    boxed = groupSet(groups);
                    madeSince(was, boxed);
                    break;
                }
                case FinishStep::triplesByBoxes:
                case FinishStep::quadsByBoxes: {
                    const bool quads = step.kind == FinishStep::quadsByBoxes;
                    const std::set<std::vector<int>> was = groupSet(groups);
                    PairSplitReach reach = quads ? kBoxQuadReach : kBoxTripleReach;
                    reach.near = static_cast<int>(step.groups);
                    taken = quads ? splitQuads(points, ancestors.ranked, groups, settings.k, reach)
                                  : splitTriples(points, ancestors.ranked, groups, settings.k, reach);
                    if (quads) stats.quadSplits += taken;
                    if (taken > 0) madeSince(was, groupSet(groups));
                    break;
                }
                case FinishStep::pointMoves:
                    if (changed) polish(groups, stats);
                    changed = false;
                    break;
                case FinishStep::none:
                    break;
                }
                if (taken > 0) {
                    changed = true;
                    if (settings.trace) stats.trace.push_back(partitionLoss(points, groups));
                }
            }
            if (changed) stats.loss = partitionLoss(points, groups);
        } else if (regions && settings.effort == kRegionEffort) {
            // Below kRegionPassesFromK, or with points over alpha: passes of one size.
            const std::size_t regionGroups =
                exactPairs ? (settings.k < kWideRegionsBelowK ? kWideRegionGroups : kPairSplitRegionGroups) : kSmallRegionGroups;
            const int passes = settings.k < kRegionPassesFromK ? 1 : settings.k < kMorePassesFromK ? kFewerPasses : kRegionPasses;
            // The passes with regions around every group.
            const int fullPasses = settings.k >= kMorePassesFromK ? 2 : 1;
            RegionMemo solved;
            std::set<std::vector<int>> made;
            stats.regions = 0;
            for (int pass = 0; pass < passes; ++pass) {
                std::set<std::vector<int>> seedsFrom = std::move(made);
                made.clear();
                const int replaced = regionPass(points, ancestors.ranked, settings, regionGroups, groups, solved,
                                                pass < fullPasses ? nullptr : &seedsFrom, pass + 1 < passes ? &made : nullptr,
                                                &stats.regionPairSplits);
                stats.regions += replaced;
                if (settings.trace && replaced > 0) stats.trace.push_back(partitionLoss(points, groups));
                if (pass + 1 < passes && made.empty()) break;
            }
            if (stats.regions > 0) {
                if (exactPairs) {
                    const int again = splitPairs(points, ancestors.ranked, groups, settings.k, settings.alpha, kExactPairReach, &split);
                    stats.pairSplits += again;
                    stats.laterPairSplits = again;
                    if (settings.trace && again > 0) stats.trace.push_back(partitionLoss(points, groups));
                }
                polish(groups, stats);
            }
        }
    };
    // Points over alpha (in the whole table, or in a region of it solved again)
    // need units that hold alpha.
    if (overAlpha) {
        // Points over alpha are first joined into units that hold it; the units
        // are grouped (any grouping of them holds alpha), and the search goes on
        // from there on the points themselves. The units are `givenUnits` when
        // given; else partners are sought among all units (among the neighbours
        // first on large tables). From kCoarseEffort on, units with partners
        // sought the other way, and groupings of the units with a coarse start,
        // are searched too; the lowest loss wins, the first on a tie.
        SearchStats stats;
        std::vector<std::vector<int>> groups;
        int noOfUnit = 0;
        const bool more = settings.effort >= kCoarseEffort;
        const bool scanAll = points.noOfPoint() <= kScanAllPoints;
        for (const bool everywhere : {scanAll, !scanAll}) {
            if (everywhere != scanAll && !more) break;
            // A region with pair splits starts from the transport's pairs, as the whole table does.
            std::vector<std::vector<int>> placed;
            if (region && exactPairs && everywhere) placed = transportUnits(points, ancestors, keys, settings.alpha, kTransportReach);
            const std::vector<std::vector<int>> units =
                everywhere == scanAll && givenUnits
                    ? *givenUnits
                    : balancedUnits(points, ancestors, keys, settings.alpha, everywhere, settings.progress,
                                    placed.empty() ? nullptr : &placed);
            const PointSet unitPoints = coarsen(points, units);
            for (const int unitEffort : {1, kCoarseEffort}) {
                if (unitEffort == kCoarseEffort && !more) break;
                MinlossSettings unitSettings = settings;
                unitSettings.effort = unitEffort;
                unitSettings.trace = false;
                MinlossResult* unitReport = groups.empty() ? report : nullptr;
                std::vector<std::vector<int>> candidate =
                    expand(solve(unitPoints, unitSettings, unitReport, false), units);
                SearchStats candidateStats = improveGroups(points, ancestors, keys, search, candidate);
                if (groups.empty() || candidateStats.loss < stats.loss) {
                    stats = std::move(candidateStats);
                    groups = std::move(candidate);
                    noOfUnit = static_cast<int>(units.size());
                }
            }
        }
        finish(groups, stats);
        if (report) {
            report->stats = std::move(stats);
            report->noOfPoint = points.noOfPoint();
            report->noOfUnit = noOfUnit;
        }
        return groups;
    }
    // The starts are made for k alone: every point holds alpha here, so every grouping does.
    if (settings.progress) settings.progress("starts made", 0, 1);
    // A region solved from coarse points alone needs no other start.
    const bool coarseK = coarsenAllowed && settings.k >= 2 * kCoarseFactor;
    const bool coarseOnly = region && settings.coarseRegions && coarseK;
    Starts starts = coarseOnly ? Starts{}
                               : makeStarts(points, ancestors, keys, settings.k, settings.swapLevels, settings.lean, settings.layeredStarts);
    const double cutLoss = starts.cut.empty() ? -1.0 : partitionLoss(points, starts.cut);
    const double layeredLoss = starts.layered.empty() ? -1.0 : partitionLoss(points, starts.layered);
    // The cheapest start and the next of the layered ones are both searched (from
    // kSecondSearchFromK on): the cheaper start does not always search to the lower loss.
    std::vector<std::vector<int>> groups = std::move(starts.cut);
    std::vector<std::vector<int>> second = std::move(starts.layered);
    if (groups.empty() || (!second.empty() && layeredLoss < cutLoss)) {
        groups.swap(second);
        second = std::move(starts.otherLayered);
    }
    if (settings.k < kSecondSearchFromK || settings.lean) second.clear();
    // A start from coarse points: the groups for k / kCoarseFactor, found by this
    // function at `fineEffort`, each made one point, grouped for k at `coarseEffort`.
    const auto coarseStart = [&](int fineEffort, int coarseEffort) {
        MinlossSettings fineSettings = settings;
        fineSettings.k = settings.k / kCoarseFactor;
        fineSettings.trace = false;
        fineSettings.effort = fineEffort;
        const std::vector<std::vector<int>> fine = solve(points, fineSettings, nullptr, false, true, nullptr, false, &ancestors.ranked);
        const PointSet coarse = coarsen(points, fine);
        MinlossSettings coarseSettings = settings;
        coarseSettings.effort = coarseEffort;
        return expand(solve(coarse, coarseSettings, nullptr, false, false), fine);
    };
    double coarseLoss = -1.0;
    // From kQuickCoarseFromK on, a table with no point over alpha also has a
    // start from coarse points found in one round, and so has a region solved
    // again (`region`): below kCoarseEffort it takes the
    // place of the second layered start.
    std::vector<std::vector<std::vector<int>>> others;
    if ((outer ? settings.k >= kQuickCoarseFromK : region) && coarseK) {
        std::vector<std::vector<int>> quick = coarseStart(1, kQuickCoarseEffort);
        coarseLoss = partitionLoss(points, quick);
        if (settings.effort < kCoarseEffort) second.clear();
        if (coarseOnly) {
            groups = std::move(quick);
        } else {
            others.push_back(std::move(quick));
        }
    }
    others.insert(others.begin(), std::move(second));
    std::vector<std::vector<int>> projected;
    if (coarseK && settings.effort >= kCoarseEffort) {
        projected = coarseStart(kCoarseEffort - 1, settings.effort);  // the same coarse start for every effort
        coarseLoss = partitionLoss(points, projected);
    }
    SearchStats stats = searchStarts(points, ancestors, keys, search, groups, others);
    // The coarse start is searched too; the lower loss wins, the first search on a tie.
    if (!projected.empty()) {
        SearchStats coarseStats = improveGroups(points, ancestors, keys, search, projected);
        if (coarseStats.loss < stats.loss) {
            stats = std::move(coarseStats);
            groups = std::move(projected);
        }
    }
    finish(groups, stats);
    if (report) {
        report->coarseLoss = coarseLoss;
        report->cutLoss = cutLoss;
        report->layeredLoss = layeredLoss;
        report->stats = std::move(stats);
        report->noOfPoint = points.noOfPoint();
        report->startKeys = settings.lean ? 0 : static_cast<int>(keys.size());
    }
    return groups;
}

// The points cut into parts of at most `most` points, each with at least k
// records and within alpha, so that each can be grouped as a table of its own.
// The points are sorted by the first key (minloss/cuts.h); a part of more
// points is cut in two where its sequence changes at the highest key part: its
// points differ there, so the groups that span the cut would pay for that cell
// anyway. The cut lies in the middle half of the part (so that no side keeps
// more than 3/4 of it), among those cuts the nearest to the middle, then the
// first. Both sides keep k records and, where a cut allows it, a sensitive share
// at most halfway from the part's to alpha, so that the sides can be cut again
// (a side at alpha can hardly be: both of its sides would have to be at alpha
// too); else at most alpha; when no cut in the middle half holds alpha, the one
// nearest the middle that does; a part no cut can split stays whole. Each
// part's points ascending, the parts in the key order.
std::vector<std::vector<int>> cutIntoParts(const PointSet& points, int k, double alpha, int most) {
    const int n = points.noOfPoint();
    const Ancestors ancestors = buildAncestors(points);
    const SortKey key = sortKeys(points, 1)[0];
    std::vector<int> seq(static_cast<std::size_t>(n));
    std::iota(seq.begin(), seq.end(), 0);
    sortByKey(points, ancestors, key, seq);
    // Records and sensitive records before every place, and the first key part
    // where a place's point differs from the one before (key.size() when equal).
    std::vector<long long> w(static_cast<std::size_t>(n) + 1, 0);
    std::vector<long long> s(static_cast<std::size_t>(n) + 1, 0);
    std::vector<unsigned char> depth(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        const std::size_t p = static_cast<std::size_t>(seq[static_cast<std::size_t>(i)]);
        w[static_cast<std::size_t>(i) + 1] = w[static_cast<std::size_t>(i)] + points.weight[p];
        s[static_cast<std::size_t>(i) + 1] = s[static_cast<std::size_t>(i)] + points.sensitive[p];
        if (i == 0) continue;
        const int* a = points.leafOf(seq[static_cast<std::size_t>(i) - 1]);
        const int* b = points.leafOf(seq[static_cast<std::size_t>(i)]);
        std::size_t j = 0;
        for (; j < key.size(); ++j) {
            const std::vector<int>& up = ancestors.at[static_cast<std::size_t>(key[j].attr)][static_cast<std::size_t>(key[j].level)];
            if (up[static_cast<std::size_t>(a[key[j].attr])] != up[static_cast<std::size_t>(b[key[j].attr])]) break;
        }
        depth[static_cast<std::size_t>(i)] = static_cast<unsigned char>(std::min<std::size_t>(j, 255));
    }
    const auto records = [&](int from, int to) { return w[static_cast<std::size_t>(to)] - w[static_cast<std::size_t>(from)]; };
    const auto sensitive = [&](int from, int to) { return s[static_cast<std::size_t>(to)] - s[static_cast<std::size_t>(from)]; };
    // The cut of [lo, hi) among [from, to) that leaves both sides at least k
    // records and a sensitive share of at most `share`, -1 when none does;
    // `byDepth` ranks by the key part first.
    const auto bestCut = [&](int lo, int hi, int from, int to, double share, bool byDepth) {
        const auto holds = [&](int a, int b) { return records(a, b) >= k && withinAlpha(sensitive(a, b), records(a, b), share); };
        const auto rank = [&](int c) {
            return std::pair{byDepth ? static_cast<int>(depth[static_cast<std::size_t>(c)]) : 0,
                             std::abs(2LL * c - lo - hi)};
        };
        int best = -1;
        for (int c = from; c < to; ++c) {
            if (!holds(lo, c) || !holds(c, hi)) continue;
            if (best < 0 || rank(c) < rank(best)) best = c;
        }
        return best;
    };
    std::vector<std::vector<int>> parts;
    std::vector<std::pair<int, int>> open = {{0, n}};
    while (!open.empty()) {
        const auto [lo, hi] = open.back();
        open.pop_back();
        int cut = -1;
        if (hi - lo > most) {
            const int quarter = (hi - lo) / 4;
            const double share = static_cast<double>(sensitive(lo, hi)) / static_cast<double>(records(lo, hi));
            cut = bestCut(lo, hi, lo + quarter, hi - quarter + 1, share + (alpha - share) / 2, true);
            if (cut < 0) cut = bestCut(lo, hi, lo + quarter, hi - quarter + 1, alpha, true);
            if (cut < 0) cut = bestCut(lo, hi, lo + 1, hi, alpha, false);
        }
        if (cut > lo) {
            open.emplace_back(cut, hi);  // the left side is taken next
            open.emplace_back(lo, cut);
            continue;
        }
        parts.emplace_back(seq.begin() + lo, seq.begin() + hi);
        std::sort(parts.back().begin(), parts.back().end());
    }
    return parts;
}

// The groups of a table of more than settings.partsFromPoints points: its parts
// (cutIntoParts) grouped on their own by `solve`, side by side, and joined; every
// part holds k and alpha, so every grouping of it does. The parts are grouped
// with the settings of the whole table (lean, at one effort lower, above
// settings.leanFromPoints points); only one part at a time draws the
// progress line. The report sums the parts' losses and counts; its trace is the
// loss of the whole table after every move of each part in turn.
std::vector<std::vector<int>> solveInParts(const PointSet& points, const MinlossSettings& settings,
                                           MinlossResult& report) {
    const std::vector<std::vector<int>> parts = cutIntoParts(points, settings.k, settings.alpha, settings.partPoints);
    std::vector<std::vector<std::vector<int>>> grouped(parts.size());
    std::vector<MinlossResult> partReport(parts.size());
    MinlossSettings partSettings = settings;
    partSettings.progress = nullptr;
    if (points.noOfPoint() > settings.leanFromPoints) {
        partSettings.lean = true;
        partSettings.effort = std::max(1, settings.effort - 1);
    }
    std::mutex progressLock;
    std::size_t done = 0;
    // The largest parts first, so that no large one is left for last.
    std::vector<std::size_t> order(parts.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return parts[x].size() > parts[y].size(); });
    parallelEach(parts.size(), [&](std::size_t task) {
        const std::size_t i = order[task];
        grouped[i] = solve(subsetOf(points, parts[i]), partSettings, &partReport[i], true);
        for (std::vector<int>& g : grouped[i]) {
            for (int& p : g) p = parts[i][static_cast<std::size_t>(p)];
        }
        if (settings.progress) {
            const std::lock_guard<std::mutex> lock(progressLock);
            settings.progress("parts grouped", static_cast<long long>(++done), static_cast<long long>(parts.size()));
        }
    });
    report.noOfPoint = points.noOfPoint();
    report.noOfPart = static_cast<int>(parts.size());
    SearchStats& stats = report.stats;
    double before = 0.0;  // the loss of every part before the one whose trace is taken
    for (const MinlossResult& r : partReport) before += r.stats.startLoss;
    stats.startLoss = before;
    report.coarseLoss = 0.0;
    bool coarse = true;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const MinlossResult& r = partReport[i];
        report.largestPart = std::max(report.largestPart, static_cast<int>(parts[i].size()));
        report.noOfUnit += r.noOfUnit;
        report.startKeys = std::max(report.startKeys, r.startKeys);
        report.cutLoss += std::max(r.cutLoss, 0.0);
        report.layeredLoss += r.layeredLoss;
        coarse = coarse && r.coarseLoss >= 0.0;
        report.coarseLoss += std::max(r.coarseLoss, 0.0);
        before -= r.stats.startLoss;
        for (const double l : r.stats.trace) stats.trace.push_back(before + l);
        before += r.stats.loss;
        const int rounds = std::max(stats.rounds, r.stats.rounds);
        SearchStats counts = r.stats;
        counts.trace.clear();
        stats.add(counts);
        stats.rounds = rounds;
    }
    stats.loss = before;
    if (!coarse) report.coarseLoss = -1.0;
    std::vector<std::vector<int>> groups;
    for (std::vector<std::vector<int>>& part : grouped) {
        for (std::vector<int>& g : part) groups.push_back(std::move(g));
    }
    std::sort(groups.begin(), groups.end(), [](const auto& x, const auto& y) { return x[0] < y[0]; });
    return groups;
}

// The published groups of the point groups: their tuples and common cells,
// groups with equal cells joined, in order of their first tuple.
MinlossResult publishedGroups(const DataSet& dataSet, const PointSet& points,
                              const std::vector<std::vector<int>>& groups, MinlossResult result);

}  // namespace

MinlossResult minimiseLoss(const DataSet& dataSet, const Config& config, const GenTable& genTable,
                           const MinlossSettings& settings) {
    PointSet table = buildPointSet(dataSet, config, genTable, settings.alpha);
    if (table.noOfPoint() > settings.partsFromPoints) {
        MinlossResult result;
        const std::vector<std::vector<int>> groups = solveInParts(table, settings, result);
        return publishedGroups(dataSet, table, groups, std::move(result));
    }
    const bool overAlpha = someOverAlpha(table, settings.alpha);
    // The whole table grouped with `wholeSettings`, the transport's pairs that
    // cost more than `matchedAgain` matched again at k = 2.
    const auto whole = [&](const MinlossSettings& wholeSettings, double matchedAgain) {
        MinlossResult result;
        // With points over alpha, on tables whose units may be sought among all, the
        // units are made with records apart from their equals, below kTransportBelowK
        // their first partners placed by the transport (minloss/transport.h); records
        // that no unit took go back to their equals.
        std::vector<std::vector<int>> units;
        std::optional<PointSet> rejoined;
        if (overAlpha && table.noOfPoint() <= kScanAllPoints) {
            std::vector<int> parent;
            const PointSet fine = recordsApart(dataSet, wholeSettings.sensitiveAttr, table, wholeSettings.alpha, parent);
            const Ancestors ancestors = buildAncestors(fine);
            const std::vector<SortKey> keys = sortKeys(fine, kKeys);
            const bool transport = wholeSettings.k < kTransportBelowK;
            const bool pairs = wholeSettings.k == 2 && withinAlpha(1, 2, wholeSettings.alpha);
            TransportOptions transportOptions;
            if (wholeSettings.k < kPricedTransportBelowK) {
                transportOptions.credits = true;
                transportOptions.k = wholeSettings.k;
                transportOptions.rounds = kTransportRounds;
                transportOptions.crowded = wholeSettings.k < kCrowdedRoundsBelowK;
                transportOptions.pricing = pairs                                        ? kPairPricingPasses
                                           : wholeSettings.k < kCrowdedTransportBelowK ? kPricingPasses
                                                                                        : 0;
                transportOptions.atOnce = pairs;
                if (pairs) transportOptions.pricedOffers = kPairPricedOffers;
                transportOptions.soughtCredit = kSoughtCredit;
            }
            std::vector<std::vector<int>> placed;
            if (transport) placed = transportUnits(fine, ancestors, keys, wholeSettings.alpha, kTransportReach, transportOptions);
            if (pairs) placed = pairedUnits(fine, ancestors, keys, kPairReach, &placed, matchedAgain);
            units = balancedUnits(fine, ancestors, keys, wholeSettings.alpha, true, wholeSettings.progress, transport ? &placed : nullptr);
            rejoined = rejoinFree(fine, parent, units);
        }
        const PointSet& points = rejoined ? *rejoined : table;
        MinlossSettings tableSettings = wholeSettings;
        tableSettings.swapLevels = !overAlpha && wholeSettings.k >= kSwapLevelsFromK;
        const std::vector<std::vector<int>> groups =
            solve(points, tableSettings, &result, true, true, units.empty() ? nullptr : &units);
        return publishedGroups(dataSet, points, groups, std::move(result));
    };
    // Above the default effort at k = 2 with points over alpha, every transport
    // pair is matched again too, at the default effort (on Adult with alpha 0.5:
    // -0.4 % for 1.5x the time; the default's own search at effort 3 found
    // nothing lower); the default's result wins a tie.
    if (settings.effort > kRegionEffort && overAlpha && settings.k == 2 && withinAlpha(1, 2, settings.alpha) &&
        table.noOfPoint() <= kScanAllPoints) {
        MinlossSettings base = settings;
        base.effort = kRegionEffort;
        MinlossResult first = whole(base, kPairMatchedAgain);
        MinlossResult again = whole(base, 0.0);
        return again.stats.loss < first.stats.loss ? again : first;
    }
    return whole(settings, kPairMatchedAgain);
}

namespace {

MinlossResult publishedGroups(const DataSet& dataSet, const PointSet& points,
                              const std::vector<std::vector<int>>& groups, MinlossResult result) {
    // Tuples of every point, then the groups with their common cells.
    std::vector<std::vector<int>> tuplesOf(static_cast<std::size_t>(points.noOfPoint()));
    for (int t = 0; t < dataSet.noOfTuple; ++t) tuplesOf[static_cast<std::size_t>(points.pointOfTuple[static_cast<std::size_t>(t)])].push_back(t);
    std::vector<int> lca(static_cast<std::size_t>(points.noOfQi));
    for (const std::vector<int>& g : groups) {
        MinlossGroup out;
        for (const int pt : g) {
            const std::vector<int>& ts = tuplesOf[static_cast<std::size_t>(pt)];
            out.member.insert(out.member.end(), ts.begin(), ts.end());
        }
        std::sort(out.member.begin(), out.member.end());
        commonCells(points, g.data(), static_cast<int>(g.size()), lca.data());
        for (int a = 0; a < points.noOfQi; ++a) {
            out.cells.push_back(points.tree[static_cast<std::size_t>(a)].cell[static_cast<std::size_t>(lca[static_cast<std::size_t>(a)])]);
        }
        result.group.push_back(std::move(out));
    }
    // Groups with equal cells are one group of the published table: join them.
    const auto cellOrder = [](const MinlossGroup& x, const MinlossGroup& y) {
        return std::lexicographical_compare(x.cells.begin(), x.cells.end(), y.cells.begin(), y.cells.end(),
                                            [](const Dimension& a, const Dimension& b) {
                                                return a.level != b.level ? a.level < b.level : a.value < b.value;
                                            });
    };
    std::sort(result.group.begin(), result.group.end(), cellOrder);
    std::vector<MinlossGroup> joined;
    for (MinlossGroup& g : result.group) {
        if (!joined.empty() && joined.back().cells == g.cells) {
            joined.back().member.insert(joined.back().member.end(), g.member.begin(), g.member.end());
            std::sort(joined.back().member.begin(), joined.back().member.end());
        } else {
            joined.push_back(std::move(g));
        }
    }
    std::sort(joined.begin(), joined.end(),
              [](const MinlossGroup& x, const MinlossGroup& y) { return x.member[0] < y.member[0]; });
    result.group = std::move(joined);
    return result;
}

}  // namespace
