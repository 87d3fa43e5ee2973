// Graph analytics on dicts of adjacency lists: pagerank, weighted_pagerank,
// betweenness_centrality, connected_components and detect_cycles.

#include "graph/graph_algo.hpp"

#include "families.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ga = thalren::graph;

namespace {

// The `adjacency` argument: any dict, of lists of names (Adjacency) or of
// dicts of edge weights (WeightedAdjacency). Its contents are converted
// inside the call, so an error there names the offending item, not the
// parameter. (Annotated as a Mapping: a dict's value type is invariant, so
// dict[str, list[str]] would not pass for dict[str, Sequence[str]].)
struct Adjacency {
  PyObject* dict = nullptr;
};
struct WeightedAdjacency : Adjacency {};

template <class A>
struct AdjacencyCaster {
  A value;
  bool load(PyObject* src) {
    if (!PyDict_Check(src)) return bind::type_mismatch(src, "dict");
    value.dict = src;
    return true;
  }
  A get() const { return value; }
};

}  // namespace

template <>
struct bind::Caster<Adjacency> : AdjacencyCaster<Adjacency> {
  static constexpr auto name = type_name("Mapping[str, Sequence[str]]");
};
template <>
struct bind::Caster<WeightedAdjacency> : AdjacencyCaster<WeightedAdjacency> {
  static constexpr auto name = type_name("Mapping[str, Mapping[str, float]]");
};

namespace {

using bind::Ref;

// A private copy of a dict's items in its own iteration order (a subclass
// that reorders iteration, like OrderedDict, is honoured).
Ref dict_snapshot(PyObject* dict) {
  if (PyDict_CheckExact(dict)) return bind::check_ref(PyDict_Copy(dict));
  Ref copy = bind::check_ref(PyDict_New());
  if (PyDict_Merge(copy.get(), dict, 1) < 0) throw bind::PythonError{};
  return copy;
}

// The converted graph, holding a reference to every object whose text it
// views: converting later values may run Python code (a sequence's __iter__,
// a weight's __float__, a finaliser), which must not free a name in use.
struct Converted {
  ga::NameGraph graph;
  Ref items;                      // the private copy of the adjacency dict: owns the keys
  std::vector<PyObject*> keys;  // parallel to graph.nodes
  std::vector<Ref> targets;     // parallel to graph.targets

  void add_node(PyObject* key) {
    graph.add_node(text_of(key));
    graph.node_hashes.push_back(text_hash(key));
    keys.push_back(key);
  }
  // Room for `nodes` nodes and `edges` edges, so that the arrays are written
  // once instead of being copied as they grow.
  void reserve(std::size_t nodes, std::size_t edges, bool weighted) {
    graph.nodes.reserve(nodes);
    graph.node_hashes.reserve(nodes);
    graph.edge_offsets.reserve(nodes + 1);
    keys.reserve(nodes);
    graph.targets.reserve(edges);
    graph.target_hashes.reserve(edges);
    targets.reserve(edges);
    if (weighted) graph.weights.reserve(edges);
  }

  // Appends an out-edge to the node added last (its weight, if any, goes
  // to graph.weights separately).
  void add_target(PyObject* target) {
    const std::string_view text = text_of(target);
    graph.target_hashes.push_back(text_hash(target));
    targets.push_back(Ref::borrow(target));
    graph.add_edge(text);
  }

  // Drops the edges from position `mark` on (all of the last node's).
  void truncate_edges(std::size_t mark) {
    graph.targets.resize(mark);
    graph.target_hashes.resize(mark);
    graph.weights.resize(std::min(graph.weights.size(), mark));
    graph.edge_offsets.back() = mark;
    targets.resize(mark);
  }

