"""The text engine's character classes, for models written with Python's `re` and `str`.

Python's own `\\s` and `str.isspace()` also take U+001C-001F, which are not White_Space,
so models spell the class out as `S`. Python's `str.isalpha()` is the letter categories
only; the Alphabetic property adds Nl and Other_Alphabetic (marks and a few symbols).
"""
from __future__ import annotations

import re
import unicodedata

WHITE_SPACE = ("\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006"
               "\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000")
WHITE_SPACE_SET = frozenset(WHITE_SPACE)
# `\s` of the engine as a bracket class for Python's `re`.
S = "[" + re.escape(WHITE_SPACE) + "]"
_WHITE_SPACE_RUN = re.compile(S + "+")

# Symbols (category So) with the Other_Alphabetic property: the circled and squared
# Latin letters. Every other Other_Alphabetic character is a mark.
ALPHABETIC_SYMBOLS = ((0x24B6, 0x24E9), (0x1F130, 0x1F149), (0x1F150, 0x1F169), (0x1F170, 0x1F189))
JOIN_CONTROL = ("\u200c", "\u200d")
# The engine's character tables are generated from the Unicode 15.0 data files;
# these characters were assigned in Unicode 15.1 (CJK Extension I and four ideographic
# description characters), so the two sides may disagree on them.
ASSIGNED_AFTER_15_0 = ((0x2FFC, 0x2FFF), (0x31EF, 0x31EF), (0x2EBF0, 0x2EE5D))


def _word_class() -> str:
    ranges, start = [], None
    for cp in range(0x110001):
        inside = cp <= 0x10FFFF and not 0xD800 <= cp <= 0xDFFF and is_word_char(chr(cp))
        if inside and start is None:
            start = cp
        elif not inside and start is not None:
            ranges.append(f"{re.escape(chr(start))}-{re.escape(chr(cp - 1))}")
            start = None
    return "[" + "".join(ranges) + "]"


def trim(text: str) -> str:
    return text.strip(WHITE_SPACE)


def words(text: str) -> list[str]:
    """Maximal runs of characters that are not White_Space."""
    return [w for w in _WHITE_SPACE_RUN.split(text) if w]


def is_white_space(c: str) -> bool:
    return c in WHITE_SPACE_SET


def is_decimal_digit(c: str) -> bool:
    return unicodedata.category(c) == "Nd"


def _alphabetic_symbol(c: str) -> bool:
    cp = ord(c)
    return 0x24B6 <= cp <= 0x1F189 and any(lo <= cp <= hi for lo, hi in ALPHABETIC_SYMBOLS)


def is_alphabetic(c: str) -> bool | None:
    """The Alphabetic property; None for a mark (Mn, Mc, Me), where it depends on
    Other_Alphabetic, which Python does not expose."""
    cat = unicodedata.category(c)
    if cat[0] == "M":
        return None
    return cat[0] == "L" or cat == "Nl" or _alphabetic_symbol(c)


def is_word_char(c: str) -> bool:
    """`\\w` of the engine: Alphabetic, marks, Nd, connector punctuation, Join_Control."""
    cat = unicodedata.category(c)
    return (cat[0] in "LM" or cat in ("Nd", "Nl", "Pc") or c in JOIN_CONTROL or _alphabetic_symbol(c))


# `\w` of the engine as a bracket class for Python's `re` (built from this Python's
# Unicode tables, which may be a version apart from the engine's for new characters).
W = _word_class()
