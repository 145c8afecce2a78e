#include "minloss/matching.h"

#include <lemon/list_graph.h>
#include <lemon/matching.h>

std::vector<int> heaviestMatching(int nodes, const std::vector<WeightedEdge>& edges) {
    lemon::ListGraph graph;
    graph.reserveNode(nodes);
    graph.reserveEdge(static_cast<int>(edges.size()));
    std::vector<lemon::ListGraph::Node> vertex;
    for (int i = 0; i < nodes; ++i) vertex.push_back(graph.addNode());
    lemon::ListGraph::EdgeMap<std::int64_t> weight(graph);
    for (const WeightedEdge& e : edges) {
        weight[graph.addEdge(vertex[static_cast<std::size_t>(e.a)], vertex[static_cast<std::size_t>(e.b)])] = e.weight;
    }
    lemon::MaxWeightedMatching<lemon::ListGraph, lemon::ListGraph::EdgeMap<std::int64_t>> matching(graph, weight);
    matching.run();
    std::vector<int> mate(static_cast<std::size_t>(nodes), -1);
    for (int i = 0; i < nodes; ++i) {
        const lemon::ListGraph::Node m = matching.mate(vertex[static_cast<std::size_t>(i)]);
        if (m != lemon::INVALID) mate[static_cast<std::size_t>(i)] = graph.id(m);
    }
    return mate;
}
