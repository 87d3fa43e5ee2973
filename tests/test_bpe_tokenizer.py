import gc
import pathlib
import random
import threading

import pytest

import thalren_native as tn
from thalren_reference import bpe as ref

BYTES = [(bytes([b]), b) for b in range(256)]


def chain_ranks(words, first=1000):
    """Every byte, then every prefix (2 bytes and longer) of each word: merging builds each word whole."""
    ranks, rank = dict(BYTES), first
    for word in words:
        data = word.encode()
        for k in range(2, len(data) + 1):
            if data[:k] not in ranks:
                ranks[data[:k]] = rank
                rank += 1
    return ranks


def pieces_of(tok, ranks, text):
    """Decode ids back into the pieces they came from (each piece being one token of `ranks`)."""
    inverse = {r: t for t, r in ranks.items()}
    return [inverse[i].decode() for i in tok.encode(text)]


def random_ranks(rng, alphabet, count, max_len):
    out = list(BYTES) if rng.random() < 0.5 else []
    for _ in range(count):
        token = "".join(rng.choice(alphabet) for _ in range(rng.randint(2, max_len))).encode()
        out.append((token, rng.choice([rng.randrange(300, 400), rng.randrange(2**32)])))
    return out


# ---- the examples of the rule ------------------------------------------------------------------------------------

def test_merges_leftmost_pair_first():
    tok = tn.BpeTokenizer("ab", BYTES + [(b"ab", 300)], [])
    assert tok.encode("ab") == [300]
    assert tok.encode("abab") == [300, 300]
    assert tok.count_tokens("abab") == 2


def test_bytes_without_rank_are_their_byte_value():
    tok = tn.BpeTokenizer("empty", [], [])
    assert tok.encode("hi") == [104, 105]
    assert tok.encode("é") == [0xC3, 0xA9]
    assert tok.encode("") == [] and tok.count_tokens("") == 0


def test_smallest_rank_wins_over_position():
    # "bc" ranks below "ab": in "abc" the right pair merges first and "ab" never forms; the
    # concatenation of the parts is what is looked up next.
    ranks = BYTES + [(b"ab", 500), (b"bc", 400)]
    assert tn.BpeTokenizer("order", ranks, []).encode("abc") == [ord("a"), 400]
    ranks.append((b"abc", 450))
    assert tn.BpeTokenizer("order", ranks, []).encode("abc") == [450]


def test_piece_is_not_looked_up_whole():
    # "abc" is a token, but no pair merge reaches it from single bytes.
    tok = tn.BpeTokenizer("whole", BYTES + [(b"abc", 300)], [])
    assert tok.encode("abc") == [97, 98, 99]


@pytest.mark.parametrize("reps", [1, 4, 12, 40])  # pieces of 4 to 160 bytes: remembered, short and heap merges
def test_token_whose_halves_are_tokens_is_not_reached_whole(reps):
    # "ab" and "cd" are tokens and so is "abcd", but "bc" ranks lower: merging splits the piece as a, bc, d.
    word = "abcd" * reps
    ranks = BYTES + [(b"bc", 299), (b"ab", 300), (b"cd", 301), (b"abcd", 400), (word.encode(), 500)]
    tok = tn.BpeTokenizer("not-whole", ranks, [])
    expected = ref.encode(ranks, [], word)
    assert expected[:3] == [97, 299, 100]
    text = f"{word} {word}.{word}"  # the second and third time from the memo
    assert tok.encode(word) == expected
    assert tok.encode(text) == ref.encode(ranks, [], text)


@pytest.mark.parametrize("size", [3, 16, 17, 64, 65])
def test_token_reached_by_merging_is_found_whole(size):
    # Each prefix of the word is a token: merging rebuilds it left to right, so the whole piece is one id.
    word = "".join(chr(ord("a") + i % 26) for i in range(size))
    ranks = chain_ranks([word])
    tok = tn.BpeTokenizer("whole-chain", list(ranks.items()), [])
    assert tok.encode(word) == [ranks[word.encode()]]
    assert tok.encode(f"{word} {word}") == [ranks[word.encode()], 32, ranks[word.encode()]]


