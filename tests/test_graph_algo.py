"""PageRank, weighted PageRank, betweenness, connected components and cycle detection.

Results are compared with the plain models in thalren_reference.graph_algo, which visit
nodes in dict order and edges in list order: floats must agree bit for bit.
"""
import collections
import math
import random
import signal
import struct

import pytest

import thalren_native as tn
from thalren_reference import graph_algo as ref

NAN = float("nan")
INF = float("inf")


def bits(x):
    return struct.pack("<d", x)


def assert_same_floats(got, want):
    """Dicts of floats equal bit for bit (NaN payloads aside, -0.0 distinct from 0.0)."""
    assert sorted(got) == sorted(want)
    for k in want:
        g, w = got[k], want[k]
        assert type(g) is float
        assert (math.isnan(g) and math.isnan(w)) or bits(g) == bits(w), (k, g, w)


def sorted_components(components):
    return sorted(sorted(c) for c in components)


# ---- the documented examples ------------------------------------------------------------------

def test_pagerank_examples():
    assert tn.pagerank({}) == {}
    assert tn.pagerank({"a": ["b"], "b": ["a"]}) == {"a": 0.5, "b": 0.5}
    assert tn.pagerank({"a": ["b"], "b": []}) == {"a": 0.07500000000000001, "b": 0.13875}
    assert tn.pagerank({"a": ["x"]}) == {"a": 0.15000000000000002}
    g = {"a": ["b", "c"], "b": ["c"], "c": ["a"], "d": []}
    assert tn.pagerank(g, iterations=0) == {k: 0.25 for k in g}
    # A duplicated neighbour gets two shares and counts twice in the out-degree.
    assert tn.pagerank({"a": ["b", "b", "c"], "b": [], "c": []}, iterations=1) == ref.pagerank(
        {"a": ["b", "b", "c"], "b": [], "c": []}, iterations=1)


def test_pagerank_tolerance_zero_never_stops_early():
    g = {"a": ["b"], "b": ["a"]}  # converged after one iteration: diff 0.0
    assert tn.pagerank(g, tolerance=0.0, iterations=7) == {"a": 0.5, "b": 0.5}
    chain = {"a": ["b"], "b": ["c"], "c": []}
    for iterations in (1, 2, 3, 50):
        assert_same_floats(tn.pagerank(chain, tolerance=0.0, iterations=iterations),
                           ref.pagerank(chain, tolerance=0.0, iterations=iterations))


def test_weighted_pagerank_examples():
    assert tn.weighted_pagerank({}) == {}
    assert tn.weighted_pagerank({"a": {"b": 0}, "b": {}}, iterations=1) == {
        "a": 0.07500000000000001, "b": 0.07500000000000001}
    r = tn.weighted_pagerank({"a": {"b": 3, "c": 1}, "b": {"c": 1}, "c": {"a": 1}}, iterations=1)
    assert r["a"] == 0.05 + 0.85 / 3
    assert r["b"] == 0.2625
    assert r["c"] == pytest.approx(0.4041667, abs=1e-7)


def test_betweenness_examples():
    assert tn.betweenness_centrality({}) == {}
    chain = {"a": ["b"], "b": ["c"], "c": []}
    assert tn.betweenness_centrality(chain) == {"a": 0.0, "b": 0.5, "c": 0.0}
    assert tn.betweenness_centrality(chain, normalized=False) == {"a": 0.0, "b": 1.0, "c": 0.0}
    assert tn.betweenness_centrality({"a": ["b"], "b": ["a", "c"], "c": ["b"]})["b"] == 1.0
    diamond = {"a": ["b", "c"], "b": ["d"], "c": ["d"], "d": []}
    assert tn.betweenness_centrality(diamond, normalized=False) == {"a": 0.0, "b": 0.5, "c": 0.5, "d": 0.0}
    # Below three nodes there is nothing to scale by.
    assert tn.betweenness_centrality({"a": ["b"], "b": ["a"]}) == {"a": 0.0, "b": 0.0}
    # A name that is not a key gets nothing and carries no path.
    assert tn.betweenness_centrality({"a": ["x", "b"], "b": ["x"], "x2": []}, normalized=False) == {
        "a": 0.0, "b": 0.0, "x2": 0.0}


