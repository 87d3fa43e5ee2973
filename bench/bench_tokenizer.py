import array
import math
import random

import thalren_native as tn
from harness import Case, Timed
import peer_tokenizer
from thalren_reference import tokenizer as reference
from thalren_reference.unicode import words


def _text(size, seed=1):
    rng = random.Random(seed)
    words = ["the", "function", "returns", "a", "value,", "café", "x=1;", "internationalization", "(args)", "日本"]
    out = []
    n = 0
    while n < size:
        w = rng.choice(words)
        out.append(w)
        n += len(w) + 1
    return " ".join(out)[:size]


# --- Inputs of several kinds, each cut to a UTF-8 size -------------------------------------------

_PROSE = ("the model returns a short answer when the context window is nearly full and the budget "
          "for tokens has to be estimated before each request is sent to the server which then "
          "streams its reply back in small pieces, one after another, until the final message; "
          "however, (as noted above) several long-winded explanations increase latency considerably. "
          "Configuration values are read from environment variables at start-up time.").split()
_IDENTS = ["self", "items", "result", "value", "index", "count_tokens", "budget", "response_text",
           "payload", "config", "request_id", "max_tokens", "i", "x", "data", "os.environ"]
_CODE_LINES = [
    "def {a}({b}, {c}=None):", "    {a} = {b}.get('{c}', 0)", "    for {a} in range({b}):",
    "        if {a} > {b} and not {c}:", "            {a}.append({b}[{c}])", "    return {a}",
    "    {a}[{b}] = {c} + 1  # keep the running total", "class {A}({B}):", "    \"\"\"{A} of {b}.\"\"\"",
    "{a} = {{'{b}': {c}, \"{a}\": [1, 2, 3]}}", "if ({a} != {b}) {{ {c}++; }}", "    raise ValueError(f\"{a}: {{{b}!r}}\")",
]
_LATIN = ("Très bien, la tâche est déjà terminée; über die Straße gehen Müller und Schröder. El niño "
          "comió piñata — «¿qué pasa?» — dit‑elle. Ça coûte 12 € hors‑taxe. “Quoted” ‘text’… "
          "naïve façade, coöperation, Ångström, smörgåsbord, Łódź, İstanbul").split()
_CJK = ("人工知能のモデルは、文脈の長さに応じて応答を生成します。東京都の天気は晴れです。这个函数返回一个值，"
        "用于估计令牌的数量。请在发送请求之前检查预算。大規模言語模型は学習データから知識を得る。"
        "「注意」：設定ファイルを読み込んでください。한국어 문장도 포함됩니다。")
_EMOJI = ["😀", "🎉", "👍", "🚀", "🔥", "❤️", "👩‍💻", "🇯🇵", "🙏🏽", "✨", "😂😂", "🤖", "📦", "✅"]
_SPACES = [" "] * 20 + ["\n", "\n\n", "\t", "  ", "\u00a0", "\u3000", "\u2009", "\u202f"]


def _cut(parts, size):
    """The parts joined, cut at a character boundary to at most `size` UTF-8 bytes."""
    text = "".join(parts)
    data = text.encode()[:size]
    return data.decode(errors="ignore")


def _ascii(size, seed=1):
    rng = random.Random(seed)
    parts, n = [], 0
    while n < size:
        if rng.random() < 0.5:
            chunk = " ".join(rng.choice(_PROSE) for _ in range(rng.randint(20, 80))) + ".\n\n"
        else:
            lines = []
            for _ in range(rng.randint(3, 12)):
                a, b, c = (rng.choice(_IDENTS) for _ in range(3))
                lines.append(rng.choice(_CODE_LINES).format(a=a, b=b, c=c, A=a.title(), B=b.title()))
            chunk = "\n".join(lines) + "\n\n"
        parts.append(chunk)
        n += len(chunk)
    return _cut(parts, size)


def _cjk(size, seed=1):
    rng = random.Random(seed)
    parts, n = [], 0
    while n < size:
        start = rng.randrange(len(_CJK))
        piece = _CJK[start:start + rng.randint(8, 60)]
        piece += rng.choice(["。", "、", "", " ", "\n", "\u3000", " GPT-4 ", " 2024年 "])
        parts.append(piece)
        n += len(piece.encode())
    return _cut(parts, size)


def _emoji(size, seed=1):
    rng = random.Random(seed)
    parts, n = [], 0
    while n < size:
        r = rng.random()
        if r < 0.45:
            piece = "".join(rng.choice(_EMOJI) for _ in range(rng.randint(1, 3)))
        elif r < 0.8:
            piece = rng.choice(_PROSE)
        else:
            piece = rng.choice(_PROSE) + rng.choice(_EMOJI)
        piece += rng.choice(_SPACES)
        parts.append(piece)
        n += len(piece.encode())
    return _cut(parts, size)


def _mixed(size, seed=1):
    """Latin with accents and typographic punctuation, CJK and emoji, in runs of a few hundred bytes."""
    rng = random.Random(seed)
    parts, n = [], 0
    while n < size:
        kind = rng.randrange(3)
        if kind == 0:
            piece = "".join(rng.choice(_LATIN) + rng.choice(_SPACES) for _ in range(rng.randint(10, 60)))
        elif kind == 1:
            piece = _cjk(rng.randint(60, 400), seed=rng.randrange(1 << 30))
        else:
            piece = _emoji(rng.randint(60, 400), seed=rng.randrange(1 << 30))
        parts.append(piece + "\n")
        n += len(piece.encode()) + 1
    return _cut(parts, size)


