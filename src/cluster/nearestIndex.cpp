/*
 * Keeps classes in a trie whose nodes are addressed by index, and answers nearest-class queries
 * with a pruned walk. Filing and dropping both turn a class into memo codes, follow those codes
 * down from the root, and bring the counts, fewest-member figures and summaries held in the
 * parents into line with what lies below. A query loads the class's codes, cost rows and weights
 * into the shared search state, then walks down to buckets, where surviving classes are measured
 * and compared with the best so far. The scratch codes, the one-class summary and the search state
 * belong to the index, so calls on one index must not overlap.
 */
#include "cluster/nearestIndex.h"

#include <algorithm>

#include "cluster/classTrie.h"

std::vector<NearestIndex::Level> NearestIndex::trieLevels(const DistanceCache& cache, const std::vector<int>& order) {
    // Wide: too many cells for a pair table, with ancestors the summaries keep.
    const auto wide = [&](int i) {
        const AttributeCosts& m = cache.attr[static_cast<std::size_t>(i)];
        return m.cost.empty() && !m.climb.empty() && m.noOfLevel >= 3 && m.noOfLevel <= 64;
    };
    // The top level, noOfLevel - 1, gets no trie level and level 0 is the cells themselves, so a
    // wide attribute with 5 levels gives 3 ancestor levels: 3, 2 and 1.
    const auto ancestorLevels = [&](int i) { return wide(i) ? cache.attr[static_cast<std::size_t>(i)].noOfLevel - 2 : 0; };
    std::vector<Level> levels;
    int most = 0;
    for (const int i : order) {
        if (!wide(i)) levels.push_back({i, -1});
        most = std::max(most, ancestorLevels(i));
    }
    // Then the wide attributes, the top levels of all of them first, then their cells.
    for (int rank = 0; rank < most; ++rank) {
        for (const int i : order) {
            // Attributes of unequal height each start at their own top: with 5 and 3 levels, rank
            // 0 gives level 3 of the first and level 1 of the second, and ranks 1 and 2 give only
            // levels 2 and 1 of the first.
            const int level = ancestorLevels(i) - rank;
            if (level >= 1) levels.push_back({i, level});
        }
    }
    for (const int i : order) {
        if (wide(i)) levels.push_back({i, -1});
    }
    return levels;
}

// Gives no index when there are no attributes or one of them is not coded. The index keeps
// pointers to cache and genTable, so both must outlive it.
std::optional<NearestIndex> NearestIndex::make(const DistanceCache& cache, const GenTable& genTable, int k,
                                               std::size_t bucket, int summaryBits) {
    NearestIndex index;
    const std::size_t noOfQi = cache.attr.size();
    if (noOfQi == 0) return std::nullopt;
    for (std::size_t i = 0; i < noOfQi; ++i) {
        if (!cache.attr[i].coded()) return std::nullopt;
        index.level0Size_.push_back(genTable[i].levelTable[0].noOfEntry());
    }
    index.cache_ = &cache;
    index.k_ = k;
    index.genTable_ = &genTable;
    // A bucket size of 0 is raised to 1.
    index.bucket_ = std::max<std::size_t>(bucket, 1);
    index.level_ = trieLevels(cache, cellTrieOrder(cache, genTable));
    // The summaries bound the attributes by the depth at which their cells are known.
    std::vector<int> byCells;
    std::vector<std::size_t> depthOf;
    for (std::size_t d = 0; d < index.level_.size(); ++d) {
        // An ancestor level does not settle the cell, so the attribute counts as known only at its
        // later cell level. byCells and depthOf stay parallel.
        if (index.level_[d].ancestor >= 0) continue;
        byCells.push_back(index.level_[d].attr);
        depthOf.push_back(d);
    }
    index.summary_ = CellSummary::make(cache, byCells, summaryBits, depthOf);
    // One entry more than there are levels, because a bucket may lie below the last level, where
    // no cell is unknown. For levels A, B's ancestors, B's cells the lists are {A, B}, {B}, {B}
    // and {}.
    index.unknown_.resize(index.level_.size() + 1);
    for (std::size_t d = 0; d <= index.level_.size(); ++d) {
        for (std::size_t e = d; e < index.level_.size(); ++e) {
            if (index.level_[e].ancestor < 0) index.unknown_[d].push_back(index.level_[e].attr);
        }
    }
    // The root exists from the start as an empty bucket, so filing and searching need no case for
    // an empty trie.
    index.node_.emplace_back();
    index.one_.assign(index.summary_.words(), 0);
    Search& s = index.search_;
    s.codeA.resize(noOfQi);
    s.branch.resize(index.level_.size());
    s.slack = cellTrieSlack(noOfQi);
    return index;
}