@pytest.mark.parametrize("text, pieces", [
    ("hello world", ["hello", " world"]),
    ("a  b", ["a", "  ", "b"]),
    ("I'll", ["I", "'ll"]),
    ("12345", ["123", "45"]),
    ("hello\n\nworld", ["hello", "\n\n", "world"]),
    ("x = 1;\r\n", ["x", " =", " ", "1", ";\r\n"]),
    ("WE'RE", ["WE", "'RE"]),
    ("end  ", ["end", "  "]),
    ("a \n b", ["a", " \n", " b"]),
    ("..\n\n", ["..\n\n"]),
    ("日本語テキスト", ["日本語テキスト"]),
    ("\u00a0x\u3000y", ["\u00a0x", "\u3000y"]),
    ("don'\u017ft 'x", ["don", "'\u017f", "t", " '", "x"]),  # the long s folds to s
    ("\t \r\n\t x", ["\t \r\n", "\t ", "x"]),
])
def test_word_split(text, pieces):
    assert ref.split_words(text) == pieces
    ranks = chain_ranks(pieces)
    tok = tn.BpeTokenizer("split", list(ranks.items()), [])
    assert pieces_of(tok, ranks, text) == pieces


# ---- agreement with the reference model -----------------------------------------------------------------------------

SAMPLES = [
    "", "a", "hello world", "Hello, World! It's 2024.", "don't STOP'D we'Ve 'LL", "x\r\ny\rz\n", "  leading",
    "trailing   ", "tabs\tand\u2003em spaces", "mixed 日本語 text 123456789 ½ ²³", "emoji 😀😀 👍🏽!", "a\u0301e\u0301",
    "def f(x):\n    return x**2  # square\n\n\n", "'''", "'s's's", "?!?!  ...  ---", "\x00\x01\x7f\x80", "ſ 'ſx 'Sx",
    "\u0085\u2028\u2029 x", "١٢٣٤ numbers", "<|endoftext|>", "a<|endoftext|>b", "<|end|><|endoftext|>x<|end",
    "<|endoftext|><|endoftext|>", "<<|end|>>", "   <|end|>   ",
]
SPECIALS = [("<|endoftext|>", 100257), ("<|end|>", 100258), ("<|end|>>", 100259)]


@pytest.fixture(scope="module")
def english_ranks():
    words = ["hello", " world", " the", "the", " and", "ing", " return", " x", "def", " f", "don", "'t", "  ", "\n\n",
             " 日本", "123", " numbers", "text", " text", "😀", " emoji"]
    return list(chain_ranks(words).items())


@pytest.mark.parametrize("text", SAMPLES)
def test_matches_reference(english_ranks, text):
    tok = tn.BpeTokenizer("en", english_ranks, SPECIALS)
    expected = ref.encode(english_ranks, SPECIALS, text)
    assert tok.encode(text) == expected
    assert tok.count_tokens(text) == len(expected)


def test_real_text_matches_reference():
    # This repository's prose and code, with a table that makes a third of the text's distinct pieces whole tokens
    # (and their prefixes tokens): whole lookups, remembered pieces and merges all occur.
    root = pathlib.Path(__file__).resolve().parent.parent
    text = "".join((root / name).read_text(encoding="utf-8")[:20_000]
                   for name in ("DEVELOPERS.md", "core/tokens/bpe.cpp", "tests/test_bpe_tokenizer.py"))
    ranks = list(chain_ranks(sorted(set(ref.split_words(text)))[::3]).items())
    tok = tn.BpeTokenizer("real", ranks, SPECIALS)
    expected = ref.encode(ranks, SPECIALS, text)
    assert tok.encode(text) == expected
    assert tok.count_tokens(text) == len(expected)


@pytest.mark.parametrize("seed", range(12))
def test_random_rank_tables_match_reference(seed):
    # Short pieces, pieces past the heap threshold, duplicate ranks and the largest rank all occur.
    rng = random.Random(seed)
    alphabet = rng.choice(["ab", "abc", "ab c", "aé1 ", "xy\n"])
    ranks = random_ranks(rng, alphabet, rng.randrange(1, 60), rng.choice([3, 5, 12]))
    if seed % 3 == 0:
        ranks.append(((alphabet[0] * 2).encode(), 2**32 - 1))
    tok = tn.BpeTokenizer(f"random{seed}", ranks, [])
    texts = ["".join(rng.choice(alphabet) for _ in range(rng.choice([1, 5, 20, 63, 64, 65, 130, 400])))
             for _ in range(25)]
    expected = [ref.encode(ranks, [], t) for t in texts]
    assert [tok.encode(t) for t in texts] == expected
    assert tok.count_tokens_batch(texts) == [len(e) for e in expected]
    # The same texts again in one call: remembered pieces give the same ids.
    joined = " ".join(texts)
    assert tok.encode(joined) == ref.encode(ranks, [], joined)


def test_later_duplicates_win():
    tok = tn.BpeTokenizer("dup", BYTES + [(b"ab", 300), (b"ab", 7)], [("<s>", 1), ("<s>", 2)])
    assert tok.encode("ab<s>") == [7, 2]


