#include "minloss/boxSplit.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

namespace {

// A set of places, hashed for the maps of the enumeration below.
struct PlacesHash {
    std::size_t operator()(const std::vector<int>& x) const {
        std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ x.size();
        for (const int v : x) {
            h ^= static_cast<std::uint64_t>(static_cast<unsigned>(v));
            h *= 0xff51afd7ed558ccdULL;
            h ^= h >> 32;
        }
        return static_cast<std::size_t>(h);
    }
};
using PlacesMap = std::unordered_map<std::vector<int>, double, PlacesHash>;

// The boxes found attribute by attribute: a set of members in one cell of the
// levels chosen for the attributes before `a` is parted by every level of `a`
// in turn, from the top down; parts below k records are dropped (the lower
// levels part them further), and each distinct part goes on to the next
// attribute at its cheapest cell. A set met again at an attribute at no lower
// loss has been taken further already. So every box ends at the least loss of
// the ways down to it, whatever the order the parts are taken in.
struct Enumeration {
    const PointSet& points;
    const std::vector<int>& members;
    long long k;
    std::vector<PlacesMap> seen;  // per attribute: the sets taken further, at their loss so far
    PlacesMap found;              // the boxes, at their loss
    // Per node of the attribute being parted: the places in it, then where its next place goes.
    std::vector<int> count;
    std::vector<long long> weightAt;
    // Per attribute, reused by every set parted there: the parts, and per place
    // of the set its row in the tree's paths, records, node at a level, then
    // the places by node.
    struct Scratch {
        PlacesMap parts;
        std::vector<std::size_t> pathAt;
        std::vector<long long> w;
        std::vector<int> node;
        std::vector<int> byNode;
        std::vector<int> nodes;  // the nodes met at a level, each once
    };
    std::vector<Scratch> scratch;

    void descend(std::size_t a, const std::vector<int>& cell, double cost) {
        if (a == seen.size()) {
            const auto [at, fresh] = found.emplace(cell, cost);
            if (!fresh && cost < at->second) at->second = cost;
            return;
        }
        const auto [at, fresh] = seen[a].emplace(cell, cost);
        if (!fresh) {
            if (!(cost < at->second)) return;
            at->second = cost;
        }
        const AttrTree& tree = points.tree[a];
        const std::size_t row = tree.levelCost.size() + 1;
        Scratch& x = scratch[a];
        PlacesMap& parts = x.parts;
        parts.clear();
        const std::size_t n = cell.size();
        x.pathAt.resize(n);
        x.w.resize(n);
        x.node.resize(n);
        x.byNode.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto m = static_cast<std::size_t>(members[static_cast<std::size_t>(cell[i])]);
            x.pathAt[i] = static_cast<std::size_t>(points.leafOf(static_cast<int>(m))[a]) * row + 1;
            x.w[i] = points.weight[m];
        }
        for (int l = static_cast<int>(tree.levelCost.size()) - 1; l >= 0; --l) {
            x.nodes.clear();
            for (std::size_t i = 0; i < n; ++i) {
                const int v = tree.path[x.pathAt[i] + static_cast<std::size_t>(l)];
                x.node[i] = v;
                if (count[static_cast<std::size_t>(v)]++ == 0) x.nodes.push_back(v);
                weightAt[static_cast<std::size_t>(v)] += x.w[i];
            }
            int placed = 0;
            for (const int v : x.nodes) {
                const int c = count[static_cast<std::size_t>(v)];
                count[static_cast<std::size_t>(v)] = placed;
                placed += c;
            }
            for (std::size_t i = 0; i < n; ++i) x.byNode[static_cast<std::size_t>(count[static_cast<std::size_t>(x.node[i])]++)] = cell[i];
            bool kept = false;
            int from = 0;
            for (const int v : x.nodes) {
                const int to = count[static_cast<std::size_t>(v)];
                if (weightAt[static_cast<std::size_t>(v)] >= k) {
                    const double c = tree.cost[static_cast<std::size_t>(v)];
                    const auto [p, added] = parts.emplace(std::vector<int>(x.byNode.begin() + from, x.byNode.begin() + to), c);
                    if (!added && c < p->second) p->second = c;
                    kept = true;
                }
                count[static_cast<std::size_t>(v)] = 0;
                weightAt[static_cast<std::size_t>(v)] = 0;
                from = to;
            }
            if (!kept) break;
        }
        for (const auto& [part, c] : parts) descend(a + 1, part, cost + c);
    }
};

