// PageRank, betweenness centrality, connected components and cycle detection.
#include "graph/graph_algo.hpp"

#include <xxhash.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

namespace thalren::graph {
namespace {

constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();

// Numbers distinct names 0, 1, 2, ... in order of first insertion. Open
// addressing over 8-byte slots (part of the hash and the number), at most half
// full, so that the table of a large graph stays small enough for the cache;
// names are compared only when those hash bits agree. Names are views into
// the caller's text.
class NameIndex {
 public:
  explicit NameIndex(std::size_t expected) {
    names_.reserve(expected);
    hashes_.reserve(expected);
    slots_.resize(std::bit_ceil(std::max<std::size_t>(16, 2 * expected + 1)));
    mask_ = slots_.size() - 1;
  }

  std::size_t size() const { return names_.size(); }

  // The number of `name`, giving it the next one if it is new.
  std::uint32_t insert(std::string_view name, std::uint64_t hash) {
    std::size_t i = probe(name, hash);
    if (slots_[i].number != kAbsent) return slots_[i].number;
    if (2 * (names_.size() + 1) > slots_.size()) {
      grow();
      i = probe(name, hash);
    }
    const auto number = static_cast<std::uint32_t>(names_.size());
    slots_[i] = Slot{tag(hash), number};
    names_.push_back(name);
    hashes_.push_back(hash);
    return number;
  }

  // The number of `name`, or kAbsent.
  std::uint32_t find(std::string_view name, std::uint64_t hash) const { return slots_[probe(name, hash)].number; }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t number = kAbsent;
  };

  static std::uint32_t tag(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

  // The slot holding `name`, or the empty slot where it would go.
  std::size_t probe(std::string_view name, std::uint64_t hash) const {
    const std::uint32_t t = tag(hash);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.number == kAbsent) return i;
      if (slot.tag == t) {
        const std::string_view known = names_[slot.number];
        // Callers often pass one string object for every mention of a name.
        if (known.size() == name.size() && (known.data() == name.data() || known == name)) return i;
      }
    }
  }

