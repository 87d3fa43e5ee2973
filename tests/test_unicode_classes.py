"""The text engine's character classes, every code point, through the module's entry points.

White_Space is decoded byte-wise by the word splitter (count_tokens_fast) and is the
regular-expression `\\s` (extract_file_path); `\\d` and `\\w` are read through the discord
row of the secret scanner. Each is compared with the class built from Python's unicodedata
in thalren_reference.unicode. (tests/cpp/test_unicode.cpp checks the engine's predicates and
classes directly against the same data.)
"""
import unicodedata

import pytest

import thalren_native as tn
from thalren_reference import unicode as ref

SKIPPED = {cp for lo, hi in ref.ASSIGNED_AFTER_15_0 for cp in range(lo, hi + 1)}
CHARS = [chr(cp) for cp in range(0x110000) if not 0xD800 <= cp <= 0xDFFF and cp not in SKIPPED]


def disagreements(got, expected):
    return [f"U+{ord(c):04X}" for c, g, e in zip(CHARS, got, expected) if g != e][:12]


def test_white_space_in_the_word_splitter():
    # Two words of 10 bytes score 2 x 1.3 -> 3; one word of 21+ bytes scores at least 1 + 2.75 -> 4.
    got = [n == 3 for n in tn.count_tokens_fast_batch(["aaaaaaaaaa" + c + "aaaaaaaaaa" for c in CHARS])]
    assert not disagreements(got, map(ref.is_white_space, CHARS))


def test_white_space_as_regex_class():
    got = [p == "a.py" for p in tn.batch_extract_file_paths(["edit" + c + "a.py" for c in CHARS])]
    assert not disagreements(got, map(ref.is_white_space, CHARS))


def discord_rows(template, chars):
    """Which of `chars`, put into `template`, make the discord-token row match exactly there."""
    found = set()
    step = 20000
    for i in range(0, len(chars), step):
        pieces = [template.format(c) for c in chars[i:i + step]]
        starts, offset = {}, 0
        for k, p in enumerate(pieces):
            starts[offset] = i + k
            offset += len(p.encode()) + 1
        for m in tn.scan_secrets(" ".join(pieces)):
            if m.secret_type == "discord_token" and m.start in starts:
                found.add(starts[m.start])
    return [k in found for k in range(len(chars))]


@pytest.mark.parametrize("template, member", [
    ("M{}" + "0" * 22 + ".abcdef." + "a" * 27, lambda c: c.isascii() and c.isalpha() or ref.is_decimal_digit(c)),
    ("M" + "a" * 23 + ".{}abcde." + "a" * 27, lambda c: c == "-" or ref.is_word_char(c)),
], ids=["[A-Za-z\\d]", "[\\w-]"])
def test_digit_and_word_classes(template, member):
    # Assigned characters only (the unassigned ones are in tests/cpp/test_unicode.cpp), and
    # no White_Space: the text is split at spaces into candidates.
    chars = [c for c in CHARS if not ref.is_white_space(c) and unicodedata.category(c) != "Cn"]
    assert not [f"U+{ord(c):04X}" for c, g in zip(chars, discord_rows(template, chars)) if g != member(c)][:12]
