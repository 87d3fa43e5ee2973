"""Literal pattern matching (PatternMatcher.find_all), exactly, with Python's `re`.

An alternation of the escaped patterns, longest first, is leftmost-longest for
literals. Case-insensitive matching is exact where Python's IGNORECASE and the
matcher's case folding agree (ASCII text).
"""
from __future__ import annotations

import re


def find_all(text: str, patterns: list[str], case_insensitive: bool = False) -> list[tuple[int, str]]:
    """(pattern index, matched text) of the non-overlapping leftmost-longest matches."""
    order = sorted(range(len(patterns)), key=lambda i: (-len(patterns[i].encode()), i))
    expr = re.compile("|".join(f"({re.escape(patterns[i])})" for i in order),
                      re.IGNORECASE if case_insensitive else 0)

    def key(p):
        return p.lower() if case_insensitive else p

    first_index = {}
    for i, p in enumerate(patterns):
        first_index.setdefault(key(p), i)
    # Duplicates report the first index of the same text.
    return [(first_index[key(patterns[order[m.lastindex - 1]])], m.group(0)) for m in expr.finditer(text)]