  static std::string_view text_of(PyObject* o) {
    bind::Caster<std::string_view> text;
    if (!text.load(o)) throw bind::PythonError{};
    return text.get();
  }
  // The str hash of the text (cached in the object; a subclass's own
  // __hash__ is not consulted, so equal texts hash alike).
  static std::uint64_t text_hash(PyObject* o) {
    const Py_hash_t h = PyUnicode_Type.tp_hash(o);
    if (h == -1) throw bind::PythonError{};
    return static_cast<std::uint64_t>(h);
  }
};

// Names sit all over the heap and each is read once: start loading the next
// entry's key and value while this one is converted.
void prefetch_next_entry(PyObject* dict, Py_ssize_t pos) {
  PyObject* key;
  PyObject* value;
  if (PyDict_Next(dict, &pos, &key, &value)) {
    __builtin_prefetch(key);
    __builtin_prefetch(value);
  }
}

// Values are sequences of str. Exact lists and tuples are read in place (no
// Python code runs while their items are converted); anything else through a
// snapshot.
Converted convert_lists(Adjacency adjacency) {
  Converted c;
  c.items = dict_snapshot(adjacency.dict);
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  // Edges are not counted beforehand: another pass over the values costs
  // about what growing the arrays does.
  c.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(c.items.get())), 0, false);
  while (PyDict_Next(c.items.get(), &pos, &key, &value)) {
    c.add_node(key);
    Ref snapshot;
    PyObject* seq = value;
    if (!PyList_CheckExact(value) && !PyTuple_CheckExact(value)) {
      snapshot = bind::sequence_snapshot(value);
      if (!snapshot) throw bind::PythonError{};
      seq = snapshot.get();
    }
    PyObject** items = PySequence_Fast_ITEMS(seq);
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(seq);
    for (Py_ssize_t i = 0; i < size; ++i) c.add_target(items[i]);
  }
  return c;
}

// A weight read without running Python code.
bool plain_weight(PyObject* w) { return PyFloat_CheckExact(w) || PyLong_CheckExact(w); }

// Converts one node's edges straight from its exact dict, unless a weight
// would run Python code (__float__), which could change the dict while it is
// read: then converts nothing and returns false.
bool convert_plain_edges(Converted& c, PyObject* edges) {
  Py_ssize_t pos = 0;
  PyObject* target;
  PyObject* weight;
  const std::size_t mark = c.targets.size();
  while (PyDict_Next(edges, &pos, &target, &weight)) {
    if (!plain_weight(weight)) {
      c.truncate_edges(mark);
      return false;
    }
    c.add_target(target);
    const double w = PyFloat_CheckExact(weight) ? PyFloat_AS_DOUBLE(weight) : PyLong_AsDouble(weight);
    if (w == -1.0 && PyErr_Occurred()) throw bind::PythonError{};
    c.graph.weights.push_back(w);
  }
  return true;
}

// Values are dicts of str to number.
Converted convert_weighted(WeightedAdjacency adjacency) {
  Converted c;
  c.items = dict_snapshot(adjacency.dict);
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  std::size_t edges = 0;  // in the exact dicts; others are counted as they come
  while (PyDict_Next(c.items.get(), &pos, &key, &value)) {
    if (PyDict_CheckExact(value)) edges += static_cast<std::size_t>(PyDict_GET_SIZE(value));
  }
  c.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(c.items.get())), edges, true);
  pos = 0;
  while (PyDict_Next(c.items.get(), &pos, &key, &value)) {
    prefetch_next_entry(c.items.get(), pos);
    c.add_node(key);
    if (!PyDict_Check(value)) {
      bind::type_mismatch(value, "dict");
      throw bind::PythonError{};
    }
    if (PyDict_CheckExact(value) && convert_plain_edges(c, value)) continue;
    Ref edges = dict_snapshot(value);
    Py_ssize_t inner = 0;
    PyObject* target;
    PyObject* weight;
    while (PyDict_Next(edges.get(), &inner, &target, &weight)) {
      c.add_target(target);
      bind::Caster<double> number;
      if (!number.load(weight)) throw bind::PythonError{};
      c.graph.weights.push_back(number.get());
    }
  }
  return c;
}

// A name for a result: the caller's own str object when it is an exact str.
PyObject* name_object(PyObject* given, std::string_view text) {
  return PyUnicode_CheckExact(given) ? Py_NewRef(given) : bind::str_from_utf8(text);
}

// Holds off automatic garbage collection while a result of many small lists
// is built. No Python code runs meanwhile; a collection would only traverse
// the lists just made, again after every few hundred of them. The one that
// is due runs after the call instead.
class CollectionDeferred {
 public:
  CollectionDeferred() : was_enabled_(PyGC_Disable() != 0) {}
  ~CollectionDeferred() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectionDeferred(const CollectionDeferred&) = delete;
  CollectionDeferred& operator=(const CollectionDeferred&) = delete;

 private:
  bool was_enabled_;
};

Ref node_dict(const Converted& c, const ga::NodeValues& result) {
  Ref dict = bind::check_ref(PyDict_New());
  for (std::size_t i = 0; i < result.values.size(); ++i) {
    const std::size_t p = result.first_position[i];
    Ref key = Ref::steal(name_object(c.keys[p], c.graph.nodes[p]));
    Ref value = bind::check_ref(PyFloat_FromDouble(result.values[i]));
    if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) throw bind::PythonError{};
  }
  return dict;
}