# ---- special tokens ---------------------------------------------------------------------------------------------------

def test_special_token_anywhere():
    tok = tn.BpeTokenizer("sp", BYTES, [("<|endoftext|>", 100257)])
    assert tok.encode("a<|endoftext|>b") == [97, 100257, 98]
    assert tok.encode("<|endoftext|>") == [100257]
    # Inside what would otherwise be one piece.
    assert tok.encode("ab<|endoftext|>cd") == [97, 98, 100257, 99, 100]


def test_longest_special_wins_at_one_position():
    specials = [("<a>", 1), ("<a>x", 2), ("<a>xy", 3)]
    tok = tn.BpeTokenizer("longest", [], specials)
    assert tok.encode("<a>xyz") == [3, ord("z")]
    assert tok.encode("<a>x") == [2]
    assert tok.encode("<a>") == [1]
    assert tok.encode("<a>xy<a>") == [3, 1]


def test_empty_special_text_is_ignored():
    tok = tn.BpeTokenizer("empty-special", BYTES, [("", 5), ("<s>", 6)])
    assert tok.encode("ab<s>") == [97, 98, 6]
    assert tok.encode("") == []


def test_special_texts_are_utf8():
    tok = tn.BpeTokenizer("utf8", [], [("«fin»", 9)])
    assert tok.encode("é«fin»é") == [0xC3, 0xA9, 9, 0xC3, 0xA9]


def test_dollar_is_the_end_of_the_stretch_before_a_special():
    ranks = chain_ranks(["  ", " b"])
    tok = tn.BpeTokenizer("stretch", list(ranks.items()), [("<s>", 1)])
    text = "a  <s>  b"
    assert tok.encode(text) == ref.encode(list(ranks.items()), [("<s>", 1)], text)


# ---- construction and conversion -----------------------------------------------------------------------------------

@pytest.mark.parametrize("token", [b"ab", bytearray(b"ab"), [97, 98], (97, 98), memoryview(b"ab")])
def test_token_bytes_forms(token):
    tok = tn.BpeTokenizer("forms", BYTES + [(token, 300)], [])
    assert tok.encode("ab") == [300]


def test_every_byte_value():
    everything = bytes(range(256))
    ranks = [(bytes([b]), 1000 + b) for b in range(256)] + [(everything, 5), (everything[:2], 6)]
    tok = tn.BpeTokenizer("all-bytes", ranks, [])
    text = "".join(chr(c) for c in range(256))
    assert tok.encode(text) == ref.encode(ranks, [], text)
    assert tok.encode("\x00\x01") == [6]


def _error(fn):
    with pytest.raises(BaseException) as info:
        fn()
    return info


@pytest.mark.parametrize("args, exc, message, param", [
    ((1, [], []), TypeError, "'int' object is not an instance of 'str'", "name"),
    (("x", "ab", []), TypeError, "str", "ranks_data"),
    (("x", {(b"a", 1)}, []), TypeError, "'set' object is not an instance of 'Sequence'", "ranks_data"),
    (("x", [[b"a", 1]], []), TypeError, "'list' object is not an instance of 'tuple'", "ranks_data"),
    (("x", [(b"a",)], []), TypeError, "expected tuple of length 2, but got tuple of length 1", "ranks_data"),
    (("x", [(b"a", 1, 2)], []), TypeError, "expected tuple of length 2, but got tuple of length 3", "ranks_data"),
    (("x", [()], []), TypeError, "expected tuple of length 2, but got tuple of length 0", "ranks_data"),
    (("x", [(b"a", 2**32)], []), OverflowError, "number too large to fit in target type", "ranks_data"),
    (("x", [(b"a", -1)], []), OverflowError, "number too small to fit in target type", "ranks_data"),
    (("x", [(b"a", 2**64)], []), OverflowError, None, "ranks_data"),
    (("x", [(b"a", 1.0)], []), TypeError, None, "ranks_data"),
    (("x", [([97, 256], 1)], []), OverflowError, "number too large to fit in target type", "ranks_data"),
    (("x", [([-1], 1)], []), OverflowError, "number too small to fit in target type", "ranks_data"),
    (("x", [("ab", 1)], []), TypeError, "str", "ranks_data"),
    (("x", [(None, 1)], []), TypeError, "'NoneType' object is not an instance of 'Sequence'", "ranks_data"),
    (("x", [], "<s>"), TypeError, "str", "special_tokens"),
    (("x", [], [["<s>", 1]]), TypeError, "'list' object is not an instance of 'tuple'", "special_tokens"),
    (("x", [], [("<s>",)]), TypeError, "expected tuple of length 2, but got tuple of length 1", "special_tokens"),
    (("x", [], [("<s>", 2**32)]), OverflowError, "number too large to fit in target type", "special_tokens"),
    (("x", [], [(b"<s>", 1)]), TypeError, "'bytes' object is not an instance of 'str'", "special_tokens"),
    (("x", [], [("\ud800", 1)]), UnicodeEncodeError, None, "special_tokens"),
    (("\udfff", [], []), UnicodeEncodeError, None, "name"),
])
def test_conversion_errors(args, exc, message, param):
    info = _error(lambda: tn.BpeTokenizer(*args))
    assert info.type is exc
    if message == "str":
        assert "str" in str(info.value) and "list" in str(info.value)
    elif message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_failed_construction_leaves_no_tokenizer_behind():
    good = tn.BpeTokenizer("keep", BYTES + [(b"ab", 300)], [])
    with pytest.raises(OverflowError):
        tn.BpeTokenizer("keep", [(b"ab", 1)], [("<s>", -1)])
    assert good.encode("ab") == [300]


