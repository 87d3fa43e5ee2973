"""Graph analytics written out plainly: PageRank, weighted PageRank, Brandes betweenness,
connected components and cycle detection on dicts of adjacency lists.

Nodes are visited in the dict's order and edges in list order, so the floating-point
results equal the extension's bit for bit. Path counts are exact Python ints.
Dict keys and list items are taken as plain str values.
"""
from __future__ import annotations

from collections import deque


def _lists(adjacency):
    return {str(k): [str(v) for v in vs] for k, vs in adjacency.items()}


def pagerank(adjacency, damping=0.85, iterations=100, tolerance=1e-6):
    graph = _lists(adjacency)
    nodes = list(graph)
    if not nodes:
        return {}
    inv = 1.0 / len(nodes)
    base = (1.0 - damping) * inv
    rank = {u: inv for u in nodes}
    for _ in range(iterations):
        new = {u: base for u in nodes}
        for u in nodes:
            out = graph[u]
            if not out:
                continue
            c = (rank[u] * damping) / float(len(out))
            for v in out:
                if v in new:
                    new[v] += c
        diff = 0.0
        for v in nodes:
            d = abs(new[v] - rank[v])
            if d > diff:  # NaN differences are ignored
                diff = d
        rank = new
        if tolerance > diff:
            break
    return rank


def weighted_pagerank(adjacency, damping=0.85, iterations=100):
    graph = {str(k): [(str(v), float(w)) for v, w in edges.items()] for k, edges in adjacency.items()}
    nodes = list(graph)
    if not nodes:
        return {}
    inv = 1.0 / len(nodes)
    base = (1.0 - damping) * inv
    rank = {u: inv for u in nodes}
    for _ in range(iterations):
        new = {u: base for u in nodes}
        for u in nodes:
            edges = graph[u]
            if not edges:
                continue
            total = -0.0
            for _, w in edges:
                total += w
            if total <= 0:  # a NaN total is not skipped
                continue
            rd = rank[u] * damping
            for v, w in edges:
                c = (w * rd) / total
                if v in new:
                    new[v] += c
        rank = new
    return rank


def betweenness_centrality(adjacency, normalized=True):
    graph = _lists(adjacency)
    nodes = list(graph)
    n = len(nodes)
    centrality = {u: 0.0 for u in nodes}
    for s in nodes:
        sigma = {u: 0 for u in nodes}
        distance = {u: -1 for u in nodes}
        pred = {u: [] for u in nodes}
        sigma[s] = 1
        distance[s] = 0
        queue = deque([s])
        stack = []
        while queue:
            v = queue.popleft()
            stack.append(v)
            for w in graph[v]:
                if w not in graph:
                    continue
                if distance[w] < 0:
                    queue.append(w)
                    distance[w] = distance[v] + 1
                if distance[w] == distance[v] + 1:
                    sigma[w] += sigma[v]
                    pred[w].append(v)
        delta = {u: 0.0 for u in nodes}
        while stack:
            w = stack.pop()
            for v in pred[w]:
                delta[v] = delta[v] + (float(sigma[v]) / float(sigma[w])) * (1 + delta[w])
            if w != s:
                centrality[w] += delta[w]
    if normalized and n >= 3:
        scale = 1.0 / (float(n - 2) * float(n - 1))
        for u in nodes:
            centrality[u] *= scale
    return centrality


def connected_components(adjacency):
    """Components in ascending order of their first name."""
    recorded = {}
    for k, vs in _lists(adjacency).items():
        for v in vs:
            recorded.setdefault(v, [])
        recorded[k] = vs
    names = sorted(set(recorded), key=lambda s: s.encode("utf-8"))
    number = {name: i for i, name in enumerate(names)}
    parent = list(range(len(names)))

    def find(x):
        root = x
        while parent[root] != root:
            root = parent[root]
        while parent[x] != root:
            parent[x], x = root, parent[x]
        return root

    for u, vs in recorded.items():
        for v in vs:
            a, b = find(number[u]), find(number[v])
            if a != b:
                parent[a] = b
    groups = {}
    for i, name in enumerate(names):
        groups.setdefault(find(i), []).append(name)
    return list(groups.values())


def detect_cycles(adjacency):
    graph = _lists(adjacency)
    colour = {u: 0 for u in graph}
    path = []
    cycles = []

    def dfs(u):
        colour[u] = 1
        path.append(u)
        for w in graph[u]:
            if w not in graph:
                continue
            if colour[w] == 0:
                dfs(w)
            if colour[w] == 1:
                cycle = path[path.index(w):]
                if len(cycle) >= 2:
                    cycles.append(cycle)
        path.pop()
        colour[u] = 2

    for k in graph:
        if colour[k] == 0:
            dfs(k)
    return cycles
