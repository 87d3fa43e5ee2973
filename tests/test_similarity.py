"""Cosine similarity functions and EmbeddingIndex.

Numbers are checked bit for bit against the binary32 model of the eight-lane
kernels in thalren_reference.similarity.
"""
from __future__ import annotations

import math
import os
import pickle
import random
import subprocess
import sys
import threading
import time
from array import array

import numpy as np
import pytest

import thalren_native as tn
from thalren_reference.similarity import cosine as ref_cos
from thalren_reference.similarity import dot as ref_dot
from thalren_reference.similarity import f32
from thalren_reference.similarity import normalize as ref_normalize
from thalren_reference.kernels import dot8_pairs
from thalren_reference.similarity import normalize_or_copy as ref_normalize_or_copy


def rand_vec(rng, n):
    # float32 values over several binades, so summation order shows in the bits
    return [f32(rng.uniform(1, 2) * 2.0 ** rng.randint(-8, 8) * rng.choice((-1, 1))) for _ in range(n)]


@pytest.fixture
def rng():
    return random.Random(20240611)


# ---- cosine_similarity ----------------------------------------------------------------

@pytest.mark.parametrize(
    "a, b, expected",
    [
        ([1, 2, 3], [1, 2, 3], 0.9999999403953552),
        ([1, 0], [1, 0], 1.0),
        ([3, 4], [4, 3], 0.9599999785423279),
        ([], [], 0.0),
        ([0, 0], [1, 0], 0.0),
        ((3.0, 4.0), (4, 3), 0.9599999785423279),
    ],
)
def test_cosine_worked_numbers(a, b, expected):
    assert tn.cosine_similarity(a, b) == expected


def test_cosine_length_mismatch():
    with pytest.raises(ValueError, match=r"^Vectors must have same length: 2 vs 3$"):
        tn.cosine_similarity([1, 2], [1, 2, 3])


@pytest.mark.parametrize("n", [1, 5, 7, 8, 9, 15, 16, 17, 33, 64, 70, 384, 1001])
def test_cosine_matches_binary32_model(rng, n):
    for _ in range(3):
        a, b = rand_vec(rng, n), rand_vec(rng, n)
        assert tn.cosine_similarity(a, b) == ref_cos(a, b)


def test_keyword_arguments_and_signature():
    assert tn.cosine_similarity(b=[1, 0], a=[1, 0]) == 1.0
    corpus = [[1.0, 0.0], [0.6, 0.8], [0.0, 1.0]] * 4
    assert tn.top_k_similar(query=[1, 0], corpus=corpus, k=10) == tn.top_k_similar([1, 0], corpus)
    assert tn.similarity_matrix(queries=corpus, corpus=corpus, normalize=True) == tn.similarity_matrix(corpus, corpus)
    idx = tn.EmbeddingIndex(vectors=corpus, labels=[str(i) for i in range(12)])
    assert idx.query(query=[1, 0], k=10, threshold=0.0) == idx.query([1, 0])


# ---- argument conversion ----------------------------------------------------------------

class FloatLike:
    def __float__(self):
        return 0.5


class IndexLike:
    def __index__(self):
        return 2


def test_vector_accepts_numbers_of_every_kind():
    # ints, bools, __float__ and __index__ objects, tuples and other sequences
    a = [1, True, FloatLike(), IndexLike()]
    assert tn.cosine_similarity(a, [1.0, 1.0, 0.5, 2.0]) == tn.cosine_similarity([1.0, 1.0, 0.5, 2.0], [1.0, 1.0, 0.5, 2.0])
    assert tn.batch_cosine_similarity(range(1, 3), [range(1, 3)]) == [tn.cosine_similarity([1, 2], [1, 2])]


def test_values_are_rounded_to_binary32():
    # 0.1 becomes the nearest binary32; huge magnitudes become infinities
    assert tn.batch_normalize_vectors([[0.1]]) == [[1.0]]
    out = tn.batch_normalize_vectors([[1e300, 0.0]])
    assert math.isnan(out[0][0]) and out[0][1] == 0.0  # inf / inf


@pytest.mark.parametrize(
    "call, param, exc, msg",
    [
        (lambda: tn.cosine_similarity("abc", [1.0]), "a", TypeError, "str"),
        (lambda: tn.cosine_similarity([1.0], {1.0}), "b", TypeError, "'set' object is not an instance of 'Sequence'"),
        (lambda: tn.cosine_similarity([1.0, "x"], [1.0, 2.0]), "a", TypeError, "str"),
        (lambda: tn.cosine_similarity([1.0, None], [1.0, 2.0]), "a", TypeError, "NoneType"),
        (lambda: tn.batch_cosine_similarity([1.0], [[1.0], 2.0]), "corpus", TypeError, "'float' object is not an instance of 'Sequence'"),
        (lambda: tn.batch_cosine_similarity([1.0], ["ab"]), "corpus", TypeError, "str"),
        (lambda: tn.batch_cosine_similarity([1.0], [[1.0], [[1.0]]]), "corpus", TypeError, "list"),
        (lambda: tn.batch_cosine_similarity([1.0], "ab"), "corpus", TypeError, "str"),
        (lambda: tn.top_k_similar([1.0], [[1.0]], k=-1), "k", OverflowError, ""),
        (lambda: tn.top_k_similar([1.0], [[1.0]], k=1.5), "k", TypeError, ""),
        (lambda: tn.top_k_similar([1.0], [[1.0]], k=2**64), "k", OverflowError, ""),
        (lambda: tn.similarity_matrix([[1.0]], [[1.0]], normalize=1), "normalize", TypeError, "'int' object is not an instance of 'bool'"),
        (lambda: tn.cosine_similarity([1.0, 10**400], [1.0, 1.0]), "a", OverflowError, ""),
    ],
)
def test_conversion_errors_name_the_parameter(call, param, exc, msg):
    with pytest.raises(exc) as info:
        call()
    assert msg in str(info.value)
    assert f"while processing '{param}'" in getattr(info.value, "__notes__", [])


