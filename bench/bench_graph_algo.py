"""Graph analytics against networkx, rustworkx and the pure-Python model.

Every side starts from the same dict of adjacency lists and pays its own graph
conversion: networkx builds a DiGraph, rustworkx a PyDiGraph with names mapped to
indices in Python, we convert the dict natively. Iteration limits and tolerances are
the same numbers on both sides (the peers measure convergence their own way; the
weighted PageRank always runs all its iterations, so the peers get tolerance 0 and
run their full limit too, their failure to converge caught). networkx's PageRank
runs on scipy. Random graphs are seeded; names look like file paths.
"""
from __future__ import annotations

import random

import networkx as nx
import rustworkx as rx

import thalren_native as tn
from harness import Case
from thalren_reference import graph_algo as model

ITERATIONS = 100
TOLERANCE = 1e-6


def random_adjacency(nodes, edges, seed):
    rng = random.Random(seed)
    names = [f"src/pkg{i % 97}/module_{i}.py" for i in range(nodes)]
    adjacency = {name: [] for name in names}
    for _ in range(edges):
        adjacency[rng.choice(names)].append(rng.choice(names))
    return adjacency


def random_weighted(adjacency, seed):
    rng = random.Random(seed)
    return {u: {v: rng.randrange(1, 10) for v in vs} for u, vs in adjacency.items()}


# ---- networkx ----------------------------------------------------------------------------------

def nx_graph(adjacency):
    return nx.DiGraph(adjacency)


def nx_weighted_graph(weighted):
    g = nx.DiGraph()
    g.add_nodes_from(weighted)
    g.add_weighted_edges_from((u, v, w) for u, edges in weighted.items() for v, w in edges.items())
    return g


def nx_pagerank(adjacency):
    return nx.pagerank(nx_graph(adjacency), alpha=0.85, max_iter=ITERATIONS, tol=TOLERANCE)


def nx_weighted_pagerank(weighted):
    try:
        return nx.pagerank(nx_weighted_graph(weighted), alpha=0.85, max_iter=ITERATIONS, tol=0.0, weight="weight")
    except nx.PowerIterationFailedConvergence:
        return None


def nx_betweenness(adjacency):
    return nx.betweenness_centrality(nx_graph(adjacency), normalized=True)


def nx_components(adjacency):
    return [sorted(c) for c in nx.weakly_connected_components(nx_graph(adjacency))]


# ---- rustworkx ---------------------------------------------------------------------------------

def rx_graph(adjacency):
    g = rx.PyDiGraph()
    index = dict(zip(adjacency, g.add_nodes_from(list(adjacency))))
    g.add_edges_from_no_data([(index[u], index[v]) for u, vs in adjacency.items() for v in vs if v in index])
    return g


def rx_weighted_graph(weighted):
    g = rx.PyDiGraph()
    index = dict(zip(weighted, g.add_nodes_from(list(weighted))))
    g.add_edges_from([(index[u], index[v], float(w)) for u, edges in weighted.items()
                      for v, w in edges.items() if v in index])
    return g


def rx_pagerank(adjacency):
    g = rx_graph(adjacency)
    ranks = rx.pagerank(g, alpha=0.85, max_iter=ITERATIONS, tol=TOLERANCE)
    return {g[i]: r for i, r in ranks.items()}


def rx_weighted_pagerank(weighted):
    g = rx_weighted_graph(weighted)
    try:
        ranks = rx.pagerank(g, alpha=0.85, weight_fn=float, max_iter=ITERATIONS, tol=0.0)
    except rx.FailedToConverge:
        return None
    return {g[i]: r for i, r in ranks.items()}


def rx_betweenness(adjacency):
    g = rx_graph(adjacency)
    values = rx.digraph_betweenness_centrality(g, normalized=True)
    return {g[i]: v for i, v in values.items()}


def rx_components(adjacency):
    g = rx_graph(adjacency)
    return [sorted(g[i] for i in c) for c in rx.weakly_connected_components(g)]


