// PageRank, betweenness centrality, connected components and cycle detection.
#include "graph/graph_algo.hpp"

#include "base/interrupt.hpp"

#include <xxhash.h>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <type_traits>
#include <utility>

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
  std::string_view name(std::uint32_t number) const { return names_[number]; }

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
};

InEdges in_edges(const CompactGraph& g) {
  const std::uint32_t n = g.size();
  InEdges in;
  in.offsets.assign(n + 1, 0);
  for (std::uint32_t t : g.targets) ++in.offsets[t + 1];
  std::partial_sum(in.offsets.begin(), in.offsets.end(), in.offsets.begin());
  in.sources.resize(in.offsets[n]);
  std::vector<std::size_t> fill(in.offsets.begin(), in.offsets.end() - 1);
  for (std::uint32_t u = 0; u < n; ++u) {
    for (std::size_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) in.sources[fill[g.targets[e]]++] = u;
  }
  return in;
}


// Weighted PageRank sums every node's in-edge shares one after another, and
// nodes have few in-edges of varying number: summed node by node, the loop
// over a node's edges would end at an unpredictable point for every node.
// Instead nodes are laid out in slots, four to a group, groups ordered by
// in-degree; a group's entries hold the first in-edge of each of its four
// nodes, then the second, and so on, so that four sums advance side by side
// for a number of steps that repeats from group to group. The last group of
// each in-degree is padded with idle slots whose edges carry weight 0 from
// the idle slot itself, so their (discarded) sums stay apart.
template <class W>
struct LaneLayout {
  static constexpr std::size_t kLanes = 4;
  std::vector<std::uint32_t> slot_of;       // per node
  std::vector<std::size_t> group_begin;     // group g's entries: [group_begin[g], group_begin[g + 1])
  std::vector<std::uint32_t> source;        // per entry: the source's slot
  std::vector<W> weight;                    // per entry
  std::vector<double> total;                // per slot: the node's total weight (1 for idle slots)

  std::size_t groups() const { return group_begin.size() - 1; }
  std::size_t slots() const { return kLanes * groups(); }
};