def test_buffers_read_like_sequences(rng):
    vecs = [rand_vec(rng, 9) for _ in range(4)]
    q = rand_vec(rng, 9)
    expected = tn.batch_cosine_similarity(q, vecs)
    # array.array of floats or doubles, memoryviews, and bytes (a sequence of ints)
    assert tn.batch_cosine_similarity(array("f", q), [array("d", v) for v in vecs]) == expected
    assert tn.batch_cosine_similarity(memoryview(array("f", q)), [memoryview(array("f", v)) for v in vecs]) == expected
    assert tn.cosine_similarity(b"\x01\x02", [1, 2]) == tn.cosine_similarity([1.0, 2.0], [1, 2])
    assert tn.cosine_similarity(array("i", [1, 2]), [1, 2]) == tn.cosine_similarity([1.0, 2.0], [1, 2])
    with pytest.raises(TypeError):
        tn.batch_cosine_similarity(q, array("f", q))  # a flat buffer is not a list of vectors


def test_numpy_arrays_read_like_lists(rng):
    np = pytest.importorskip("numpy")
    vecs = [rand_vec(rng, 11) for _ in range(130)]
    q = rand_vec(rng, 11)
    expected = tn.batch_cosine_similarity(q, vecs)
    m32 = np.array(vecs, dtype=np.float32)
    m64 = np.array(vecs, dtype=np.float64) + 1e-12  # rounded back to the same binary32 values
    for corpus in (m32, m64, list(m32), m32.T.copy().T, np.asfortranarray(m32)):
        assert tn.batch_cosine_similarity(np.array(q, dtype=np.float32), corpus) == expected
    wide = np.zeros((130, 22), dtype=np.float32)
    wide[:, ::2] = m32
    assert tn.batch_cosine_similarity(q, wide[:, ::2]) == expected  # strided: element by element
    assert tn.batch_cosine_similarity(q, m32.astype(np.float16).astype(np.float32)) == \
        tn.batch_cosine_similarity(q, m32.astype(np.float16))
    assert tn.batch_normalize_vectors(m32) == tn.batch_normalize_vectors(vecs)
    assert tn.EmbeddingIndex(m32, [str(i) for i in range(130)]).similarities(np.array(q)) == \
        tn.EmbeddingIndex(vecs, [str(i) for i in range(130)]).similarities(q)
    with pytest.raises(TypeError):
        tn.cosine_similarity(np.float32(1.0), [1.0])
    assert tn.similarity_matrix(np.zeros((0, 3), dtype=np.float32), m32) == []


# Every function taking vectors reads a buffer exactly as it reads the same elements one by
# one: values bit for bit, and for a shape or format the reader leaves alone, the same error.
SIMILARITY_CALLS = [
    ("cosine_similarity", lambda rows, vec: tn.cosine_similarity(vec, vec)),
    ("batch_cosine_similarity", lambda rows, vec: tn.batch_cosine_similarity(vec, rows)),
    ("batch_cosine_similarity_normalized", lambda rows, vec: tn.batch_cosine_similarity_normalized(vec, rows)),
    ("similarity_matrix", lambda rows, vec: tn.similarity_matrix(rows, rows)),
    ("similarity_matrix-raw", lambda rows, vec: tn.similarity_matrix(rows, rows, normalize=False)),
    ("top_k_similar", lambda rows, vec: tn.top_k_similar(vec, rows, 3)),
    ("top_k_similar_normalized", lambda rows, vec: tn.top_k_similar_normalized(vec, rows, 3)),
    ("batch_normalize_vectors", lambda rows, vec: tn.batch_normalize_vectors(rows)),
    ("EmbeddingIndex", lambda rows, vec: tn.EmbeddingIndex(rows, [str(i) for i in range(len(rows))]).similarities(vec)),
]


@pytest.mark.parametrize("name, call", SIMILARITY_CALLS, ids=[c[0] for c in SIMILARITY_CALLS])
def test_buffers_give_the_element_path_result(name, call):
    np = pytest.importorskip("numpy")
    from thalren_reference.buffers import array_cases, element_form, outcome

    with np.errstate(all="ignore"):
        cases = array_cases(np)
    for case, arr in cases:
        vec = arr[min(1, len(arr) - 1)] if len(arr) else arr.reshape(-1)
        want = outcome(call, element_form(arr, 2), element_form(vec, 1))
        assert outcome(call, arr, vec) == want, case
        if arr.flags.c_contiguous and case not in ("float16", "big-endian"):
            assert outcome(call, memoryview(arr), memoryview(vec)) == want, case


@pytest.mark.parametrize("shape", [(), (2, 3, 3), (1, 1, 3)])
def test_buffer_shapes_the_reader_leaves_alone(shape):
    np = pytest.importorskip("numpy")
    from thalren_reference.buffers import element_form, outcome

    arr = (np.arange(int(np.prod(shape)), dtype=np.float32) + 1).reshape(shape)
    vec = [1.0, 2.0, 3.0]
    # 0-d and 3-d arrays take the element path, wherever a vector or a list of vectors is
    # expected: the same result or error as the array's items in a list
    items = outcome(lambda: element_form(arr, 1))
    for call in (lambda x: tn.batch_cosine_similarity(vec, x), lambda x: tn.cosine_similarity(x, x)):
        got = outcome(call, arr)
        if items[0] == "error":
            assert got == ("error", TypeError, "iteration over a 0-d array")
        else:
            assert got == outcome(call, element_form(arr, 1))