def test_components_and_cycles_examples():
    assert tn.connected_components({}) == []
    assert tn.detect_cycles({}) == []
    assert tn.connected_components({"a": ["b"], "c": ["d"], "e": []}) == [["a", "b"], ["c", "d"], ["e"]]
    assert tn.detect_cycles({"a": ["b"], "b": ["c"], "c": ["a"]}) == [["a", "b", "c"]]
    assert tn.detect_cycles({"a": ["a"]}) == []
    assert tn.detect_cycles({"a": ["b"], "b": ["a", "c"], "c": ["b"]}) == [["a", "b"], ["b", "c"]]
    assert tn.detect_cycles({"a": ["x"], "x2": ["a"]}) == []


def test_components_of_names_only_in_lists():
    # Far more names than keys: the name table grows during the call.
    g = {"hub": [f"leaf{i}" for i in range(20000)] + ["hub"], "lone": ["leaf7", "other"], "z": []}
    assert tn.connected_components(g) == ref.connected_components(g)
    assert tn.detect_cycles(g) == [] and tn.pagerank(g)["z"] == ref.pagerank(g)["z"]


def test_components_order_is_byte_order():
    # Byte order of UTF-8, not code-point order of UTF-16 or locale order: 'Z' < 'a' < 'é' < '😀'.
    g = {"😀": ["a"], "é": ["Z"], "a": ["é"], "\uffff": []}
    assert tn.connected_components(g) == [["Z", "a", "é", "😀"], ["\uffff"]]
    assert tn.connected_components(g) == ref.connected_components(g)


# ---- against the models, on seeded random graphs -----------------------------------------------

NAMES = ["a", "b", "node", "é", "日本", "😀", "", " ", "a b", "x\x00y"]


def random_graph(rng, n, edges_per_node, unknown=0.1):
    names = [rng.choice(NAMES) + str(i) for i in range(n)]
    graph = {}
    for name in names:
        out = []
        for _ in range(rng.randrange(edges_per_node * 2 + 1)):
            if rng.random() < unknown:
                out.append("missing" + str(rng.randrange(5)))
            else:
                out.append(rng.choice(names))  # self-loops and duplicates included
        graph[name] = out
    return graph


def random_weighted(rng, graph, special=()):
    out = {}
    for k, vs in graph.items():
        edges = {}
        for v in vs:
            r = rng.random()
            if special and r < 0.05:
                edges[v] = rng.choice(special)
            elif r < 0.5:
                edges[v] = rng.randrange(0, 10)
            else:
                edges[v] = rng.uniform(0.0, 5.0)
        out[k] = edges
    return out


GRAPH_SHAPES = [(1, 0), (2, 1), (5, 2), (30, 3), (200, 4), (60, 12)]


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("n,degree", GRAPH_SHAPES)
def test_against_model(seed, n, degree):
    rng = random.Random(seed * 1000 + n)
    g = random_graph(rng, n, degree)
    damping = rng.choice([0.85, 0.5, 0.99, 0.0, 1.0])
    iterations = rng.choice([0, 1, 5, 100])
    tolerance = rng.choice([1e-6, 0.0, 1e-12, 1.0])
    assert_same_floats(tn.pagerank(g, damping, iterations, tolerance), ref.pagerank(g, damping, iterations, tolerance))
    w = random_weighted(rng, g)
    assert_same_floats(tn.weighted_pagerank(w, damping, iterations), ref.weighted_pagerank(w, damping, iterations))
    for normalized in (True, False):
        assert_same_floats(tn.betweenness_centrality(g, normalized), ref.betweenness_centrality(g, normalized))
    assert tn.connected_components(g) == ref.connected_components(g)
    assert tn.detect_cycles(g) == ref.detect_cycles(g)