// Stops at the first cell without a code, which leaves codes partly filled; callers must not use
// them after false.
bool NearestIndex::codesOf(const EqTuple& t, std::vector<MemoCode>& codes) const {
    codes.resize(cache_->attr.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        codes[i] = memoCode(cache_->attr[i], t.value[i]);
        if (codes[i] == kNoCode) return false;
    }
    return true;
}

MemoCode NearestIndex::codeAt(const MemoCode* cells, std::size_t depth) const {
    const Level& level = level_[depth];
    const MemoCode cell = cells[level.attr];
    if (level.ancestor < 0) return cell;
    // Below its own level a cell has no ancestor (-1): code 0.
    const int* up = cache_->attr[static_cast<std::size_t>(level.attr)].ancestorsOf(cell);
    // The shift by one keeps a missing ancestor apart from a real one: -1 becomes 0, and ancestor
    // code 0 becomes 1.
    return static_cast<MemoCode>(up[level.ancestor + 1] + 1);
}

// Returns an index and not a reference, since appending can reallocate node_ and leave earlier
// references dangling. Freed nodes were reset by drop, so a reused one is an empty bucket again.
int NearestIndex::newNode() {
    if (!freeNode_.empty()) {
        const int n = freeNode_.back();
        freeNode_.pop_back();
        return n;
    }
    node_.emplace_back();
    return static_cast<int>(node_.size()) - 1;
}

// Starts from zero because a merged summary does not tell which class contributed what, so a
// removed class cannot be subtracted. It overwrites one_, and the result is stored at depth - 1,
// the parent's level.
bool NearestIndex::resummarise(Node& parent, std::size_t j, const Node& n, std::size_t depth) {
    std::fill(one_.begin(), one_.end(), 0);
    if (n.burst) {
        summary_.mergeChildren(n.held, depth, n.child.size(), one_.data());
        for (std::size_t c = 0; c < n.child.size(); ++c) summary_.addCell(depth, n.code(c), one_.data());
    }
    const std::size_t width = cache_->attr.size();
    // A burst node has no cells of its own, so this loop does nothing for it.
    for (std::size_t at = 0; at + width <= n.cells.size(); at += width) summary_.add(n.cells.data() + at, one_.data());
    return summary_.setChild(parent.held, depth - 1, j, one_.data());
}

