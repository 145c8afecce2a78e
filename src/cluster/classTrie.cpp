/*
 * Files classes in a trie by their memo codes, one attribute per depth in the order of order_,
 * with buckets that burst into children when they overflow. Each node carries statistics of the
 * classes below it and, in held_, their cell summary; both must follow every change up to the
 * root. insert merges summaries on the way down and recomputes statistics on the way up, while
 * remove has to rebuild both. leafOf_ and placeOf_ lead from a class id to its entry and must be
 * updated whenever an entry moves. A query is prepared once by from and then measured against many
 * classes.
 */
#include "cluster/classTrie.h"

#include <numeric>

std::vector<int> cellTrieOrder(const DistanceCache& cache, const GenTable& genTable) {
    const std::size_t noOfQi = cache.attr.size();
    std::vector<float> stepCost(noOfQi);
    for (std::size_t i = 0; i < noOfQi; ++i) {
        const int noOfLevel = genTable[i].noOfLevel;
        stepCost[i] = distanceMeasure(0, noOfLevel) / distanceMeasureTotal(noOfLevel);
    }
    // Costly steps near the root cut whole branches off early; among equals, the
    // attribute with fewer cells keeps the upper levels narrow.
    std::vector<int> order(noOfQi);
    std::iota(order.begin(), order.end(), 0);
    // Attributes equal in both respects keep their index order, so the same tables give the same
    // trie.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const auto ua = static_cast<std::size_t>(a);
        const auto ub = static_cast<std::size_t>(b);
        if (stepCost[ua] != stepCost[ub]) return stepCost[ua] > stepCost[ub];
        return cache.attr[ua].noOfCell < cache.attr[ub].noOfCell;
    });
    return order;
}

// A factor just below 1 that grows looser with the number of summed costs, in units of 2^-24, the
// rounding unit of a float. For 8 attributes it is 1 - 80 / 2^24, about 1 - 4.8e-6.
double cellTrieSlack(std::size_t noOfQi) { return 1.0 - static_cast<double>(8 * noOfQi + 16) / 16777216.0; }

std::optional<ClassTrie> ClassTrie::make(const DistanceCache& cache, const GenTable& genTable, int k,
                                         std::size_t bucket) {
    ClassTrie trie;
    if (cache.attr.empty()) return std::nullopt;
    for (const AttributeCosts& memo : cache.attr) {
        if (!memo.coded()) return std::nullopt;
    }
    // Only a pointer is kept, here and in the summary, so the cache must outlive the trie and stay
    // in place.
    trie.cache_ = &cache;
    trie.order_ = cellTrieOrder(cache, genTable);
    trie.k_ = k;
    trie.bucket_ = std::max<std::size_t>(bucket, 1);
    trie.summary_ = CellSummary::make(cache, trie.order_);
    // Node 0 is the root; it is never freed, and every descent begins there.
    trie.node_.emplace_back();
    trie.held_.assign(trie.summary_.words(), 0);
    trie.one_.assign(trie.summary_.words(), 0);
    trie.slack_ = cellTrieSlack(cache.attr.size());
    return trie;
}

// Node n owns the words of held_ from n * words() on, so both vectors grow together. Growth may
// move them: references and pointers into either do not survive this call.
int ClassTrie::newNode(int parent) {
    int n = 0;
    if (!freeNode_.empty()) {
        n = freeNode_.back();
        freeNode_.pop_back();
        node_[static_cast<std::size_t>(n)] = Node{};
        std::fill_n(held(n), summary_.words(), 0);
    } else {
        node_.emplace_back();
        n = static_cast<int>(node_.size()) - 1;
        held_.resize(node_.size() * summary_.words(), 0);
    }
    node_[static_cast<std::size_t>(n)].parent = parent;
    return n;
}