using Bits = std::vector<std::uint64_t>;

Bits bitsOf(const std::vector<int>& at, std::size_t words) {
    Bits b(words, 0);
    for (const int x : at) b[static_cast<std::size_t>(x) / 64] |= std::uint64_t{1} << (static_cast<unsigned>(x) % 64);
    return b;
}

bool has(const Bits& b, std::size_t x) { return (b[x / 64] >> (x % 64)) & 1U; }

// The fewest records, at least `least` and at most `most`, that some of the
// weights `w` add up to, with the places of those weights in `taken`; -1 when
// no such sum exists.
long long fewestFrom(const std::vector<long long>& w, long long least, long long most, std::vector<std::size_t>& taken) {
    long long total = 0;
    for (const long long x : w) total += x;
    most = std::min(most, total);
    if (least > most) return -1;
    // by[s]: the weight that first made the sum s, -1 while s is not made; 0 is made by none.
    std::vector<int> by(static_cast<std::size_t>(most) + 1, -1);
    std::vector<char> made(static_cast<std::size_t>(most) + 1, 0);
    made[0] = 1;
    for (std::size_t i = 0; i < w.size(); ++i) {
        for (long long s = most; s >= w[i]; --s) {
            if (!made[static_cast<std::size_t>(s)] && made[static_cast<std::size_t>(s - w[i])]) {
                made[static_cast<std::size_t>(s)] = 1;
                by[static_cast<std::size_t>(s)] = static_cast<int>(i);
            }
        }
    }
    long long sum = least;
    while (sum <= most && !made[static_cast<std::size_t>(sum)]) ++sum;
    if (sum > most) return -1;
    taken.clear();
    for (long long s = sum; s > 0; s -= w[static_cast<std::size_t>(by[static_cast<std::size_t>(s)])]) {
        taken.push_back(static_cast<std::size_t>(by[static_cast<std::size_t>(s)]));
    }
    return sum;
}

