// cluster/classTrie.h: the classes of the pair index in a trie of their memo
// cells, so that a new class finds the classes it must be measured against
// without measuring every class.
//
// One trie level per quasi-identifier, the attributes whose smallest step costs
// most nearest the root; a node keeps its classes in a bucket until they are too
// many to measure one by one. Every node knows, of the classes below it, the
// fewest members, and of those in process, per band of member counts, the fewest
// and most members and the largest radius: the distance up to which a class keeps
// the pairs offered to it. A class's radius grows with its members far more
// slowly than the weight it pays with, so one band's radius bounds its own
// classes far more tightly than the largest radius of all would.
// A search walks the trie for two things at once and leaves out every branch
// whose lower bound (the costs of the attributes on the path so far, plus the
// least costs of the attributes below that the node's summary gives, see
// cluster/cellSummary.h, weighted by the fewest members a class below can pay
// with) exceeds what it looks for:
//  - the classes that may be among the closest of a class, cheapest branch
//    first, up to a distance the caller lowers as it finds them;
//  - the classes in process that a class lies within the radius of.
// In a bucket the same costs, weighted by each class's own members and compared
// with its own radius, leave out a class before it is measured.
// Costs are never negative and rounding is monotone, so a bound holds up to the
// rounding of a sum in another order, which a small slack covers. Every class not
// left out is handed to the caller with its distance summed in attribute order,
// exactly as the full scan measures it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "cluster/cellSummary.h"
#include "input/hierarchy.h"
#include "loss/distance.h"

// The order of the quasi-identifiers along a trie of memo cells, root first:
// the attributes whose smallest step costs most, among equals those with fewer cells.
std::vector<int> cellTrieOrder(const DistanceCache& cache, const GenTable& genTable);
// A bound sums the costs in trie order, a distance in attribute order: the two
// roundings differ by less than the relative amount 1 - this.
double cellTrieSlack(std::size_t noOfQi);

class ClassTrie {
public:
    static constexpr std::size_t kDefaultBucket = 64;
    static constexpr float kNoRadius = std::numeric_limits<float>::infinity();

    // The trie of a run whose every quasi-identifier has memo cells; none otherwise.
    static std::optional<ClassTrie> make(const DistanceCache& cache, const GenTable& genTable, int k,
                                         std::size_t bucket = kDefaultBucket);

    // Files a class by id with its memo cells (one per quasi-identifier).
    void insert(int id, const MemoCode* cells, int members, bool inProcess, float radius);
    void remove(int id);
    // A class in process keeps the pairs offered to it up to this distance.
    void setRadius(int id, float radius);
    // The same without bringing the nodes up to date; refresh() then does, all at once.
    void setRadiusQuietly(int id, float radius);
    void refresh();

    // The class a search starts from: its memo rows and its members.
    struct From {
        int id = -1;
        int members = 0;
        CostRows rows;
        CellSummary::Query query;
    };
    From from(int id, const MemoCode* cells, int members) const;

    // Scratch of one search; one per thread.
    struct Branch {
        float bound;  // of the closest pairs
        int child;
        bool entered;  // may hold a class in process that `a` lies within the radius of
        float leastA;  // the least costs, per side, of a class below
        float leastB;
        friend bool operator<(const Branch& x, const Branch& y) { return x.bound < y.bound; }
    };
    struct Scratch {
        std::vector<std::vector<Branch>> branch;  // per depth
    };
    Scratch scratch() const;

