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
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace thalren::graph {

// Memory for the arrays a call builds and drops (per node, per edge). A block
// of 64 KiB or more is not handed back to the system when freed but kept by
// the thread, up to 64 MiB, for the next call to reuse: otherwise the C
// allocator gives the pages back at the end of each call and the next call
// takes a page fault on every page it touches, which costs graphs of some
// ten thousand nodes about as much as the algorithms do.
void* scratch_allocate(std::size_t bytes);
void scratch_release(void* block, std::size_t bytes) noexcept;

template <class T>
struct ScratchAllocator {
  using value_type = T;
  ScratchAllocator() = default;
  template <class U>
  ScratchAllocator(const ScratchAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(scratch_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { scratch_release(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const ScratchAllocator<U>&) const noexcept {
    return true;
  }
};
template <class T>
using ScratchVector = std::vector<T, ScratchAllocator<T>>;

// The graph as given. Views: the caller keeps the text alive during a call.
// A caller that already knows a hash of each name's bytes (equal names, equal
// hashes) may supply it for every node and target; otherwise names are hashed
// here.
struct NameGraph {
  ScratchVector<std::string_view> nodes;
  ScratchVector<std::size_t> edge_offsets{0};  // node i's edges: [edge_offsets[i], edge_offsets[i + 1])
  ScratchVector<std::string_view> targets;
  ScratchVector<double> weights;  // empty, or one weight per target
  ScratchVector<std::uint64_t> node_hashes;    // empty, or one per node
  ScratchVector<std::uint64_t> target_hashes;  // empty, or one per target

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

// Called now and then during long computations; returning true abandons the
// call with `Interrupted`. The binding layer uses it to honour Ctrl-C.
using InterruptCheck = std::function<bool()>;
struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("interrupted") {}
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
NodeValues pagerank(const NameGraph& graph, double damping, std::uint64_t iterations, double tolerance,
                    const InterruptCheck& interrupted = {});

// As pagerank, with each edge carrying w / (sum of the node's weights) of the
// node's rank * damping, for exactly `iterations` iterations. Needs one weight
// per target. A node whose
// weights sum to zero or less sends nothing; a NaN sum spreads NaN. Weights
// on edges to names that are not nodes count in the sum.
NodeValues weighted_pagerank(const NameGraph& graph, double damping, std::uint64_t iterations,
                             const InterruptCheck& interrupted = {});

// Brandes' betweenness on the unweighted directed graph (a duplicated edge is
// two shortest-path edges). With `normalized` and at least three nodes every
// value is scaled by 1 / ((n - 2)(n - 1)). Shortest paths are counted exactly
// in 64 bits; a source from which more paths lead somewhere is counted again
// in floating point, which keeps the magnitude instead of wrapping around.
NodeValues betweenness_centrality(const NameGraph& graph, bool normalized, const InterruptCheck& interrupted = {});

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
NodeCycles detect_cycles(const NameGraph& graph, const InterruptCheck& interrupted = {});

}  // namespace thalren::graph