// The cheapest loads of the second and third of three boxes (costs c1 <= c2 <=
// c3) that cover the members, each box with at least k records: the loss is
// c1 W + (c2 - c1) L2 + (c3 - c1) L3, so every pair of loads the points can make
// is found (a table of reachable loads, point by point: a point in one box
// only stays there, one in several goes to any of them) and the cheapest that
// leaves k to every box is taken, the fewest records in the third box then the
// second on a tie; none (a negative value) when that cannot cost less than
// `below`. `in` holds, per member, the boxes it lies in (bits 0-2);
// `at` gets each member's box (0-2). Returns the loss, or a negative value.
double threeBoxes(const std::vector<long long>& weight, const std::vector<unsigned>& in, long long k, double c1,
                  double c2, double c3, double below, std::vector<char>& at) {
    long long total = 0;
    for (const long long w : weight) total += w;
    const long long top = total - 2 * k;  // the most records box 2 or 3 can hold
    if (top < k) return -1.0;
    const auto side = static_cast<std::size_t>(top) + 1;
    // The members in one box only go there; the table runs over the others.
    at.assign(weight.size(), 0);
    long long only2 = 0;
    long long only3 = 0;
    std::vector<std::size_t> shared;
    for (std::size_t i = 0; i < weight.size(); ++i) {
        if (in[i] == 2U) {
            at[i] = 1;
            only2 += weight[i];
        } else if (in[i] == 4U) {
            at[i] = 2;
            only3 += weight[i];
        } else if (in[i] != 1U) {
            shared.push_back(i);
        }
    }
    if (only2 > top || only3 > top) return -1.0;
    // The loss rises with both loads: at least that of the fewest they can hold.
    const long long least2 = std::max(k, only2);
    const long long least3 = std::max(k, only3);
    if (!(c1 * static_cast<double>(total - least2 - least3) + c2 * static_cast<double>(least2) +
              c3 * static_cast<double>(least3) < below)) {
        return -1.0;
    }
    // made[t]: the loads reachable with the shared members before t, a row of
    // bits (L3) per L2.
    const std::size_t words = (side + 63) / 64;
    const auto reached = [&](const Bits& m, std::size_t l2, std::size_t l3) {
        return ((m[l2 * words + l3 / 64] >> (l3 % 64)) & 1U) != 0;
    };
    std::vector<Bits> made(shared.size() + 1, Bits(side * words, 0));
    made[0][static_cast<std::size_t>(only2) * words + static_cast<std::size_t>(only3) / 64] |=
        std::uint64_t{1} << (static_cast<unsigned>(only3) % 64);
    const std::uint64_t lastWord = side % 64 == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << (side % 64)) - 1;
    for (std::size_t t = 0; t < shared.size(); ++t) {
        const Bits& from = made[t];
        Bits& to = made[t + 1];
        const unsigned boxes = in[shared[t]];
        const auto w = static_cast<std::size_t>(weight[shared[t]]);
        const std::size_t shiftWords = w / 64;
        const unsigned shiftBits = static_cast<unsigned>(w % 64);
        for (std::size_t l2 = 0; l2 < side; ++l2) {
            const std::uint64_t* row = from.data() + l2 * words;
            if (boxes & 1U) {
                for (std::size_t x = 0; x < words; ++x) to[l2 * words + x] |= row[x];
            }
            if ((boxes & 2U) && l2 + w < side) {
                for (std::size_t x = 0; x < words; ++x) to[(l2 + w) * words + x] |= row[x];
            }
            if (boxes & 4U) {
                // The row shifted up by w bits, what passes the side dropped.
                for (std::size_t x = words; x-- > shiftWords;) {
                    std::uint64_t v = row[x - shiftWords] << shiftBits;
                    if (shiftBits != 0 && x > shiftWords) v |= row[x - shiftWords - 1] >> (64 - shiftBits);
                    to[l2 * words + x] |= x + 1 == words ? v & lastWord : v;
                }
            }
        }
    }
    double best = -1.0;
    std::size_t b2 = 0;
    std::size_t b3 = 0;
    for (std::size_t l3 = static_cast<std::size_t>(k); l3 < side; ++l3) {
        for (std::size_t l2 = static_cast<std::size_t>(k); l2 < side && static_cast<long long>(l2 + l3) <= total - k; ++l2) {
            if (!reached(made[shared.size()], l2, l3)) continue;
            const double loss = c1 * static_cast<double>(total - static_cast<long long>(l2 + l3)) +
                                c2 * static_cast<double>(l2) + c3 * static_cast<double>(l3);
            if (best < 0.0 || loss < best) {
                best = loss;
                b2 = l2;
                b3 = l3;
            }
        }
    }
    if (best < 0.0) return -1.0;
    // Back from the last shared member: the first box, in the order 1, 2, 3, that the loads before it allow.
    for (std::size_t t = shared.size(); t-- > 0;) {
        const std::size_t i = shared[t];
        const auto w = static_cast<std::size_t>(weight[i]);
        const Bits& before = made[t];
        if ((in[i] & 1U) && reached(before, b2, b3)) {
            at[i] = 0;
        } else if ((in[i] & 2U) && b2 >= w && reached(before, b2 - w, b3)) {
            at[i] = 1;
            b2 -= w;
        } else {
            at[i] = 2;
            b3 -= w;
        }
    }
    return best;
}

// The cheapest loads of four boxes (costs c[0] <= ... <= c[3]) that cover the
// members, each box with at least k records: the loss is the sum of c[i] L[i].
// The members in one box only go there; the others are placed by branch and
// bound, heaviest first, each in its boxes cheapest first. A node is bounded by
// every member left at its cheapest box, plus what each box short of k must
// pay at least over that for the records it still needs (their cheapest box
// costs no more than the dearest cheapest box among the members left that can
// go to it). Past `nodes` nodes it keeps the best found (a fixed number, so the
// same for every run). `in` holds, per member, the boxes it lies in (bits 0-3);
// `at` gets each member's box (0-3) when the loss is below `below`. Returns the
// loss, or a negative value.
struct FourBoxes {
    const std::vector<long long>& weight;
    const std::vector<unsigned>& in;
    long long k;
    std::array<double, 4> c;
    double best;
    long long nodes;
    std::vector<std::size_t> shared;                 // heaviest first
    std::vector<long long> restW;                    // per depth, records of the members left
    std::vector<double> restCheapest;                // per depth, their loss at their cheapest boxes
    std::vector<std::array<long long, 4>> able;      // per depth and box, records left that can go there
    std::vector<std::array<double, 4>> dearest;      // per depth and box, the dearest cheapest box among them
    std::array<long long, 4> load{};
    std::vector<char> at;
    std::vector<char> bestAt;