  void grow() {
    slots_.assign(2 * slots_.size(), Slot{});
    mask_ = slots_.size() - 1;
    for (std::uint32_t number = 0; number < names_.size(); ++number) {
      std::size_t i = hashes_[number] & mask_;
      while (slots_[i].number != kAbsent) i = (i + 1) & mask_;
      slots_[i] = Slot{tag(hashes_[number]), number};
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<std::string_view> names_;  // by number
  std::vector<std::uint64_t> hashes_;    // by number
};

std::uint64_t hash_bytes(std::string_view s) { return XXH3_64bits(s.data(), s.size()); }

// Hashes of nodes and targets, supplied or computed.
struct NameHashes {
  explicit NameHashes(const NameGraph& g) : g_(g) {}
  std::uint64_t node(std::size_t i) const {
    return g_.node_hashes.empty() ? hash_bytes(g_.nodes[i]) : g_.node_hashes[i];
  }
  std::uint64_t target(std::size_t i) const {
    return g_.target_hashes.empty() ? hash_bytes(g_.targets[i]) : g_.target_hashes[i];
  }

 private:
  const NameGraph& g_;
};

std::uint32_t checked_count(std::size_t n) {
  if (n >= kAbsent) throw std::length_error("graph has too many nodes");
  return static_cast<std::uint32_t>(n);
}

// The graph on node indices: distinct nodes in order of first occurrence, each
// with the out-edges of its last occurrence, edges to names that are not
// nodes removed (but counted in `degree` and `total_weight`).
struct CompactGraph {
  std::vector<std::size_t> first_position;
  std::vector<std::size_t> offsets{0};
  std::vector<std::uint32_t> targets;
  std::vector<double> weights;       // weighted graphs only, parallel to targets
  std::vector<double> degree;        // out-edges as given
  std::vector<double> total_weight;  // weighted graphs only: sum of all given weights, from -0.0

  // Not first_position, which results take over.
  std::uint32_t size() const { return static_cast<std::uint32_t>(degree.size()); }
};

enum class Weights { kIgnore, kUse };

CompactGraph compact(const NameGraph& g, Weights use = Weights::kIgnore) {
  CompactGraph c;
  const std::size_t given = g.nodes.size();
  checked_count(given);
  const bool weighted = use == Weights::kUse;
  if (weighted && g.weights.size() != g.targets.size()) throw std::invalid_argument("one weight per edge expected");
  const NameHashes hashes(g);
  NameIndex index(given);
  std::vector<std::size_t> last_position;  // per distinct node: the occurrence whose edges count
  for (std::size_t p = 0; p < given; ++p) {
    const std::uint32_t id = index.insert(g.nodes[p], hashes.node(p));
    if (id == c.first_position.size()) {
      c.first_position.push_back(p);
      last_position.push_back(p);
    } else {
      last_position[id] = p;
    }
  }
  const std::size_t n = c.first_position.size();
  c.degree.resize(n);
  if (weighted) c.total_weight.resize(n);
  c.offsets.reserve(n + 1);
  c.targets.reserve(g.targets.size());
  if (weighted) c.weights.reserve(g.targets.size());
  for (std::size_t u = 0; u < n; ++u) {
    const std::size_t p = last_position[u];
    const std::size_t begin = g.edge_offsets[p];
    const std::size_t end = g.edge_offsets[p + 1];
    c.degree[u] = static_cast<double>(end - begin);
    double total = -0.0;
    for (std::size_t e = begin; e < end; ++e) {
      if (weighted) total += g.weights[e];
      const std::uint32_t v = index.find(g.targets[e], hashes.target(e));
      if (v == kAbsent) continue;
      c.targets.push_back(v);
      if (weighted) c.weights.push_back(g.weights[e]);
    }
    if (weighted) c.total_weight[u] = total;
    c.offsets.push_back(c.targets.size());
  }
  return c;
}

// The edges into each node, for PageRank to gather rather than scatter. Each
// node's in-edges are ordered by source node, then by position in the
// source's list: summing them in this order adds the same numbers in the
// same order as sending each node's share along its out-edges in node order.
struct InEdges {
  std::vector<std::size_t> offsets;  // node v's in-edges: [offsets[v], offsets[v + 1])
  std::vector<std::uint32_t> sources;
  std::vector<double> weights;  // weighted graphs only
};

// Keeps only the edges of sources for which `sends(u)` holds.
template <class Sends>
InEdges in_edges(const CompactGraph& g, Sends sends) {
  const std::uint32_t n = g.size();
  const bool weighted = !g.total_weight.empty();
  InEdges in;
  in.offsets.assign(n + 1, 0);
  for (std::uint32_t u = 0; u < n; ++u) {
    if (!sends(u)) continue;
    for (std::size_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) ++in.offsets[g.targets[e] + 1];
  }
  std::partial_sum(in.offsets.begin(), in.offsets.end(), in.offsets.begin());
  in.sources.resize(in.offsets[n]);
  if (weighted) in.weights.resize(in.offsets[n]);
  std::vector<std::size_t> fill(in.offsets.begin(), in.offsets.end() - 1);
  for (std::uint32_t u = 0; u < n; ++u) {
    if (!sends(u)) continue;
    for (std::size_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) {
      const std::size_t slot = fill[g.targets[e]]++;
      in.sources[slot] = u;
      if (weighted) in.weights[slot] = g.weights[e];
    }
  }
  return in;
}

// base + the sum over e in [begin, end), in order, of
// (weight[e] * rd[source[e]]) / total[e]: the one division per edge and
// iteration, two lanes at a time where SSE2 allows (each lane rounds exactly
// as the scalar expression does; the sum stays in edge order).
double gather_shares(double base, std::size_t begin, std::size_t end, const double* weight,
                     const std::uint32_t* source, const double* rd, const double* total) {
  double sum = base;
  std::size_t e = begin;
#if defined(__SSE2__)
  for (; e + 2 <= end; e += 2) {
    const __m128d r = _mm_set_pd(rd[source[e + 1]], rd[source[e]]);
    const __m128d q = _mm_div_pd(_mm_mul_pd(_mm_loadu_pd(weight + e), r), _mm_loadu_pd(total + e));
    sum += _mm_cvtsd_f64(q);
    sum += _mm_cvtsd_f64(_mm_unpackhi_pd(q, q));
  }
#endif
  for (; e < end; ++e) sum += (weight[e] * rd[source[e]]) / total[e];
  return sum;
}

// Calls `interrupted` about once per `kCheckWork` units of work.
class WorkMeter {
 public:
  explicit WorkMeter(const InterruptCheck& check) : check_(check) {}
  void add(std::size_t work) {
    done_ += work;
    if (done_ < kCheckWork) return;
    done_ = 0;
    if (check_ && check_()) throw Interrupted();
  }

 private:
  static constexpr std::size_t kCheckWork = std::size_t{1} << 22;
  const InterruptCheck& check_;
  std::size_t done_ = 0;
};

// Brandes' single-source step with path counts of type Sigma. Returns false
// (leaving `centrality` untouched) if a uint64 path count overflowed.
struct BrandesScratch {
  std::vector<std::uint32_t> order;  // the BFS queue; read backwards it is the stack S
  std::vector<std::int64_t> distance;
  std::vector<std::uint32_t> pred;        // predecessor lists, slots by in-degree
  std::vector<std::size_t> pred_offsets;  // node w's slots: [pred_offsets[w], pred_offsets[w + 1])
  std::vector<std::size_t> pred_count;
  std::vector<std::uint64_t> sigma_u64;
  std::vector<double> sigma_f64;
  std::vector<double> delta;
};

template <class Sigma>
bool brandes_source(const CompactGraph& g, std::uint32_t s, BrandesScratch& w, std::vector<Sigma>& sigma,
                    std::vector<double>& centrality) {
  std::size_t tail = 0;
  w.order[tail++] = s;
  sigma[s] = 1;
  w.distance[s] = 0;
  bool overflow = false;
  for (std::size_t head = 0; head < tail; ++head) {
    const std::uint32_t v = w.order[head];
    const std::int64_t next = w.distance[v] + 1;
    for (std::size_t e = g.offsets[v]; e < g.offsets[v + 1]; ++e) {
      const std::uint32_t t = g.targets[e];
      if (w.distance[t] < 0) {
        w.order[tail++] = t;
        w.distance[t] = next;
      }
      if (w.distance[t] == next) {
        if constexpr (std::is_same_v<Sigma, std::uint64_t>) {
          overflow |= __builtin_add_overflow(sigma[t], sigma[v], &sigma[t]);
        } else {
          sigma[t] += sigma[v];
        }
        w.pred[w.pred_offsets[t] + w.pred_count[t]++] = v;
      }
    }
  }
  if (!overflow) {
    for (std::size_t i = tail; i-- > 0;) {
      const std::uint32_t t = w.order[i];
      const double weight = 1 + w.delta[t];
      const double sigma_t = static_cast<double>(sigma[t]);
      for (std::size_t k = w.pred_offsets[t]; k < w.pred_offsets[t] + w.pred_count[t]; ++k) {
        const std::uint32_t v = w.pred[k];
        w.delta[v] = w.delta[v] + (static_cast<double>(sigma[v]) / sigma_t) * weight;
      }
      if (t != s) centrality[t] += w.delta[t];
    }
  }
  // Reset only what this source touched.
  for (std::size_t i = 0; i < tail; ++i) {
    const std::uint32_t t = w.order[i];
    sigma[t] = 0;
    w.distance[t] = -1;
    w.pred_count[t] = 0;
    w.delta[t] = 0.0;
  }
  return !overflow;
}

// Union-find root with path compression, without recursion.
std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t x) {
  std::uint32_t root = x;
  while (parent[root] != root) root = parent[root];
  while (parent[x] != root) {
    const std::uint32_t up = parent[x];
    parent[x] = root;
    x = up;
  }
  return root;
}

}  // namespace

