"""BpeTokenizer against tiktoken, both built in-process from the same rank table.

The rank table is a byte-level BPE of about 50,000 merges trained here on a few MB of the Python standard library's
sources, pre-split with the tokenizer's word-split expression. Training keeps incremental pair counts (only the words
holding the merged pair are rewritten) and its result is cached under build/bench-cache, so only the first run pays
for it.
"""
from __future__ import annotations

import hashlib
import heapq
import os
import pathlib
import random
import string
import sys
import sysconfig
import time
from collections import Counter, defaultdict

import regex
import tiktoken

import thalren_native as tn
from harness import Case

# The tokenizer's expression; `regex` reads `$` as "end, or before a final newline", so training uses \Z for it.
WORD_SPLIT = (r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}"
              r"| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+$|\s+")
MERGES = 50_000
CORPUS_BYTES = 6 << 20
FILE_CHARS = 16_000  # the head of every module rather than all of the first few
SPECIAL_TEXTS = ["<|endoftext|>", "<|fim_prefix|>", "<|fim_middle|>", "<|fim_suffix|>", "<|endofprompt|>"]

ROOT = pathlib.Path(__file__).resolve().parent.parent
STDLIB = pathlib.Path(sysconfig.get_paths()["stdlib"])


def _stdlib_files():
    skip = {"test", "pydoc_data", "site-packages"}  # the benchmark's text comes from the first two
    for path in sorted(STDLIB.rglob("*.py")):
        if not skip.intersection(path.relative_to(STDLIB).parts):
            yield path


def _training_corpus() -> str:
    parts, size = [], 0
    for path in _stdlib_files():
        text = path.read_text(encoding="utf-8", errors="replace")[:FILE_CHARS]
        parts.append(text)
        size += len(text.encode())
        if size >= CORPUS_BYTES:
            break
    return "".join(parts)


def train(corpus: str, merges: int) -> dict[bytes, int]:
    """Byte-level BPE: repeatedly merge the most frequent adjacent pair (ties: the smallest pair of ids)."""
    split = regex.compile(WORD_SPLIT.replace(r"\s+$", r"\s+\Z"))
    counts = Counter(m.group() for m in split.finditer(corpus))
    words = [list(w.encode()) for w in counts]
    freqs = list(counts.values())
    vocab = [bytes([b]) for b in range(256)]
    ids = {t: i for i, t in enumerate(vocab)}

    pair_count: dict[tuple[int, int], int] = defaultdict(int)
    where: dict[tuple[int, int], set[int]] = defaultdict(set)
    for wi, w in enumerate(words):
        for pair in zip(w, w[1:]):
            pair_count[pair] += freqs[wi]
            where[pair].add(wi)
    heap = [(-c, pair) for pair, c in pair_count.items()]
    heapq.heapify(heap)

    while len(vocab) < 256 + merges and heap:
        neg, pair = heapq.heappop(heap)
        if pair_count.get(pair, 0) != -neg:
            continue  # stale entry (a current one was pushed when the count changed)
        merged = vocab[pair[0]] + vocab[pair[1]]
        new = ids.get(merged)
        if new is None:
            new = ids[merged] = len(vocab)
            vocab.append(merged)
        changed: Counter = Counter()
        for wi in list(where.pop(pair)):
            w, f = words[wi], freqs[wi]
            out, i = [], 0
            while i < len(w):
                if i + 1 < len(w) and w[i] == pair[0] and w[i + 1] == pair[1]:
                    out.append(new)
                    i += 2
                else:
                    out.append(w[i])
                    i += 1
            for p in zip(w, w[1:]):
                changed[p] -= f
            for p in zip(out, out[1:]):
                changed[p] += f
                where[p].add(wi)
            words[wi] = out
        pair_count.pop(pair, None)
        for p, delta in changed.items():
            if delta == 0 or p == pair:
                continue
            c = pair_count[p] + delta
            if c > 0:
                pair_count[p] = c
                heapq.heappush(heap, (-c, p))
            else:
                pair_count.pop(p, None)
    return {t: i for i, t in enumerate(vocab)}