    static std::size_t cheapest(unsigned boxes) {
        std::size_t b = 0;
        while (!((boxes >> b) & 1U)) ++b;
        return b;
    }

    double solve(double below) {
        best = below;
        at.assign(weight.size(), 0);
        for (std::size_t i = 0; i < weight.size(); ++i) {
            if ((in[i] & (in[i] - 1)) == 0) {
                at[i] = static_cast<char>(cheapest(in[i]));
                load[static_cast<std::size_t>(at[i])] += weight[i];
            } else {
                shared.push_back(i);
            }
        }
        std::stable_sort(shared.begin(), shared.end(), [&](std::size_t x, std::size_t y) { return weight[x] > weight[y]; });
        const std::size_t n = shared.size();
        restW.assign(n + 1, 0);
        restCheapest.assign(n + 1, 0.0);
        able.assign(n + 1, {0, 0, 0, 0});
        dearest.assign(n + 1, {0.0, 0.0, 0.0, 0.0});
        for (std::size_t t = n; t-- > 0;) {
            const std::size_t i = shared[t];
            const double cheap = c[cheapest(in[i])];
            restW[t] = restW[t + 1] + weight[i];
            restCheapest[t] = restCheapest[t + 1] + cheap * static_cast<double>(weight[i]);
            able[t] = able[t + 1];
            dearest[t] = dearest[t + 1];
            for (std::size_t b = 0; b < 4; ++b) {
                if (!((in[i] >> b) & 1U)) continue;
                able[t][b] += weight[i];
                dearest[t][b] = std::max(dearest[t][b], cheap);
            }
        }
        double sofar = 0.0;
        for (std::size_t b = 0; b < 4; ++b) sofar += c[b] * static_cast<double>(load[b]);
        place(0, sofar);
        at = std::move(bestAt);
        return at.empty() ? -1.0 : best;
    }

    void place(std::size_t t, double sofar) {
        if (nodes-- <= 0) return;
        double bound = sofar + restCheapest[t];
        long long short_ = 0;
        for (std::size_t b = 0; b < 4; ++b) {
            const long long need = k - load[b];
            if (need <= 0) continue;
            if (need > able[t][b]) return;
            short_ += need;
            bound += static_cast<double>(need) * (c[b] - dearest[t][b]);
        }
        if (short_ > restW[t] || !(bound < best)) return;
        if (t == shared.size()) {
            best = sofar;
            bestAt = at;
            return;
        }
        const std::size_t i = shared[t];
        for (std::size_t b = 0; b < 4; ++b) {
            if (!((in[i] >> b) & 1U)) continue;
            at[i] = static_cast<char>(b);
            load[b] += weight[i];
            place(t + 1, sofar + c[b] * static_cast<double>(weight[i]));
            load[b] -= weight[i];
        }
    }
};

}  // namespace