NodeValues pagerank(const NameGraph& graph, double damping, std::uint64_t iterations, double tolerance,
                    const InterruptCheck& interrupted) {
  CompactGraph g = compact(graph);
  const std::uint32_t n = g.size();
  const InEdges in = in_edges(g, [](std::uint32_t) { return true; });
  NodeValues out{std::move(g.first_position), {}};
  if (n == 0) return out;
  const double inv = 1.0 / static_cast<double>(n);
  const double base = (1.0 - damping) * inv;
  std::vector<double> rank(n, inv);
  std::vector<double> next(n);
  std::vector<double> share(n);  // what each node sends along each of its edges
  WorkMeter meter(interrupted);
  for (std::uint64_t it = 0; it < iterations; ++it) {
    for (std::uint32_t u = 0; u < n; ++u) share[u] = g.degree[u] > 0 ? (rank[u] * damping) / g.degree[u] : 0.0;
    double diff = 0.0;
    for (std::uint32_t v = 0; v < n; ++v) {
      double sum = base;
      for (std::size_t e = in.offsets[v]; e < in.offsets[v + 1]; ++e) sum += share[in.sources[e]];
      next[v] = sum;
      const double d = std::fabs(sum - rank[v]);
      if (d > diff) diff = d;  // NaN changes are ignored
    }
    rank.swap(next);
    if (tolerance > diff) break;
    meter.add(n + in.sources.size());
  }
  out.values = std::move(rank);
  return out;
}