def rank_table() -> dict[bytes, int]:
    key = hashlib.sha256(f"{sys.version_info[:2]}|{STDLIB}|{MERGES}|{CORPUS_BYTES}|{FILE_CHARS}|{WORD_SPLIT}|v1".encode())
    cache = ROOT / "build" / "bench-cache" / f"bpe-ranks-{key.hexdigest()[:16]}.txt"
    if cache.exists():
        ranks = {}
        for line in cache.read_text().splitlines():
            hexbytes, rank = line.split()
            ranks[bytes.fromhex(hexbytes)] = int(rank)
        return ranks
    t0 = time.perf_counter()
    ranks = train(_training_corpus(), MERGES)
    print(f"    trained {len(ranks) - 256} merges in {time.perf_counter() - t0:.0f} s -> {cache}", file=sys.stderr)
    cache.parent.mkdir(parents=True, exist_ok=True)
    tmp = cache.with_suffix(".tmp")
    tmp.write_text("".join(f"{t.hex()} {r}\n" for t, r in ranks.items()))
    os.replace(tmp, cache)
    return ranks


def mixed_text(size: int) -> str:
    """English (the interpreter's own documentation topics) and code the ranks were not trained on, interleaved."""
    from pydoc_data.topics import topics

    english = [p for topic in sorted(topics) for p in topics[topic].split("\n\n") if p.strip()]
    # The interpreter's own tests, or (where a distribution strips them) the tails of its modules.
    code_files = sorted((STDLIB / "test").glob("test_*.py")) or list(_stdlib_files())
    out, n, e, c = [], 0, 0, 0
    while n < size:
        block = "\n\n".join(english[e % len(english): e % len(english) + 4])
        e += 4
        out.append(block)
        n += len(block.encode())
        code = code_files[c % len(code_files)].read_text(encoding="utf-8", errors="replace")[-3000:]
        c += 1
        out.append(code)
        n += len(code.encode())
    text = "\n\n".join(out).encode()[:size].decode(errors="ignore")
    return text + " <|endoftext|>"


def cases():
    ranks = rank_table()
    specials = {t: len(ranks) + i for i, t in enumerate(SPECIAL_TEXTS)}
    ours = tn.BpeTokenizer("bench", list(ranks.items()), list(specials.items()))
    peer = tiktoken.Encoding("bench", pat_str=WORD_SPLIT, mergeable_ranks=ranks, special_tokens=specials)
    threads = os.cpu_count() or 1

    text = mixed_text(1 << 20)
    batch = [text[i * 1024:(i + 1) * 1024] for i in range(1000)]
    long_piece = "a" * 100_000
    rng = random.Random(7)
    letters = "".join(rng.choice(string.ascii_lowercase) for _ in range(100_000))  # one piece, merged by rank
    expected = peer.encode(text, allowed_special="all")
    assert ours.encode(text) == expected, "ids differ from tiktoken on the mixed text"
    assert ours.count_tokens(text) == len(expected)
    assert ours.count_tokens_batch(batch) == [len(ids) for ids in peer.encode_batch(batch, num_threads=threads,
                                                                                    allowed_special="all")]
    assert ours.encode(long_piece) == peer.encode(long_piece, allowed_special="all")
    assert ours.encode(letters) == peer.encode(letters, allowed_special="all")

    mb = len(text.encode()) / 1e6
    return [
        Case("BpeTokenizer.count_tokens", "1 MB English + code", lambda: ours.count_tokens(text),
             "tiktoken len(encode)", lambda: len(peer.encode(text, allowed_special="all")), target=2.0,
             note=f"{mb:.2f} MB, {len(expected)} tokens"),
        Case("BpeTokenizer.encode", "1 MB English + code", lambda: ours.encode(text),
             "tiktoken encode", lambda: peer.encode(text, allowed_special="all"), target=2.0),
        Case("BpeTokenizer.count_tokens_batch", f"1,000 x 1 KB, {threads} threads",
             lambda: ours.count_tokens_batch(batch),
             "tiktoken encode_batch",
             lambda: peer.encode_batch(batch, num_threads=threads, allowed_special="all"), target=1.0),
        Case("BpeTokenizer.encode", '"a" * 100_000', lambda: ours.encode(long_piece),
             "tiktoken encode", lambda: peer.encode(long_piece, allowed_special="all"), target=1.0),
        Case("BpeTokenizer.encode", "100,000 random letters", lambda: ours.encode(letters),
             "tiktoken encode", lambda: peer.encode(letters, allowed_special="all"), target=1.0,
             note="one piece: a long rank-ordered merge"),
    ]
