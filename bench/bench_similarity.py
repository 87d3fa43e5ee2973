"""Cosine similarity and EmbeddingIndex against numpy.

Inputs are Python lists of floats on both sides (384-dimensional embeddings):
numpy pays np.asarray(..., dtype=np.float32) for its conversion, we pay ours.
numpy's results are left as arrays (not converted back to lists), ours are
lists of Python floats, except for similarity_matrix, where numpy's matrix is
converted with .tolist() so that both sides return the same lists.
EmbeddingIndex.query is compared with `matrix @ query` plus an argpartition
top-k on a prebuilt float32 array of the same unit rows (standard-normal data,
so about half of the rows pass the default threshold), and with faiss's exact
flat inner-product index over the same rows (its default threads; the note
gives one thread too), both given the normalised query. Its rate is quoted in
float-row bytes per second (the rows it answers for) beside the machine's
memory copy bandwidth.

Varied sizes: batch cosine and top-k over 1,000 and 10,000 lists of 128, 384
and 1,536 floats, numpy paying its list-to-array conversion. Both sides must
read every Python float of the lists; the note gives that floor (the floats
summed in place by a C loop) and the ratio it leaves.
"""
from __future__ import annotations

import numpy as np

try:
    import faiss
except ImportError:  # the peer is optional
    faiss = None
try:
    import thalren_bench_floor as floor
except ImportError:
    floor = None

import harness
import thalren_native as tn
from harness import Case

DIM = 384
NORM_FLOOR = np.float32(1e-9)


def _lists(rng, rows, dim=DIM):
    return rng.standard_normal((rows, dim), dtype=np.float32).tolist()


def _np_cosine(query, corpus):
    q = np.asarray(query, dtype=np.float32)
    c = np.asarray(corpus, dtype=np.float32)
    qn = max(np.float32(np.linalg.norm(q)), NORM_FLOOR)
    cn = np.maximum(np.linalg.norm(c, axis=1), NORM_FLOOR)
    return (c @ q) / (cn * qn)


def _np_top_k(query, corpus, k=10):
    s = _np_cosine(query, corpus)
    part = np.argpartition(-s, k)[:k]
    best = part[np.argsort(-s[part], kind="stable")]
    return [(int(i), float(s[i])) for i in best]


def _np_matrix(queries, corpus):
    q = np.asarray(queries, dtype=np.float32)
    c = np.asarray(corpus, dtype=np.float32)
    q = q / np.maximum(np.linalg.norm(q, axis=1, keepdims=True), NORM_FLOOR)
    c = c / np.maximum(np.linalg.norm(c, axis=1, keepdims=True), NORM_FLOOR)
    return q @ c.T


def _np_matrix_lists(queries, corpus):
    return _np_matrix(queries, corpus).tolist()


def _np_index_top_k(matrix, query, k=10):
    q = query / max(np.float32(np.linalg.norm(query)), NORM_FLOOR)
    s = matrix @ q
    part = np.argpartition(-s, k)[:k]
    best = part[np.argsort(-s[part], kind="stable")]
    return best, s[best]


def _np_normalize(vectors):
    c = np.asarray(vectors, dtype=np.float32)
    return c / np.maximum(np.linalg.norm(c, axis=1, keepdims=True), NORM_FLOOR)