void NearestIndex::fill(int n, std::size_t depth, const Entry& e, const MemoCode* cells) {
    const std::size_t width = cache_->attr.size();
    const bool small = e.noOfMem < k_;
    const bool summarised = summary_.words() > 0;
    // Computed once, as the same summary is merged into every parent on the way down.
    if (summarised) {
        std::fill(one_.begin(), one_.end(), 0);
        summary_.add(cells, one_.data());
    }
    for (;; ++depth) {
        Node& here = node_[static_cast<std::size_t>(n)];
        ++here.count;
        if (!here.burst) {
            here.entry.push_back(e);
            here.cells.insert(here.cells.end(), cells, cells + width);
            // At the deepest level there is no attribute left to branch on, so that bucket grows
            // without limit.
            if (here.entry.size() <= bucket_ || depth == level_.size()) return;
            // Burst: every class moves one level down, under its own cell.
            std::vector<Entry> entry = std::move(here.entry);
            std::vector<MemoCode> moved = std::move(here.cells);
            here.entry.clear();
            here.cells.clear();
            here.burst = true;
            // The refiling below counts every class again. With a limit of 64, the 65th class
            // makes the count 65, this sets it to 0, and 65 calls bring it back to 65.
            here.count -= static_cast<int>(entry.size());
            // Refiling starts at this node and not at the root, whose path already accounts for
            // these classes. If they all share one cell, the child bursts in turn. The reference
            // here must not be used after this, as new nodes may move it.
            for (std::size_t j = 0; j < entry.size(); ++j) fill(n, depth, entry[j], moved.data() + j * width);
            return;
        }
        const MemoCode code = codeAt(cells, depth);
        std::size_t j = 0;
        while (j < here.child.size() && here.code(j) != code) ++j;
        if (j == here.child.size()) {
            const int child = newNode();  // may move the nodes
            Node& parent = node_[static_cast<std::size_t>(n)];
            parent.child.push_back(child);
            summary_.addChild(parent.held, depth, j);
            // Writing the whole word also clears its high half, so the new child starts with no
            // class below k.
            parent.held.own(j) = code;
        }
        // Fetched by index again, because newNode may have invalidated the earlier reference.
        Node& parent = node_[static_cast<std::size_t>(n)];
        // Zero means none, so it must not win as a minimum. With k = 5, classes of 4, 3 and 6
        // members leave 4, then 3, then still 3.
        if (small && (parent.fewest(j) == 0 || e.noOfMem < parent.fewest(j))) parent.setFewest(j, e.noOfMem);
        if (summarised) summary_.mergeChild(parent.held, depth, j, one_.data());
        n = parent.child[j];
    }
}

bool NearestIndex::file(const EqTuple& t, bool final) {
    if (!codesOf(t, codes_)) return false;
    // The filing number only rises, and is not used up when the codes are missing.
    fill(0, 0, Entry{t.id, noOfMem(t), nextFiled_++, final}, codes_.data());
    return true;
}

// Nothing changes until the class is found: a missing code, branch or id returns with the trie as
// it was.
void NearestIndex::drop(const EqTuple& t) {
    if (!codesOf(t, codes_)) return;
    // The nodes from the root to the bucket, and the place of each in its parent.
    std::vector<int> path{0};
    std::vector<std::size_t> slot{0};
    for (std::size_t d = 0; node_[static_cast<std::size_t>(path.back())].burst; ++d) {
        const Node& here = node_[static_cast<std::size_t>(path.back())];
        const MemoCode code = codeAt(codes_.data(), d);
        std::size_t at = 0;
        while (at < here.child.size() && here.code(at) != code) ++at;
        if (at == here.child.size()) return;
        slot.push_back(at);
        path.push_back(here.child[slot.back()]);
    }
    Node& bucket = node_[static_cast<std::size_t>(path.back())];
    const auto e = std::find_if(bucket.entry.begin(), bucket.entry.end(), [&](const Entry& x) { return x.id == t.id; });
    if (e == bucket.entry.end()) return;
    const std::size_t width = cache_->attr.size();
    // The last class takes the freed place in both entry and cells, which must stay parallel.
    // Order within a bucket is free, since ties are settled by the filing number.
    const auto j = static_cast<std::size_t>(e - bucket.entry.begin());
    *e = bucket.entry.back();
    bucket.entry.pop_back();
    std::copy(bucket.cells.end() - static_cast<std::ptrdiff_t>(width), bucket.cells.end(),
              bucket.cells.begin() + static_cast<std::ptrdiff_t>(j * width));
    bucket.cells.resize(bucket.cells.size() - width);
    bool resummarised = summary_.words() > 0;  // until a node's summary stays as it was
    // Goes from the bucket upwards, because a parent's figures are rebuilt from those its child
    // has just stored.
    for (std::size_t d = path.size(); d-- > 1;) {
        Node& here = node_[static_cast<std::size_t>(path[d])];
        Node& parent = node_[static_cast<std::size_t>(path[d - 1])];
        const std::size_t at = slot[d];
        --here.count;
        if (here.count > 0) {
            // The dropped class may have been the smallest one, so the minimum is taken afresh.
            // This goes on even after the summaries have stopped changing.
            parent.setFewest(at, fewestOf(here));
            if (resummarised) resummarised = resummarise(parent, at, here, d);
            continue;
        }
        // An empty node leaves its parent and is reused.
        here = Node{};
        freeNode_.push_back(path[d]);
        // Children and held move together: with four children and slot 1 emptied, child 3 takes
        // slot 1 in both.
        const std::size_t last = parent.child.size() - 1;
        parent.child[at] = parent.child[last];
        parent.child.pop_back();
        summary_.moveChild(parent.held, d - 1, last, at);
    }
    // The loop stops short of the root, which is never freed; once burst it stays burst, even with
    // no children.
    --node_[0].count;
}