NodeValues weighted_pagerank(const NameGraph& graph, double damping, std::uint64_t iterations,
                             const InterruptCheck& interrupted) {
  CompactGraph g = compact(graph, Weights::kUse);
  const std::uint32_t n = g.size();
  // A node whose weights sum to zero or less sends nothing; a NaN sum is sent.
  const InEdges in = in_edges(g, [&](std::uint32_t u) { return !(g.total_weight[u] <= 0); });
  NodeValues out{std::move(g.first_position), {}};
  if (n == 0) return out;
  const double inv = 1.0 / static_cast<double>(n);
  const double base = (1.0 - damping) * inv;
  std::vector<double> rank(n, inv);
  std::vector<double> next(n);
  std::vector<double> rd(n);
  // Per in-edge: the source's total weight.
  std::vector<double> totals(in.sources.size());
  for (std::size_t e = 0; e < totals.size(); ++e) totals[e] = g.total_weight[in.sources[e]];
  WorkMeter meter(interrupted);
  for (std::uint64_t it = 0; it < iterations; ++it) {
    for (std::uint32_t u = 0; u < n; ++u) rd[u] = rank[u] * damping;
    for (std::uint32_t v = 0; v < n; ++v) {
      next[v] = gather_shares(base, in.offsets[v], in.offsets[v + 1], in.weights.data(), in.sources.data(),
                              rd.data(), totals.data());
    }
    rank.swap(next);
    meter.add(n + in.sources.size());
  }
  out.values = std::move(rank);
  return out;
}

NodeValues betweenness_centrality(const NameGraph& graph, bool normalized, const InterruptCheck& interrupted) {
  CompactGraph g = compact(graph);
  const std::uint32_t n = g.size();
  std::vector<double> centrality(n, 0.0);
  BrandesScratch w;
  w.order.resize(n);
  w.distance.assign(n, -1);
  w.pred.resize(g.targets.size());
  w.pred_offsets.assign(n + 1, 0);
  for (std::uint32_t t : g.targets) ++w.pred_offsets[t + 1];
  std::partial_sum(w.pred_offsets.begin(), w.pred_offsets.end(), w.pred_offsets.begin());
  w.pred_count.assign(n, 0);
  w.sigma_u64.assign(n, 0);
  w.delta.assign(n, 0.0);
  WorkMeter meter(interrupted);
  for (std::uint32_t s = 0; s < n; ++s) {
    if (!brandes_source(g, s, w, w.sigma_u64, centrality)) {
      // More shortest paths than 64 bits count: this source again with
      // floating-point path counts, which keep their magnitude.
      w.sigma_f64.assign(n, 0.0);
      brandes_source(g, s, w, w.sigma_f64, centrality);
    }
    meter.add(n + g.targets.size());
  }
  if (normalized && n >= 3) {
    const double scale = 1.0 / ((static_cast<double>(n) - 2.0) * (static_cast<double>(n) - 1.0));
    for (double& c : centrality) c *= scale;
  }
  return NodeValues{std::move(g.first_position), std::move(centrality)};
}

