/*
 * Lays out and fills the bitset words that summarise the cells below a trie node. make fixes the
 * layout once: for each summarised attribute, the words of its levels from the lowest up, then one
 * word telling which levels occur. The add methods set bits in a flat node of words() words, while
 * the Children methods keep the same words turned sideways, one row per word and one column per
 * child. prepare looks up a query's bits in that same layout, so that bound only has to test them.
 */
#include "cluster/cellSummary.h"

#include <algorithm>

CellSummary CellSummary::make(const DistanceCache& cache, const std::vector<int>& order, int maxBits,
                              const std::vector<std::size_t>& depthOf) {
    CellSummary s;
    // Where every attribute keeps a pair table the cells are few, the bound of
    // the path alone prunes well, and summaries cost more than they save (Adult:
    // a third slower); they pay where an attribute is too wide for one.
    const bool wide = std::any_of(cache.attr.begin(), cache.attr.end(),
                                  [](const AttributeCosts& m) { return m.cost.empty() && !m.climb.empty(); });
    // With no wide attribute, attr_ stays empty and words_ 0, so every loop over them here does
    // nothing. One wide attribute is enough to summarise all that have a climb, pair table or not.
    if (!wide) return s;
    const auto most = static_cast<std::size_t>(std::max(maxBits, 1));
    for (std::size_t depth = 0; depth < order.size(); ++depth) {
        const auto i = static_cast<std::size_t>(order[depth]);
        const AttributeCosts& memo = cache.attr[i];
        // One bit per level in a word for the levels below.
        if (memo.climb.empty() || memo.noOfLevel < 2 || memo.noOfLevel > 64) continue;
        Attr a;
        a.attr = i;
        a.depth = depthOf.empty() ? depth : depthOf[depth];
        a.noOfLevel = memo.noOfLevel;
        a.memo = &memo;
        a.climb = memo.climb.data();
        const auto stride = static_cast<std::size_t>(memo.stride);
        for (int l = 0; l + 1 < memo.noOfLevel; ++l) {
            Level level;
            // Only real values of the level get a bit; the others keep -1 and must not be looked
            // up.
            level.bitOf.assign(stride, -1);
            const auto from = static_cast<std::size_t>(l) * stride;
            std::size_t n = 0;
            for (std::size_t v = 0; v < stride; ++v) {
                if (memo.real[from + v]) level.bitOf[v] = static_cast<int>(n++);
            }
            // With most = 128, a level of 100 values is exact in 100 bits, and one of 200 is
            // hashed into 128; both take two words.
            level.hashed = n > most;
            level.bits = std::min(n, most);
            if (level.hashed) {
                // Neighbouring values often share a parent: spread them.
                for (int& b : level.bitOf) {
                    if (b >= 0) b = static_cast<int>((static_cast<std::uint64_t>(b) * 0x9E3779B97F4A7C15ULL >> 32) % most);
                }
            }
            level.offset = s.words_;
            s.words_ += (level.bits + 63) / 64;
            a.level.push_back(std::move(level));
        }
        a.levels = s.words_++;
        s.attr_.push_back(std::move(a));
    }
    // The words of an attribute begin with its lowest level.
    const std::size_t depths = depthOf.empty() || order.empty() ? order.size() : depthOf.back() + 1;
    s.firstWord_.assign(depths + 1, s.words_);
    // Entries past the deepest summarised attribute keep words_, meaning no words left. If of
    // three attributes only the one at depth 1 is summarised, in words 0 to 4, firstWord_ becomes
    // 0, 0, 5, 5.
    for (std::size_t t = depths + 1; t-- > 0;) {
        for (const Attr& a : s.attr_) {
            if (a.depth >= t) {
                s.firstWord_[t] = a.level.front().offset;
                break;
            }
        }
    }
    return s;
}

// up[0] is the cell's own level and up[l + 1] its ancestor at level l. A cell at the top sets its
// level bit only, since no bitset is kept there.
void CellSummary::addAttr(const Attr& a, MemoCode code, std::uint64_t* node) const {
    const int* up = a.memo->ancestorsOf(code);
    node[a.levels] |= std::uint64_t{1} << up[0];
    for (auto l = static_cast<std::size_t>(up[0]); l < a.level.size(); ++l) {
        const Level& level = a.level[l];
        const auto b = static_cast<std::size_t>(level.bitOf[static_cast<std::size_t>(up[l + 1])]);
        node[level.offset + b / 64] |= std::uint64_t{1} << (b % 64);
    }
}