def test_results_repeat_to_the_last_bit():
    rng = random.Random(7)
    g = random_graph(rng, 300, 5)
    w = random_weighted(rng, g)
    first = [tn.pagerank(g), tn.weighted_pagerank(w), tn.betweenness_centrality(g)]
    for _ in range(3):
        again = [tn.pagerank(g), tn.weighted_pagerank(w), tn.betweenness_centrality(g)]
        for a, b in zip(first, again):
            assert list(a) == list(b)
            assert [bits(x) for x in a.values()] == [bits(x) for x in b.values()]


@pytest.mark.parametrize("special", [NAN, INF, -INF, -1.0, -0.0, 1e308, 5e-324])
def test_weighted_special_weights_against_model(special):
    rng = random.Random(11)
    w = random_weighted(rng, random_graph(rng, 40, 3), special=(special,))
    w["first"] = {"a0": special}  # at least one edge with the special weight
    for iterations in (1, 20):
        assert_same_floats(tn.weighted_pagerank(w, iterations=iterations), ref.weighted_pagerank(w, iterations=iterations))


def test_weighted_non_positive_totals():
    # Negative weights take part as they are; a total of zero or less sends nothing.
    g = {"a": {"b": 2, "c": -1}, "b": {"a": -1, "c": 1}, "c": {"a": -0.0}, "d": {"x": 1}}
    assert_same_floats(tn.weighted_pagerank(g, iterations=3), ref.weighted_pagerank(g, iterations=3))
    # A NaN total spreads NaN to every neighbour that is a node.
    r = tn.weighted_pagerank({"a": {"b": NAN}, "b": {}}, iterations=1)
    assert math.isnan(r["b"]) and not math.isnan(r["a"])


@pytest.mark.parametrize("weights", [
    (1, 2, 7, 0.5, -0.0, 2.0 ** 100),   # every weight exactly a float
    (1, 2, 0.1, 1 / 3, 2.0 ** -1074),   # some are not
    (INF, 1, 3),
])
@pytest.mark.parametrize("hub_in_degree", [3, 257, 1500])
def test_weighted_in_degrees_large_and_mixed(weights, hub_in_degree):
    # In-degrees from none to far more than most nodes have, each in-degree
    # shared by a count of nodes that is and is not a multiple of four.
    rng = random.Random(hub_in_degree)
    names = [f"n{i}" for i in range(hub_in_degree + 40)]
    w = {name: {} for name in names}
    for i, name in enumerate(names[1:]):
        if i < hub_in_degree:
            w[name]["n0"] = rng.choice(weights)
        for _ in range(i % 7):
            w[name][rng.choice(names)] = rng.choice(weights)
    w["n0"] = {"n1": rng.choice(weights), "n0": rng.choice(weights)}
    for iterations in (0, 1, 30):
        assert_same_floats(tn.weighted_pagerank(w, 0.85, iterations), ref.weighted_pagerank(w, 0.85, iterations))


