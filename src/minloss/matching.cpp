/*
 * Turns plain index-based lists into LEMON graphs, runs a solver on them and copies the answer
 * back into vectors. Both functions build a fresh graph on each call and share no state. They rely
 * on LEMON numbering newly added nodes and arcs from 0 in order, so its ids equal the caller's
 * indices.
 */
#include "minloss/matching.h"

#include <lemon/list_graph.h>
#include <lemon/matching.h>
#include <lemon/network_simplex.h>
#include <lemon/smart_graph.h>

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
    // Total weight counts, not the number of pairs: on a path with weights 2, 5, 2 the middle edge
    // alone wins (5 over 4), and both end nodes stay at -1.
    lemon::MaxWeightedMatching<lemon::ListGraph, lemon::ListGraph::EdgeMap<std::int64_t>> matching(graph, weight);
    matching.run();
    std::vector<int> mate(static_cast<std::size_t>(nodes), -1);
    for (int i = 0; i < nodes; ++i) {
        const lemon::ListGraph::Node m = matching.mate(vertex[static_cast<std::size_t>(i)]);
        if (m != lemon::INVALID) mate[static_cast<std::size_t>(i)] = graph.id(m);
    }
    return mate;
}

std::vector<std::int64_t> leastCostFlow(int nodes, const std::vector<FlowArc>& arcs, const std::vector<std::int64_t>& supply,
                                        std::vector<int>& flow) {
    using Graph = lemon::SmartDigraph;
    Graph g;
    g.reserveNode(nodes);
    g.reserveArc(static_cast<int>(arcs.size()));
    for (int i = 0; i < nodes; ++i) g.addNode();
    Graph::ArcMap<std::int64_t> cost(g);
    Graph::ArcMap<std::int64_t> cap(g);
    Graph::NodeMap<std::int64_t> need(g);
    for (const FlowArc& a : arcs) {
        const Graph::Arc e = g.addArc(g.nodeFromId(a.from), g.nodeFromId(a.to));
        cost[e] = a.cost;
        cap[e] = a.cap;
    }
    for (int i = 0; i < nodes; ++i) need[g.nodeFromId(i)] = supply[static_cast<std::size_t>(i)];
    lemon::NetworkSimplex<Graph, std::int64_t, std::int64_t> simplex(g);
    simplex.costMap(cost).upperMap(cap).supplyMap(need);
    simplex.run();
    flow.resize(arcs.size());
    // The cast loses nothing, as a flow lies between 0 and the arc's int cap.
    for (std::size_t e = 0; e < arcs.size(); ++e) flow[e] = static_cast<int>(simplex.flow(g.arcFromId(static_cast<int>(e))));
    std::vector<std::int64_t> pi(static_cast<std::size_t>(nodes));
    // With supply 2 and -2 (positive sends out) and one arc of cap 3 and cost 4, the flow is 2 and
    // the end's potential is 4 above the start's.
    for (int i = 0; i < nodes; ++i) pi[static_cast<std::size_t>(i)] = simplex.potential(g.nodeFromId(i));
    return pi;
}