void CellSummary::add(const MemoCode* cells, std::uint64_t* node) const {
    for (const Attr& a : attr_) addAttr(a, cells[a.attr], node);
}

void CellSummary::addCell(std::size_t depth, MemoCode code, std::uint64_t* node) const {
    for (const Attr& a : attr_) {
        if (a.depth == depth) addAttr(a, code, node);
    }
}

// Within the capacity nothing is cleared: column j is zero because new blocks start at zero and
// moveChild empties the column it leaves. Capacities run 4, 6, 9, 13.
void CellSummary::addChild(Children& c, std::size_t depth, std::size_t j) const {
    const std::size_t rows = 1 + words_ - firstWord(depth + 1);
    if (j < c.capacity) return;
    // Rows grow by half, each moved to its new place.
    const std::size_t capacity = std::max<std::size_t>(4, c.capacity + c.capacity / 2);
    std::vector<std::uint64_t> word(rows * capacity, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        std::copy_n(c.word.begin() + static_cast<std::ptrdiff_t>(r * c.capacity), c.capacity,
                    word.begin() + static_cast<std::ptrdiff_t>(r * capacity));
    }
    c.word = std::move(word);
    c.capacity = capacity;
}

// When from equals to, the child is just emptied.
void CellSummary::moveChild(Children& c, std::size_t depth, std::size_t from, std::size_t to) const {
    const std::size_t rows = 1 + words_ - firstWord(depth + 1);
    for (std::size_t r = 0; r < rows; ++r) {
        std::uint64_t* row = c.word.data() + r * c.capacity;
        row[to] = row[from];
        row[from] = 0;
    }
}

// `node` is indexed by its full layout, but words before `first` are skipped, as the rows hold
// none for them. Row 0, the owner's, is left alone.
void CellSummary::mergeChild(Children& c, std::size_t depth, std::size_t j, const std::uint64_t* node) const {
    const std::size_t first = firstWord(depth + 1);
    for (std::size_t w = first; w < words_; ++w) c.word[(1 + w - first) * c.capacity + j] |= node[w];
}

bool CellSummary::setChild(Children& c, std::size_t depth, std::size_t j, const std::uint64_t* node) const {
    const std::size_t first = firstWord(depth + 1);
    bool changed = false;
    for (std::size_t w = first; w < words_; ++w) {
        std::uint64_t& held = c.word[(1 + w - first) * c.capacity + j];
        changed = changed || held != node[w];
        held = node[w];
    }
    return changed;
}

// Words of `node` before `first` stay as they were and have to be filled by other means, such as
// addCell.
void CellSummary::mergeChildren(const Children& c, std::size_t depth, std::size_t noOfChild, std::uint64_t* node) const {
    const std::size_t first = firstWord(depth + 1);
    for (std::size_t w = first; w < words_; ++w) {
        const std::uint64_t* row = c.word.data() + (1 + w - first) * c.capacity;
        std::uint64_t all = 0;
        for (std::size_t j = 0; j < noOfChild; ++j) all |= row[j];
        node[w] |= all;
    }
}

// Steps run upwards from the query's own level, so the first one whose bit is set gives the lowest
// possible meeting level. For four levels and a query at level 1, the steps are levels 1 and 2,
// and topA is climb[1 * 4 + 3]. A query at the top has no steps.
void CellSummary::prepare(const MemoCode* codes, Query& q) const {
    q.first.clear();
    q.step.clear();
    q.topA.clear();
    for (const Attr& a : attr_) {
        q.first.push_back(q.step.size());
        const int* up = a.memo->ancestorsOf(codes[a.attr]);
        const auto lq = static_cast<std::size_t>(up[0]);
        const auto n = static_cast<std::size_t>(a.noOfLevel);
        for (std::size_t l = lq; l < a.level.size(); ++l) {
            const Level& level = a.level[l];
            const auto b = static_cast<std::size_t>(level.bitOf[static_cast<std::size_t>(up[l + 1])]);
            q.step.push_back({level.offset + b / 64, std::uint64_t{1} << (b % 64), a.climb[lq * n + l]});
        }
        q.topA.push_back(a.climb[lq * n + n - 1]);
    }
    // The closing entry lets first[j + 1] end the steps of the last attribute too; bound also
    // counts back from it to find a step's level.
    q.first.push_back(q.step.size());
}