def cases():
    small = random_adjacency(2_000, 10_000, seed=1)
    large = random_adjacency(20_000, 100_000, seed=2)
    small_w = random_weighted(small, seed=3)
    large_w = random_weighted(large, seed=4)
    between = random_adjacency(1_000, 10_000, seed=5)
    between_small = random_adjacency(200, 1_000, seed=6)
    sparse = random_adjacency(20_000, 20_000, seed=7)  # many components, some cycles

    pr = lambda a: lambda: tn.pagerank(a, 0.85, ITERATIONS, TOLERANCE)  # noqa: E731
    wpr = lambda a: lambda: tn.weighted_pagerank(a, 0.85, ITERATIONS)  # noqa: E731
    rows = []
    for label, adjacency, weighted in (("2,000 nodes / 10,000 edges", small, small_w),
                                       ("20,000 nodes / 100,000 edges", large, large_w)):
        rows += [
            Case("pagerank", label, ours=pr(adjacency), peer_name="networkx (scipy)",
                 peer=lambda a=adjacency: nx_pagerank(a), target=20.0),
            Case("pagerank", label, ours=pr(adjacency), peer_name="rustworkx",
                 peer=lambda a=adjacency: rx_pagerank(a), target=1.0),
            Case("weighted_pagerank", label + ", 100 it", ours=wpr(weighted), peer_name="networkx (scipy)",
                 peer=lambda w=weighted: nx_weighted_pagerank(w), target=20.0),
            Case("weighted_pagerank", label + ", 100 it", ours=wpr(weighted), peer_name="rustworkx",
                 peer=lambda w=weighted: rx_weighted_pagerank(w), target=1.0),
        ]
    rows += [
        Case("pagerank", "2,000 nodes / 10,000 edges", ours=pr(small), peer_name="python model",
             peer=lambda: model.pagerank(small, 0.85, ITERATIONS, TOLERANCE)),
        Case("betweenness_centrality", "1,000 nodes / 10,000 edges",
             ours=lambda: tn.betweenness_centrality(between), peer_name="networkx",
             peer=lambda: nx_betweenness(between), target=20.0),
        Case("betweenness_centrality", "1,000 nodes / 10,000 edges",
             ours=lambda: tn.betweenness_centrality(between), peer_name="rustworkx (threads)",
             peer=lambda: rx_betweenness(between), target=1.0),
        Case("betweenness_centrality", "200 nodes / 1,000 edges",
             ours=lambda: tn.betweenness_centrality(between_small), peer_name="python model",
             peer=lambda: model.betweenness_centrality(between_small)),
        Case("connected_components", "20,000 nodes / 100,000 edges",
             ours=lambda: tn.connected_components(large), peer_name="networkx weakly_cc",
             peer=lambda: nx_components(large), target=20.0),
        Case("connected_components", "20,000 nodes / 20,000 edges",
             ours=lambda: tn.connected_components(sparse), peer_name="networkx weakly_cc",
             peer=lambda: nx_components(sparse), target=20.0),
        Case("connected_components", "20,000 nodes / 100,000 edges",
             ours=lambda: tn.connected_components(large), peer_name="rustworkx weakly_cc",
             peer=lambda: rx_components(large)),
        Case("connected_components", "20,000 nodes / 100,000 edges",
             ours=lambda: tn.connected_components(large), peer_name="python model",
             peer=lambda: model.connected_components(large)),
        Case("detect_cycles", "20,000 nodes / 20,000 edges",
             ours=lambda: tn.detect_cycles(sparse), peer_name="python model",
             peer=lambda: model.detect_cycles(sparse)),
        Case("detect_cycles", "2,000 nodes / 10,000 edges",
             ours=lambda: tn.detect_cycles(small),
             note=lambda: f"detect_cycles reports {len(tn.detect_cycles(small)):,} cycles on this graph"),
    ]
    return rows
