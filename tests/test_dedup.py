"""Duplicate block detection against the reference model and the xxhash package."""
import random

import pytest
import xxhash

from thalren_reference import dedup as ref

LONG = "The cache is invalidated whenever the watched file changes on disk, so readers stay fresh."
FENCE = "```"


@pytest.mark.parametrize("block, expected", [
    ("  Hello,   World.  ", "hello, world"),
    ("ABC:;", "abc"),
    ("abc .", "abc "),                       # the space before the removed period stays
    ("ÄBC", "Äbc"),                          # only ASCII letters are lowered
    ("a\u2003\u00a0\n\tb", "a b"),           # any White_Space run is one space
    ("...", ""), ("", ""), ("\u3000", ""),
    ("x.,;:!", "x.,;:!"),
])
def test_normalize_block(tn, block, expected):
    assert tn.normalize_block(block) == expected
    assert ref.normalize_block(block) == expected


@pytest.mark.parametrize("data", [b"", b"a", b"hello, world", "é日😀".encode() * 30, b"q" * 240, b"r" * 241,
                                  b"s" * 5000])
def test_block_hash_is_low_48_bits_of_xxh3_64(tn, data):
    block = data.decode()
    ((h, b, dup),) = tn.rolling_hash_blocks(block, 0) if block.strip() else [(ref.hash_block(block), block, False)]
    assert h == "%012x" % (xxhash.xxh3_64_intdigest(data) & (2**48 - 1))
    assert (b, dup) == (block, False)


@pytest.mark.parametrize("content, blocks", [
    ("", []),
    ("first\n\n\n\nsecond", ["first", "second"]),
    ("one\n\n  \n\ntwo", ["one", "two"]),                              # blank pieces are not blocks
    ("a\n\n```py\nx\n\ny\n```\nafter", ["a", "```py\nx\n\ny\n```", "\nafter"]),
    ("```x```\n\nnext", ["```x```", "next"]),                           # zero-length step skips the break
    ("para\n```x```", ["para\n", "```x```"]),                           # ends at the fence, no skipping
    ("para\r\n\r\nnext", ["para\r\n\r\nnext"]),                          # only \n\n is a break
    ("a\n\n\r\nb", ["a", "\r\nb"]),                                      # \r stops the newline skipping
    ("``````", ["``````"]),
    ("text ```unclosed\n\nstill code", ["text ", "```unclosed\n\nstill code"]),
    ("```", ["```"]),
    ("a\n\n```b\n\nc```d\n\n```e", ["a", "```b\n\nc```", "d", "```e"]),
])
def test_block_splitting(tn, content, blocks):
    assert ref.split_into_blocks(content) == blocks
    assert [b for _, b, _ in tn.rolling_hash_blocks(content, 0)] == blocks


def test_duplicates_normalised_and_indexed(tn):
    content = "\n\n".join([LONG, LONG.upper().rstrip(".") + ".", "short", "  " + LONG.replace(" ", "   ")])
    rolled = tn.rolling_hash_blocks(content)
    assert [dup for _, _, dup in rolled] == [False, True, False, True]
    assert rolled[2] == ("", "short", False)
    assert len({h for h, _, _ in rolled if h}) == 1
    assert tn.find_duplicate_blocks(content) == [(1, rolled[0][0]), (3, rolled[0][0])]


def test_short_blocks_counted_in_index(tn):
    content = "short\n\n" + LONG + "\n\n" + LONG
    assert tn.find_duplicate_blocks(content) == [(2, ref.hash_block(LONG))]
    assert tn.rolling_hash_blocks("x" * 20)[0] == ("", "x" * 20, False)
    assert tn.find_duplicate_blocks("x" * 20 + "\n\n" + "x" * 20) == []
    assert tn.find_duplicate_blocks("x" * 20 + "\n\n" + "x" * 20, min_block_length=0)[0][0] == 1
    assert tn.find_duplicate_blocks("x" * 20 + "\n\n" + "x" * 20, 21) == []
    assert tn.find_duplicate_blocks("x" * 20 + "\n\n" + "x" * 20, 20)[0][0] == 1


PIECES = ["\n", "\n\n", "```", "`", " ", "word", "Word.", "é", "\u2003", "\r", LONG, "x" * 60, "\n\n" + LONG]


@pytest.mark.parametrize("seed", range(4))
def test_matches_reference_on_random_content(tn, seed):
    rng = random.Random(seed)
    for _ in range(300):
        content = "".join(rng.choice(PIECES) for _ in range(rng.randrange(30)))
        minimum = rng.choice([0, 1, 10, 50, 200])
        assert tn.rolling_hash_blocks(content, minimum) == ref.rolling_hash_blocks(content, minimum), content
        assert tn.find_duplicate_blocks(content, minimum) == ref.find_duplicate_blocks(content, minimum)


def test_hostile_sizes(tn):
    assert len(tn.rolling_hash_blocks("```" * 200_000, 0)) == 100_000
    assert len(tn.rolling_hash_blocks("a\n\n" * 200_000)) == 200_000
    assert tn.find_duplicate_blocks("```" + "x\n\n" * 300_000) == []
    assert tn.rolling_hash_blocks("\n" * 1_000_000) == []


@pytest.mark.parametrize("call, error, message, param", [
    (lambda tn: tn.normalize_block(3), TypeError, "'int' object is not an instance of 'str'", "block"),
    (lambda tn: tn.rolling_hash_blocks(None), TypeError, "'NoneType' object is not an instance of 'str'", "content"),
    (lambda tn: tn.rolling_hash_blocks("x", -1), OverflowError, None, "min_block_length"),
    (lambda tn: tn.find_duplicate_blocks("x", 1.5), TypeError, None, "min_block_length"),
    (lambda tn: tn.find_duplicate_blocks("x", 2**64), OverflowError, None, "min_block_length"),
    (lambda tn: tn.find_duplicate_blocks("\ud800"), UnicodeEncodeError, None, "content"),
])
def test_conversion_errors(tn, call, error, message, param):
    with pytest.raises(error, match=message) as info:
        call(tn)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_signatures_and_keywords(tn):
    assert tn.rolling_hash_blocks.__text_signature__ == "(content, min_block_length=50)"
    assert tn.find_duplicate_blocks(content="a", min_block_length=0) == []
    assert tn.normalize_block(block=" A ") == "a"
