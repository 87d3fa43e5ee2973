"""Literal multi-pattern matching on 1 MB of English-like text with 10, 100
and 5,000 patterns, against pyahocorasick and against Python's `re` with an
alternation of escaped patterns (longest first, so it is leftmost-longest).

Both sides match case-sensitively (pyahocorasick cannot fold case). The
pyahocorasick automaton and the `re` expression are built once, outside the
timing; ours include the per-call conversion of the pattern list and the
automaton-cache lookup for the module functions. For count_pattern_matches
(standard, non-overlapping) pyahocorasick's nearest offer is its overlapping
`iter`, which reports at least as many matches. pyahocorasick's `iter_long`
skips a few leftmost-longest matches after a failed longer candidate; the
`re` alternation is the reference for that answer.

find_all is also timed against ahocorasick-rs (leftmost-longest,
non-overlapping `find_matches_as_indexes`) on pattern sets that match about
once per 10 bytes, where building the result dominates. Each side produces its
own result form: ours a list of PatternMatch objects with byte offsets, the
peer a list of (pattern, start, end) tuples with character offsets.
"""
from __future__ import annotations

import random
import re

import ahocorasick
import ahocorasick_rs

import harness
import thalren_native as tn

MB = 1 << 20

_COMMON = (
    "the of and to in is that it for was on are as with his they at be this from have or by one had not but "
    "what all were when we there can an your which their said if do will each about how up out them then she "
    "many some so these would other into has more her two like him see time could no make than first been its "
    "who now people my made over did down only way find use may water long little very after words called just "
    "where most know get through back much before go good new write our used me man too any day same right look "
    "think also around another came come work three word must because does part even place well such here take "
    "why things help put years different away again off went old number great tell men say small every found still "
    "between name should home big give air line set own under read last never us left end along while might next "
    "sound below saw something thought both few those always looked show large often together asked house world"
).split()

_SYLLABLES = "ka ro mi tel an ver sta pli con dor ex ul im pra ben sor qui fal nes tro gam ley zor vin".split()


def vocabulary(size: int, seed: int = 3) -> list[str]:
    rng = random.Random(seed)
    words = list(_COMMON)
    seen = set(words)
    while len(words) < size:
        w = "".join(rng.choice(_SYLLABLES) for _ in range(rng.randint(2, 4)))
        if w not in seen:
            seen.add(w)
            words.append(w)
    return words


VOCAB = vocabulary(20_000)