// Files one class at or below node n, merging its summary into each node passed. Statistics of n
// and above are left to the caller, except where a burst recomputes them from n down.
void ClassTrie::place(int n, std::size_t depth, const Entry& e, const MemoCode* cells) {
    const std::size_t width = order_.size();
    std::fill(one_.begin(), one_.end(), 0);
    summary_.add(cells, one_.data());
    for (;; ++depth) {
        summary_.merge(one_.data(), held(n));
        Node& here = node_[static_cast<std::size_t>(n)];
        if (!here.burst) {
            const auto id = static_cast<std::size_t>(e.id);
            leafOf_[id] = n;
            placeOf_[id] = static_cast<int>(here.entry.size());
            here.entry.push_back(e);
            here.cells.insert(here.cells.end(), cells, cells + width);
            // At full depth the classes of a bucket agree in every cell and cannot be told apart
            // further, so there it may outgrow bucket_.
            if (here.entry.size() <= bucket_ || depth == order_.size()) return;
            // Burst: every class moves one level down, under its own cell.
            std::vector<Entry> entry = std::move(here.entry);
            // Entries and cells are taken out first because the recursive calls may add nodes and
            // so move `here`. The burst mark must also be set before them, or they would file the
            // classes in this bucket again. If all share the next cell, the child overflows and
            // bursts in turn.
            std::vector<MemoCode> held = std::move(here.cells);
            here.entry.clear();
            here.cells.clear();
            here.burst = true;
            for (std::size_t j = 0; j < entry.size(); ++j) place(n, depth, entry[j], held.data() + j * width);
            // The burst spreads classes over several leaves, whereas insert later walks up from
            // the new class's leaf only.
            restatBelow(n);
            return;
        }
        const MemoCode code = cells[order_[depth]];
        const auto at = std::find(here.code.begin(), here.code.end(), code);
        if (at != here.code.end()) {
            n = here.child[static_cast<std::size_t>(at - here.code.begin())];
            continue;
        }
        const int child = newNode(n);  // may move the nodes
        Node& parent = node_[static_cast<std::size_t>(n)];
        parent.code.push_back(code);
        parent.child.push_back(child);
        n = child;
    }
}

// Bits shared by several classes cannot be taken out singly, so the summary is built anew from the
// children or the bucket. Overwrites one_ as scratch.
bool ClassTrie::resummarise(int n) {
    const Node& here = node_[static_cast<std::size_t>(n)];
    return summary_.rebuild(
        held(n), here.child.size(), [&](std::size_t j) { return held(here.child[j]); }, here.cells, order_.size(), one_);
}

// Reads only the direct children, whose statistics must already be current. Members count for
// every class, but the bands cover only those in process.
void ClassTrie::restat(int n) {
    Node& here = node_[static_cast<std::size_t>(n)];
    Stats s;
    const auto addBand = [](Band& band, int minSmall, int maxSmall, float radius) {
        band.minSmall = std::min(band.minSmall, minSmall);
        band.maxSmall = std::max(band.maxSmall, maxSmall);
        band.maxRadius = std::max(band.maxRadius, radius);
    };
    if (here.burst) {
        for (const int c : here.child) {
            const Stats& o = node_[static_cast<std::size_t>(c)].stats;
            s.count += o.count;
            s.minMembers = std::min(s.minMembers, o.minMembers);
            s.inProcess += o.inProcess;
            for (int b = 0; b < kBands; ++b) {
                addBand(s.band[b], o.band[b].minSmall, o.band[b].maxSmall, o.band[b].maxRadius);
            }
        }
    } else {
        for (const Entry& e : here.entry) {
            ++s.count;
            s.minMembers = std::min(s.minMembers, e.members);
            if (!e.inProcess) continue;
            ++s.inProcess;
            addBand(s.band[bandOf(e.members)], e.members, e.members, e.radius);
        }
    }
    here.stats = s;
}

void ClassTrie::restatUp(int n) {
    for (; n >= 0; n = node_[static_cast<std::size_t>(n)].parent) restat(n);
}

// The id must not be filed already: leafOf_ would be overwritten, and remove could no longer find
// the earlier entry.
void ClassTrie::insert(int id, const MemoCode* cells, int members, bool inProcess, float radius) {
    const auto at = static_cast<std::size_t>(id);
    if (at >= leafOf_.size()) {
        leafOf_.resize(at + 1, -1);
        placeOf_.resize(at + 1, -1);
    }
    place(0, 0, Entry{id, members, inProcess, radius}, cells);
    // place has set the leaf, which after a burst may lie several levels below the bucket first
    // reached.
    restatUp(leafOf_[at]);
}