// The layout of the edges of `g` from the nodes for which `sends(u)` holds.
// A node's in-edges come in order of source node, then of position in the
// source's list: the order in which sending each node's shares along its
// out-edges, node by node, would add them.
template <class W, class Sends>
LaneLayout<W> lane_layout(const CompactGraph& g, Sends sends) {
  constexpr std::size_t kLanes = LaneLayout<W>::kLanes;
  const std::uint32_t n = g.size();
  std::vector<std::uint32_t> in_degree(n, 0);
  for (std::uint32_t u = 0; u < n; ++u) {
    if (!sends(u)) continue;
    for (std::size_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) ++in_degree[g.targets[e]];
  }
  // Nodes by in-degree (counting sort, stable).
  std::uint32_t max_degree = 0;
  for (std::uint32_t v = 0; v < n; ++v) max_degree = std::max(max_degree, in_degree[v]);
  std::vector<std::size_t> first_of_degree(std::size_t{max_degree} + 2, 0);
  for (std::uint32_t v = 0; v < n; ++v) ++first_of_degree[in_degree[v] + 1];
  std::partial_sum(first_of_degree.begin(), first_of_degree.end(), first_of_degree.begin());
  std::vector<std::uint32_t> by_degree(n);
  {
    std::vector<std::size_t> fill(first_of_degree.begin(), first_of_degree.end() - 1);
    for (std::uint32_t v = 0; v < n; ++v) by_degree[fill[in_degree[v]]++] = v;
  }
  constexpr std::uint32_t kIdle = kAbsent;
  std::vector<std::uint32_t> slot_node;  // per slot: its node, or kIdle
  slot_node.reserve(n + kLanes * (std::size_t{max_degree} + 1));
  LaneLayout<W> lay;
  lay.group_begin.push_back(0);
  for (std::size_t d = 0; d <= max_degree; ++d) {
    const std::size_t begin = first_of_degree[d];
    const std::size_t end = first_of_degree[d + 1];
    for (std::size_t i = begin; i < end; i += kLanes) {
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        slot_node.push_back(i + lane < end ? by_degree[i + lane] : kIdle);
      }
      lay.group_begin.push_back(lay.group_begin.back() + kLanes * d);
    }
  }
  const std::size_t slots = slot_node.size();
  checked_count(slots);
  lay.slot_of.resize(n);
  lay.total.resize(slots);
  const std::size_t entries = lay.group_begin.back();
  lay.source.resize(entries);
  lay.weight.resize(entries);
  for (std::size_t slot = 0; slot < slots; ++slot) {
    const std::uint32_t v = slot_node[slot];
    if (v != kIdle) {
      lay.slot_of[v] = static_cast<std::uint32_t>(slot);
      lay.total[slot] = g.total_weight[v];
      continue;
    }
    // An idle slot's edges come from itself with weight 0.
    lay.total[slot] = 1.0;
    const std::size_t group = slot / kLanes;
    for (std::size_t k = lay.group_begin[group] + slot % kLanes; k < lay.group_begin[group + 1]; k += kLanes) {
      lay.source[k] = static_cast<std::uint32_t>(slot);
      lay.weight[k] = 0;
    }
  }
  // Each node's in-edges fill its lane row by row, in sending order.
  std::vector<std::uint32_t> row(n, 0);
  for (std::uint32_t u = 0; u < n; ++u) {
    if (!sends(u)) continue;
    const std::uint32_t from = lay.slot_of[u];
    for (std::size_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) {
      const std::uint32_t slot = lay.slot_of[g.targets[e]];
      const std::size_t k = lay.group_begin[slot / kLanes] + kLanes * row[g.targets[e]]++ + slot % kLanes;
      lay.source[k] = from;
      lay.weight[k] = static_cast<W>(g.weights[e]);
    }
  }
  return lay;
}

// One iteration: next[slot] = base plus the shares of the slot's in-edges,
// row by row, a share being (weight * rd) / total of the edge's source, where
// `node` interleaves each slot's rd (rank * damping) and total. Every lane
// rounds exactly as that scalar expression does, in the same order; the four
// lanes of a group are independent, so their divisions overlap.
template <class W>
void iterate_portable(const LaneLayout<W>& lay, const double* node, double base, double* next) {
  constexpr std::size_t kLanes = LaneLayout<W>::kLanes;
  const std::size_t* begin = lay.group_begin.data();
  for (std::size_t g = 0; g < lay.groups(); ++g) {
    double sum[kLanes] = {base, base, base, base};
    for (std::size_t k = begin[g]; k < begin[g + 1]; k += kLanes) {
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const double* p = node + 2 * std::size_t{lay.source[k + lane]};
        sum[lane] += (static_cast<double>(lay.weight[k + lane]) * p[0]) / p[1];
      }
    }
    std::copy_n(sum, kLanes, next + kLanes * g);
  }
}

#if defined(__x86_64__)
template <class W>
__attribute__((target("avx2"))) void iterate_avx2(const LaneLayout<W>& lay, const double* node, double base,
                                                  double* next) {
  static_assert(LaneLayout<W>::kLanes == 4);
  const std::size_t* begin = lay.group_begin.data();
  const std::uint32_t* source = lay.source.data();
  const W* weight = lay.weight.data();
  for (std::size_t g = 0; g < lay.groups(); ++g) {
    __m256d sum = _mm256_set1_pd(base);
    for (std::size_t k = begin[g]; k < begin[g + 1]; k += 4) {
      const __m128d p0 = _mm_loadu_pd(node + 2 * std::size_t{source[k]});
      const __m128d p1 = _mm_loadu_pd(node + 2 * std::size_t{source[k + 1]});
      const __m128d p2 = _mm_loadu_pd(node + 2 * std::size_t{source[k + 2]});
      const __m128d p3 = _mm_loadu_pd(node + 2 * std::size_t{source[k + 3]});
      const __m256d a = _mm256_set_m128d(p2, p0);  // rd0 total0 rd2 total2
      const __m256d b = _mm256_set_m128d(p3, p1);  // rd1 total1 rd3 total3
      __m256d w;
      if constexpr (std::is_same_v<W, float>) {
        w = _mm256_cvtps_pd(_mm_loadu_ps(weight + k));
      } else {
        w = _mm256_loadu_pd(weight + k);
      }
      sum = _mm256_add_pd(sum, _mm256_div_pd(_mm256_mul_pd(w, _mm256_unpacklo_pd(a, b)), _mm256_unpackhi_pd(a, b)));
    }
    _mm256_storeu_pd(next + 4 * g, sum);
  }
  // The callers' SSE code would otherwise run with the upper halves dirty.
  _mm256_zeroupper();
}
#endif