std::vector<std::vector<std::size_t>> connected_components(const NameGraph& graph) {
  const std::size_t given = graph.nodes.size();
  const std::size_t occurrences = given + graph.targets.size();
  checked_count(occurrences);
  auto name_at = [&](std::size_t occ) { return occ < given ? graph.nodes[occ] : graph.targets[occ - given]; };
  const NameHashes hashes(graph);
  auto hash_at = [&](std::size_t occ) { return occ < given ? hashes.node(occ) : hashes.target(occ - given); };

  // Distinct names, numbered by first occurrence; a key's edges are those of
  // its last occurrence.
  NameIndex index(given);  // grows if many names occur only as targets
  std::vector<std::size_t> first_occurrence;
  constexpr std::size_t kNoList = static_cast<std::size_t>(-1);
  std::vector<std::size_t> last_position;  // by id; kNoList for names that are never keys
  std::vector<std::uint32_t> id_of(occurrences);
  for (std::size_t occ = 0; occ < occurrences; ++occ) {
    const std::uint32_t id = index.insert(name_at(occ), hash_at(occ));
    if (id == first_occurrence.size()) {
      first_occurrence.push_back(occ);
      last_position.push_back(kNoList);
    }
    id_of[occ] = id;
    if (occ < given) last_position[id] = occ;
  }
  const auto names = static_cast<std::uint32_t>(first_occurrence.size());

  std::vector<std::uint32_t> parent(names);
  std::iota(parent.begin(), parent.end(), 0u);
  for (std::uint32_t u = 0; u < names; ++u) {
    const std::size_t p = last_position[u];
    if (p == kNoList) continue;
    for (std::size_t e = graph.edge_offsets[p]; e < graph.edge_offsets[p + 1]; ++e) {
      const std::uint32_t a = find_root(parent, u);
      const std::uint32_t b = find_root(parent, id_of[given + e]);
      if (a != b) parent[a] = b;
    }
  }

  std::vector<std::pair<std::string_view, std::uint32_t>> sorted(names);
  for (std::uint32_t id = 0; id < names; ++id) sorted[id] = {name_at(first_occurrence[id]), id};
  std::sort(sorted.begin(), sorted.end());  // byte order: names are distinct
  std::vector<std::uint32_t> group_of_root(names, kAbsent);
  std::vector<std::vector<std::size_t>> groups;
  for (const auto& [name, id] : sorted) {
    const std::uint32_t root = find_root(parent, id);
    if (group_of_root[root] == kAbsent) {
      group_of_root[root] = static_cast<std::uint32_t>(groups.size());
      groups.emplace_back();
    }
    groups[group_of_root[root]].push_back(first_occurrence[id]);
  }
  return groups;
}

NodeCycles detect_cycles(const NameGraph& graph, const InterruptCheck& interrupted) {
  CompactGraph g = compact(graph);
  const std::uint32_t n = g.size();
  NodeCycles out{std::move(g.first_position), {}};
  enum : std::uint8_t { kUnvisited, kOnPath, kDone };
  std::vector<std::uint8_t> colour(n, kUnvisited);
  std::vector<std::uint32_t> path;          // the current path, root first
  std::vector<std::size_t> cursor;          // per path entry: its next edge
  std::vector<std::uint32_t> path_index(n);  // where an on-path node sits in `path`
  WorkMeter meter(interrupted);
  auto enter = [&](std::uint32_t u) {
    colour[u] = kOnPath;
    path_index[u] = static_cast<std::uint32_t>(path.size());
    path.push_back(u);
    cursor.push_back(g.offsets[u]);
  };
  for (std::uint32_t root = 0; root < n; ++root) {
    if (colour[root] != kUnvisited) continue;
    enter(root);
    while (!path.empty()) {
      const std::uint32_t u = path.back();
      std::size_t& e = cursor.back();
      if (e == g.offsets[u + 1]) {
        colour[u] = kDone;
        path.pop_back();
        cursor.pop_back();
        continue;
      }
      const std::uint32_t t = g.targets[e++];
      if (colour[t] == kUnvisited) {
        enter(t);
      } else if (colour[t] == kOnPath) {
        const std::size_t start = path_index[t];
        if (path.size() - start >= 2) {
          out.cycles.emplace_back(path.begin() + static_cast<std::ptrdiff_t>(start), path.end());
          meter.add(path.size() - start);
        }
      }
    }
  }
  return out;
}

}  // namespace thalren::graph