def test_binding_errors():
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'b'"):
        tn.cosine_similarity([1.0])
    with pytest.raises(TypeError, match=r"unexpected keyword argument 'c'"):
        tn.cosine_similarity([1.0], [1.0], c=1)


def test_sequence_mutated_by_float_conversion_is_refused():
    victim = [1.0, 2.0, 3.0]

    class Evil:
        def __float__(self):
            victim.clear()
            return 1.0

    victim.insert(1, Evil())
    with pytest.raises(RuntimeError, match="changed size during conversion"):
        tn.cosine_similarity(victim, [1.0, 1.0, 1.0, 1.0])
    outer = [[1.0, 2.0], [3.0, 4.0]]

    class EvilOuter:
        def __float__(self):
            outer.clear()
            return 1.0

    outer.append([EvilOuter(), 1.0])
    with pytest.raises(RuntimeError, match="changed size during conversion"):
        tn.batch_cosine_similarity([1.0, 1.0], outer)
    # a tuple cannot change: the same values in a tuple convert fine
    assert tn.batch_cosine_similarity([1.0, 1.0], ((1.0, 1.0), [FloatLike(), FloatLike()])) == [
        tn.cosine_similarity([1.0, 1.0], [1.0, 1.0]),
        tn.cosine_similarity([1.0, 1.0], [0.5, 0.5]),
    ]


# ---- batch functions ----------------------------------------------------------------------

def test_batch_worked_numbers():
    assert tn.batch_cosine_similarity([1, 0], []) == []
    with pytest.raises(ValueError, match=r"^Dimension mismatch: query has 2 dims, corpus\[1\] has 3 dims$"):
        tn.batch_cosine_similarity([1, 0], [[1, 0], [1, 0, 0]])
    with pytest.raises(ValueError, match=r"^Dimension mismatch: query has 2 dims, corpus\[0\] has 1 dims$"):
        tn.batch_cosine_similarity_normalized([1, 0], [[1], [1, 0, 0]])
    assert tn.batch_cosine_similarity_normalized([1, 0], []) == []


@pytest.mark.parametrize("size", [0, 1, 99, 100, 101, 350])
@pytest.mark.parametrize("dim", [3, 8, 19])
def test_batch_equals_per_item_on_both_sides_of_the_pool_threshold(rng, size, dim):
    q = rand_vec(rng, dim)
    corpus = [rand_vec(rng, dim) for _ in range(size)]
    got = tn.batch_cosine_similarity(q, corpus)
    assert got == [tn.cosine_similarity(q, c) for c in corpus]
    assert got == [ref_cos(c, q) for c in corpus]
    qn = ref_normalize(q)
    assert tn.batch_cosine_similarity_normalized(q, corpus) == [ref_dot(c, qn) for c in corpus]


def test_normalized_batch_uses_corpus_as_given():
    # the corpus is not normalised: a non-unit corpus gives scaled scores
    assert tn.batch_cosine_similarity_normalized([3, 4], [[3, 4], [6, 8]]) == [
        ref_dot([3, 4], ref_normalize([3, 4])),
        ref_dot([6, 8], ref_normalize([3, 4])),
    ]
    assert tn.batch_cosine_similarity_normalized([3, 4], [[6, 8]])[0] == pytest.approx(10.0, rel=1e-6)


def test_batch_normalize_worked_numbers(rng):
    assert tn.batch_normalize_vectors([[3, 4], [0, 0], []]) == [[0.6000000238418579, 0.800000011920929], [0.0, 0.0], []]
    assert tn.batch_normalize_vectors([]) == []
    tiny = tn.batch_normalize_vectors([[1e-10, 0]])[0]
    assert tiny[0] == pytest.approx(0.1, rel=1e-6) and tiny[1] == 0.0
    vecs = [rand_vec(rng, rng.randint(0, 40)) for _ in range(150)]  # mixed lengths, pooled
    assert tn.batch_normalize_vectors(vecs) == [ref_normalize(v) for v in vecs]


# ---- top-k ----------------------------------------------------------------------------------

def test_top_k_zero_and_empty():
    ragged = [[1.0, 0.0], [1.0]]
    assert tn.top_k_similar([1.0, 0.0], ragged, k=0) == []
    assert tn.top_k_similar([1.0, 0.0], [], k=5) == []
    with pytest.raises(ValueError, match=r"^Dimension mismatch: query has 2 dims, corpus\[1\] has 1 dims$"):
        tn.top_k_similar_normalized([1.0, 0.0], ragged, k=0)
    with pytest.raises(ValueError, match=r"corpus\[1\] has 1 dims"):
        tn.top_k_similar([1.0, 0.0], ragged, k=1)
    assert tn.top_k_similar_normalized([1.0, 0.0], [], k=3) == []
    assert tn.top_k_similar_normalized([1.0, 0.0], [[1.0, 0.0]], k=0) == []


@pytest.mark.parametrize("fn", [tn.top_k_similar, tn.top_k_similar_normalized])
@pytest.mark.parametrize("k", [1, 3, 10, 150, 10**6, 2**64 - 1])
@pytest.mark.parametrize("size", [1, 7, 100, 101, 300])
def test_top_k_selects_the_best_in_order(rng, fn, k, size):
    q = rand_vec(rng, 12)
    corpus = [rand_vec(rng, 12) for _ in range(size)]
    got = fn(q, corpus, k)
    scores = (tn.batch_cosine_similarity if fn is tn.top_k_similar else tn.batch_cosine_similarity_normalized)(q, corpus)
    assert len(got) == min(k, size)
    assert all(isinstance(i, int) and isinstance(s, float) for i, s in got)
    assert [s for _, s in got] == sorted(scores, reverse=True)[: len(got)]
    assert all(scores[i] == s for i, s in got)
    assert len({i for i, _ in got}) == len(got)