def english_text(size: int, seed: int = 11) -> str:
    """Zipf-distributed words with sentence punctuation and capitals."""
    rng = random.Random(seed)
    weights = [1.0 / (rank + 1) for rank in range(len(VOCAB))]
    words = rng.choices(VOCAB, weights=weights, k=size // 4)
    out = []
    total = 0
    for i, w in enumerate(words):
        if i % 13 == 0:
            w = w.capitalize()
        if i % 11 == 10:
            w += ","
        elif i % 17 == 16:
            w += "."
        out.append(w)
        total += len(w) + 1
        if total >= size:
            break
    return " ".join(out)[:size]


def pattern_set(count: int, seed: int = 5) -> list[str]:
    """Words and short phrases: most occur in the text, some do not."""
    rng = random.Random(seed + count)
    pats: list[str] = []
    seen = set()
    while len(pats) < count:
        roll = rng.random()
        if roll < 0.7:
            p = rng.choice(VOCAB[: max(200, count * 2)])
        elif roll < 0.85:
            p = rng.choice(VOCAB[:300]) + " " + rng.choice(VOCAB[:300])
        else:
            p = "".join(rng.choice(_SYLLABLES) for _ in range(5))
        if p not in seen:
            seen.add(p)
            pats.append(p)
    return pats


# Extra short patterns that bring each set to about one match per 10 bytes.
_DENSE_HEAD = {10: _COMMON[:5] + _SYLLABLES[:5], 100: _SYLLABLES[:2], 5000: []}


def dense_pattern_set(count: int) -> list[str]:
    head = list(_DENSE_HEAD[count])
    return head + [p for p in pattern_set(count) if p not in head][: count - len(head)]


def _pyahocorasick(patterns):
    a = ahocorasick.Automaton()
    for i, p in enumerate(patterns):
        a.add_word(p, i)
    a.make_automaton()
    return a


def _alternation(patterns):
    ordered = sorted(patterns, key=len, reverse=True)
    return re.compile("|".join(map(re.escape, ordered)))


def cases():
    text = english_text(MB)
    out = []
    for count in (10, 100, 5000):
        patterns = pattern_set(count)
        label = f"1 MB, {count} patterns"
        matcher = tn.PatternMatcher(patterns, False)
        auto = _pyahocorasick(patterns)
        rx = _alternation(patterns)
        n_long = matcher.count_matches(text)
        # The longest-first alternation is leftmost-longest: the same answer
        # (checked where the alternation is quick enough).
        assert count >= 5000 or [(m.start, m.end) for m in matcher.find_all(text)] == [m.span() for m in rx.finditer(text)]
        n_std = tn.count_pattern_matches(text, patterns, False)
        n_peer = sum(1 for _ in auto.iter_long(text))
        note = (f"{n_long} leftmost-longest matches (pyahocorasick iter_long finds {n_peer}); "
                f"{n_std} standard matches")

        out.append(harness.Case("PatternMatcher.find_all", label, lambda m=matcher: m.find_all(text),
                                "pyahocorasick iter_long", lambda a=auto: list(a.iter_long(text)),
                                target=2.0, note=note))
        # The alternation takes seconds per call at 5,000 patterns: time it
        # once per size (on count_matches) to keep the run short.
        if count < 5000:
            out.append(harness.Case("PatternMatcher.find_all", label, lambda m=matcher: m.find_all(text),
                                    "re alternation", lambda r=rx: list(r.finditer(text))))
        out.append(harness.Case("PatternMatcher.count_matches", label, lambda m=matcher: m.count_matches(text),
                                "pyahocorasick iter_long", lambda a=auto: sum(1 for _ in a.iter_long(text)),
                                target=5.0))
        out.append(harness.Case("PatternMatcher.count_matches", label, lambda m=matcher: m.count_matches(text),
                                "re alternation", lambda r=rx: len(r.findall(text))))
        out.append(harness.Case("count_pattern_matches", label,
                                lambda p=patterns: tn.count_pattern_matches(text, p, False),
                                "pyahocorasick iter", lambda a=auto: sum(1 for _ in a.iter(text)),
                                target=5.0))
        if count < 5000:
            out.append(harness.Case("count_pattern_matches", label,
                                    lambda p=patterns: tn.count_pattern_matches(text, p, False),
                                    "re alternation", lambda r=rx: len(r.findall(text))))
    for count in (10, 100, 5000):
        patterns = dense_pattern_set(count)
        matcher = tn.PatternMatcher(patterns, False)
        rs = ahocorasick_rs.AhoCorasick(patterns, matchkind=ahocorasick_rs.MatchKind.LeftmostLongest)
        ours = matcher.find_all(text)
        peer = rs.find_matches_as_indexes(text, overlapping=False)
        assert [m.pattern_idx for m in ours] == [p for p, _, _ in peer]
        out.append(harness.Case("PatternMatcher.find_all", f"1 MB, {count} patterns, dense",
                                lambda m=matcher: m.find_all(text), "ahocorasick-rs",
                                lambda r=rs: r.find_matches_as_indexes(text, overlapping=False), target=1.0,
                                note=f"{len(ours)} matches, one per {len(text) / len(ours):.1f} bytes"))
    small = pattern_set(100)
    out.append(harness.Case("contains_any_pattern", "200 B, 100 patterns (cached)",
                            lambda: tn.contains_any_pattern(text[:200], small),
                            "re alternation search", lambda r=_alternation(small): r.search(text[:200]) is not None))
    return out
