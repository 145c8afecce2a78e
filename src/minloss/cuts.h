// minloss/cuts.h: groups from a sequence of points: the points are ordered by a
// key over their hierarchy cells, then the sequence is cut into runs that hold
// both bounds, at the least total loss among all such cuts.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "minloss/points.h"

// One sort key: cells compared one after another, each the ancestor of a point's
// leaf at the lowest node of level `level` or above, of quasi-identifier `attr`.
struct KeyPart {
    int attr = 0;
    int level = 0;
    bool operator==(const KeyPart&) const = default;
};
using SortKey = std::vector<KeyPart>;

// The keys the search orders points by. The first splits the table where a common
// cell would cost most: key parts in descending order of the loss of the cell one
// level above, ties by attribute. The others rotate, within every tie, which
// attribute comes first. At most `count` keys.
std::vector<SortKey> sortKeys(const PointSet& points, int count);

// Every point in the order of each of the first `count` keys, and its place
// there (empty for the other keys).
struct KeyOrders {
    std::vector<std::vector<int>> order;     // [key] the points
    std::vector<std::vector<int>> position;  // [key][point] its place in order[key]
};

// Ancestor tables of every tree: node -> its ancestor at the lowest node of level
// L or above, for every L up to the top. With rankPoints, also every point's
// place in the order of every key, so that sets of points sort by one
// comparison instead of one per key part.
// The neighbours of every point within some reach in the orders `of` (the
// search's, minloss/search.cpp), made once by the first search of the points
// and read by the others: every search of a table and its regions lists the
// same neighbours.
struct NeighbourLists {
    std::once_flag once;
    const KeyOrders* of = nullptr;
    std::vector<int> nbr;    // the lists one after another
    std::vector<int> start;  // per point, where its list starts, then the end
};
struct Ancestors {
    std::vector<std::vector<std::vector<int>>> at;  // [attr][level][node]
    std::vector<SortKey> rankedKeys;  // the keys given to rankPoints
    KeyOrders ranked;                 // empty without rankPoints
    // The searches' neighbours by the orders of `ranked` (the lists hold
    // where they were made: a copy of these ancestors makes its own).
    std::shared_ptr<NeighbourLists> neighbours = std::make_shared<NeighbourLists>();
};
Ancestors buildAncestors(const PointSet& points);
// Fills ancestors.ranked with the orders of all points by every key.
void rankPoints(const PointSet& points, const std::vector<SortKey>& keys, Ancestors& ancestors);
// The orders of ancestors.ranked when they are those of `keys` over these points; else null.
const KeyOrders* rankedOrders(const PointSet& points, const Ancestors& ancestors, const std::vector<SortKey>& keys);

// The orders of the points `members` (ascending) as a point set of their own,
// point i being members[i], from the orders `all` of every point.
KeyOrders subsetOrders(const KeyOrders& all, const std::vector<int>& members);

// `items` (point ids) sorted by the key, ties by point id.
void sortByKey(const PointSet& points, const Ancestors& ancestors, const SortKey& key, std::vector<int>& items);
// `items` sorted as sortByKey sorts them by the key of orders[key], from the
// orders of all points by that key.
void sortByPlace(const KeyOrders& orders, std::size_t key, std::vector<int>& items);

// The orders of the first `count` keys, sorted side by side on the run's threads.
KeyOrders keyOrders(const PointSet& points, const Ancestors& ancestors, const std::vector<SortKey>& keys,
                    std::size_t count);

// The orders of one set of points cut so far, one per key tried: a key that
// orders the set as an earlier one did gives the same cut again, which can win
// no comparison the earlier one did not.
class SeenOrders {
public:
    void clear() { used_ = 0; }
    // Whether seq came before since the last clear; kept when not.
    bool seen(const std::vector<int>& seq) {
        for (std::size_t i = 0; i < used_; ++i) {
            if (orders_[i] == seq) return true;
        }
        if (used_ == orders_.size()) orders_.emplace_back();
        orders_[used_++] = seq;
        return false;
    }

private:
    std::vector<std::vector<int>> orders_;
    std::size_t used_ = 0;
};

// The cheapest cut of `seq` into runs of consecutive points, each with at least
// k records and a sensitive share of at most alpha. `runEnd` gets the end of
// every run. A run grows until it holds both bounds and 3k records, or `cap`
// points. Returns the loss, or a negative value when no cut exists within the cap.
double cutSequence(const PointSet& points, const std::vector<int>& seq, int k, double alpha, int cap,
                   std::vector<int>& runEnd);