def test_top_k_default_k_is_ten(rng):
    corpus = [rand_vec(rng, 4) for _ in range(30)]
    assert len(tn.top_k_similar(corpus[0], corpus)) == 10
    assert len(tn.top_k_similar_normalized(corpus[0], corpus)) == 10
    assert tn.top_k_similar(corpus[0], corpus)[0] == (0, tn.cosine_similarity(corpus[0], corpus[0]))


@pytest.mark.parametrize("fn", [tn.top_k_similar, tn.top_k_similar_normalized])
@pytest.mark.parametrize("k", [1, 2, 4, 6, 200])
def test_top_k_with_nan_scores_never_fails(rng, fn, k):
    nan = float("nan")
    corpus = [rand_vec(rng, 3) for _ in range(150)]
    for i in range(0, 150, 3):
        corpus[i][1] = nan
    q = rand_vec(rng, 3)
    got = fn(q, corpus, k)
    assert len(got) == min(k, 150)
    finite = sorted((s for s in (tn.batch_cosine_similarity(q, corpus) if fn is tn.top_k_similar
                                 else tn.batch_cosine_similarity_normalized(q, corpus)) if not math.isnan(s)), reverse=True)
    numbers = [s for _, s in got if not math.isnan(s)]
    assert numbers == finite[: len(numbers)]
    # a NaN query makes every score NaN; still a full, well-formed answer
    got = fn([nan, 1.0, 1.0], corpus, k)
    assert len(got) == min(k, 150) and all(math.isnan(s) for _, s in got)
    assert len({i for i, _ in got}) == len(got)


@pytest.mark.parametrize("k", [1, 5, 40, 149, 150, 151])
def test_top_k_similar_equal_scores_keep_corpus_order(k):
    # a few distinct directions repeated through the corpus, NaN rows among them:
    # the answer is the first k of a stable descending sort over every entry
    nan = float("nan")
    directions = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [1.0, 1.0, 0.0], [nan, 0.0, 0.0]]
    corpus = [directions[(i * 7) % 4] for i in range(150)]
    q = [1.0, 0.5, 0.0]
    scores = tn.batch_cosine_similarity(q, corpus)
    order = sorted(range(150), key=lambda i: (math.isnan(scores[i]), -scores[i] if not math.isnan(scores[i]) else 0))
    got = tn.top_k_similar(q, corpus, k)
    assert [i for i, _ in got] == order[:k]


# ---- similarity_matrix ------------------------------------------------------------------

def test_matrix_worked_numbers():
    assert tn.similarity_matrix([[1, 0]], []) == []
    assert tn.similarity_matrix([], [[1, 0]]) == []
    assert tn.similarity_matrix([[1, 0], [1]], []) == []
    with pytest.raises(ValueError, match=r"^Query dimension mismatch: queries\[0\] has 2 dims, queries\[1\] has 1$"):
        tn.similarity_matrix([[1, 0], [1]], [[1, 0]])
    with pytest.raises(ValueError, match=r"^Dimension mismatch: query has 2 dims, corpus\[2\] has 3$"):
        tn.similarity_matrix([[1, 0]], [[1, 0], [0, 1], [1, 2, 3]], normalize=False)
    # a vector with norm below the floor is left as is by the normalising branch
    tiny = [[1e-10, 0.0]]
    assert tn.similarity_matrix(tiny, [[1.0, 0.0]]) == [[f32(1e-10)]]
    assert tn.similarity_matrix(tiny, [[1.0, 0.0]], normalize=False) == [[ref_cos(tiny[0], [1.0, 0.0])]]
    assert tn.similarity_matrix(tiny, [[1.0, 0.0]], normalize=False)[0][0] == pytest.approx(0.1, rel=1e-6)


@pytest.mark.parametrize("nq, nc, dim", [(1, 1, 1), (3, 5, 9), (7, 130, 16), (12, 40, 23)])
def test_matrix_matches_model(rng, nq, nc, dim):
    queries = [rand_vec(rng, dim) for _ in range(nq)]
    corpus = [rand_vec(rng, dim) for _ in range(nc)]
    got = tn.similarity_matrix(queries, corpus)
    unit_corpus = [ref_normalize_or_copy(c) for c in corpus]
    assert got == [[ref_dot(ref_normalize_or_copy(q), c) for c in unit_corpus] for q in queries]
    raw = tn.similarity_matrix(queries, corpus, normalize=False)
    assert raw == [tn.batch_cosine_similarity(q, corpus) for q in queries]


# At 385 dims the matrix is cut into tiles of 28 queries by 84 corpus rows. Corpus row 0 is
# zero (its norm is at the floor: used as is) and query row 0 holds a NaN.
@pytest.mark.parametrize("nq, nc", [(1, 1), (28, 84), (29, 85), (59, 171)])
def test_matrix_across_tile_edges(nq, nc):
    rng = np.random.default_rng(nq * 1000 + nc)
    queries = rng.standard_normal((nq, 385), dtype=np.float32)
    corpus = rng.standard_normal((nc, 385), dtype=np.float32)
    corpus[0] = 0.0
    queries[0, 5] = math.nan
    queries, corpus = queries.tolist(), corpus.tolist()
    expected = dot8_pairs([ref_normalize_or_copy(q) for q in queries], [ref_normalize_or_copy(c) for c in corpus])
    np.testing.assert_array_equal(np.asarray(tn.similarity_matrix(queries, corpus), dtype=np.float32), expected)
    raw = tn.similarity_matrix(queries, corpus, normalize=False)
    np.testing.assert_array_equal(np.asarray(raw, dtype=np.float32),
                                  np.asarray([tn.batch_cosine_similarity(q, corpus) for q in queries], dtype=np.float32))