    // One walk of the trie from `a` for either or both searches:
    //  - with `nearest` (`a` in process): calls near(id, dist) for every other
    //    class that may lie within limit() of `a`; limit() may fall as classes
    //    are offered;
    //  - with `entered`: calls enter(id, dist) for every other class in process
    //    that `a` may lie within the radius of.
    template <class Limit, class Near, class Enter>
    void search(const From& a, Scratch& scratch, bool nearest, bool entered, const Limit& limit, const Near& near,
                const Enter& enter) const;

private:
    struct Entry {
        int id;
        int members;
        bool inProcess;
        float radius;
    };
    // The classes in process of one band of member counts.
    struct Band {
        int minSmall = std::numeric_limits<int>::max();
        int maxSmall = 0;
        float maxRadius = -std::numeric_limits<float>::infinity();  // none
    };
    // Bands of 1, 2 and 3 members, then 4 to 7, 8 to 15 and 16 or more.
    static constexpr int kBands = 6;
    static int bandOf(int members) {
        if (members <= 3) return std::max(members, 1) - 1;
        return std::min(kBands - 1, static_cast<int>(std::bit_width(static_cast<unsigned>(members))));
    }
    struct Stats {
        int count = 0;
        int minMembers = std::numeric_limits<int>::max();
        int inProcess = 0;
        Band band[kBands];
    };
    struct Node {
        int parent = -1;
        bool burst = false;
        std::vector<MemoCode> code;  // burst: the children's cells
        std::vector<int> child;
        std::vector<Entry> entry;          // bucket: the classes
        std::vector<MemoCode> cells;  // and their cells, by attribute, one class after another
        Stats stats;
    };

    ClassTrie() = default;
    int newNode(int parent);
    void place(int n, std::size_t depth, const Entry& e, const MemoCode* cells);
    void restat(int n);
    void restatUp(int n);
    void restatBelow(int n);
    const std::uint64_t* held(int n) const { return held_.data() + static_cast<std::size_t>(n) * summary_.words(); }
    std::uint64_t* held(int n) { return held_.data() + static_cast<std::size_t>(n) * summary_.words(); }
    // Rebuilds the summary of node n from its bucket or children; false when it is unchanged.
    bool resummarise(int n);
    float distanceTo(const From& a, const MemoCode* cells, int members) const;
    // Visits node n at `depth` below a path of costs sumA and sumB; leastA and
    // leastB bound the costs of every class below from beneath.
    template <class Limit, class Near, class Enter>
    void visit(int n, std::size_t depth, float sumA, float sumB, float leastA, float leastB, const From& a,
               Scratch& scratch, bool nearest, bool entered, const Limit& limit, const Near& near,
               const Enter& enter) const;

    int k_ = 0;
    std::size_t bucket_ = kDefaultBucket;
    double slack_ = 1.0;
    std::vector<int> order_;                   // trie depth -> attribute
    const DistanceCache* cache_ = nullptr;
    std::vector<Node> node_;                   // node 0 is the root
    std::vector<int> freeNode_;
    std::vector<int> leafOf_;                  // by id: the bucket that holds the class, or -1
    std::vector<int> placeOf_;                 // by id: its place in the bucket
    CellSummary summary_;
    std::vector<std::uint64_t> held_;          // per node: the summary of the classes below
    std::vector<std::uint64_t> one_;           // scratch: the summary of one class
};

template <class Limit, class Near, class Enter>
void ClassTrie::search(const From& a, Scratch& scratch, bool nearest, bool entered, const Limit& limit, const Near& near,
                       const Enter& enter) const {
    visit(0, 0, 0.0f, 0.0f, 0.0f, 0.0f, a, scratch, nearest, entered, limit, near, enter);
}