// Runs the iterations on ranks indexed by slot.
template <class W>
void weighted_iterations(const LaneLayout<W>& lay, double damping, double base, std::uint64_t iterations,
                         std::vector<double>& rank, interrupt::Poller& meter) {
  void (*iterate)(const LaneLayout<W>&, const double*, double, double*) = &iterate_portable<W>;
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) iterate = &iterate_avx2<W>;
#endif
  const std::size_t slots = lay.slots();
  std::vector<double> next(slots);
  std::vector<double> node(2 * slots);  // rd, total per slot
  for (std::size_t slot = 0; slot < slots; ++slot) node[2 * slot + 1] = lay.total[slot];
  for (std::uint64_t it = 0; it < iterations; ++it) {
    for (std::size_t slot = 0; slot < slots; ++slot) node[2 * slot] = rank[slot] * damping;
    iterate(lay, node.data(), base, next.data());
    rank.swap(next);
    meter.tick(slots + lay.source.size());
  }
}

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

// Union-find root, halving the path on the way.
std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

// Distinct names into ascending byte order. Names often share long prefixes
// (paths), so they are compared eight bytes at a time through a key cached
// beside each name: a range is sorted by the eight bytes at some depth (a
// name that ends inside them sorts before the longer names it is a prefix
// of), and each run of names agreeing on all eight is sorted again eight
// bytes deeper. Large ranges are sorted by radix on the key, skipping the
// key bytes they all share.
struct NameKey {
  std::uint64_t key;    // the bytes at [depth, depth + 8), big-endian, zero-filled past the end
  std::uint32_t avail;  // how many of those bytes the name has
  std::uint32_t id;
};

void load_key(NameKey& k, std::string_view name, std::size_t depth) {
  const std::size_t take = std::min<std::size_t>(8, name.size() - depth);
  std::uint64_t bytes = 0;
  if (take > 0) std::memcpy(&bytes, name.data() + depth, take);  // zero past the end
  if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap64(bytes);
  k.key = bytes;
  k.avail = static_cast<std::uint32_t>(take);
}

// Stable radix sort of [a, a + n) by key, `tmp` being as large; a pass per
// key byte in which the keys differ.
void radix_by_key(NameKey* a, NameKey* tmp, std::size_t n) {
  std::uint64_t all = ~std::uint64_t{0};
  std::uint64_t any = 0;
  for (std::size_t i = 0; i < n; ++i) {
    all &= a[i].key;
    any |= a[i].key;
  }
  const std::uint64_t varying = all ^ any;
  NameKey* from = a;
  NameKey* to = tmp;
  for (unsigned shift = 0; shift < 64; shift += 8) {
    if (((varying >> shift) & 255) == 0) continue;
    // Neighbouring keys often share the byte: two tables, so that an
    // increment seldom waits for the one just before it.
    std::uint32_t pair[2][256] = {};
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
      ++pair[0][(from[i].key >> shift) & 255];
      ++pair[1][(from[i + 1].key >> shift) & 255];
    }
    if (i < n) ++pair[0][(from[i].key >> shift) & 255];
    std::size_t counts[256];
    std::size_t at = 0;
    for (unsigned c = 0; c < 256; ++c) {
      counts[c] = at;
      at += std::size_t{pair[0][c]} + pair[1][c];
    }
    for (std::size_t i = 0; i < n; ++i) to[counts[(from[i].key >> shift) & 255]++] = from[i];
    std::swap(from, to);
  }
  if (from != a) std::copy(from, from + n, a);
}

