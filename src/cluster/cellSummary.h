// cluster/cellSummary.h: what the classes below a trie node hold in the
// attributes not yet on the node's path, and the lower bound on their costs it gives.
//
// Kept only where some attribute is too wide for a pair table; then, for each
// attribute whose every step rises one level (its memo keeps the climb form's
// ancestors), a node keeps per level below the top a small bitset of the
// ancestors at that level of the cells filed below (exact for a level of few
// cells, hashed otherwise), and the set of the levels of those cells. The
// walk from a query cell q at level lq to a cell b at level lb meets at the
// lowest level m >= max(lq, lb) at which their ancestors agree, so it meets no
// lower than the lowest level m >= lq whose bitset may hold q's ancestor (the
// top, where all agree, when none does). q then pays at least climb[lq][m],
// and b, at level lb <= L (the highest level below), at least climb[L][m] when
// m >= L. A climb only adds costs that are never negative, so under the
// monotone single-precision rounding it is exactly monotone in both levels.
// A hash collision makes a bitset hold more than the cells below: the bound
// is then lower, still a bound. Taking a class out rebuilds the summaries
// along its path. The tries add these bounds to the costs of the path in
// another order than a distance adds them; their rounding slack covers that.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "loss/distance.h"

class CellSummary {
public:
    // A level keeps at most this many bits (128 measured fastest on the census
    // tables, against 64 and 256).
    static constexpr int kDefaultBits = 128;

    // Summaries of the attributes of `cache` with ancestors; `order` maps trie
    // depth to attribute. A trie whose levels are not one per attribute gives,
    // in `depthOf`, the depth at which the k-th attribute of `order` is known
    // in full, ascending; by default its place in `order`.
    static CellSummary make(const DistanceCache& cache, const std::vector<int>& order, int maxBits = kDefaultBits,
                            const std::vector<std::size_t>& depthOf = {});

    // Words per node; 0 when no attribute is summarised.
    std::size_t words() const { return words_; }
    // The first word of the attributes at trie depth `depth` or deeper: a node at
    // that depth is bounded by its words from there on only.
    std::size_t firstWord(std::size_t depth) const { return firstWord_[std::min(depth, firstWord_.size() - 1)]; }
    // Adds to `node` (words() words) one class given by its memo codes, by attribute.
    void add(const MemoCode* cells, std::uint64_t* node) const;
    // Adds to `node` the memo cell `code` of the attribute at trie depth `depth`, if it is summarised.
    void addCell(std::size_t depth, MemoCode code, std::uint64_t* node) const;

    // The summaries of the children of one node at trie depth `depth`, word by
    // word: row r + 1 holds word firstWord(depth + 1) + r of every child, so
    // that a walk over the children reads on in memory for each word it tests.
    // Row 0 holds a word per child of the owner's own (the tries: its cell and
    // count), so that one block holds all that a walk reads.
    struct Children {
        std::vector<std::uint64_t> word;
        std::size_t capacity = 0;  // children per row
        std::uint64_t& own(std::size_t j) { return word[j]; }
        std::uint64_t own(std::size_t j) const { return word[j]; }
        // Starts fetching the first words of `rows` rows.
        void prefetch(std::size_t rows) const {
            for (std::size_t r = 0; r < rows; ++r) __builtin_prefetch(word.data() + r * capacity);
        }
    };
    // Makes room for child `j`, the next one, with nothing held and own word 0.
    void addChild(Children& c, std::size_t depth, std::size_t j) const;
    // Child `to` takes the words of child `from`, its own too; `from` is left with nothing.
    void moveChild(Children& c, std::size_t depth, std::size_t from, std::size_t to) const;
    // Child j holds `node` (words() words) too.
    void mergeChild(Children& c, std::size_t depth, std::size_t j, const std::uint64_t* node) const;
    // Child j holds `node` instead; false when it stays as it was.
    bool setChild(Children& c, std::size_t depth, std::size_t j, const std::uint64_t* node) const;
    // `node` (words() words) holds every child of the first noOfChild too.
    void mergeChildren(const Children& c, std::size_t depth, std::size_t noOfChild, std::uint64_t* node) const;
    // Starts fetching the summary `node` (words() words) ahead of its use.
    void prefetch(const std::uint64_t* node) const {
        if (words_ > 0) __builtin_prefetch(node + words_ - 1);
    }
    void merge(const std::uint64_t* from, std::uint64_t* node) const {
        for (std::size_t w = 0; w < words_; ++w) node[w] |= from[w];
    }
    // Rebuilds `node` from the summaries of its noOfChild children (heldOf(j)
    // for the j-th) and the classes of its bucket (their codes one after
    // another, `width` each), with `scratch` of words() words; false when it
    // stays as it was.
    template <class HeldOf>
    bool rebuild(std::uint64_t* node, std::size_t noOfChild, const HeldOf& heldOf, const std::vector<MemoCode>& cells,
                 std::size_t width, std::vector<std::uint64_t>& scratch) const;