template <class Limit, class Near, class Enter>
void ClassTrie::visit(int n, std::size_t depth, float sumA, float sumB, float leastA, float leastB, const From& a,
                      Scratch& scratch, bool nearest, bool entered, const Limit& limit, const Near& near,
                      const Enter& enter) const {
    const Node& here = node_[static_cast<std::size_t>(n)];
    const std::size_t width = order_.size();
    const auto beyond = [&](float bound, float than) {
        return static_cast<double>(bound) * slack_ > static_cast<double>(than);
    };
    if (!here.burst) {
        for (std::size_t j = 0; j < here.entry.size(); ++j) {
            const Entry& e = here.entry[j];
            if (e.id == a.id) continue;
            // The least distance from the least costs and the weights of this very pair.
            float weightA = 0.0f;
            float weightB = 0.0f;
            pairWeights(k_, a.members, e.members, weightA, weightB);
            const float least = weightA * leastA + weightB * leastB;
            const bool closer = nearest && !beyond(least, limit());
            const bool within = entered && e.inProcess && !beyond(least, e.radius);
            if (!closer && !within) continue;
            const float d = distanceTo(a, here.cells.data() + j * width, e.members);
            if (closer && !(d > limit())) near(e.id, d);
            if (within && !(d > e.radius)) enter(e.id, d);
        }
        return;
    }
    const auto attr = static_cast<std::size_t>(order_[depth]);
    const auto weightA = static_cast<float>(a.members);
    // Towards the closest pairs of `a`, in process: a class in process pays with
    // its own members, one of k or more with what `a` lacks of k.
    const int lacks = k_ - a.members;
    const auto pruned = [&](float bound) { return beyond(bound, limit()); };
    std::vector<Branch>& branch = scratch.branch[depth];
    branch.clear();
    for (std::size_t j = 0; j < here.code.size(); ++j) {
        fetchAhead(here.child, j, [&](int ahead) {
            const char* stats = reinterpret_cast<const char*>(&node_[static_cast<std::size_t>(ahead)].stats);
            __builtin_prefetch(stats);
            __builtin_prefetch(stats + sizeof(Stats) - 1);
            summary_.prefetch(held(ahead));
        });
        float costA = 0.0f;
        float costB = 0.0f;
        cellCosts(a.rows, attr, here.code[j], costA, costB);
        float nextA = sumA + costA;
        float nextB = sumB + costB;
        // A class below pays with 1 at least: a first test that reads nothing of the child.
        if (!entered && pruned(weightA * nextA + nextB)) continue;
        const Stats& s = node_[static_cast<std::size_t>(here.child[j])].stats;
        const auto paidForNearest = static_cast<float>(std::min(s.minMembers, lacks));
        // Against a class in process of m members, `a` pays with its own
        // members, or with k - m when the two hold 2k or more; the other pays with m.
        const bool mayEnter = entered && s.inProcess > 0;
        const auto outside = [&](float x, float y) {
            if (!mayEnter) return true;
            for (const Band& band : s.band) {
                const auto paidByA =
                    static_cast<float>(a.members + band.maxSmall >= 2 * k_ ? k_ - band.maxSmall : a.members);
                if (!beyond(paidByA * x + static_cast<float>(band.minSmall) * y, band.maxRadius)) return false;
            }
            return true;
        };
        const auto enough = [&](float x, float y) {
            return (!nearest || pruned(weightA * x + paidForNearest * y)) && outside(x, y);
        };
        if (summary_.words() > 0 ? summary_.bound(a.query, held(here.child[j]) + summary_.firstWord(depth + 1), 1,
                                                 depth + 1, nextA, nextB, enough)
                                 : enough(nextA, nextB)) {
            continue;
        }
        float bound = kNoRadius;
        if (nearest) bound = weightA * nextA + paidForNearest * nextB;
        const bool enters = !outside(nextA, nextB);
        if (enters || (nearest && !pruned(bound))) branch.push_back({bound, static_cast<int>(j), enters, nextA, nextB});
    }
    // Cheapest branch first, so that the limit falls early.
    if (nearest) std::sort(branch.begin(), branch.end());
    // Deeper visits reuse the deeper scratch only, so this level's stays intact.
    for (std::size_t b = 0; b < branch.size(); ++b) {
        const Branch br = branch[b];
        const bool closer = nearest && !pruned(br.bound);
        if (!closer && !br.entered) continue;
        float costA = 0.0f;
        float costB = 0.0f;
        cellCosts(a.rows, attr, here.code[static_cast<std::size_t>(br.child)], costA, costB);
        visit(here.child[static_cast<std::size_t>(br.child)], depth + 1, sumA + costA, sumB + costB, br.leastA,
              br.leastB, a, scratch, closer, br.entered, limit, near, enter);
    }
}