template <class NameOf>
std::vector<std::uint32_t> sorted_names(std::uint32_t count, NameOf name_of) {
  constexpr std::size_t kRadixFrom = 32;
  auto less = [](const NameKey& x, const NameKey& y) { return x.key != y.key ? x.key < y.key : x.avail < y.avail; };
  std::vector<NameKey> keys(count);
  std::vector<NameKey> tmp(count);
  for (std::uint32_t id = 0; id < count; ++id) keys[id].id = id;
  struct Range {
    std::size_t begin, end, depth;
  };
  std::vector<Range> todo;
  if (count > 1) todo.push_back({0, count, 0});
  while (!todo.empty()) {
    const Range r = todo.back();
    todo.pop_back();
    NameKey* a = keys.data() + r.begin;
    const std::size_t n = r.end - r.begin;
    constexpr std::size_t kAhead = 8;  // names lie all over the heap
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(name_of(a[i + kAhead].id).data() + r.depth);
      load_key(a[i], name_of(a[i].id), r.depth);
    }
    if (n < kRadixFrom) {
      std::sort(a, a + n, less);
    } else {
      radix_by_key(a, tmp.data(), n);
      // Equal keys: a name that ends inside them first.
      for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && a[j].key == a[i].key) ++j;
        if (j - i > 1) std::sort(a + i, a + j, less);
        i = j;
      }
    }
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      while (j < n && a[j].key == a[i].key && a[j].avail == a[i].avail) ++j;
      // Distinct names agree on a whole key only if they go on past it.
      if (j - i > 1) todo.push_back({r.begin + i, r.begin + j, r.depth + 8});
      i = j;
    }
  }
  std::vector<std::uint32_t> order(count);
  for (std::uint32_t i = 0; i < count; ++i) order[i] = keys[i].id;
  return order;
}

}  // namespace

NodeValues pagerank(const NameGraph& graph, double damping, std::uint64_t iterations, double tolerance) {
  CompactGraph g = compact(graph);
  const std::uint32_t n = g.size();
  const InEdges in = in_edges(g);
  NodeValues out{std::move(g.first_position), {}};
  if (n == 0) return out;
  const double inv = 1.0 / static_cast<double>(n);
  const double base = (1.0 - damping) * inv;
  std::vector<double> rank(n, inv);
  std::vector<double> next(n);
  std::vector<double> share(n);  // what each node sends along each of its edges
  interrupt::Poller meter;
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
    meter.tick(n + in.sources.size());
  }
  out.values = std::move(rank);
  return out;
}

NodeValues weighted_pagerank(const NameGraph& graph, double damping, std::uint64_t iterations) {
  CompactGraph g = compact(graph, Weights::kUse);
  const std::uint32_t n = g.size();
  // A node whose weights sum to zero or less sends nothing; a NaN sum is sent.
  auto sends = [&](std::uint32_t u) { return !(g.total_weight[u] <= 0); };
  NodeValues out{std::move(g.first_position), {}};
  if (n == 0) return out;
  const double inv = 1.0 / static_cast<double>(n);
  const double base = (1.0 - damping) * inv;
  std::vector<double> rank(n, inv);
  interrupt::Poller meter;
  // Weights that are all exactly floats are stored as floats: the same
  // numbers, half the bytes to stream per edge and iteration.
  const bool fits_float = std::all_of(g.weights.begin(), g.weights.end(), [](double w) {
    return static_cast<double>(static_cast<float>(w)) == w;  // false for NaN
  });
  auto run = [&](const auto& lay) {
    std::vector<double> by_slot(lay.slots(), inv);
    weighted_iterations(lay, damping, base, iterations, by_slot, meter);
    for (std::uint32_t v = 0; v < n; ++v) rank[v] = by_slot[lay.slot_of[v]];
  };
  if (fits_float) {
    run(lane_layout<float>(g, sends));
  } else {
    run(lane_layout<double>(g, sends));
  }
  out.values = std::move(rank);
  return out;
}

