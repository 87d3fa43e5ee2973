import random

import harness
import thalren_native as tn
from harness import Case
import peer_chunking as peer

_PROSE = [
    "The agent reads the file and reports what it found.",
    "Dr. Smith reviewed the patch on Jan. 5 at 10 a.m. and approved it!",
    "Is the cache warm?", "It returned 42 results, e.g. the usual ones.", "Prices rose 3.5% vs. last year.",
    "Then it stops.", "Mr. Brown asked why the build failed again...", "See No. 7 in the list.",
]
_CODE = [
    "def load(path):\n    with open(path) as f:\n        return f.read()\n",
    "for i in range(10):\n    if i % 2:\n        print(i)\n",
    "class Cache:\n    def __init__(self):\n        self.items = {}\n",
    "const x = await fetch(url); // load the page\nif (!x.ok) { throw new Error(\"bad\"); }\n",
]
_OTHER = [
    "Быстрая коричневая лиса прыгает через ленивую собаку. Это второе предложение!",
    "日本語のテキストはここにあります。これは文です。", "这是一个中文句子。我们需要把它分块。",
    "Ελληνικό κείμενο εδώ. Δεύτερη πρόταση!", "نص عربي هنا. جملة ثانية؟", "Done 🎉 and shipped 🚀. Next one ✅.",
]


def mixed_text(size_bytes, seed=11):
    """Paragraphs of English prose, code and non-Latin text, about `size_bytes` of UTF-8."""
    rng = random.Random(seed)
    parts, size = [], 0
    while size < size_bytes:
        kind = rng.random()
        if kind < 0.55:
            para = " ".join(rng.choice(_PROSE) for _ in range(rng.randrange(2, 9)))
        elif kind < 0.8:
            para = "".join(rng.choice(_CODE) for _ in range(rng.randrange(1, 4))).rstrip("\n")
        else:
            para = " ".join(rng.choice(_OTHER) for _ in range(rng.randrange(1, 5)))
        parts.append(para)
        size += len(para.encode()) + 2
    return "\n\n".join(parts)


def _info(c):
    return (c.text, c.start_line, c.end_line, c.start_offset, c.end_offset, c.overlap_prev, c.chunk_index)


def _bandwidth_note(size, ours, peer_fn, floor=None):
    def note():
        t_ours = harness.best_time(ours, budget=0.2, repeat=3)
        t_peer = harness.best_time(peer_fn, budget=0.2, repeat=3)
        text = f"{size / t_ours / 1e6:.0f} MB/s (pure Python {size / t_peer / 1e6:.0f} MB/s)"
        if floor is not None:
            t_floor = harness.best_time(floor, budget=0.2, repeat=3)
            text += (f"; creating the same chunk strings alone (Python slicing) takes "
                     f"{harness.fmt_time(t_floor).strip()}, {100 * t_floor / t_ours:.0f}% of ours")
        return text
    return note


def cases():
    text = mixed_text(1 << 20)
    size = len(text.encode())
    out = []
    for name, target in (("chunk_by_sentences", 5.0), ("chunk_with_overlap", 5.0), ("chunk_by_chars", 1.0),
                         ("chunk_by_paragraphs", 1.0)):
        ours_fn = getattr(tn, name)
        peer_fn = getattr(peer, name)
        got = ours_fn(text)
        want = peer_fn(text)
        if name == "chunk_with_overlap":
            assert [_info(c) for c in got] == [_info(c) for c in want]
        else:
            assert got == want, name
        ours = lambda f=ours_fn: f(text)
        peer_call = lambda f=peer_fn: f(text)
        floor = None
        if name == "chunk_with_overlap":
            spans = [(c.start_offset, c.end_offset) for c in got]
            floor = lambda: [text[s:e] for s, e in spans]
        out.append(Case(name, "1 MB prose, code, non-Latin", ours, "pure Python", peer_call, target=target,
                        note=_bandwidth_note(size, ours, peer_call, floor)))
    return out