# ---- hostile input -------------------------------------------------------------------------

def test_large_vectors():
    n = 10_000_000
    big = [0.5] * n
    assert tn.cosine_similarity(big, big) == pytest.approx(1.0, abs=1e-3)
    out = tn.batch_normalize_vectors([big])
    assert len(out[0]) == n
    del out
    assert tn.top_k_similar([1.0], [[1.0]] * 1000, k=10**18)[0] == (0, 1.0)


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: tn.batch_cosine_similarity([], [[], []]), [0.0, 0.0]),
        (lambda: tn.batch_cosine_similarity_normalized([], [[]]), [0.0]),
        (lambda: tn.top_k_similar([], [[], []], 1), [(0, 0.0)]),
        (lambda: tn.top_k_similar_normalized([], [[]], 5), [(0, 0.0)]),
        (lambda: tn.similarity_matrix([[]], [[], []]), [[0.0, 0.0]]),
        (lambda: tn.similarity_matrix([[]], [[]], normalize=False), [[0.0]]),
        (lambda: tn.batch_normalize_vectors([[], ()]), [[], []]),
    ],
)
def test_empty_vectors(call, expected):
    assert call() == expected


class Seq:
    """A sequence that is neither a list nor a tuple."""

    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


def test_generic_sequences_and_hostile_shapes():
    assert tn.batch_cosine_similarity(Seq([3, 4]), Seq([Seq([4, 3]), (4.0, 3.0)])) == [0.9599999785423279] * 2
    with pytest.raises(TypeError, match="'generator' object is not an instance of 'Sequence'"):
        tn.cosine_similarity((x for x in [1.0]), [1.0])
    with pytest.raises(TypeError, match="'dict' object is not an instance of 'Sequence'"):
        tn.batch_normalize_vectors([{0: 1.0}])
    deep = [1.0]
    for _ in range(10_000):
        deep = [deep]
    with pytest.raises(TypeError):
        tn.batch_normalize_vectors(deep)
    with pytest.raises(TypeError):
        tn.similarity_matrix([[1.0]], [[1.0], None])


def test_non_finite_values_propagate():
    inf, nan = float("inf"), float("nan")
    assert math.isnan(tn.cosine_similarity([nan, 1.0], [1.0, 1.0]))
    assert math.isnan(tn.cosine_similarity([inf, 1.0], [1.0, 1.0]))
    assert math.isnan(tn.batch_cosine_similarity([1.0, 1.0], [[nan, 0.0]])[0])
    assert math.isnan(tn.similarity_matrix([[1.0, 1.0]], [[inf, 0.0]])[0][0])


# ---- the interpreter lock -------------------------------------------------------------------

def _progress_during(call):
    """How far another Python thread gets while `call` runs.

    The switch interval is made huge, so the interpreter never forces a
    switch: the spinning thread can run only while the calling thread has
    given the lock up. It hands the lock straight back after every step.
    """
    state = {"n": 0, "stop": False}
    started = threading.Event()

    def spin():
        started.set()
        while not state["stop"]:
            state["n"] += 1
            time.sleep(0)

    old = sys.getswitchinterval()
    sys.setswitchinterval(30.0)
    t = threading.Thread(target=spin)
    t.start()
    try:
        started.wait()
        before = state["n"]
        call()
        after = state["n"]
    finally:
        state["stop"] = True
        t.join()
        sys.setswitchinterval(old)
    return after - before


ROW = [0.25] * 384
CORPUS = [ROW] * 5000  # 1.9 million floats to convert and score, little memory


def _ten_calls(fn, *args):
    # map() makes the ten calls back to back from C: no Python code between
    # them where the calling thread could give up the lock by itself.
    return lambda: list(map(fn, *([a] * 10 for a in args)))


@pytest.mark.parametrize(
    "call",
    [
        _ten_calls(tn.batch_cosine_similarity, ROW, CORPUS),
        _ten_calls(tn.batch_cosine_similarity_normalized, ROW, CORPUS),
        _ten_calls(tn.batch_normalize_vectors, CORPUS[:500]),
        _ten_calls(tn.similarity_matrix, CORPUS[:20], CORPUS[:1000]),
        _ten_calls(tn.top_k_similar, ROW, CORPUS, 3),
        _ten_calls(tn.top_k_similar_normalized, ROW, CORPUS, 3),
        _ten_calls(tn.cosine_similarity, ROW * 5000, ROW * 5000),
    ],
    ids=["batch_cosine_similarity", "batch_cosine_similarity_normalized", "batch_normalize_vectors",
         "similarity_matrix", "top_k_similar", "top_k_similar_normalized", "cosine_similarity"],
)
def test_lock_is_released_while_computing(call):
    assert max(_progress_during(call) for _ in range(5)) > 0


@pytest.mark.parametrize(
    "call",
    [
        _ten_calls(tn.EmbeddingIndex(CORPUS[:2000], ["x"] * 2000).similarities, ROW),
        _ten_calls(tn.top_k_similar, ROW, CORPUS[:3], 3),
        _ten_calls(tn.cosine_similarity, ROW, ROW),
    ],
    ids=["EmbeddingIndex", "top_k_similar small", "cosine_similarity small"],
)
def test_lock_is_held_by_the_other_functions(call):
    # Objects that methods change keep the lock; small inputs keep it too
    # (handing it over costs more than they do). The measurement itself is
    # sound: nothing runs while the lock is held.
    assert [_progress_during(call) for _ in range(3)] == [0, 0, 0]


def test_calls_from_many_threads_agree(rng):
    q = rand_vec(rng, 32)
    corpus = [rand_vec(rng, 32) for _ in range(500)]
    expected = tn.batch_cosine_similarity(q, corpus)
    results = []

    def work():
        for _ in range(5):
            results.append(tn.batch_cosine_similarity(q, corpus) == expected)
            results.append(tn.similarity_matrix([q], corpus, normalize=False) == [expected])

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results and all(results)


