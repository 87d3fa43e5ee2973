/*
 * Checks the graph routines over a NameGraph. Hashes supplied by the caller must give the same
 * results as computed ones, even when every hash collides. A node listed twice keeps its first
 * slot but takes its later edge list. Components are reported by occurrence index. An uncapped
 * PageRank run is ended through the interrupt watch.
 */
#include "graph/graph_algo.hpp"

#include "base/interrupt.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ga = thalren::graph;

namespace {

// Each add_edge call names only the target, so the order of calls decides which node's list it
// joins: every target follows the add_node before it.
ga::NameGraph make(const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>& lists) {
  ga::NameGraph g;
  for (const auto& [node, targets] : lists) {
    g.add_node(node);
    for (std::string_view t : targets) g.add_edge(t);
  }
  return g;
}

// A deliberately poor hash: every name collides, so lookups must compare text.
void supply_constant_hashes(ga::NameGraph& g) {
  // One hash per node and one per target, so the vectors match the lengths of nodes and targets.
  g.node_hashes.assign(g.nodes.size(), 42);
  g.target_hashes.assign(g.targets.size(), 42);
}

TEST(GraphAlgo, SuppliedAndComputedHashesAgree) {
  ga::NameGraph g = make({{"a", {"b", "c", "x"}}, {"b", {"c"}}, {"c", {"a", "a"}}, {"d", {}}});
  ga::NameGraph h = g;
  supply_constant_hashes(h);
  EXPECT_EQ(ga::pagerank(g, 0.85, 100, 1e-9).values, ga::pagerank(h, 0.85, 100, 1e-9).values);
  EXPECT_EQ(ga::betweenness_centrality(g, true).values, ga::betweenness_centrality(h, true).values);
  EXPECT_EQ(ga::connected_components(g), ga::connected_components(h));
  EXPECT_EQ(ga::detect_cycles(g).cycles, ga::detect_cycles(h).cycles);
}

TEST(GraphAlgo, RepeatedNodeKeepsFirstPositionAndLastEdges) {
  ga::NameGraph g = make({{"a", {"b"}}, {"b", {}}, {"a", {"a"}}});
  // One iteration from a start of 0.5 each: a gets 0.15*0.5 + 0.5*0.85 = 0.075 + 0.425 = 0.5. The
  // second listing of a replaced its edge to b with a self-loop, so b keeps only 0.075.
  ga::NodeValues r = ga::pagerank(g, 0.85, 1, 0.0);
  ASSERT_EQ(r.first_position, (std::vector<std::size_t>{0, 1}));
  // a keeps its rank to itself; b receives nothing.
  EXPECT_EQ(r.values[0], (1.0 - 0.85) * 0.5 + 0.5 * 0.85);
  EXPECT_EQ(r.values[1], (1.0 - 0.85) * 0.5);
  // The self-loop on a is not reported as a cycle.
  EXPECT_TRUE(ga::detect_cycles(g).cycles.empty());
}

TEST(GraphAlgo, ComponentsReportOccurrences) {
  ga::NameGraph g = make({{"b", {"a"}}, {"c", {}}});
  // Occurrences: 0 = "b", 1 = "c", 2 = "a" (the first target).
  EXPECT_EQ(ga::connected_components(g), (ga::Components{{2, 0, 1}, {0, 2, 3}}));
}

TEST(GraphAlgo, InterruptAbandonsLongRuns) {
  // A watch that reports an interrupt the third time it is asked.
  struct ThirdTime final : thalren::interrupt::Watch {
    int calls = 0;
    bool pending() override { return ++calls == 3; }
  } watch;
  ga::NameGraph g = make({{"a", {"a"}}});
  // UINT64_MAX iterations and a negative tolerance mean the run never stops by converging, so only
  // the interrupt can end it. The count of 3 shows polling stopped at the first pending report.
  EXPECT_THROW(ga::pagerank(g, 0.85, UINT64_MAX, -1.0), thalren::interrupt::Interrupted);
  EXPECT_EQ(watch.calls, 3);
}

}  // namespace
