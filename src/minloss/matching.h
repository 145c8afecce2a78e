// minloss/matching.h: a matching of the most weight on a general graph (LEMON's
// blossom algorithm), behind plain types so that only matching.cpp sees the library.
#pragma once

#include <cstdint>
#include <vector>

struct WeightedEdge {
    int a;
    int b;
    std::int64_t weight;
};

// The mate of every node 0..nodes-1 in a matching of the most total weight over
// `edges`, -1 for a node left unmatched. Integer weights, so the result is the
// same on every run for the same edges in the same order.
std::vector<int> heaviestMatching(int nodes, const std::vector<WeightedEdge>& edges);

struct FlowArc {
    int from;
    int to;
    int cap;
    std::int64_t cost;
};

// A flow of least cost along `arcs` that meets `supply` (sums to 0) at every
// node (LEMON's network simplex); returns the node potentials, with which
// every arc with room costs at least the potential of its end less that of its
// start, and writes every arc's flow. Integer costs: the same on every run.
std::vector<std::int64_t> leastCostFlow(int nodes, const std::vector<FlowArc>& arcs, const std::vector<std::int64_t>& supply,
                                        std::vector<int>& flow);
