"""Pure-Python context fitting, as a Python user would write it (dataclasses, sorted, str methods)."""
from __future__ import annotations

import dataclasses


@dataclasses.dataclass(slots=True)
class Slot:
    index: int
    token_count: int
    priority: int
    role: str
    recency: float


def _score(m: Slot) -> float:
    return m.recency * 0.6 + (m.priority / 100) * 0.4


def _greedy(candidates, remaining):
    chosen, used = [], 0
    for m in candidates:
        if used + m.token_count <= remaining:
            used += m.token_count
            chosen.append(m.index)
    return chosen


def fit_context(messages, budget, strategy="smart", preserve_system=True):
    if strategy not in ("fifo", "priority", "smart"):
        raise ValueError(f"unknown fit strategy '{strategy}' (expected 'fifo', 'priority', or 'smart')")
    if not messages:
        return [], 0, 0, 0
    all_tokens = sum(m.token_count for m in messages)
    if budget >= all_tokens:
        return [m.index for m in messages], all_tokens, 0, 0

    if strategy == "smart":
        protected = {m.index for m in messages if m.role == "system"}
        first_user = next((m for m in messages if m.role == "user"), None)
        if first_user is not None:
            protected.add(first_user.index)
        protected.add(messages[-1].index)
        if len(messages) >= 2:
            protected.add(messages[-2].index)
        protected_tokens = sum(m.token_count for m in messages if m.index in protected)
        kept = list(protected)
        if protected_tokens < budget:
            candidates = sorted((m for m in messages if m.index not in protected), key=_score, reverse=True)
            kept += _greedy(candidates, budget - protected_tokens)
    else:
        if preserve_system:
            forced = [m for m in messages if m.role == "system"]
            others = [m for m in messages if m.role != "system"]
        else:
            forced, others = [], list(messages)
        remaining = max(budget - sum(m.token_count for m in forced), 0)
        if strategy == "fifo":
            candidates = reversed(others)
        else:
            candidates = sorted(others, key=_score, reverse=True)
        kept = [m.index for m in forced] + _greedy(candidates, remaining)

    kept.sort()
    tokens = {}
    for m in messages:
        tokens.setdefault(m.index, m.token_count)
    total = sum(tokens[i] for i in kept)
    return kept, total, len(messages) - len(kept), all_tokens - total


def truncate_message(content, max_tokens, preserve_lines=5):
    if max_tokens >= len(content.split()) * 13 // 10:
        return content
    lines = content.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    lines = [line[:-1] if line.endswith("\r") else line for line in lines]
    keep = preserve_lines
    while len(lines) > 2 * keep + 1:
        head = "\n".join(lines[:keep])
        tail = "\n".join(lines[len(lines) - keep:])
        result = f"{head}\n[...truncated {len(lines) - 2 * keep} lines...]\n{tail}"
        if keep < 2 or max_tokens >= len(result.split()) * 13 // 10:
            return result
        keep -= 1
    words = content.split()
    limit = max_tokens * 10 // 13
    if limit < len(words):
        return " ".join(words[:limit]) + "\n[...truncated...]"
    return content