int NearestIndex::fewestOf(const Node& n) const {
    int fewest = 0;
    const auto take = [&](int members) {
        if (members > 0 && members < k_ && (fewest == 0 || members < fewest)) fewest = members;
    };
    for (const Entry& e : n.entry) take(e.noOfMem);
    for (std::size_t j = 0; j < n.child.size(); ++j) take(n.fewest(j));
    return fewest;
}

// Compares field by field, a later field counting only when the earlier ones are equal; a class
// not held as final beats a final one. This makes the winner independent of the order in which the
// walk meets the classes.
void NearestIndex::offer(const Best& c) {
    Best& b = search_.best;
    if (search_.found) {
        if (c.dist != b.dist) {
            if (!(c.dist < b.dist)) return;
        } else if (c.noOfDiff != b.noOfDiff) {
            if (c.noOfDiff > b.noOfDiff) return;
        } else if (c.weight != b.weight) {
            if (c.weight > b.weight) return;
        } else if (c.final != b.final) {
            if (c.final) return;
        } else if (c.filed > b.filed) {
            return;
        }
    }
    b = c;
    search_.found = true;
}

void NearestIndex::scanBucket(const Node& bucket, std::size_t depth, float sumA, float sumB) {
    Search& s = search_;
    const std::size_t width = cache_->attr.size();
    const std::vector<int>& unknown = unknown_[depth];
    for (std::size_t j = 0; j < bucket.entry.size(); ++j) {
        const Entry& e = bucket.entry[j];
        // The queried class is itself filed and would otherwise be measured against itself.
        if (e.id == s.id) continue;
        const MemoCode* cells = bucket.cells.data() + j * width;
        // The classes of a bucket share the cells on its path: the costs of the
        // path and of the other cells bound the distance, up to the slack.
        if (s.found) {
            float lowA = sumA;
            float lowB = sumB;
            for (const int i : unknown) {
                float ca = 0.0f;
                float cb = 0.0f;
                cellCosts(s.rowsA, static_cast<std::size_t>(i), cells[i], ca, cb);
                lowA = lowA + ca;
                lowB = lowB + cb;
            }
            const float low = weighDistance(k_, s.noOfMem, e.noOfMem, lowA, lowB);
            // Only a strictly greater bound is skipped, so a class at equal distance still reaches
            // the tie-breaks.
            if (static_cast<double>(low) * s.slack > static_cast<double>(s.best.dist)) continue;
        }
        // The distance itself, summed as the full scan sums it.
        float a = 0.0f;
        float b = 0.0f;
        // Summed from zero and not continued from the path's sums, since float addition in another
        // order can round differently.
        sumRowCosts(s.rowsA, cells, a, b);
        const float dist = weighDistance(k_, s.noOfMem, e.noOfMem, a, b);
        if (s.found && dist > s.best.dist) continue;
        int noOfDiff = 0;
        int weight = 0;
        for (std::size_t i = 0; i < width; ++i) {
            if (cells[i] == s.codeA[i]) continue;
            ++noOfDiff;
            // Two differing attributes with level-0 tables of 10 and 4 entries give noOfDiff 2 and
            // weight 14.
            weight += level0Size_[i];
        }
        offer(Best{dist, noOfDiff, weight, e.final, e.filed, e.id});
    }
}