_KINDS = (("ASCII prose+code", _ascii), ("CJK", _cjk), ("emoji-heavy", _emoji))
_SIZES = (("100 B", 100), ("10 KB", 10 * 1024), ("1 MB", 1 << 20))


def _rate_note(timed, nbytes, aim=None):
    def note():
        rate = nbytes / timed.best / 1e9
        text = f"ours: {rate:.2f} GB/s of UTF-8"
        if aim is not None:
            text += f" (aim {aim:g} GB/s: {'ok' if rate >= aim else 'MISSED'})"
        return text
    return note


def _increments(text):
    """The non-zero additions count_tokens_fast makes on `text`, in order."""
    out = array.array("d")
    for word in words(text):
        out.append(1.0)
        n = len(word.encode())
        if n > 10:
            out.append((n - 10) * 0.25)
        elif n > 6:
            out.append(0.3)
        p = sum(ch in reference.PUNCTUATION for ch in word)
        if p:
            out.append(p * 0.8)
        m = sum(ord(ch) > 127 for ch in word)
        if m:
            out.append(m * 0.5)
    return out


def _estimate_case(label, text, aim=None):
    # The first call caches the str's UTF-8 form; every timed call reads it in place.
    assert tn.count_tokens_fast(text) == reference.count_tokens_fast(text)
    nbytes = len(text.encode())
    timed = Timed(lambda: tn.count_tokens_fast(text))
    note = _rate_note(timed, nbytes, aim) if nbytes >= 10 * 1024 else ""
    return Case("count_tokens_fast", label, timed, "reference model (pure Python)",
                lambda: reference.count_tokens_fast(text), note=note)


def cases():
    out = []
    for label, size in (("16 B", 16), ("1 KB", 1024), ("100 KB", 100 * 1024)):
        text = _text(size)
        assert tn.count_tokens_fast(text) == peer_tokenizer.count_tokens_fast(text)
        out.append(Case("count_tokens_fast", label, lambda t=text: tn.count_tokens_fast(t),
                        "pure Python", lambda t=text: peer_tokenizer.count_tokens_fast(t),
                        target=100.0 if label == "1 KB" else None))

    # Varied inputs; the two 1 MB rates aimed for are 1.2 GB/s (ASCII) and 0.8 GB/s (mixed UTF-8).
    for kind, make in _KINDS:
        for size_label, size in _SIZES:
            aim = 1.2 if make is _ascii and size == 1 << 20 else None
            out.append(_estimate_case(f"{size_label} {kind}", make(size), aim))
    ascii_text, mixed = _ascii(1 << 20), _mixed(1 << 20)
    out.append(_estimate_case("1 MB mixed UTF-8 (Latin, CJK, emoji)", mixed, 0.8))

    try:  # built next to the module by test-enabled builds
        import thalren_bench_floor
    except ImportError:
        thalren_bench_floor = None
    if thalren_bench_floor is not None:
        # The rule's additions are sequential, each rounded: their latency chain is a floor no scan beats.
        for label, text in (("1 MB ASCII prose+code", ascii_text), ("1 MB mixed UTF-8", mixed)):
            increments = _increments(text)
            assert math.floor(thalren_bench_floor.ordered_sum(increments) + 0.5) == tn.count_tokens_fast(text)
            out.append(Case("count_tokens_fast floor", label, lambda t=text: tn.count_tokens_fast(t),
                            "ordered additions alone", lambda i=increments: thalren_bench_floor.ordered_sum(i),
                            note=f"{len(increments):,} additions in {len(words(text)):,} words"))

    out.append(Case("count_tokens_fast call overhead", '""', lambda: tn.count_tokens_fast(""),
                    'len("")', lambda: len(""), target=1.0))
    if thalren_bench_floor is not None:
        out.append(Case("count_tokens_fast call overhead", '""', lambda: tn.count_tokens_fast(""),
                        "bare METH_FASTCALL str_length", lambda: thalren_bench_floor.str_length(""), target=1.0,
                        note="the floor of a native call"))
    texts = [_text(1024, seed=i) for i in range(10_000)]
    out.append(Case("count_tokens_fast_batch", "10,000 x 1 KB", lambda: tn.count_tokens_fast_batch(texts),
                    "loop of count_tokens_fast", lambda: [tn.count_tokens_fast(t) for t in texts], target=1.0))
    # Per text as fast as the single call: the batch runs on the worker pool, so at least the loop's speed.
    texts = [_mixed(10 * 1024, seed=i) for i in range(100)]
    tn.count_tokens_fast_batch(texts)  # caches each str's UTF-8 form
    nbytes = sum(len(t.encode()) for t in texts)
    timed = Timed(lambda: tn.count_tokens_fast_batch(texts))
    out.append(Case("count_tokens_fast_batch", "100 x 10 KB mixed UTF-8", timed,
                    "loop of count_tokens_fast", lambda: [tn.count_tokens_fast(t) for t in texts], target=1.0,
                    note=_rate_note(timed, nbytes)))
    return out