@pytest.mark.parametrize("prefix", ["", "src/pkg/module_", "x" * 23, "\x00" * 9, "日本/" * 5])
def test_components_order_of_names_sharing_prefixes(prefix):
    # Names that share their first bytes, are prefixes of one another, differ
    # only past the eighth or sixteenth byte, or end in NUL bytes.
    rng = random.Random(len(prefix))
    names = [prefix + tail for tail in
             [str(i) for i in range(300)] + [str(i) + "\x00" for i in range(0, 300, 7)] + ["", "\x00", "\xff", "é"]]
    rng.shuffle(names)
    g = {}
    for name in names[: len(names) // 2]:
        g[name] = [rng.choice(names) for _ in range(rng.randrange(3))]
    got = tn.connected_components(g)
    assert got == ref.connected_components(g)
    assert sum(len(c) for c in got) == len({*g, *(v for vs in g.values() for v in vs)})


def test_calls_from_threads_that_end():
    # Several threads, each calling a few times and then ending: the results of one thread.
    import threading

    rng = random.Random(5)
    g = random_graph(rng, 6000, 3)
    w = random_weighted(rng, g)
    want = (tn.connected_components(g), tn.weighted_pagerank(w, iterations=3), tn.pagerank(g))
    got = []

    def work():
        for _ in range(2):
            got.append((tn.connected_components(g), tn.weighted_pagerank(w, iterations=3), tn.pagerank(g)))

    threads = [threading.Thread(target=work) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(got) == 6
    for result in got:
        assert result[0] == want[0]
        assert_same_floats(result[1], want[1])
        assert_same_floats(result[2], want[2])


@pytest.mark.parametrize("enabled", [True, False])
def test_components_leave_garbage_collection_as_it_was(enabled):
    import gc

    was = gc.isenabled()
    try:
        gc.enable() if enabled else gc.disable()
        tn.connected_components({f"n{i}": [f"n{i + 1}"] if i % 3 else [] for i in range(3000)})
        assert gc.isenabled() == enabled
    finally:
        gc.enable() if was else gc.disable()


@pytest.mark.parametrize("damping,tolerance", [(NAN, 1e-6), (INF, 1e-6), (0.85, NAN), (-INF, 0.0), (2.0, 1e-6)])
def test_non_finite_parameters_propagate(damping, tolerance):
    g = {"a": ["b", "c"], "b": ["a"], "c": ["a", "b"], "d": []}
    assert_same_floats(tn.pagerank(g, damping, 100, tolerance), ref.pagerank(g, damping, 100, tolerance))
    w = {"a": {"b": 1, "c": 2}, "b": {"a": 1}, "c": {"b": 0.5}}
    assert_same_floats(tn.weighted_pagerank(w, damping, 10), ref.weighted_pagerank(w, damping, 10))


def test_all_nan_ranks_stop_at_once():
    # Every difference is NaN and ignored, so diff is 0.0 and the first iteration is the last.
    r = tn.pagerank({"a": ["b"], "b": ["a"]}, damping=NAN, tolerance=1e-300, iterations=2**64 - 1)
    assert all(math.isnan(v) for v in r.values())


def test_path_counts_beyond_64_bits():
    # 70 diamonds in a row: 2**70 shortest paths from the first node to the last.
    g = {}
    layers = 70
    for i in range(layers):
        g[f"m{i}"] = [f"a{i}", f"b{i}"]
        g[f"a{i}"] = [f"m{i + 1}"]
        g[f"b{i}"] = [f"m{i + 1}"]
    g[f"m{layers}"] = []
    want = ref.betweenness_centrality(g, normalized=False)
    got = tn.betweenness_centrality(g, normalized=False)
    assert_same_floats(got, want)
    assert got["m35"] == want["m35"] > 0


# ---- hostile shapes ---------------------------------------------------------------------------

def test_long_chain_needs_no_native_stack():
    n = 1_000_000
    names = [f"n{i}" for i in range(n)]
    ring = {names[i]: [names[(i + 1) % n]] for i in range(n)}
    cycles = tn.detect_cycles(ring)
    assert len(cycles) == 1 and cycles[0] == names
    components = tn.connected_components(ring)
    assert len(components) == 1 and len(components[0]) == n
    chain = {names[i]: [names[i + 1]] if i + 1 < n else [] for i in range(n)}
    assert tn.detect_cycles(chain) == []
    r = tn.pagerank(chain, iterations=3)
    assert r[names[0]] == (1.0 - 0.85) * (1.0 / n) and len(r) == n


def test_long_chain_betweenness():
    n = 2000
    chain = {f"n{i}": [f"n{i + 1}"] if i + 1 < n else [] for i in range(n)}
    got = tn.betweenness_centrality(chain, normalized=False)
    assert all(got[f"n{i}"] == float(i * (n - 1 - i)) for i in range(n))


def test_deep_union_find_chains():
    # Unions that build a parent chain as long as the graph before any find compresses it.
    n = 300_000
    g = {f"k{i}": [f"k{i + 1}"] for i in range(n)}
    assert tn.connected_components(g) == [sorted((f"k{i}" for i in range(n + 1)), key=lambda s: s.encode())]
    g = {f"k{i}": [f"k{i - 1}"] for i in range(n, 0, -1)}
    assert len(tn.connected_components(g)) == 1


def test_many_cycles_through_one_node():
    g = {"hub": [f"s{i}" for i in range(2000)]}
    g.update({f"s{i}": ["hub"] for i in range(2000)})
    cycles = tn.detect_cycles(g)
    assert cycles == [["hub", f"s{i}"] for i in range(2000)]


def test_dict_subclasses_and_their_order():
    od = collections.OrderedDict([("a", ["b"]), ("b", ["c"]), ("c", ["a"])])
    od.move_to_end("a")  # iteration order: b, c, a
    assert tn.detect_cycles(od) == [["b", "c", "a"]]
    assert list(tn.pagerank(od)) == ["b", "c", "a"]
    dd = collections.defaultdict(list, {"a": ["b"], "b": []})
    assert tn.pagerank(dd) == ref.pagerank(dd)
    inner = collections.OrderedDict([("b", 1), ("a", 3)])
    assert tn.weighted_pagerank({"a": inner, "b": {}}) == ref.weighted_pagerank({"a": inner, "b": {}})


def test_str_subclass_names_come_back_as_str():
    class Name(str):
        pass

    r = tn.pagerank({Name("a"): [Name("b")], "b": []})
    assert r == {"a": 0.07500000000000001, "b": 0.13875}
    assert all(type(k) is str for k in r)
    comps = tn.connected_components({Name("a"): [Name("b")]})
    assert comps == [["a", "b"]] and all(type(x) is str for x in comps[0])
    cycles = tn.detect_cycles({Name("a"): ["b"], "b": [Name("a")]})
    assert cycles == [["a", "b"]] and all(type(x) is str for x in cycles[0])


def test_tuples_and_sequences_as_lists():
    class Seq:
        def __init__(self, items):
            self.items = items

        def __len__(self):
            return len(self.items)

        def __getitem__(self, i):
            return self.items[i]

    g = {"a": ("b", "c"), "b": Seq(["a"]), "c": []}
    assert tn.pagerank(g) == ref.pagerank({"a": ["b", "c"], "b": ["a"], "c": []})


def test_mutation_during_conversion_is_harmless():
    adjacency = {}

    class Evil:
        def __len__(self):
            adjacency.clear()
            return 1

        def __getitem__(self, i):
            if i == 0:
                return "k0"
            raise IndexError

    adjacency.update({f"k{i}": ["k1", "k2"] for i in range(50)})
    adjacency["evil"] = Evil()
    adjacency.update({f"z{i}": ["k0"] for i in range(50)})
    r = tn.pagerank(adjacency)
    assert len(r) == 101 and adjacency == {}

    weights = {"a": {"b": 1.0}, "b": {}}

    class EvilWeight:
        def __float__(self):
            weights.clear()
            weights["new"] = {}
            return 2.0

    weights["a"]["c"] = EvilWeight()
    weights["c"] = {"a": EvilWeight()}
    r = tn.weighted_pagerank(weights, iterations=2)
    assert sorted(r) == ["a", "b", "c"]


def test_interrupted_by_a_signal():
    class Stop(Exception):
        pass

    def handler(signum, frame):
        raise Stop

    old = signal.signal(signal.SIGALRM, handler)
    try:
        for call in (lambda: tn.pagerank({"a": ["a"]}, iterations=2**64 - 1, tolerance=-1.0),
                     lambda: tn.weighted_pagerank({"a": {"a": 1}}, iterations=2**64 - 1)):
            signal.setitimer(signal.ITIMER_REAL, 0.05)
            with pytest.raises(Stop):
                call()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)


# ---- argument errors ---------------------------------------------------------------------------

LIST_FUNCTIONS = [tn.pagerank, tn.betweenness_centrality, tn.connected_components, tn.detect_cycles]
ALL_FUNCTIONS = LIST_FUNCTIONS + [tn.weighted_pagerank]


@pytest.mark.parametrize("fn", ALL_FUNCTIONS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("adjacency,message", [
    ([], "'list' object is not an instance of 'dict'"),
    (None, "'NoneType' object is not an instance of 'dict'"),
    ("a", "'str' object is not an instance of 'dict'"),
    ([("a", [])], "'list' object is not an instance of 'dict'"),
    (collections.ChainMap({"a": []}), "'ChainMap' object is not an instance of 'dict'"),
])
def test_adjacency_not_a_dict(fn, adjacency, message):
    with pytest.raises(TypeError) as e:
        fn(adjacency)
    assert str(e.value) == message
    assert e.value.__notes__ == ["while processing 'adjacency'"]


@pytest.mark.parametrize("fn", LIST_FUNCTIONS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("adjacency,error,message", [
    ({1: []}, TypeError, "'int' object is not an instance of 'str'"),
    ({("a",): []}, TypeError, "'tuple' object is not an instance of 'str'"),
    ({"a": 1}, TypeError, "'int' object is not an instance of 'Sequence'"),
    ({"a": {"b"}}, TypeError, "'set' object is not an instance of 'Sequence'"),
    ({"a": {"b": 1}}, TypeError, "'dict' object is not an instance of 'Sequence'"),
    ({"a": None}, TypeError, "'NoneType' object is not an instance of 'Sequence'"),
    ({"a": ["b", 2]}, TypeError, "'int' object is not an instance of 'str'"),
    ({"a": ["b"], "b": [b"a"]}, TypeError, "'bytes' object is not an instance of 'str'"),
    ({"\ud800": []}, UnicodeEncodeError, None),
    ({"a": ["b", "\udfff"]}, UnicodeEncodeError, None),
])
def test_bad_contents_of_lists(fn, adjacency, error, message):
    with pytest.raises(error) as e:
        fn(adjacency)
    if message is not None:
        assert str(e.value) == message
    assert not hasattr(e.value, "__notes__")  # the item's own error, without the parameter note


@pytest.mark.parametrize("fn", LIST_FUNCTIONS, ids=lambda f: f.__name__)
def test_str_is_not_a_list(fn):
    with pytest.raises(TypeError, match="str") as e:
        fn({"a": "bc"})
    assert not hasattr(e.value, "__notes__")


@pytest.mark.parametrize("adjacency,error,message", [
    ({"a": ["b"]}, TypeError, "'list' object is not an instance of 'dict'"),
    ({"a": None}, TypeError, "'NoneType' object is not an instance of 'dict'"),
    ({1: {}}, TypeError, "'int' object is not an instance of 'str'"),
    ({"a": {1: 1.0}}, TypeError, "'int' object is not an instance of 'str'"),
    ({"a": {"b": "1"}}, TypeError, "must be real number, not str"),
    ({"a": {"b": None}}, TypeError, "must be real number, not NoneType"),
    ({"a": {"b": 10**400}}, OverflowError, None),
    ({"a": {"\ud800": 1}}, UnicodeEncodeError, None),
])
def test_bad_contents_of_weights(adjacency, error, message):
    with pytest.raises(error) as e:
        tn.weighted_pagerank(adjacency)
    if message is not None:
        assert str(e.value) == message
    assert not hasattr(e.value, "__notes__")


@pytest.mark.parametrize("call,error,param", [
    (lambda: tn.pagerank({}, damping="0.5"), TypeError, "damping"),
    (lambda: tn.pagerank({}, iterations=-1), OverflowError, "iterations"),
    (lambda: tn.pagerank({}, iterations=2**64), OverflowError, "iterations"),
    (lambda: tn.pagerank({}, iterations=1.0), TypeError, "iterations"),
    (lambda: tn.pagerank({}, tolerance=None), TypeError, "tolerance"),
    (lambda: tn.weighted_pagerank({}, damping=[]), TypeError, "damping"),
    (lambda: tn.weighted_pagerank({}, iterations=-5), OverflowError, "iterations"),
    (lambda: tn.betweenness_centrality({}, normalized=1), TypeError, "normalized"),
    (lambda: tn.betweenness_centrality({}, normalized=None), TypeError, "normalized"),
])
def test_bad_parameters(call, error, param):
    with pytest.raises(error) as e:
        call()
    assert e.value.__notes__ == [f"while processing '{param}'"]


def test_numbers_accepted_as_the_interpreter_does():
    class Half:
        def __float__(self):
            return 0.5

    class Three:
        def __index__(self):
            return 3

    g = {"a": ["b"], "b": ["a", "c"], "c": []}
    assert tn.pagerank(g, Half(), Three(), 0) == ref.pagerank(g, 0.5, 3, 0.0)
    assert tn.weighted_pagerank({"a": {"b": True, "c": Half()}, "b": {}, "c": {}}, 1, 2) == ref.weighted_pagerank(
        {"a": {"b": 1.0, "c": 0.5}, "b": {}, "c": {}}, 1.0, 2)
    # Plain weights first, then one that runs Python code, then plain ones again.
    mixed = {"a": {"b": 2, "c": Half(), "a": 1.5}, "b": {"c": 3.25, "a": Half()}, "c": {"a": 7}}
    plain = {"a": {"b": 2.0, "c": 0.5, "a": 1.5}, "b": {"c": 3.25, "a": 0.5}, "c": {"a": 7.0}}
    assert_same_floats(tn.weighted_pagerank(mixed, iterations=5), ref.weighted_pagerank(plain, iterations=5))


def test_binding_errors_and_signatures():
    with pytest.raises(TypeError, match=r"^pagerank\(\) missing 1 required positional argument: 'adjacency'$"):
        tn.pagerank()
    with pytest.raises(TypeError, match=r"^detect_cycles\(\) got an unexpected keyword argument 'graph'$"):
        tn.detect_cycles(graph={})
    assert tn.pagerank(adjacency={"a": []}, tolerance=0.5) == {"a": 0.15000000000000002}
    assert tn.pagerank.__text_signature__ == "(adjacency, damping=0.85, iterations=100, tolerance=1e-6)"
    assert tn.weighted_pagerank.__text_signature__ == "(adjacency, damping=0.85, iterations=100)"
    assert tn.betweenness_centrality.__text_signature__ == "(adjacency, normalized=True)"
    assert tn.connected_components.__text_signature__ == "(adjacency)"
    assert tn.detect_cycles.__text_signature__ == "(adjacency)"
    names = tn.__all__
    start = names.index("pagerank")
    assert names[start:start + 5] == ["pagerank", "weighted_pagerank", "betweenness_centrality",
                              "connected_components", "detect_cycles"]


# ---- seeded fuzz ------------------------------------------------------------------------------

def hostile_value(rng, depth=0):
    kind = rng.randrange(12 if depth < 2 else 8)
    if kind == 0:
        return rng.choice(NAMES + ["\ud800", "a" * 1000])
    if kind == 1:
        return rng.choice([0, 1, -1, 2**64, 1.5, NAN, INF, True])
    if kind == 2:
        return None
    if kind == 3:
        return b"x"
    if kind == 4:
        return [rng.choice(NAMES) for _ in range(rng.randrange(4))]
    if kind == 5:
        return {rng.choice(NAMES): rng.choice([1, 0.5, NAN, -2, "w", None]) for _ in range(rng.randrange(3))}
    if kind == 6:
        return (rng.choice(NAMES),)
    if kind == 7:
        return object()
    if kind == 8:
        return [hostile_value(rng, depth + 1) for _ in range(rng.randrange(3))]
    if kind == 9:
        return {hostile_value(rng, depth + 1) if rng.random() < 0.2 else rng.choice(NAMES):
                hostile_value(rng, depth + 1) for _ in range(rng.randrange(4))}
    if kind == 10:
        return {1, 2}
    return (x for x in "ab")


@pytest.mark.parametrize("seed", range(3))
def test_fuzz_only_ordinary_exceptions(seed):
    rng = random.Random(seed)
    for _ in range(400):
        adjacency = {}
        for _ in range(rng.randrange(6)):
            try:
                adjacency[hostile_value(rng) if rng.random() < 0.1 else rng.choice(NAMES)] = hostile_value(rng)
            except TypeError:  # unhashable key
                pass
        for fn in ALL_FUNCTIONS:
            try:
                fn(adjacency)
            except (TypeError, ValueError, OverflowError, UnicodeEncodeError):
                pass