# ---- EmbeddingIndex -------------------------------------------------------------------------

def test_index_empty():
    idx = tn.EmbeddingIndex([], [])
    assert idx.len() == 0 and idx.dim() == 0
    assert idx.query([1.0, 2.0]) == []
    assert idx.similarities([1.0, 2.0, 3.0]) == []
    with pytest.raises(TypeError):
        len(idx)


@pytest.mark.parametrize(
    "vectors, labels, message",
    [
        ([[1, 2]], ["a", "b"], r"^vectors length \(1\) must match labels length \(2\)$"),
        ([[]], ["a"], r"^Vectors must have non-zero dimension$"),
        ([[1, 0], [1]], ["a", "b"], r"^Dimension mismatch: vectors\[0\] has 2 dims, vectors\[1\] has 1 dims$"),
    ],
)
def test_index_construction_errors(vectors, labels, message):
    with pytest.raises(ValueError, match=message):
        tn.EmbeddingIndex(vectors, labels)


def test_index_add():
    idx = tn.EmbeddingIndex([[1, 0], [0, 1]], ["a", "b"])
    with pytest.raises(ValueError, match=r"^Dimension mismatch: index has 2 dims, vectors\[0\] has 3 dims$"):
        idx.add([[1, 0, 0]], ["c"])
    with pytest.raises(ValueError, match=r"^Dimension mismatch: index has 2 dims, vectors\[1\] has 1 dims$"):
        idx.add([[1, 1], [1]], ["c", "d"])
    with pytest.raises(ValueError, match=r"^vectors length \(1\) must match labels length \(0\)$"):
        idx.add([[1, 1]], [])
    assert idx.len() == 2
    assert idx.add([], []) is None
    idx.add(vectors=[[1, 1]], labels=["c"])
    assert idx.len() == 3
    assert idx.similarities([1, 1]) == [ref_dot(ref_normalize(v), ref_normalize([1, 1])) for v in ([1, 0], [0, 1], [1, 1])]
    with pytest.raises(TypeError):
        idx.add([[1, 1]], [3])
    assert idx.len() == 3


def test_empty_index_records_dim_on_add():
    idx = tn.EmbeddingIndex([], [])
    with pytest.raises(ValueError, match=r"^Dimension mismatch: index has 3 dims, vectors\[1\] has 2 dims$"):
        idx.add([[1, 2, 3], [1, 2]], ["a", "b"])
    assert idx.dim() == 3 and idx.len() == 0
    with pytest.raises(ValueError, match=r"^Vectors must have non-zero dimension$"):
        idx.add([[]], ["a"])
    idx.add([[1, 2]], ["x"])  # a still-empty index takes its dim from the new vectors
    assert idx.dim() == 2 and idx.len() == 1


def test_index_worked_numbers():
    idx = tn.EmbeddingIndex([[3, 4]], ["a"])
    assert idx.query([4, 3]) == [("a", 0.9600000381469727)]
    assert idx.query([-4, -3]) == []
    got = idx.query([-4, -3], threshold=-1.0)
    assert len(got) == 1 and got[0][0] == "a" and got[0][1] < 0
    assert idx.query([4, 3], k=0) == []
    assert idx.query([1, 0, 0]) == []
    with pytest.raises(ValueError, match=r"^Dimension mismatch: index has 2 dims, query has 3 dims$"):
        idx.similarities([1, 0, 0])
    assert tn.EmbeddingIndex([[3, 0]], ["a"]).similarities([2, 0]) == [1.0]
    # exactly 0.0 passes the default threshold
    assert tn.EmbeddingIndex([[0, 1]], ["z"]).query([1, 0]) == [("z", 0.0)]
    # duplicate labels come back as stored, one tuple per row
    dup = tn.EmbeddingIndex([[1, 0], [0, 1], [2, 0]], ["x", "y", "x"])
    assert dup.query([1, 0], k=5) == [("x", 1.0), ("x", 1.0), ("y", 0.0)]


def test_index_query_selects_best_candidates(rng):
    vectors = [rand_vec(rng, 10) for _ in range(300)]
    labels = [f"v{i % 50}" for i in range(300)]  # duplicates allowed
    idx = tn.EmbeddingIndex(vectors, labels)
    q = rand_vec(rng, 10)
    sims = idx.similarities(q)
    qn = ref_normalize(q)
    assert sims == [ref_dot(ref_normalize(v), qn) for v in vectors]
    for k, threshold in [(5, 0.0), (1000, 0.0), (1000, -2.0), (7, 0.3), (3, 2.0)]:
        got = idx.query(q, k=k, threshold=threshold)
        cand = sorted((s for s in sims if s >= f32(threshold)), reverse=True)
        assert [s for _, s in got] == cand[:k]
        assert all(isinstance(label, str) for label, _ in got)


# A query scans the rows in blocks of max(1024, 65536 // dim) rows (16 times that where the
# dimension is 60 or more and the 8-bit sketch is scanned), on the pool above 2**18 stored
# floats. Small integer elements give many equal scores; the middle row is NaN.
@pytest.mark.parametrize("rows, dim", [(1, 385), (1023, 385), (1024, 385), (1025, 385), (3000, 385),
                                       (16385, 385), (40000, 64), (65537, 1), (87382, 3)])