void ClassTrie::remove(int id) {
    const auto at = static_cast<std::size_t>(id);
    if (at >= leafOf_.size() || leafOf_[at] < 0) return;
    int n = leafOf_[at];
    Node& bucket = node_[static_cast<std::size_t>(n)];
    const auto j = static_cast<std::size_t>(placeOf_[at]);
    const std::size_t width = order_.size();
    const std::size_t last = bucket.entry.size() - 1;
    // The last entry fills the gap, with its cells, so that the bucket stays dense. Removing place
    // 0 of three moves the entry at place 2 there, and its placeOf_ must become 0.
    if (j != last) {
        bucket.entry[j] = bucket.entry[last];
        std::copy_n(bucket.cells.begin() + static_cast<std::ptrdiff_t>(last * width), width,
                    bucket.cells.begin() + static_cast<std::ptrdiff_t>(j * width));
        placeOf_[static_cast<std::size_t>(bucket.entry[j].id)] = static_cast<int>(j);
    }
    bucket.entry.pop_back();
    bucket.cells.resize(last * width);
    leafOf_[at] = -1;
    placeOf_[at] = -1;
    // Empty nodes leave their parents and are reused.
    while (n != 0 && node_[static_cast<std::size_t>(n)].entry.empty() && node_[static_cast<std::size_t>(n)].child.empty()) {
        const int parent = node_[static_cast<std::size_t>(n)].parent;
        Node& p = node_[static_cast<std::size_t>(parent)];
        const auto c = static_cast<std::size_t>(std::find(p.child.begin(), p.child.end(), n) - p.child.begin());
        // code and child run in parallel, so both get the same swap with the last.
        p.code[c] = p.code.back();
        p.code.pop_back();
        p.child[c] = p.child.back();
        p.child.pop_back();
        node_[static_cast<std::size_t>(n)] = Node{};
        std::fill_n(held(n), summary_.words(), 0);
        freeNode_.push_back(n);
        n = parent;
    }
    // n is now the lowest node left that lost something. Once a summary comes out unchanged, those
    // above cannot change either; the counts do change all the way up, so the statistics are
    // redone to the root.
    for (int up = n; up >= 0 && resummarise(up);) up = node_[static_cast<std::size_t>(up)].parent;
    restatUp(n);
}

// Leaves the maxRadius of the nodes above out of date until refresh, which spares a walk per class
// when many radii change.
void ClassTrie::setRadiusQuietly(int id, float radius) {
    const auto at = static_cast<std::size_t>(id);
    if (at >= leafOf_.size() || leafOf_[at] < 0) return;
    node_[static_cast<std::size_t>(leafOf_[at])].entry[static_cast<std::size_t>(placeOf_[at])].radius = radius;
}

void ClassTrie::setRadius(int id, float radius) {
    const auto at = static_cast<std::size_t>(id);
    if (at >= leafOf_.size() || leafOf_[at] < 0) return;
    Entry& e = node_[static_cast<std::size_t>(leafOf_[at])].entry[static_cast<std::size_t>(placeOf_[at])];
    if (e.radius == radius) return;
    const bool rose = radius > e.radius;
    e.radius = radius;
    if (!e.inProcess) return;
    const int b = bandOf(e.members);
    // Needs current statistics. A rise stops at the first node whose maximum is already as large,
    // since its ancestors' are no smaller. A fall recomputes each node and stops once a maximum
    // holds: if a class drops from 3 to 2 in a band whose maximum is 5, the walk ends at its leaf.
    for (int n = leafOf_[at]; n >= 0; n = node_[static_cast<std::size_t>(n)].parent) {
        float& maxRadius = node_[static_cast<std::size_t>(n)].stats.band[b].maxRadius;
        if (rose) {
            if (!(radius > maxRadius)) return;
            maxRadius = radius;
        } else {
            const float before = maxRadius;
            restat(n);
            if (maxRadius == before) return;
        }
    }
}

// Covers top and all below it; the ancestors of top are not touched.
void ClassTrie::restatBelow(int top) {
    // Every node after its children: the nodes in order of depth, taken backwards.
    std::vector<int> order{top};
    for (std::size_t i = 0; i < order.size(); ++i) {
        for (const int c : node_[static_cast<std::size_t>(order[i])].child) order.push_back(c);
    }
    for (std::size_t i = order.size(); i-- > 0;) restat(order[i]);
}

void ClassTrie::refresh() { restatBelow(0); }

// Does the work that depends on the query class alone, so that each later distance only reads the
// prepared rows. The class need not be filed in the trie.
ClassTrie::From ClassTrie::from(int id, const MemoCode* cells, int members) const {
    From f;
    f.id = id;
    f.members = members;
    setCostRows(*cache_, cells, f.rows);
    summary_.prepare(cells, f.query);
    return f;
}

ClassTrie::Scratch ClassTrie::scratch() const {
    Scratch s;
    // Nodes lie at depths 0 to order_.size(), hence one entry more than there are attributes.
    s.branch.resize(order_.size() + 1);
    return s;
}

// `cells` is indexed by attribute, as in insert, not by trie depth. The costs of each side are
// summed separately and weighed only at the end, with the member counts of both classes.
float ClassTrie::distanceTo(const From& a, const MemoCode* cells, int members) const {
    float sumA = 0.0f;
    float sumB = 0.0f;
    sumRowCosts(a.rows, cells, sumA, sumB);
    return weighDistance(k_, a.members, members, sumA, sumB);
}
