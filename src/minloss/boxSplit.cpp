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

double splitByBoxes(const PointSet& points, const std::vector<int>& members, int k, double below,
                    std::vector<char>& side, bool three) {
    const std::size_t n = members.size();
    std::vector<long long> weight(n);
    long long total = 0;
    for (std::size_t i = 0; i < n; ++i) total += weight[i] = points.weight[static_cast<std::size_t>(members[i])];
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
    for (std::size_t i = 0; i < boxes.size(); ++i) {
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
    // Three groups, when the members hold 3 k records: every three boxes that cover them.
    std::vector<unsigned> in(n);
    std::vector<char> at;
    for (std::size_t i = 0; three && total >= 3 * static_cast<long long>(k) && i < boxes.size(); ++i) {
        const double c1 = boxes[i].cost;
        if (!(c1 * W < best)) break;
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            const double c2 = boxes[j].cost;
            if (!(c1 * (W - 2 * K) + c2 * 2 * K < best)) break;
            for (std::size_t l = j + 1; l < boxes.size(); ++l) {
                const double c3 = boxes[l].cost;
                if (!(c1 * (W - 2 * K) + (c2 + c3) * K < best)) break;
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
    if (bestSide.empty()) return -1.0;
    // The sides numbered in the order of their first members.
    char next = 0;
    std::array<char, 3> renamed{-1, -1, -1};
    for (char& x : bestSide) {
        if (renamed[static_cast<std::size_t>(x)] < 0) renamed[static_cast<std::size_t>(x)] = next++;
        x = renamed[static_cast<std::size_t>(x)];
    }
    // The loss of the groups themselves: their common cells are their boxes'
    // at the optimum, and never dearer.
    double loss = 0.0;
    for (const char s : {char{0}, char{1}, char{2}}) {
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
