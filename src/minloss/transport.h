// minloss/transport.h: partners for the sensitive records over alpha, chosen all
// at once. A greedy pass that joins one record after another with its cheapest
// partner lets the first records take the partners the later ones needed; here
// each sensitive record that alone is over alpha is offered its cheapest
// partners by the join's loss (records that are not sensitive, found through the
// tree of spare units), and a min-cost flow picks for all of them together,
// sending one record at a time along the cheapest path left, which may move the
// partners of records sent before.
#pragma once

#include <limits>
#include <vector>

#include "minloss/cuts.h"
#include "minloss/points.h"

// How the transport prices and places.
struct TransportOptions {
    // An offer of a lone sink (a record with fewer than k - 1 equals, which
    // would need a group of others) costs less by what one record of that group
    // would cost: the loss of one record in its pair with the (k - 1)-th nearest
    // record that is not sensitive (its equals nearest). Taken as a partner, it
    // needs no other group. A record with enough equals costs nothing where it is.
    bool credits = false;
    int k = 2;
    // Rounds after the first: the sources a round could not place in full are
    // offered their next cheapest sinks among those left with room, and placed
    // on the room the others left.
    int rounds = 0;
    // With rounds, also the sources placed in full whose every sink the round
    // filled, one that they took offered to a source placed in part, are placed
    // again, with their next cheapest sinks offered too, so that they can make
    // room near them for the others; every round offers twice as many sinks as
    // the one before, up to 8x. The flow then sends
    // every source in its turn, cheapest first offer first, without waiting
    // behind sources whose path became cheaper (a source going short now comes
    // back in the next round; the waits took four searches a unit).
    bool crowded = false;
    // Passes of pricing in the first round: every source may leave units
    // unplaced, each at its dearest offer and a fixed cost more, so that the node
    // potentials of the flow price the sinks a crowd wants; after each flow every
    // source is offered the sinks whose offer costs less than the potentials
    // allow (only such an offer can make the flow cheaper), found through the
    // tree of sinks, and the flow is found again with them.
    int pricing = 0;
    // With pricing, the flows of the first round are found by a network simplex
    // (all sources at once, every one able to leave its units unplaced) instead
    // of one unit at a time: a flow of least cost too, with other potentials and
    // ties, in about a third of the time on the larger passes.
    bool atOnce = false;
    // With pricing, each pass offers a source at most this many more sinks, the
    // most below what the potentials allow. On Adult at k = 2 in two passes sent
    // a unit at a time: 16 / 24 / 32 gave 12,301 / 12,251 / 12,254, for 1.26 /
    // 1.36 / 1.48 s; in three passes at once (minloss.cpp), 12 / 16 / 20 / 24
    // gave 11,885 / 11,867 / 11,870 / 11,868, 16 in 0.96x the time of 24.
    int pricedOffers = 24;
    // Pricing seeks offers among the joins that would be cheap enough with this
    // credit at most (and prices each it finds with its own credit): a lower one
    // searches less of the tree but may miss offers of sinks with larger credits.
    double soughtCredit = std::numeric_limits<double>::infinity();
};

// Units (a partition of the points): every sensitive point of one record that is
// over alpha with as many points of one record that are not sensitive as it
// needs to hold alpha, as the flow over the `reach` cheapest partners of each
// places them; every other point a unit of its own (also the sensitive ones the
// flow could not place; the greedy pass of the units places them). Points with
// equal cells are offered as one partner, with as many records as they hold. The
// same on every run and for every thread count: costs in fixed point, ties by id.
std::vector<std::vector<int>> transportUnits(const PointSet& points, const Ancestors& ancestors,
                                             const std::vector<SortKey>& keys, double alpha, int reach,
                                             const TransportOptions& options = {});
