"""Pickling: a 50,000-rank BpeTokenizer against tiktoken's Encoding with the same ranks, and a 100,000 x 384
EmbeddingIndex against the numpy array of its rows.

Both sides pickle with protocol 5 in-band (what multiprocessing and most queues do); the index also has a row
with its rows out of band, as Dask and Ray move them. A numpy array pickled under protocol 5 hands pickle a view of
its own memory, while no view of an index's live memory leaves the module: the index makes one more copy each way,
hence targets of 0.4 (two copies against one, and the pages of the new copy). Unpickling a tokenizer is also set
against building it from a ready-made list of (bytes, rank) pairs, the other way a worker gets one.
"""
from __future__ import annotations

import pickle

import numpy as np
import tiktoken

import thalren_native as tn
from bench_bpe import SPECIAL_TEXTS, WORD_SPLIT, rank_table
from harness import Case

ROWS, DIM = 100_000, 384


def cases():
    ranks = rank_table()
    specials = {t: len(ranks) + i for i, t in enumerate(SPECIAL_TEXTS)}
    rank_list, special_list = list(ranks.items()), list(specials.items())
    ours = tn.BpeTokenizer("bench", rank_list, special_list)
    peer = tiktoken.Encoding("bench", pat_str=WORD_SPLIT, mergeable_ranks=ranks, special_tokens=specials)
    ours_bytes, peer_bytes = pickle.dumps(ours, 5), pickle.dumps(peer, 5)
    raw = sum(len(b) for b in ranks) + 4 * len(ranks)
    text = "def pickle(self): return self.ranks  # the tokenizer state\n" * 200
    assert pickle.loads(ours_bytes).encode(text) == peer.encode(text, allowed_special="all")

    rng = np.random.default_rng(5)
    vectors = rng.standard_normal((ROWS, DIM), dtype=np.float32)
    index = tn.EmbeddingIndex(vectors, [f"doc-{i}" for i in range(ROWS)])
    rows = np.frombuffer(bytes(index.__reduce_ex__(5)[1][2].raw()), dtype=np.float32).reshape(ROWS, DIM).copy()
    index_bytes, rows_bytes = pickle.dumps(index, 5), pickle.dumps(rows, 5)

    def out_of_band(obj):
        buffers = []
        data = pickle.dumps(obj, 5, buffer_callback=buffers.append)
        return pickle.loads(data, buffers=buffers)

    mb = ROWS * DIM * 4 / 1e6
    return [
        Case("pickle.dumps(BpeTokenizer)", f"{len(ranks):,} ranks", lambda: pickle.dumps(ours, 5),
             "tiktoken Encoding", lambda: pickle.dumps(peer, 5), target=1.0,
             note=f"{len(ours_bytes):,} bytes ({len(ours_bytes) / raw:.2f}x the raw ranks), "
                  f"tiktoken {len(peer_bytes):,} bytes"),
        Case("pickle.loads(BpeTokenizer)", f"{len(ranks):,} ranks", lambda: pickle.loads(ours_bytes),
             "tiktoken Encoding", lambda: pickle.loads(peer_bytes), target=1.0),
        Case("pickle.loads(BpeTokenizer)", f"{len(ranks):,} ranks", lambda: pickle.loads(ours_bytes),
             "BpeTokenizer(list)", lambda: tn.BpeTokenizer("bench", rank_list, special_list), target=1.0,
             note="unpickling against building from a ready-made list"),
        Case("pickle.dumps(EmbeddingIndex)", f"{ROWS:,} x {DIM}", lambda: pickle.dumps(index, 5),
             "numpy array", lambda: pickle.dumps(rows, 5), target=0.4,
             note=f"{mb:.0f} MB of rows; the index also carries {ROWS:,} labels ({len(index_bytes) - len(rows_bytes):,} bytes)"),
        Case("pickle.loads(EmbeddingIndex)", f"{ROWS:,} x {DIM}", lambda: pickle.loads(index_bytes),
             "numpy array", lambda: pickle.loads(rows_bytes), target=0.4,
             note="numpy wraps the unpickled bytes without a copy; the index copies them into its own rows"),
        Case("pickle round trip, out of band", f"{ROWS:,} x {DIM}", lambda: out_of_band(index),
             "numpy array", lambda: out_of_band(rows),
             note="numpy hands out views of its own memory (no copy at all); the index sends an immutable copy "
                  "of its rows and copies them in on the way back"),
    ]
