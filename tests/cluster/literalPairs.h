// The pairs of classes as the literal pair-distance index holds them: every pair
// filed in order with a running number and its distance measured by walking the
// hierarchies, dropped by class, the closest one and the nearest distances found
// by scanning every pair. The reference of the index and driver tests.
#pragma once

#include <algorithm>
#include <tuple>
#include <vector>

#include "cluster/kDist.h"

struct LiteralPairs {
    struct Entry {
        float dist;
        int diff, weight;
        long long seq;
        int id1, id2;
    };
    std::vector<Entry> entry;
    long long seq = 0;

    void file(const Config& config, const GenTable& gen, const EqTuple& c, const EqTuple& u) {
        const AttributeList diff = kDist_getAttributeList(config.noOfAttr, c, u);
        entry.push_back({calculateDistanceBetweenEquivalenceTuple(config, gen, c, u), diff.noOfDiffAttr,
                         attributeWeight(gen, diff), seq++, std::min(c.id, u.id), std::max(c.id, u.id)});
    }
    // The pairs of c with every class of the list with another id, in list order.
    void fileWith(const Config& config, const GenTable& gen, const EqTuple& c, const EqClass& list) {
        forEachEqTuple(list, [&](const EqTuple& u) {
            if (u.id != c.id) file(config, gen, c, u);
        });
    }
    void drop(int id) {
        std::erase_if(entry, [&](const Entry& e) { return e.id1 == id || e.id2 == id; });
    }
    float nearest(int id) const {
        float d = -1.0f;
        for (const Entry& e : entry) {
            if ((e.id1 == id || e.id2 == id) && (d == -1.0f || e.dist < d)) d = e.dist;
        }
        return d;
    }
    const Entry* closest() const {
        const auto key = [](const Entry& e) { return std::tie(e.dist, e.diff, e.weight, e.seq); };
        const Entry* best = nullptr;
        for (const Entry& e : entry) {
            if (!best || key(e) < key(*best)) best = &e;
        }
        return best;
    }
};