def test_binding_errors():
    with pytest.raises(TypeError, match=r"missing 3 required positional arguments: 'name', 'ranks_data', and"):
        tn.BpeTokenizer()
    tok = tn.BpeTokenizer(name="kw", ranks_data=BYTES, special_tokens=[])
    assert tok.encode(text="a") == [97]
    info = _error(lambda: tok.encode(b"a"))
    assert info.type is TypeError and info.value.__notes__ == ["while processing 'text'"]
    info = _error(lambda: tok.count_tokens("\ud800"))
    assert info.type is UnicodeEncodeError and info.value.__notes__ == ["while processing 'text'"]
    info = _error(lambda: tok.count_tokens_batch("abc"))
    assert info.type is TypeError and "str" in str(info.value) and info.value.__notes__ == ["while processing 'texts'"]
    info = _error(lambda: tok.count_tokens_batch(["a", 1]))
    assert str(info.value) == "'int' object is not an instance of 'str'"
    info = _error(lambda: tok.count_tokens_batch(x for x in ["a"]))
    assert "Sequence" in str(info.value)


def test_class_traits():
    tok = tn.BpeTokenizer("traits", [], [])
    assert tok.name == "traits"
    assert type(tok).__module__ == "builtins"
    assert tn.BpeTokenizer.__text_signature__ == "(name, ranks_data, special_tokens)"
    assert tn.BpeTokenizer.encode.__text_signature__ == "($self, text)"
    assert tn.BpeTokenizer.count_tokens_batch.__text_signature__ == "($self, texts)"
    assert tn.BpeTokenizer.__doc__.startswith("A BPE tokenizer that accepts pre-computed merge ranks.")
    with pytest.raises(AttributeError):
        tok.name = "other"
    with pytest.raises(TypeError):
        type("Sub", (tn.BpeTokenizer,), {})


def test_same_name_tokenizers_are_independent():
    first = tn.BpeTokenizer("shared", BYTES + [(b"ab", 300)], [])
    second = tn.BpeTokenizer("shared", BYTES + [(b"ab", 400)], [])
    assert first.encode("ab") == [300] and second.encode("ab") == [400]
    del second
    gc.collect()
    assert first.encode("abab") == [300, 300]
    # Replacing the registered state many times releases the old ones without disturbing live objects.
    for i in range(50):
        tn.BpeTokenizer("shared", [(b"ab", i)], [])
    assert first.encode("ab") == [300]


# ---- batches and threads ------------------------------------------------------------------------------------------------

def test_batch_equals_single_counts(english_ranks):
    tok = tn.BpeTokenizer("batch", english_ranks, SPECIALS)
    rng = random.Random(7)
    texts = [rng.choice(SAMPLES) * rng.randrange(1, 30) for _ in range(500)]
    assert tok.count_tokens_batch(texts) == [tok.count_tokens(t) for t in texts]
    assert tok.count_tokens_batch(tuple(texts[:3])) == [tok.count_tokens(t) for t in texts[:3]]
    assert tok.count_tokens_batch([]) == []


def test_threads_share_one_tokenizer(english_ranks):
    tok = tn.BpeTokenizer("threads", english_ranks, SPECIALS)
    texts = [s * 20 for s in SAMPLES]
    expected = [len(ref.encode(english_ranks, SPECIALS, t)) for t in texts]
    results, errors = [], []

    def work():
        try:
            for _ in range(5):
                results.append(tok.count_tokens_batch(texts))
                results.append([tok.count_tokens(t) for t in texts])
        except BaseException as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert all(r == expected for r in results)


