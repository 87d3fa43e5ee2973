// PageRank, betweenness centrality, connected components and cycle detection
// on directed graphs whose nodes are names.
//
// A caller hands the graph over as it has it: node names in its own order and,
// per node, the out-edge list of target names exactly as given (duplicates and
// self-loops kept, names that are not nodes allowed). Every algorithm resolves
// the target names to node indices once, into a compact adjacency, and then
// works on indices only.
//
// Results are reproducible to the last bit: nodes are visited in the caller's
// order and edges in list order, so every floating-point sum is taken in one
// fixed order. Nothing recurses: a chain of millions of nodes needs no native
// stack. All arithmetic is in 64-bit floats.
//
// Names are compared as exact bytes. If the same name is given twice as a
// node, it is one node: it keeps the position of its first occurrence and the
// out-edges of its last.
//
// PageRank, betweenness and cycle detection poll the thread's interrupt watch
// as they go (base/interrupt.hpp): a pending interrupt abandons the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

namespace thalren::graph {

// The graph as given. Views: the caller keeps the text alive during a call.
// A caller that already knows a hash of each name's bytes (equal names, equal
// hashes) may supply it for every node and target; otherwise names are hashed
// here.
struct NameGraph {
  std::vector<std::string_view> nodes;
  std::vector<std::size_t> edge_offsets{0};  // node i's edges: [edge_offsets[i], edge_offsets[i + 1])
  std::vector<std::string_view> targets;
  std::vector<double> weights;  // empty, or one weight per target
  std::vector<std::uint64_t> node_hashes;    // empty, or one per node
  std::vector<std::uint64_t> target_hashes;  // empty, or one per target

  void add_node(std::string_view name) {
    nodes.push_back(name);
    edge_offsets.push_back(targets.size());
  }
  // Appends an out-edge to the node added last.
  void add_edge(std::string_view target) {
    targets.push_back(target);
    ++edge_offsets.back();
  }
  void add_edge(std::string_view target, double weight) {
    add_edge(target);
    weights.push_back(weight);
  }
};

// Per-node results are indexed by distinct node, in order of first
// occurrence; `first_position[i]` is the position in NameGraph::nodes where
// node i was first given.
struct NodeValues {
  std::vector<std::size_t> first_position;
  std::vector<double> values;
};

// Power iteration with a uniform teleport term (1 - damping) / N and no
// treatment of dangling nodes: a node without out-edges keeps its rank to
// itself, contributions to names that are not nodes are lost, ranks are not
// renormalised. Each node with d out-edges (counted as given) sends
// rank * damping / d along each of them. Stops after `iterations` iterations
// or as soon as tolerance > the largest change of a rank (NaN changes are
// ignored).
NodeValues pagerank(const NameGraph& graph, double damping, std::uint64_t iterations, double tolerance);

// As pagerank, with each edge carrying w / (sum of the node's weights) of the
// node's rank * damping, for exactly `iterations` iterations. Needs one weight
// per target. A node whose
// weights sum to zero or less sends nothing; a NaN sum spreads NaN. Weights
// on edges to names that are not nodes count in the sum.
NodeValues weighted_pagerank(const NameGraph& graph, double damping, std::uint64_t iterations);

// Brandes' betweenness on the unweighted directed graph (a duplicated edge is
// two shortest-path edges). With `normalized` and at least three nodes every
// value is scaled by 1 / ((n - 2)(n - 1)). Shortest paths are counted exactly
// in 64 bits; a source from which more paths lead somewhere is counted again
// in floating point, which keeps the magnitude instead of wrapping around.
NodeValues betweenness_centrality(const NameGraph& graph, bool normalized);

// Weakly connected components over every name that occurs (node or target).
// Each component lists its names in ascending byte order; components come in
// ascending order of their first name. A name is reported as an occurrence
// index: i < nodes.size() is nodes[i], otherwise targets[i - nodes.size()].
// Component k is names[offsets[k]] up to names[offsets[k + 1]].
struct Components {
  std::vector<std::size_t> names;
  std::vector<std::size_t> offsets{0};
  bool operator==(const Components&) const = default;
};
Components connected_components(const NameGraph& graph);

// Depth-first search from every unvisited node in node order, edges in list
// order; every edge back to a node on the current path yields the path from
// that node on as a cycle, unless it is a single node listing itself. Cycles
// list distinct node indices (as in NodeValues) in path order, in the order
// found.
struct NodeCycles {
  std::vector<std::size_t> first_position;
  std::vector<std::vector<std::uint32_t>> cycles;
};
NodeCycles detect_cycles(const NameGraph& graph);

}  // namespace thalren::graph
