"""Functions that worker processes run in tests/test_pickle.py.

Kept in a module of their own so that a spawned or forkserver child imports
only this (and thalren_native), not the test module.
"""


def count_tokens(tokenizer, texts):
    return tokenizer.name, tokenizer.count_tokens_batch(texts), [tokenizer.encode(t) for t in texts[:3]]


def query_index(index, queries, k):
    return index.len(), index.dim(), [index.query(q, k) for q in queries]


def match_patterns(matcher, texts):
    return [[(m.pattern_idx, m.start, m.end, m.matched_text) for m in matcher.find_all(t)] for t in texts]


def round_trip(obj):
    """The object as a worker receives it, sent back again."""
    return obj
