"""The fast token estimate."""
import random

import pytest

import thalren_native as tn
from thalren_reference import tokenizer as reference


@pytest.mark.parametrize("text, expected", [
    ("", 0),
    ("   ", 1),
    ("\u00a0", 1),
    ("abc", 1),
    ("a b c", 3),
    ("ab  cd\tef\n", 3),
    ("abcdefg", 1),                   # 1.3
    ("Hello, world!", 4),             # 3.6
    ("def foo(x):", 5),               # 4.7
    ("internationalization", 4),      # 3.5: halves round up
    ("café", 2),                      # 1.5
    ("日本語", 3),                     # 2.8
    ("a\u3000b", 2),
    ("a\u2028b\u205fc\u1680d\u0085e\u202ff", 6),
    ("a\u200bb", 2),                  # ZERO WIDTH SPACE is not White_Space: one word, 5 bytes, 1 non-ASCII
    ("\x00\x01", 1),                  # controls that are not whitespace form a word
    ("!!!!", 4),                      # 1 + 4 * 0.8 = 4.2
    ("x" * 12, 2),                    # 1 + 0.5 = 1.5 -> 2
    ("😀", 2),                        # 4 bytes, one non-ASCII: 1.5 -> 2
])
def test_estimate(text, expected):
    assert tn.count_tokens_fast(text) == expected


def test_matches_a_reference_on_random_text():
    rng = random.Random(7)
    alphabet = "ab ,.!\t\n\u00a0\u3000é日😀\u2009\u200b\x1c\x85xyz0123456789\x00"
    for _ in range(3000):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 40)))
        assert tn.count_tokens_fast(text) == reference.count_tokens_fast(text), repr(text)


# Longer texts take the vector scan (64 bytes at a time, in 64 KB segments): every White_Space
# character and its near misses, next to punctuation and wide characters, at every offset.
_PIECES = (["a", "bc", "word", "x=1;", "(args)", "internationalization", ".", "~", "é", "日本", "😀", "👩\u200d💻",
            "\u200b", "\u2030", "\u201c", "\u2014", "\u2060", "\u3001", "\u00a1", "\u0084", "\x00"]
           + [" ", "\t", "\n", "\r", "\x0b", "\x0c", "\x85", "\xa0", "\u1680", "\u2000", "\u200a", "\u2028",
              "\u2029", "\u202f", "\u205f", "\u3000", "  "])


@pytest.mark.parametrize("size", [63, 64, 65, 130, 1000, 5000, 70_000, 300_000])
def test_long_texts_match_the_reference(size):
    rng = random.Random(size)
    for _ in range(20 if size < 10_000 else 2):
        parts, n = [], 0
        while n < size:
            piece = rng.choice(_PIECES) * rng.choice((1, 1, 1, 2, 30))
            parts.append(piece)
            n += len(piece.encode())
        text = "".join(parts)
        assert tn.count_tokens_fast(text) == reference.count_tokens_fast(text)


def test_batch_equals_single_calls():
    rng = random.Random(3)
    texts = ["".join(rng.choice("ab cd,é\n") for _ in range(rng.randint(0, 300))) for _ in range(1500)]
    assert tn.count_tokens_fast_batch(texts) == [tn.count_tokens_fast(t) for t in texts]
    assert tn.count_tokens_fast_batch([]) == []
    assert tn.count_tokens_fast_batch(["", "   ", "abc"]) == [0, 1, 1]
    assert tn.count_tokens_fast_batch(("", "   ", "abc")) == [0, 1, 1]


def test_huge_text():
    text = "word " * 2_000_000
    assert tn.count_tokens_fast(text) == 2_000_000
    assert tn.count_tokens_fast("x" * 50_000_000) == 1 + round((50_000_000 - 10) * 0.25)


def test_str_subclass_is_text():
    class S(str):
        pass
    assert tn.count_tokens_fast(S("a b")) == 2


@pytest.mark.parametrize("bad", [b"abc", 1.5, ["a"], None])
def test_non_str_is_refused(bad):
    with pytest.raises(TypeError) as info:
        tn.count_tokens_fast(bad)
    assert info.value.__notes__ == ["while processing 'text'"]
