"""Reference model of duplicate block detection (the hash comes from the xxhash package)."""
from __future__ import annotations

import xxhash

from .json_repair import WHITE_SPACE, trim

FENCE = "```"


def normalize_block(block: str) -> str:
    words = []
    current = []
    for c in trim(block):
        if c in WHITE_SPACE:
            if current:
                words.append("".join(current))
                current = []
        else:
            current.append(c)
    if current:
        words.append("".join(current))
    text = " ".join(words)
    text = "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)
    return text.rstrip(".,;:")


def split_into_blocks(content: str) -> list[str]:
    data = content.encode("utf-8")
    fence, brk = FENCE.encode(), b"\n\n"
    blocks = []
    p = 0
    while p < len(data):
        if data.startswith(fence, p):
            close = data.find(fence, p + 3)
            end = len(data) if close < 0 else close + 3  # an unclosed fence runs to the end
            blocks.append(data[p:end])
            p = end
            continue
        b = data.find(brk, p)
        f = data.find(fence, p)
        n = b - p if b >= 0 else len(data) - p
        fd = f - p if f >= 0 else len(data) - p
        length = min(n, fd)
        piece = data[p:p + length]
        if length > 0 and trim(piece.decode("utf-8")):
            blocks.append(piece)
        p += length
        if b >= 0 and n < fd:
            while p < len(data) and data[p] == ord("\n"):
                p += 1
    return [b.decode("utf-8") for b in blocks]


def hash_block(block: str) -> str:
    return "%012x" % (xxhash.xxh3_64_intdigest(normalize_block(block).encode("utf-8")) & ((1 << 48) - 1))


def rolling_hash_blocks(content: str, min_block_length: int = 50):
    seen = set()
    out = []
    for block in split_into_blocks(content):
        if len(trim(block).encode("utf-8")) < min_block_length:
            out.append(("", block, False))
            continue
        h = hash_block(block)
        out.append((h, block, h in seen))
        seen.add(h)
    return out


def find_duplicate_blocks(content: str, min_block_length: int = 50):
    return [(i, h) for i, (h, _, dup) in enumerate(rolling_hash_blocks(content, min_block_length)) if dup]