# ---- large and hostile inputs --------------------------------------------------------------------------------------------

def test_megabyte_piece_without_spaces_merges_in_time():
    # Powers of two of "a": 2**20 letters become 1,024 tokens of 1,024 letters each.
    ranks = [(b"a", 0)] + [(b"a" * 2**k, k) for k in range(1, 11)]
    tok = tn.BpeTokenizer("long", ranks, [])
    assert tok.encode("a" * 2**20) == [10] * 1024
    assert tok.encode("a" * (2**20 + 3)) == [10] * 1024 + [1, 0]


@pytest.mark.parametrize("text", ["a" * 1_000_000, "-" * 1_000_000, "7" * 1_000_000, "日" * 300_000,
                                  "ab" * 500_000])
def test_megabyte_inputs(english_ranks, text):
    tok = tn.BpeTokenizer("mb", english_ranks + [(b"ab", 1), (b"abab", 2), (b"--", 3), (b"----", 4)], [])
    ids = tok.encode(text)
    assert tok.count_tokens(text) == len(ids)
    assert tok.count_tokens_batch([text, text[:1000]]) == [len(ids), tok.count_tokens(text[:1000])]
    head = text[:150]
    assert tok.encode(head) == ref.encode(english_ranks + [(b"ab", 1), (b"abab", 2), (b"--", 3), (b"----", 4)], [], head)


def test_long_random_piece_matches_reference_merges():
    rng = random.Random(3)
    ranks = random_ranks(rng, "abc", 200, 6)
    tok = tn.BpeTokenizer("long-random", ranks, [])
    text = "".join(rng.choice("abc") for _ in range(1000))
    assert tok.encode(text) == ref.encode(ranks, [], text)


def test_many_special_texts_that_never_occur():
    specials = [(f"<|special_{i}|>", 200_000 + i) for i in range(2000)]
    tok = tn.BpeTokenizer("many-specials", BYTES, specials)
    text = "<|special_" * 20_000 + "<|special_1999|>"
    ids = tok.encode(text)
    assert ids[-1] == 201_999 and len(ids) == len(text) - len("<|special_1999|>") + 1


def test_text_with_millions_of_distinct_pieces():
    rng = random.Random(5)
    text = "".join(" " + "".join(rng.choice("abcdefghij") for _ in range(rng.randint(1, 15))) for _ in range(200_000))
    tok = tn.BpeTokenizer("bytes", [], [])
    assert tok.encode(text) == list(text.encode())
    assert tok.count_tokens(text) == len(text)


def _hostile(rng, depth=0):
    choices = [
        lambda: rng.choice(["", "a b", "\ud800", "<s>", "日本 1234", "x" * 3000, "'LL\r\n"]),
        lambda: rng.choice([0, 1, -1, 255, 256, 2**32 - 1, 2**32, 2**64, 1.5, True, None]),
        lambda: rng.choice([b"", b"ab", bytearray(b"\xff\x00"), [97, 300], [-1], "ab", object(), {1}]),
    ]
    if depth < 2:
        choices += [
            lambda: tuple(_hostile(rng, depth + 1) for _ in range(rng.randrange(4))),
            lambda: [_hostile(rng, depth + 1) for _ in range(rng.randrange(4))],
            lambda: (x for x in range(2)),
        ]
    return rng.choice(choices)()


@pytest.mark.parametrize("seed", range(4))
def test_seeded_fuzz(seed):
    """Random, mostly malformed arguments raise ordinary exceptions; what is accepted encodes like the model."""
    rng = random.Random(seed)
    made = [tn.BpeTokenizer("fuzz", BYTES + [(b"ab", 300)], [("<s>", 7)])]
    for _ in range(400):
        ranks = [(_hostile(rng), _hostile(rng)) if rng.random() < 0.7 else _hostile(rng) for _ in range(3)]
        specials = [(_hostile(rng), _hostile(rng)) for _ in range(rng.randrange(3))]
        try:
            made.append(tn.BpeTokenizer(_hostile(rng), rng.choice([ranks, _hostile(rng)]), specials))
        except Exception:
            pass
    assert len(made) > 1
    for tok in made:
        for _ in range(30):
            arg = _hostile(rng)
            for method in (tok.encode, tok.count_tokens, tok.count_tokens_batch):
                try:
                    method(arg)
                except Exception:
                    pass
    tok = made[0]
    for _ in range(50):
        text = "".join(rng.choice(["a", "b", " ", "<s>", "<", "s>", "é", "\n", "1"]) for _ in range(rng.randrange(40)))
        assert tok.encode(text) == ref.encode(BYTES + [(b"ab", 300)], [("<s>", 7)], text)