def test_index_query_across_scan_blocks(rows, dim):
    rng = np.random.default_rng(rows + dim)
    vectors = rng.integers(-2, 3, size=(rows, dim)).astype(np.float32)
    if rows > 1:
        vectors[rows // 2, 0] = math.nan
    idx = tn.EmbeddingIndex(vectors, [str(i) for i in range(rows)])
    query = rng.integers(-2, 3, size=dim).astype(np.float32)
    query[0] = 2.0
    sims = idx.similarities(query)
    for threshold in (0.0, -1.0, 0.5):
        # best first, equal scores in row order (a stable sort of the rows that pass)
        passing = sorted(((i, s) for i, s in enumerate(sims) if s >= f32(threshold)), key=lambda c: -c[1])
        for k in (1, 3, 10, 2000, 2**64 - 1):
            assert idx.query(query, k=k, threshold=threshold) == [(str(i), s) for i, s in passing[:k]]


_WORKER_COUNT_SCRIPT = """
import hashlib, numpy as np, thalren_native as tn
rng = np.random.default_rng(9)
rows = rng.standard_normal((3000, 385), dtype=np.float32)
rows[:1500:7] = rows[1500::7]  # equal scores across blocks
idx = tn.EmbeddingIndex(rows, [str(i) for i in range(len(rows))])
queries = rng.standard_normal((40, 385), dtype=np.float32)
out = [idx.query(q, k=k) for q in queries[:5] for k in (1, 10, 5000)]
out.append(tn.similarity_matrix(queries, rows[:300]))
out.append(tn.similarity_matrix(queries, rows[:300], normalize=False))
print(hashlib.sha256(repr(out).encode()).hexdigest())
"""


def test_index_query_and_matrix_do_not_depend_on_the_worker_count():
    digests = set()
    for workers in ("1", "3"):
        env = dict(os.environ, THALREN_NATIVE_NUM_THREADS=workers)
        done = subprocess.run([sys.executable, "-c", _WORKER_COUNT_SCRIPT], env=env, capture_output=True, text=True,
                              timeout=300)
        assert done.returncode == 0, done.stderr
        digests.add(done.stdout.strip())
    assert len(digests) == 1


# query scans an 8-bit sketch of the rows (dimensions 60 and up) and scores
# exactly only the rows that could reach the k best; its answer must be the
# exact scan's: the rows that pass the threshold, best first, equal scores in
# row order, scores bit for bit (as similarities() gives them).
def exact_ranking(idx, labels, query, threshold):
    sims = idx.similarities(query)
    passing = sorted(((i, s) for i, s in enumerate(sims) if s >= f32(threshold)), key=lambda c: (-c[1], c[0]))
    return [(labels[i], s) for i, s in passing]


def exact_query(idx, labels, query, k, threshold):
    return exact_ranking(idx, labels, query, threshold)[:k]


def hostile_rows(rng, kind, rows, dim):
    """Rows that put many scores within the sketch's error of one another."""
    if kind == "gaussian":
        return rng.standard_normal((rows, dim), dtype=np.float32)
    if kind == "clustered":  # near ties: small perturbations of a few centres
        centres = rng.standard_normal((4, dim), dtype=np.float32)
        return centres[rng.integers(0, 4, rows)] + rng.standard_normal((rows, dim), dtype=np.float32) * 1e-4
    if kind == "duplicates":  # exact ties straddling the k-th place
        base = rng.standard_normal((max(rows // 8, 1), dim), dtype=np.float32)
        return base[rng.integers(0, len(base), rows)]
    if kind == "ulp":  # neighbours one or two ulps apart in every element
        base = rng.standard_normal(dim, dtype=np.float32)
        out = np.repeat(base[None, :], rows, axis=0)
        steps = rng.integers(-2, 3, size=(rows, 1))
        for step in (-2, -1, 1, 2):
            sel = (steps == step)[:, 0]
            toward = np.float32(np.inf if step > 0 else -np.inf)
            for _ in range(abs(step)):
                out[sel] = np.nextafter(out[sel], toward)
        return out
    if kind == "integers":  # many equal scores
        return rng.integers(-2, 3, size=(rows, dim)).astype(np.float32)
    if kind == "extremes":  # spikes among tiny values, zero rows, rows below the norm floor, subnormals
        out = rng.standard_normal((rows, dim), dtype=np.float32) * np.float32(1e-7)
        out[np.arange(rows), rng.integers(0, dim, rows)] = 1.0
        out[::5] = 0.0
        out[1::5] *= np.float32(1e-6)  # norm below 1e-9: stored scaled by the floor, not to unit length
        out[2::5] = np.float32(1e-44) * rng.integers(-3, 4, size=(len(out[2::5]), dim))
        return out
    raise AssertionError(kind)


@pytest.mark.parametrize("kind", ["gaussian", "clustered", "duplicates", "ulp", "integers", "extremes"])
@pytest.mark.parametrize("dim", [59, 60, 64, 97, 384, 1536])
def test_index_query_equals_the_exact_scan(kind, dim):
    rng = np.random.default_rng(dim * 31 + len(kind))
    rows = 6400 if dim < 1000 else 1000  # the sketch serves k up to a 64th of the rows
    vectors = hostile_rows(rng, kind, rows, dim)
    if kind != "extremes":
        vectors[7, 3] = math.nan
        vectors[11, 0] = math.inf
    labels = [f"r{i}" for i in range(rows)]
    idx = tn.EmbeddingIndex([], [])
    idx.add(vectors[:rows // 3], labels[:rows // 3])  # add keeps the sketch in step
    idx.add(vectors[rows // 3:], labels[rows // 3:])
    queries = [vectors[0], vectors[rows // 2] * np.float32(3), rng.standard_normal(dim, dtype=np.float32),
               np.zeros(dim, np.float32), -vectors[1]]
    spike = np.full(dim, 1e-30, np.float32)
    spike[dim // 3] = -2.0
    queries.append(spike)
    for query in queries:
        for threshold in (0.0, -1.0, 0.5, -math.inf):
            want = exact_ranking(idx, labels, query, threshold)
            for k in (1, 5, 15, 100, rows + 5):
                assert idx.query(query, k=k, threshold=threshold) == want[:k]


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf, 1e39])
def test_index_query_with_non_finite_query(bad):
    rng = np.random.default_rng(5)
    vectors = rng.standard_normal((300, 128), dtype=np.float32)
    labels = [str(i) for i in range(300)]
    idx = tn.EmbeddingIndex(vectors, labels)
    query = rng.standard_normal(128, dtype=np.float32).tolist()
    query[5] = bad
    for threshold in (0.0, -math.inf):
        assert idx.query(query, k=10, threshold=threshold) == exact_query(idx, labels, query, 10, threshold)


def test_index_query_differential_random():
    rng = np.random.default_rng(2024)
    for trial in range(12):
        dim = int(rng.choice([60, 61, 128, 200, 384]))
        rows = int(rng.integers(1, 20000))
        centres = rng.standard_normal((int(rng.integers(1, 20)), dim), dtype=np.float32)
        noise = np.float32(10.0 ** rng.uniform(-6, 0))
        vectors = centres[rng.integers(0, len(centres), rows)] + rng.standard_normal((rows, dim), dtype=np.float32) * noise
        labels = [str(i) for i in range(rows)]
        idx = tn.EmbeddingIndex(vectors, labels)
        for _ in range(4):
            query = centres[rng.integers(0, len(centres))] + rng.standard_normal(dim, dtype=np.float32) * noise
            k = int(rng.choice([1, 3, 10, 50, rows]))
            threshold = float(rng.choice([0.0, -1.0, 0.9, 0.999]))
            assert idx.query(query, k=k, threshold=threshold) == exact_query(idx, labels, query, k, threshold)


def test_unpickled_index_rebuilds_its_sketch():
    """Rows restored as given (not normalised): huge, subnormal, overflowing and ordinary ones."""
    rng = np.random.default_rng(77)
    rows = rng.standard_normal((600, 96), dtype=np.float32)
    rows[0:50] *= np.float32(1e25)
    rows[50:100] *= np.float32(1e-42)
    rows[100:110] *= np.float32(1e37)  # scores overflow in the float kernel
    rows[110:120] = rows[0]  # ties with the huge rows
    labels = [str(i) for i in range(600)]
    idx = tn.EmbeddingIndex(rows, labels)
    restore, (name, state, _) = idx.__reduce_ex__(2)
    raw = restore(name, state, rows.tobytes())
    again = pickle.loads(pickle.dumps(raw))
    query = rng.standard_normal(96, dtype=np.float32)
    for k in (1, 5, 60, 600):
        for threshold in (0.0, -math.inf, 1e20):
            want = exact_query(raw, labels, query, k, threshold)
            assert raw.query(query, k=k, threshold=threshold) == want
            assert again.query(query, k=k, threshold=threshold) == want
    assert idx.query(query, k=10) == pickle.loads(pickle.dumps(idx)).query(query, k=10)


def test_index_nan_handling():
    nan = float("nan")
    idx = tn.EmbeddingIndex([[1, 0], [nan, 1], [0.5, 0.5]], ["a", "b", "c"])
    got = idx.query([1, 0], k=10)
    assert [label for label, _ in got] == ["a", "c"]
    assert idx.query([1, 0], threshold=nan) == []
    assert math.isnan(idx.similarities([1, 0])[1])


def test_index_unicode_labels_and_hostile_input():
    idx = tn.EmbeddingIndex([[1, 0]], ["\u00e9t\u00e9 \U0001f600"])
    assert idx.query([1, 0]) == [("\u00e9t\u00e9 \U0001f600", 1.0)]
    with pytest.raises(UnicodeEncodeError):
        tn.EmbeddingIndex([[1, 0]], ["\ud800"])
    with pytest.raises(TypeError):
        tn.EmbeddingIndex([[1, 0]], "a")
    with pytest.raises(TypeError):
        idx.query("ab")
    assert idx.query([1, 0], k=2**64 - 1) == [("\u00e9t\u00e9 \U0001f600", 1.0)]
    with pytest.raises(OverflowError):
        idx.query([1, 0], k=-1)


def test_index_borrow_rules():
    idx = tn.EmbeddingIndex([[1.0, 0.0]], ["a"])
    seen = []

    class AddsWhileQueried:
        def __float__(self):
            try:
                idx.add([[0.0, 1.0]], ["b"])
            except RuntimeError as e:
                seen.append(e)
            return 1.0

    class QueriesWhileAdding:
        def __float__(self):
            try:
                idx.query([1.0, 0.0])
            except RuntimeError as e:
                seen.append(e)
            return 1.0

    # a shared borrow (query) refuses an exclusive one (add) ...
    assert idx.query([AddsWhileQueried(), 0.0]) == [("a", 1.0)]
    assert isinstance(seen[0], RuntimeError) and idx.len() == 1
    # ... and an exclusive borrow refuses a shared one
    idx.add([[QueriesWhileAdding(), 1.0]], ["c"])
    assert isinstance(seen[1], RuntimeError) and idx.len() == 2
    # reads may nest inside reads
    nested = []

    class QueriesWhileQueried:
        def __float__(self):
            nested.append(idx.similarities([1.0, 0.0]))
            return 1.0

    idx.query([QueriesWhileQueried(), 0.0])
    assert len(nested) == 1 and len(nested[0]) == 2


def test_index_class_traits():
    idx = tn.EmbeddingIndex([[1, 0]], ["a"])
    assert type(idx).__module__ == "builtins" and type(idx).__qualname__ == "EmbeddingIndex"
    with pytest.raises(AttributeError):
        idx.x = 1
    with pytest.raises(TypeError):
        class Sub(tn.EmbeddingIndex):  # noqa: F841
            pass