    // The query side: per attribute and level from q's own, the bit of q's
    // ancestor and q's climb to that level.
    struct Query {
        struct Step {
            std::size_t word;  // in a node
            std::uint64_t bit;
            float costA;
        };
        std::vector<std::size_t> first;  // per summarised attribute: its steps in `step`
        std::vector<Step> step;
        std::vector<float> topA;          // per summarised attribute: q's climb to the top
    };
    void prepare(const MemoCode* codes, Query& q) const;
    // Adds to costA and costB lower bounds on the costs, per side, of the
    // summarised attributes at trie depth `depth` or deeper, over every class
    // whose cells `node` holds, deepest first. Stops, true, as soon as
    // enough(costA, costB) holds, which must stay true as the costs rise.
    // Word firstWord(depth) + r of the node lies at node[r * stride].
    template <class Enough>
    bool bound(const Query& q, const std::uint64_t* node, std::size_t stride, std::size_t depth, float& costA,
               float& costB, const Enough& enough) const;
    // The same for child j of `c`, a node at trie depth depth - 1.
    template <class Enough>
    bool bound(const Query& q, const Children& c, std::size_t j, std::size_t depth, float& costA, float& costB,
               const Enough& enough) const {
        return bound(q, c.word.data() + c.capacity + j, c.capacity, depth, costA, costB, enough);
    }

private:
    struct Level {
        std::size_t offset = 0;  // of its words in a node
        std::size_t bits = 0;
        bool hashed = false;
        std::vector<int> bitOf;  // per value of the level: its bit
    };
    struct Attr {
        std::size_t attr = 0;    // quasi-identifier
        std::size_t depth = 0;   // in the trie
        int noOfLevel = 0;
        std::size_t levels = 0;  // offset of the word of the levels below
        std::vector<Level> level;  // below the top
        const AttributeCosts* memo = nullptr;
        const float* climb = nullptr;
    };
    void addAttr(const Attr& a, MemoCode code, std::uint64_t* node) const;

    std::vector<Attr> attr_;  // by trie depth
    std::size_t words_ = 0;
    std::vector<std::size_t> firstWord_{0};  // by trie depth, one past the deepest
};

// A walk over a node's children reads their nodes, which lie anywhere in
// memory: at child j it fetches child j + kFetchAhead.
inline constexpr std::size_t kFetchAhead = 4;
template <class Fetch>
void fetchAhead(const std::vector<int>& child, std::size_t j, const Fetch& fetch) {
    if (j + kFetchAhead < child.size()) fetch(child[j + kFetchAhead]);
}

template <class HeldOf>
bool CellSummary::rebuild(std::uint64_t* node, std::size_t noOfChild, const HeldOf& heldOf,
                          const std::vector<MemoCode>& cells, std::size_t width,
                          std::vector<std::uint64_t>& scratch) const {
    std::fill(scratch.begin(), scratch.end(), 0);
    for (std::size_t j = 0; j < noOfChild; ++j) merge(heldOf(j), scratch.data());
    for (std::size_t at = 0; at + width <= cells.size(); at += width) add(cells.data() + at, scratch.data());
    if (std::equal(scratch.begin(), scratch.end(), node)) return false;
    std::copy(scratch.begin(), scratch.end(), node);
    return true;
}

template <class Enough>
bool CellSummary::bound(const Query& q, const std::uint64_t* node, std::size_t stride, std::size_t depth,
                        float& costA, float& costB, const Enough& enough) const {
    if (enough(costA, costB)) return true;
    const std::size_t first = firstWord(depth);
    const auto word = [&](std::size_t w) { return node[(w - first) * stride]; };
    for (std::size_t j = attr_.size(); j-- > 0;) {
        const Attr& a = attr_[j];
        if (a.depth < depth) break;
        const auto n = static_cast<std::size_t>(a.noOfLevel);
        std::size_t meet = n - 1;
        float climbA = q.topA[j];
        for (std::size_t at = q.first[j]; at < q.first[j + 1]; ++at) {
            const Query::Step& step = q.step[at];
            if ((word(step.word) & step.bit) == 0) continue;
            meet = n - 1 - (q.first[j + 1] - at);
            climbA = step.costA;
            break;
        }
        // The highest level of a cell below: a cell at or below it pays at least
        // the climb from there to the meeting level, when it lies above.
        const auto top = static_cast<std::size_t>(63 - std::countl_zero(word(a.levels)));
        const float climbB = meet >= top ? a.climb[top * n + meet] : 0.0f;
        if (climbA == 0.0f && climbB == 0.0f) continue;
        costA = costA + climbA;
        costB = costB + climbB;
        if (enough(costA, costB)) return true;
    }
    return false;
}
