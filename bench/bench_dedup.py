"""Duplicate blocks: find_duplicate_blocks against a pure-Python version
(str.find splitting, split/join normalisation, the xxhash package)."""
from __future__ import annotations

import random

import harness
import thalren_native as tn
import xxhash
from bench_sanitizer import model_output

MB = 1 << 20
_UPPER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def peer_find_duplicate_blocks(content: str, min_block_length: int = 50):
    blocks = []
    p, n = 0, len(content)
    while p < n:
        if content.startswith("```", p):
            close = content.find("```", p + 3)
            end = n if close < 0 else close + 3
            blocks.append(content[p:end])
            p = end
            continue
        b = content.find("\n\n", p)
        f = content.find("```", p)
        to_b = b - p if b >= 0 else n - p
        to_f = f - p if f >= 0 else n - p
        length = min(to_b, to_f)
        if length and not content[p:p + length].isspace():
            blocks.append(content[p:p + length])
        p += length
        if b >= 0 and to_b < to_f:
            while p < n and content[p] == "\n":
                p += 1
    seen = set()
    out = []
    for i, block in enumerate(blocks):
        t = block.strip()
        if len(t.encode()) < min_block_length:
            continue
        norm = " ".join(t.split()).translate(_UPPER).rstrip(".,;:")
        h = xxhash.xxh3_64_intdigest(norm.encode()) & ((1 << 48) - 1)
        if h in seen:
            out.append((i, "%012x" % h))
        seen.add(h)
    return out


def mixed_content(size: int, seed: int = 21) -> str:
    """Prose and fenced code where some paragraphs come back, as a model that repeats itself writes."""
    rng = random.Random(seed)
    pieces = model_output(size, seed=seed, noise=False).split("\n\n")
    out = []
    for piece in pieces:
        out.append(piece)
        if rng.random() < 0.2:
            out.append(rng.choice(out))
    return "\n\n".join(out)[:size]


def cases() -> list[harness.Case]:
    content = mixed_content(MB)
    ours = tn.find_duplicate_blocks(content)
    assert ours == peer_find_duplicate_blocks(content)
    return [
        harness.Case(function="find_duplicate_blocks", workload=f"1 MB prose + code, {len(ours)} dups",
                     ours=lambda: tn.find_duplicate_blocks(content), peer_name="pure Python + xxhash",
                     peer=lambda: peer_find_duplicate_blocks(content), target=20.0),
        harness.Case(function="rolling_hash_blocks", workload="1 MB prose + code",
                     ours=lambda: tn.rolling_hash_blocks(content)),
    ]