Ref pagerank(Adjacency adjacency, double damping, std::uint64_t iterations, double tolerance) {
  Converted c = convert_lists(adjacency);
  return node_dict(c, bind::unlocked([&] { return ga::pagerank(c.graph, damping, iterations, tolerance); }));
}

Ref weighted_pagerank(WeightedAdjacency adjacency, double damping, std::uint64_t iterations) {
  Converted c = convert_weighted(adjacency);
  return node_dict(
      c, bind::unlocked([&] { return ga::weighted_pagerank(c.graph, damping, iterations); }));
}

Ref betweenness_centrality(Adjacency adjacency, bool normalized) {
  Converted c = convert_lists(adjacency);
  return node_dict(
      c, bind::unlocked([&] { return ga::betweenness_centrality(c.graph, normalized); }));
}

Ref connected_components(Adjacency adjacency) {
  Converted c = convert_lists(adjacency);
  const ga::Components components = ga::connected_components(c.graph);
  const std::size_t given = c.graph.nodes.size();
  const std::size_t count = components.offsets.size() - 1;
  const CollectionDeferred deferred;
  Ref out = bind::check_ref(PyList_New(static_cast<Py_ssize_t>(count)));
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t begin = components.offsets[k];
    const std::size_t end = components.offsets[k + 1];
    Ref group = bind::check_ref(PyList_New(static_cast<Py_ssize_t>(end - begin)));
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t occ = components.names[i];
      PyObject* name = occ < given ? name_object(c.keys[occ], c.graph.nodes[occ])
                                   : name_object(c.targets[occ - given].get(), c.graph.targets[occ - given]);
      PyList_SET_ITEM(group.get(), static_cast<Py_ssize_t>(i - begin), name);
    }
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(k), group.release());
  }
  return out;
}

Ref detect_cycles(Adjacency adjacency) {
  Converted c = convert_lists(adjacency);
  const ga::NodeCycles result = bind::unlocked([&] { return ga::detect_cycles(c.graph); });
  Ref out = bind::check_ref(PyList_New(static_cast<Py_ssize_t>(result.cycles.size())));
  for (std::size_t k = 0; k < result.cycles.size(); ++k) {
    const std::vector<std::uint32_t>& cycle = result.cycles[k];
    Ref list = bind::check_ref(PyList_New(static_cast<Py_ssize_t>(cycle.size())));
    for (std::size_t i = 0; i < cycle.size(); ++i) {
      const std::size_t p = result.first_position[cycle[i]];
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), name_object(c.keys[p], c.graph.nodes[p]));
    }
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(k), list.release());
  }
  return out;
}

}  // namespace

const bind::Family& graph_algo_family() {
  static const bind::Family family{
      bind::def<"pagerank(adjacency, damping=0.85, iterations=100, tolerance=1e-6)", &pagerank,
                bind::returns<"dict[str, float]">>(
          "PageRank of a directed graph given as a dict of adjacency lists.\n\n"
          "Plain power iteration with a uniform teleport term; stops after `iterations`\n"
          "iterations or once no rank changes by `tolerance` or more. Rank held by nodes\n"
          "without out-edges is not redistributed and names that are not keys get none,\n"
          "so the ranks may sum to less than 1. Returns dict[str, float]."),
      bind::def<"weighted_pagerank(adjacency, damping=0.85, iterations=100)", &weighted_pagerank,
                bind::returns<"dict[str, float]">>(
          "PageRank of a graph given as a dict of dicts of edge weights.\n\n"
          "Each node shares rank * damping among its edges in proportion to their\n"
          "weights; a node whose weights sum to zero or less shares nothing. Always runs\n"
          "`iterations` iterations. Returns dict[str, float]."),
      bind::def<"betweenness_centrality(adjacency, normalized=True)", &betweenness_centrality,
                bind::returns<"dict[str, float]">>(
          "Betweenness centrality of every key (Brandes' algorithm, unweighted, directed).\n\n"
          "With normalized and at least three nodes, values are scaled by\n"
          "1 / ((n - 2)(n - 1)). Returns dict[str, float]."),
      bind::def<"connected_components(adjacency)", &connected_components,
                bind::returns<"list[list[str]]">>(
          "Weakly connected components over every name, key or neighbour.\n\n"
          "Returns a list of components, each a list of names in ascending order."),
      bind::def<"detect_cycles(adjacency)", &detect_cycles,
                bind::returns<"list[list[str]]">>(
          "Cycles found by depth-first search, one per edge back into the current path.\n\n"
          "Returns a list of cycles, each a list of node names in path order without\n"
          "repeating the first; a node listing itself is not reported."),
  };
  return family;
}