NodeValues betweenness_centrality(const NameGraph& graph, bool normalized) {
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
  interrupt::Poller meter;
  for (std::uint32_t s = 0; s < n; ++s) {
    if (!brandes_source(g, s, w, w.sigma_u64, centrality)) {
      // More shortest paths than 64 bits count: this source again with
      // floating-point path counts, which keep their magnitude.
      w.sigma_f64.assign(n, 0.0);
      brandes_source(g, s, w, w.sigma_f64, centrality);
    }
    meter.tick(n + g.targets.size());
  }
  if (normalized && n >= 3) {
    const double scale = 1.0 / ((static_cast<double>(n) - 2.0) * (static_cast<double>(n) - 1.0));
    for (double& c : centrality) c *= scale;
  }
  return NodeValues{std::move(g.first_position), std::move(centrality)};
}

Components connected_components(const NameGraph& graph) {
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

  // Union by size keeps the trees shallow.
  std::vector<std::uint32_t> parent(names);
  std::iota(parent.begin(), parent.end(), 0u);
  std::vector<std::uint32_t> size(names, 1);
  for (std::uint32_t u = 0; u < names; ++u) {
    const std::size_t p = last_position[u];
    if (p == kNoList) continue;
    for (std::size_t e = graph.edge_offsets[p]; e < graph.edge_offsets[p + 1]; ++e) {
      std::uint32_t a = find_root(parent, u);
      std::uint32_t b = find_root(parent, id_of[given + e]);
      if (a == b) continue;
      if (size[a] > size[b]) std::swap(a, b);
      parent[a] = b;
      size[b] += size[a];
    }
  }

  // Components numbered in order of their first name; then each name goes to
  // its component's next place.
  const std::vector<std::uint32_t> sorted =
      sorted_names(names, [&](std::uint32_t id) { return index.name(id); });
  std::vector<std::uint32_t> group_of_root(names, kAbsent);
  std::vector<std::uint32_t> group_at(names);  // by place in `sorted`
  Components out;
  for (std::uint32_t i = 0; i < names; ++i) {
    const std::uint32_t root = find_root(parent, sorted[i]);
    if (group_of_root[root] == kAbsent) {
      group_of_root[root] = static_cast<std::uint32_t>(out.offsets.size() - 1);
      out.offsets.push_back(0);
    }
    group_at[i] = group_of_root[root];
    ++out.offsets[group_at[i] + 1];
  }
  std::partial_sum(out.offsets.begin(), out.offsets.end(), out.offsets.begin());
  out.names.resize(names);
  std::vector<std::size_t> next(out.offsets.begin(), out.offsets.end() - 1);
  for (std::uint32_t i = 0; i < names; ++i) out.names[next[group_at[i]]++] = first_occurrence[sorted[i]];
  return out;
}

NodeCycles detect_cycles(const NameGraph& graph) {
  CompactGraph g = compact(graph);
  const std::uint32_t n = g.size();
  NodeCycles out{std::move(g.first_position), {}};
  enum : std::uint8_t { kUnvisited, kOnPath, kDone };
  std::vector<std::uint8_t> colour(n, kUnvisited);
  std::vector<std::uint32_t> path;          // the current path, root first
  std::vector<std::size_t> cursor;          // per path entry: its next edge
  std::vector<std::uint32_t> path_index(n);  // where an on-path node sits in `path`
  interrupt::Poller meter;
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
          meter.tick(path.size() - start);
        }
      }
    }
  }
  return out;
}

}  // namespace thalren::graph
