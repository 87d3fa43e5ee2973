"""Exact model of BpeTokenizer, written for clarity rather than speed.

The word-split expression is spelled out alternative by alternative (leftmost-first: at each position the first
alternative that matches wins, quantifiers greedy), so the model depends on no regular-expression engine.
"""
from __future__ import annotations

import unicodedata

WHITE_SPACE = frozenset("\t\n\x0b\x0c\r \x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000"
                        + "".join(chr(c) for c in range(0x2000, 0x200B)))

# (?i:'s|'t|'re|'ve|'m|'ll|'d): each letter with its simple case-folding partners.
_FOLD = {"s": "sSſ", "t": "tT", "r": "rR", "e": "eE", "v": "vV", "m": "mM", "l": "lL", "d": "dD"}
CONTRACTIONS = ("s", "t", "re", "ve", "m", "ll", "d")


def _letter(c: str) -> bool:
    return unicodedata.category(c)[0] == "L"


def _number(c: str) -> bool:
    return unicodedata.category(c)[0] == "N"


def _other(c: str) -> bool:  # [^\s\p{L}\p{N}]
    return c not in WHITE_SPACE and not _letter(c) and not _number(c)


def _run(t: str, i: int, pred) -> int:
    while i < len(t) and pred(t[i]):
        i += 1
    return i


def _match_end(t: str, i: int) -> int:
    """End of the expression's match starting at i (one always starts there)."""
    n, c = len(t), t[i]
    # '(?i:'s|'t|'re|'ve|'m|'ll|'d)'
    if c == "'":
        for suffix in CONTRACTIONS:
            tail = t[i + 1:i + 1 + len(suffix)]
            if len(tail) == len(suffix) and all(x in _FOLD[s] for x, s in zip(tail, suffix)):
                return i + 1 + len(suffix)
    # [^\r\n\p{L}\p{N}]?\p{L}+
    if c not in "\r\n" and not _letter(c) and not _number(c) and i + 1 < n and _letter(t[i + 1]):
        return _run(t, i + 1, _letter)
    if _letter(c):
        return _run(t, i, _letter)
    # \p{N}{1,3}
    if _number(c):
        return min(_run(t, i, _number), i + 3)
    #  ?[^\s\p{L}\p{N}]+[\r\n]*
    start = i + 1 if c == " " and i + 1 < n and _other(t[i + 1]) else i
    if _other(t[start]):
        return _run(t, _run(t, start, _other), lambda x: x in "\r\n")
    # \s*[\r\n]+ : the whitespace run up to and including its last line break
    ws_end = _run(t, i, lambda x: x in WHITE_SPACE)
    breaks = [k for k in range(i, ws_end) if t[k] in "\r\n"]
    if breaks:
        return breaks[-1] + 1
    # \s+$ and \s+ : the whole run either way
    if ws_end > i:
        return ws_end
    raise AssertionError(f"no alternative matches at {i}")


def split_words(text: str) -> list[str]:
    pieces, i = [], 0
    while i < len(text):
        end = _match_end(text, i)
        pieces.append(text[i:end])
        i = end
    return pieces


def bpe(ranks: dict[bytes, int], piece: bytes) -> list[int]:
    """Merge from single bytes: each round the adjacent pair with the smallest rank, the leftmost on ties."""
    parts = [bytes([b]) for b in piece]
    while len(parts) >= 2:
        best = None
        for i in range(len(parts) - 1):
            rank = ranks.get(parts[i] + parts[i + 1])
            if rank is not None and (best is None or rank < best[0]):
                best = (rank, i)
        if best is None:
            break
        i = best[1]
        parts[i:i + 2] = [parts[i] + parts[i + 1]]
    return [ranks[p] if p in ranks else p[0] for p in parts]


def encode(ranks_data, special_tokens, text: str) -> list[int]:
    """ranks_data and special_tokens as given to BpeTokenizer (later duplicates win, empty special texts ignored)."""
    ranks = {bytes(t): r for t, r in ranks_data}
    specials = {t: i for t, i in special_tokens if t}
    out, rest = [], text
    while rest:
        prefixes = [t for t in specials if rest.startswith(t)]
        if prefixes:
            longest = max(prefixes, key=len)
            out.append(specials[longest])
            rest = rest[len(longest):]
            continue
        cut = min((rest.find(t) for t in specials if t in rest), default=len(rest))
        for piece in split_words(rest[:cut]):
            out.extend(bpe(ranks, piece.encode()))
        rest = rest[cut:]
    return out
