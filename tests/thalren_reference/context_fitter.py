"""Reference model of the context fitter: the rules written out directly in Python.

Slots are any objects with ``index``, ``token_count``, ``priority``, ``role`` and
``recency`` attributes (``recency`` already rounded to binary32, as MessageSlot stores it).
``fit_context`` returns ``(kept_indices, total_tokens, dropped_count, freed_tokens)``.

Labels (``index``) may repeat: the kept list holds the forced and chosen slots' labels (smart:
each protected label once), and the total counts, for each kept label, the tokens of the first
slot carrying it. Token sums saturate at 2**64 - 1; the freed count stops at 0.
"""
import math

from .similarity import f32
from .unicode import words

U64_MAX = 2**64 - 1

STRATEGIES = ("fifo", "priority", "smart")


def score(slot):
    return slot.recency * 0.6 + (slot.priority / 100) * 0.4


def _descending(keyed):
    """Stable sort of (value, item) pairs by value, highest first; NaN after every number."""
    return [item for _, item in sorted(keyed, key=lambda p: (math.isnan(p[0]), 0.0 if math.isnan(p[0]) else -p[0]))]


def fit_context(slots, budget, strategy="smart", preserve_system=True):
    if strategy not in STRATEGIES:
        raise ValueError(f"unknown fit strategy '{strategy}' (expected 'fifo', 'priority', or 'smart')")
    n = len(slots)
    if n == 0:
        return [], 0, 0, 0
    all_tokens = min(sum(s.token_count for s in slots), U64_MAX)
    if budget >= all_tokens:
        return [s.index for s in slots], all_tokens, 0, 0

    def fill(candidates, remaining):
        chosen, used = [], 0
        for s in candidates:
            if used + s.token_count <= remaining:
                used += s.token_count
                chosen.append(s.index)
        return chosen

    def by_score(candidates):
        return _descending([(score(s), s) for s in candidates])

    if strategy in ("fifo", "priority"):
        forced = [s for s in slots if preserve_system and s.role == "system"]
        others = [s for s in slots if not (preserve_system and s.role == "system")]
        forced_tokens = min(sum(s.token_count for s in forced), U64_MAX)
        remaining = max(budget - forced_tokens, 0)
        order = list(reversed(others)) if strategy == "fifo" else by_score(others)
        kept = [s.index for s in forced] + fill(order, remaining)
    else:
        protected = {s.index for s in slots if s.role == "system"}
        users = [s for s in slots if s.role == "user"]
        if users:
            protected.add(users[0].index)
        protected.add(slots[-1].index)
        if n >= 2:
            protected.add(slots[-2].index)
        protected_tokens = min(sum(s.token_count for s in slots if s.index in protected), U64_MAX)
        kept = list(protected)
        if protected_tokens < budget:
            kept += fill(by_score([s for s in slots if s.index not in protected]), budget - protected_tokens)

    kept.sort()
    first = {}
    for s in slots:
        first.setdefault(s.index, s.token_count)
    total = min(sum(first[i] for i in kept), U64_MAX)
    return kept, total, n - len(kept), max(all_tokens - total, 0)


def estimate(text):
    return len(words(text)) * 13 // 10


def lines(text):
    pieces = text.split("\n")
    out = [p[:-1] if p.endswith("\r") else p for p in pieces[:-1]]
    if pieces[-1]:
        out.append(pieces[-1])
    return out


def truncate_message(content, max_tokens, preserve_lines=5):
    keep = preserve_lines
    while True:
        if max_tokens >= estimate(content):
            return content
        all_lines = lines(content)
        count = len(all_lines)
        if count > 2 * keep + 1:
            head = "\n".join(all_lines[:keep])
            tail = "\n".join(all_lines[count - keep:])
            result = head + f"\n[...truncated {count - 2 * keep} lines...]\n" + tail
            if keep < 2 or max_tokens >= estimate(result):
                return result
            keep -= 1
            continue
        limit = max_tokens * 10 // 13
        ws = words(content)
        if limit < len(ws):
            return " ".join(ws[:limit]) + "\n[...truncated...]"
        return content


def batch_score_messages(priorities, timestamps):
    n = min(len(priorities), len(timestamps))
    if n == 0:
        return []
    ts = list(timestamps[:n])
    numbers = [t for t in ts if not math.isnan(t)]
    max_ts = max(numbers) if numbers else -math.inf
    max_age = max([a for a in (max_ts - t for t in ts) if not math.isnan(a)] + [0.0])
    divisor = f32(max_age if max_age > 1e-9 else 1e-9)
    scored = []
    for i in range(n):
        age = f32(max_ts - ts[i])
        recency = f32(1.0 - f32(age / divisor))
        weight = f32(f32(priorities[i]) / 100.0)
        scored.append((f32(f32(recency * f32(0.6)) + f32(weight * f32(0.4))), i))
    ordered = sorted(scored, key=lambda p: (math.isnan(p[0]), 0.0 if math.isnan(p[0]) else -p[0], p[1]))
    return [(i, s) for s, i in ordered]