def _copy_bandwidth():
    """Bytes copied per second by a large memcpy (best of several)."""
    src = np.ones(64 * 1024 * 1024 // 4 * 4, dtype=np.float32)  # 256 MB
    dst = np.empty_like(src)
    return src.nbytes / harness.best_call(lambda: np.copyto(dst, src))


class _Lists:
    """One corpus of lists at a time (the largest is half a gigabyte of floats)."""

    def __init__(self):
        self.key = None
        self.value = None

    def get(self, rows, dim):
        if self.key != (rows, dim):
            self.value = None
            rng = np.random.default_rng(rows * 7 + dim)
            self.value = (rng.standard_normal(dim, dtype=np.float32).tolist(), _lists(rng, rows, dim))
            self.key = (rows, dim)
        return self.value


def _floor_note(lists, peer):
    if floor is None:
        return ""

    def note():
        query, corpus = lists()
        t_floor = harness.best_time(lambda: [floor.float_sum(v) for v in corpus], budget=0.2, repeat=3)
        t_peer = harness.best_time(peer, budget=0.2, repeat=3)
        return (f"reading the floats alone takes {harness.fmt_time(t_floor).strip()}: the ratio can be at most "
                f"{t_peer / t_floor:.1f}x")
    return note


def varied_cases():
    cache = _Lists()
    out = []
    for dim in (128, 384, 1536):
        for rows in (1000, 10_000):
            lists = (lambda rows=rows, dim=dim: cache.get(rows, dim))
            workload = f"{rows:,} lists x {dim}"
            out.append(Case("batch_cosine_similarity", workload,
                            ours=lambda lists=lists: tn.batch_cosine_similarity(*lists()),
                            peer_name="numpy", peer=lambda lists=lists: _np_cosine(*lists()), target=5.0,
                            note=_floor_note(lists, lambda lists=lists: _np_cosine(*lists()))))
            out.append(Case("top_k_similar", workload + ", k=10",
                            ours=lambda lists=lists: tn.top_k_similar(*lists(), 10),
                            peer_name="numpy argpartition", peer=lambda lists=lists: _np_top_k(*lists()),
                            target=5.0, note=_floor_note(lists, lambda lists=lists: _np_top_k(*lists()))))
    return out


def cases():
    rng = np.random.default_rng(7)
    query = _lists(rng, 1)[0]
    corpus = _lists(rng, 10_000)
    queries = _lists(rng, 200)
    corpus2k = corpus[:2000]

    # 100,000 stored standard-normal rows, built in slices so the Python lists
    # stay small; numpy gets the same rows normalised, as the index stores them.
    rows = 100_000
    index_rng = np.random.default_rng(11)
    matrix = index_rng.standard_normal((rows, DIM), dtype=np.float32)
    index = tn.EmbeddingIndex([], [])
    step = 5_000
    for start in range(0, rows, step):
        index.add(matrix[start:start + step].tolist(), [f"doc{i}" for i in range(start, start + step)])
    matrix = _np_normalize(matrix)
    np_query = index_rng.standard_normal(DIM, dtype=np.float32)
    index_query = np_query.tolist()

    def index_note():
        scan = matrix.nbytes / harness.best_call(lambda: index.query(index_query, k=10))
        copy = _copy_bandwidth()
        return (f"EmbeddingIndex.query answers for {scan / 1e9:.2f} GB/s of float rows (it reads a quarter: "
                f"an 8-bit sketch); memory copy bandwidth {copy / 1e9:.2f} GB/s; CPU offers {tn_kernel_isa()}")

    flat = None
    if faiss is not None:
        flat = faiss.IndexFlatIP(DIM)
        flat.add(matrix)

    def faiss_top_k(query=np_query):
        q = query / max(np.float32(np.linalg.norm(query)), NORM_FLOOR)
        return flat.search(q[None, :], 10)

    def faiss_note():
        threads = faiss.omp_get_max_threads()
        faiss.omp_set_num_threads(1)
        try:
            one = harness.best_time(faiss_top_k, budget=0.2, repeat=3)
        finally:
            faiss.omp_set_num_threads(threads)
        ours = harness.best_time(lambda: index.query(index_query, k=10), budget=0.2, repeat=3)
        return f"faiss on one thread: {harness.fmt_time(one).strip()} ({one / ours:.2f}x ours)"

    faiss_rows = [] if flat is None else [
        Case("EmbeddingIndex.query", "100,000 rows x 384, k=10",
             ours=lambda: index.query(index_query, k=10),
             peer_name="faiss IndexFlatIP", peer=faiss_top_k, target=1.0, note=faiss_note)]

    return [
        Case("batch_cosine_similarity", "384-d query vs 10,000 lists",
             ours=lambda: tn.batch_cosine_similarity(query, corpus),
             peer_name="numpy", peer=lambda: _np_cosine(query, corpus), target=1.0),
        Case("top_k_similar", "k=10 over 10,000 lists",
             ours=lambda: tn.top_k_similar(query, corpus, 10),
             peer_name="numpy argpartition", peer=lambda: _np_top_k(query, corpus), target=1.0),
        Case("top_k_similar_normalized", "k=10 over 10,000 lists",
             ours=lambda: tn.top_k_similar_normalized(query, corpus, 10),
             peer_name="numpy argpartition", peer=lambda: _np_top_k(query, corpus)),
        Case("similarity_matrix", "200 x 2,000 lists, 384-d",
             ours=lambda: tn.similarity_matrix(queries, corpus2k),
             peer_name="numpy + tolist()", peer=lambda: _np_matrix_lists(queries, corpus2k), target=2.0),
        Case("similarity_matrix", "200 x 2,000 lists, 384-d",
             ours=lambda: tn.similarity_matrix(queries, corpus2k),
             peer_name="numpy (array result)", peer=lambda: _np_matrix(queries, corpus2k)),
        Case("batch_normalize_vectors", "10,000 lists, 384-d",
             ours=lambda: tn.batch_normalize_vectors(corpus),
             peer_name="numpy (array result)", peer=lambda: _np_normalize(corpus)),
        Case("batch_normalize_vectors", "10,000 lists, 384-d",
             ours=lambda: tn.batch_normalize_vectors(corpus),
             peer_name="numpy + tolist()", peer=lambda: _np_normalize(corpus).tolist()),
        Case("EmbeddingIndex.query", "100,000 rows x 384, k=10",
             ours=lambda: index.query(index_query, k=10),
             peer_name="numpy @ + argpartition", peer=lambda: _np_index_top_k(matrix, np_query),
             target=1.5, note=index_note),
    ] + faiss_rows + varied_cases()


def tn_kernel_isa():
    # The kernel choice is not exposed to Python; report what the CPU offers.
    try:
        flags = open("/proc/cpuinfo").read()
    except OSError:
        return "unknown"
    if " avx512f" in flags and " avx512vl" in flags and " avx2" in flags:
        return "avx512"
    return "avx2" if " avx2" in flags else "sse2"