void NearestIndex::visit(int n, std::size_t depth, float sumA, float sumB) {
    Search& s = search_;
    const Node& here = node_[static_cast<std::size_t>(n)];
    if (!here.burst) {
        scanBucket(here, depth, sumA, sumB);
        return;
    }
    // The walk reads the cells and counts of the children and some rows of
    // their summaries: all the rows are fetched at once.
    here.held.prefetch(1 + summary_.words() - summary_.firstWord(depth + 1));
    const auto attr = static_cast<std::size_t>(level_[depth].attr);
    const bool cells = level_[depth].ancestor < 0;  // an ancestor level costs nothing itself
    // Prunes nothing until a class has been measured, so there is always a real distance to
    // compare with.
    const auto pruned = [&](float bound) {
        return s.found && static_cast<double>(bound) * s.slack > static_cast<double>(s.best.dist);
    };
    std::vector<std::pair<float, int>>& branch = s.branch[depth];
    branch.clear();
    for (std::size_t j = 0; j < here.child.size(); ++j) {
        float ca = 0.0f;
        float cb = 0.0f;
        if (cells) cellCosts(s.rowsA, attr, here.code(j), ca, cb);
        float belowA = sumA + ca;
        float belowB = sumB + cb;
        // A class below pays with 1 at least: a first test that reads nothing of the child.
        if (pruned(s.weightA * belowA + belowB)) continue;
        // A class below k pays with its own members, one of k or more with what A lacks of k.
        const int fewest = here.fewest(j);
        // With k = 10 and 4 members in A, finalWeight is 6: a fewest of 3 gives 3, a fewest of 8
        // gives 6, and 0, no class below k, gives 6.
        const float w = fewest > 0 ? std::min(static_cast<float>(fewest), s.finalWeight) : s.finalWeight;
        const auto enough = [&](float a, float b) { return pruned(s.weightA * a + w * b); };
        if (summary_.words() > 0 ? summary_.bound(s.query, here.held, j, depth + 1, belowA, belowB, enough)
                                 : enough(belowA, belowB)) {
            continue;
        }
        branch.emplace_back(s.weightA * belowA + w * belowB, static_cast<int>(j));
    }
    // Cheapest first, so that a small best distance is found early; equal bounds go by child
    // position.
    std::sort(branch.begin(), branch.end());
    // Deeper visits reuse the deeper scratch only, so this level's stays intact.
    for (std::size_t b = 0; b < branch.size(); ++b) {
        const auto [bound, j] = branch[b];
        // The best may have improved since the list was built, so the bound is tested again. Later
        // bounds are no smaller, so the walk can stop here.
        if (pruned(bound)) break;
        // The next branch's node, while this one is walked.
        if (b + 1 < branch.size()) {
            __builtin_prefetch(&node_[static_cast<std::size_t>(here.child[static_cast<std::size_t>(branch[b + 1].second)])]);
        }
        float ca = 0.0f;
        float cb = 0.0f;
        // The list keeps only the bound and the child, so the edge's cost is worked out again to
        // pass down the plain path sums.
        if (cells) cellCosts(s.rowsA, attr, here.code(static_cast<std::size_t>(j)), ca, cb);
        visit(here.child[static_cast<std::size_t>(j)], depth + 1, sumA + ca, sumB + cb);
    }
}

NearestClass NearestIndex::nearest(const EqTuple& a) {
    Search& s = search_;
    if (!codesOf(a, s.codeA)) return {};
    s.id = a.id;
    s.noOfMem = noOfMem(a);
    s.weightA = static_cast<float>(noOfMem(a));
    // Positive only because A has fewer than k members; otherwise the weight, and the bounds built
    // on it, would be zero or negative.
    s.finalWeight = static_cast<float>(k_ - noOfMem(a));
    setCostRows(*cache_, s.codeA.data(), s.rowsA);
    summary_.prepare(s.codeA.data(), s.query);
    // Must be cleared for every query, or the last query's best would prune this one. It stays
    // false when A is the only class filed, and the result then has id -1.
    s.found = false;
    visit(0, 0, 0.0f, 0.0f);
    if (!s.found) return {};
    return NearestClass{s.best.id, s.best.final};
}
