"""The fast token estimate (count_tokens_fast), exactly.

Words are the maximal runs of non-White_Space characters; each scores 1, plus
0.25 per UTF-8 byte beyond 10 (or 0.3 when longer than 6 bytes), 0.8 per ASCII
punctuation character and 0.5 per non-ASCII character. The total is rounded
half up, and is at least 1 for a non-empty text.
"""
from __future__ import annotations

import math

from .unicode import words

PUNCTUATION = frozenset(chr(c) for c in (*range(33, 48), *range(58, 65), *range(91, 97), *range(123, 127)))


def count_tokens_fast(text: str) -> int:
    if not text:
        return 0
    score = 0.0
    for word in words(text):
        score += 1.0
        n_bytes = len(word.encode())
        if n_bytes > 10:
            score += (n_bytes - 10) * 0.25
        elif n_bytes > 6:
            score += 0.3
        p = sum(ch in PUNCTUATION for ch in word)
        if p:
            score += p * 0.8
        n = sum(ord(ch) > 127 for ch in word)
        if n:
            score += n * 0.5
    return max(1, int(math.floor(score + 0.5)))