std::vector<Box> boxesOf(const PointSet& points, const std::vector<int>& members, int k) {
    Enumeration e{points, members, k, std::vector<PlacesMap>(static_cast<std::size_t>(points.noOfQi)), {}, {}, {},
                  std::vector<Enumeration::Scratch>(static_cast<std::size_t>(points.noOfQi))};
    std::size_t nodes = 0;
    for (const AttrTree& tree : points.tree) nodes = std::max(nodes, tree.cost.size());
    e.count.assign(nodes, 0);
    e.weightAt.assign(nodes, 0);
    std::vector<int> all(members.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    long long w = 0;
    for (const int p : members) w += points.weight[static_cast<std::size_t>(p)];
    if (w >= k) e.descend(0, all, 0.0);
    std::vector<Box> boxes;
    for (auto& [at, cost] : e.found) {
        Box b{at, 0, cost};
        for (const int x : at) b.w += points.weight[static_cast<std::size_t>(members[static_cast<std::size_t>(x)])];
        boxes.push_back(std::move(b));
    }
    std::sort(boxes.begin(), boxes.end(), [](const Box& x, const Box& y) { return x.cost < y.cost || (x.cost == y.cost && x.at < y.at); });
    return boxes;
}

namespace {
// The most nodes of the branch and bound of four boxes, per four boxes.
constexpr long long kFourBoxNodes = 2048;

// splitByBoxes and splitByFourBoxes: into `fewest` to `most` groups (1-3 or 4).
double splitIntoBoxes(const PointSet& points, const std::vector<int>& members, int k, double below,
                      std::vector<char>& side, int fewest, int most, long long fourBoxSteps) {
    const bool three = fewest <= 3 && most >= 3;
    const std::size_t n = members.size();
    std::vector<long long> weight(n);
    long long total = 0;
    for (std::size_t i = 0; i < n; ++i) total += weight[i] = points.weight[static_cast<std::size_t>(members[i])];
    if (total < fewest * static_cast<long long>(k)) return -1.0;
    const std::vector<Box> boxes = boxesOf(points, members, k);
    const std::size_t words = (n + 63) / 64;
    std::vector<Bits> bits;
    for (const Box& b : boxes) bits.push_back(bitsOf(b.at, words));
    // Whether two boxes (or three) hold every member between them.
    const std::uint64_t lastWord = n % 64 == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << (n % 64)) - 1;
    const auto covers = [&](const Bits& a, const Bits& b, const Bits* c) {
        for (std::size_t x = 0; x < words; ++x) {
            const std::uint64_t held = a[x] | b[x] | (c ? (*c)[x] : 0);
            if (held != (x + 1 < words ? ~std::uint64_t{0} : lastWord)) return false;
        }
        return true;
    };
    const auto W = static_cast<double>(total);
    const auto K = static_cast<double>(k);
    double best = below;
    std::vector<char> bestSide;
    // One group: the cheapest box of every member.
    for (const Box& b : boxes) {
        if (fewest > 1) break;
        if (b.w != total) continue;
        if (b.cost * W < best) {
            best = b.cost * W;
            bestSide.assign(n, 0);
        }
        break;
    }
    std::vector<std::size_t> shared;
    std::vector<long long> sharedWeight;
    std::vector<std::size_t> moved;
    for (std::size_t i = 0; fewest <= 2 && i < boxes.size(); ++i) {
        const double c1 = boxes[i].cost;
        if (!(c1 * W < best)) break;
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            const double c2 = boxes[j].cost;
            // The second box holds at least k records, each at c2 or more.
            if (!(c1 * (W - K) + c2 * K < best)) break;
            if (!covers(bits[i], bits[j], nullptr)) continue;
            // Records in the first box alone, in the second alone, and in both.
            long long only1 = 0;
            long long only2 = 0;
            shared.clear();
            sharedWeight.clear();
            for (std::size_t x = 0; x < n; ++x) {
                const bool in1 = has(bits[i], x);
                const bool in2 = has(bits[j], x);
                if (in1 && in2) {
                    shared.push_back(x);
                    sharedWeight.push_back(weight[x]);
                } else if (in1) {
                    only1 += weight[x];
                } else {
                    only2 += weight[x];
                }
            }
            if (only2 == 0) continue;  // the first box holds every member: one group
            const long long both = total - only1 - only2;
            // The shared records go to the cheaper first box, but for the fewest
            // the second needs to reach k; the first keeps k.
            const long long need = std::max<long long>(0, k - only2);
            const long long spare = only1 + both - k;
            if (need > spare) continue;
            const auto cost = [&](long long m) {
                return c1 * static_cast<double>(only1 + both - m) + c2 * static_cast<double>(only2 + m);
            };
            if (!(cost(need) < best)) continue;
            moved.clear();
            const long long m = need == 0 ? 0 : fewestFrom(sharedWeight, need, spare, moved);
            if (m < 0 || !(cost(m) < best)) continue;
            best = cost(m);
            bestSide.assign(n, 1);
            for (const std::size_t x : boxes[i].at) bestSide[x] = 0;
            for (const std::size_t t : moved) bestSide[shared[t]] = 1;
        }
    }
    // The boxes that hold each member: when the boxes chosen leave a member
    // out, the last is one of them.
    Bits open(words);
    Bits left(words);
    std::vector<std::vector<std::size_t>> boxesAt(most >= 3 ? n : 0);
    for (std::size_t b = 0; b < boxes.size() && most >= 3; ++b) {
        for (const int x : boxes[b].at) boxesAt[static_cast<std::size_t>(x)].push_back(b);
    }
    const auto firstOf = [&](const Bits& b) {
        for (std::size_t x = 0; x < words; ++x) {
            if (b[x] != 0) return x * 64 + static_cast<std::size_t>(__builtin_ctzll(b[x]));
        }
        return n;
    };
    std::vector<std::size_t> every(boxes.size());
    for (std::size_t b = 0; b < boxes.size(); ++b) every[b] = b;
    // The members in neither box i nor box j, into `open`.
    const auto outsideOf = [&](std::size_t i, std::size_t j) {
        for (std::size_t x = 0; x < words; ++x) open[x] = ~(bits[i][x] | bits[j][x]) & (x + 1 < words ? ~std::uint64_t{0} : lastWord);
    };
    // With the boxes by cost, the records outside the first cost c2 or more,
    // outside the first two c3 or more, outside the first three c4 or more;
    // and the boxes after the first, second and third hold at least k records
    // each.
    const auto weightOf = [&](const Bits& b) {
        long long w = 0;
        for (std::size_t x = 0; x < words; ++x) {
            for (std::uint64_t v = b[x]; v != 0; v &= v - 1) w += weight[x * 64 + static_cast<std::size_t>(__builtin_ctzll(v))];
        }
        return w;
    };
    // Three groups, when the members hold 3 k records: every three boxes that cover them.
    std::vector<unsigned> in(n);
    std::vector<char> at;
    for (std::size_t i = 0; three && total >= 3 * static_cast<long long>(k) && i < boxes.size(); ++i) {
        const double c1 = boxes[i].cost;
        if (!(c1 * W < best)) break;
        const auto A = static_cast<double>(std::max<long long>(2 * k, total - boxes[i].w));
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            const double c2 = boxes[j].cost;
            const double upTo2 = c1 * W + (c2 - c1) * A;
            if (!(upTo2 < best)) break;
            outsideOf(i, j);
            const auto B = static_cast<double>(std::max<long long>(k, weightOf(open)));
            const std::size_t out = firstOf(open);
            const std::vector<std::size_t>& third = out < n ? boxesAt[out] : every;
            for (auto from = std::upper_bound(third.begin(), third.end(), j); from != third.end(); ++from) {
                const std::size_t l = *from;
                const double c3 = boxes[l].cost;
                if (!(upTo2 + (c3 - c2) * B < best)) break;
                if (!covers(bits[i], bits[j], &bits[l])) continue;
                for (std::size_t x = 0; x < n; ++x) {
                    in[x] = (has(bits[i], x) ? 1U : 0U) | (has(bits[j], x) ? 2U : 0U) | (has(bits[l], x) ? 4U : 0U);
                }
                const double loss = threeBoxes(weight, in, k, c1, c2, c3, best, at);
                if (loss < 0.0 || !(loss < best)) continue;
                best = loss;
                bestSide = at;
            }
        }
    }
    // Four groups, when the members hold 4 k records: every four boxes that cover them.
    long long budget = fourBoxSteps;
    for (std::size_t i = 0; most >= 4 && total >= 4 * static_cast<long long>(k) && i < boxes.size() && budget > 0; ++i) {
        const double c1 = boxes[i].cost;
        if (!(c1 * W < best)) break;
        const auto A = static_cast<double>(std::max<long long>(3 * k, total - boxes[i].w));
        for (std::size_t j = i + 1; j < boxes.size() && budget > 0; ++j) {
            const double c2 = boxes[j].cost;
            const double upTo2 = c1 * W + (c2 - c1) * A;
            if (!(upTo2 < best)) break;
            outsideOf(i, j);
            const auto B = static_cast<double>(std::max<long long>(2 * k, weightOf(open)));
            for (std::size_t l = j + 1; l < boxes.size(); ++l) {
                const double c3 = boxes[l].cost;
                const double upTo3 = upTo2 + (c3 - c2) * B;
                if (!(upTo3 < best)) break;
                for (std::size_t x = 0; x < words; ++x) left[x] = open[x] & ~bits[l][x];
                if (--budget <= 0) break;
                const auto C = static_cast<double>(std::max<long long>(k, weightOf(left)));
                const std::size_t out = firstOf(left);
                const std::vector<std::size_t>& fourth = out < n ? boxesAt[out] : every;
                for (auto from = std::upper_bound(fourth.begin(), fourth.end(), l); from != fourth.end(); ++from) {
                    const std::size_t m = *from;
                    const double c4 = boxes[m].cost;
                    if (!(upTo3 + (c4 - c3) * C < best)) break;
                    if (--budget <= 0) break;
                    bool covered = true;
                    for (std::size_t x = 0; x < words && covered; ++x) covered = (left[x] & ~bits[m][x]) == 0;
                    if (!covered) continue;
                    // The loss rises with the loads: at least that of the fewest each box can hold.
                    std::array<long long, 4> only{};
                    for (std::size_t x = 0; x < n; ++x) {
                        in[x] = (has(bits[i], x) ? 1U : 0U) | (has(bits[j], x) ? 2U : 0U) | (has(bits[l], x) ? 4U : 0U) |
                                (has(bits[m], x) ? 8U : 0U);
                        if ((in[x] & (in[x] - 1)) == 0) only[static_cast<std::size_t>(__builtin_ctz(in[x]))] += weight[x];
                    }
                    const std::array<double, 4> c{c1, c2, c3, c4};
                    double least = 0.0;
                    long long atLeast = 0;
                    for (std::size_t b = 1; b < 4; ++b) {
                        least += c[b] * static_cast<double>(std::max<long long>(k, only[b]));
                        atLeast += std::max<long long>(k, only[b]);
                    }
                    if (total - atLeast < std::max<long long>(k, only[0]) || !(least + c1 * static_cast<double>(total - atLeast) < best)) continue;
                    const long long nodes = std::min(budget, kFourBoxNodes);
                    FourBoxes search{weight, in, k, c, 0.0, nodes, {}, {}, {}, {}, {}, {}, {}, {}};
                    const double loss = search.solve(best);
                    budget -= nodes - std::max(search.nodes, 0LL);
                    if (loss < 0.0 || !(loss < best)) continue;
                    best = loss;
                    bestSide = std::move(search.at);
                }
            }
        }
    }
    if (bestSide.empty()) return -1.0;
    // The sides numbered in the order of their first members.
    char next = 0;
    std::array<char, 4> renamed{-1, -1, -1, -1};
    for (char& x : bestSide) {
        if (renamed[static_cast<std::size_t>(x)] < 0) renamed[static_cast<std::size_t>(x)] = next++;
        x = renamed[static_cast<std::size_t>(x)];
    }
    // The loss of the groups themselves: their common cells are their boxes'
    // at the optimum, and never dearer.
    double loss = 0.0;
    for (const char s : {char{0}, char{1}, char{2}, char{3}}) {
        PointGroup g;
        for (std::size_t x = 0; x < n; ++x) {
            if (bestSide[x] == s) g.member.push_back(members[x]);
        }
        if (g.member.empty()) continue;
        summarise(points, g);
        loss += g.loss;
    }
    side = std::move(bestSide);
    return loss;
}

}  // namespace

double splitByBoxes(const PointSet& points, const std::vector<int>& members, int k, double below,
                    std::vector<char>& side, bool three) {
    return splitIntoBoxes(points, members, k, below, side, 1, three ? 3 : 2, 0);
}

double splitByFourBoxes(const PointSet& points, const std::vector<int>& members, int k, double below,
                        std::vector<char>& side, long long steps) {
    return splitIntoBoxes(points, members, k, below, side, 4, 4, steps);
}
