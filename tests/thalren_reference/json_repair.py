"""Reference model of JSON repair, JSON extraction and argument normalisation.

Written for clarity, not speed: extraction rescans from every opener exactly as
the rule reads (quadratic), and validity goes through Python's json module
brought into line with the strict reader (nesting limit 128, no NaN/Infinity,
a lone surrogate escape refused, integers beyond 64 bits are floats).
"""
from __future__ import annotations

import json
import re
from decimal import Decimal

MAX_DEPTH = 128

WHITE_SPACE = frozenset(
    "\u0009\u000a\u000b\u000c\u000d\u0020\u0085\u00a0\u1680"
    "\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a"
    "\u2028\u2029\u202f\u205f\u3000"
)


def trim(s: str) -> str:
    start, end = 0, len(s)
    while start < end and s[start] in WHITE_SPACE:
        start += 1
    while end > start and s[end - 1] in WHITE_SPACE:
        end -= 1
    return s[start:end]


def _reject_constant(name):
    raise ValueError(name)


def _reader_extras_ok(text: str) -> bool:
    """What the strict reader refuses beyond Python's json: nesting past the
    limit and a surrogate escape that is not part of a pair."""
    depth = 0
    in_string = False
    i = 0
    while i < len(text):
        c = text[i]
        if in_string:
            if c == "\\":
                if text[i + 1] == "u":
                    code = int(text[i + 2:i + 6], 16)
                    if 0xD800 <= code <= 0xDBFF:
                        low = text[i + 6:i + 12]
                        if not (low[:2] == "\\u" and 0xDC00 <= int(low[2:], 16) <= 0xDFFF):
                            return False
                        i += 12
                        continue
                    if 0xDC00 <= code <= 0xDFFF:
                        return False
                    i += 6
                    continue
                i += 2
                continue
            if c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in "[{":
            depth += 1
            if depth > MAX_DEPTH:
                return False
        elif c in "]}":
            depth -= 1
        i += 1
    return True


def parse_kind(text: str):
    """The reader's kind name of the top-level value, or None."""
    try:
        value = json.loads(text, parse_constant=_reject_constant)
    except (ValueError, RecursionError):
        return None
    if not _reader_extras_ok(text):
        return None
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "bool"
    if isinstance(value, int):
        return "int" if -(2**63) <= value < 2**64 else "float"
    if isinstance(value, float):
        return "float"
    if isinstance(value, str):
        return "string"
    if isinstance(value, list):
        return "list"
    return "dict"


def is_valid_json(value: str) -> bool:
    return parse_kind(value) is not None


def get_json_type(value: str):
    return parse_kind(value)


def repair_json(s: str) -> str:
    if "'" not in s and "True" not in s and "False" not in s and "None" not in s and is_valid_json(s):
        return s
    out = []
    mode = "normal"
    i, n = 0, len(s)
    while i < n:
        c = s[i]
        if mode == "normal":
            if c == "'":
                out.append('"')
                mode = "single"
            elif c == '"':
                out.append('"')
                mode = "double"
            elif s.startswith("True", i):
                out.append("true")
                i += 4
                continue
            elif s.startswith("False", i):
                out.append("false")
                i += 5
                continue
            elif s.startswith("None", i):
                out.append("null")
                i += 4
                continue
            else:
                out.append(c)
        elif mode == "single":
            if c == "'":
                out.append('"')
                mode = "normal"
            elif c == '"':
                out.append('\\"')
            elif c == "\\":
                if i + 1 == n:
                    out.append("\\")
                    break
                if s[i + 1] == "'":
                    out.append("'")
                else:
                    out.append("\\" + s[i + 1])
                i += 2
                continue
            else:
                out.append(c)
        else:
            if c == "\\":
                out.append(s[i:i + 2])
                i += 2
                continue
            out.append(c)
            if c == '"':
                mode = "normal"
        i += 1
    return "".join(out)


def _find_match(data: bytes, i: int):
    opener = data[i]
    closer = ord("}") if opener == ord("{") else ord("]")
    count = 0
    in_string = escaped = False
    for j in range(i, len(data)):
        b = data[j]
        if in_string:
            if escaped:
                escaped = False
            elif b == ord("\\"):
                escaped = True
            elif b == ord('"'):
                in_string = False
            continue
        if b == ord('"'):
            in_string = True
        elif b == opener:
            count += 1
        elif b == closer:
            if count == 1:
                return j
            count -= 1
    return None


def extract_json_objects(text: str):
    data = text.encode("utf-8")
    found = []
    i = 0
    while i < len(data):
        if data[i] not in b"{[":
            i += 1
            continue
        e = _find_match(data, i)
        if e is None:
            i += 1
            continue
        candidate = data[i:e + 1].decode("utf-8")
        if is_valid_json(candidate):
            found.append((i, e + 1, candidate))
            i = e + 1
            continue
        repaired = repair_json(candidate)
        if is_valid_json(repaired):
            found.append((i, e + 1, repaired))
            i = e + 1
            continue
        i += 1
    return found


def repair_quotes(value: str) -> str:
    if "'" not in value:
        return value
    if '"' not in value:
        return value.replace("'", '"')
    out = []
    in_string = escaped = False
    quote = '"'
    for c in value:
        if escaped:
            out.append(c)
            escaped = False
        elif c == "\\":
            out.append(c)
            escaped = True
        elif c in "'\"":
            if not in_string:
                out.append('"')
                in_string = True
                quote = c
            elif c == quote:
                out.append('"')
                in_string = False
            elif c == '"':
                out.append('\\"')
            else:
                out.append(c)
        else:
            out.append(c)
    return "".join(out)


def remove_trailing_commas(s: str) -> str:
    out = []
    in_string = escaped = False
    for i, c in enumerate(s):
        if escaped:
            escaped = False
        elif c == "\\":
            escaped = True
        elif c == '"':
            in_string = not in_string
        elif c == "," and not in_string:
            j = i + 1
            while j < len(s) and s[j] in WHITE_SPACE:
                j += 1
            if j < len(s) and s[j] in "}]":
                continue
        out.append(c)
    return "".join(out)


def normalize_json_string(value: str):
    if is_valid_json(value):
        return (value, True)
    repaired = repair_json(value)
    if is_valid_json(repaired):
        return (repaired, True)
    cleaned = remove_trailing_commas(repaired)
    if is_valid_json(cleaned):
        return (cleaned, True)
    return (value, False)


_INT = re.compile(r"[+-]?[0-9]+\Z")
_FLOAT = re.compile(r"[+-]?(?:(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|inf|infinity|nan)\Z", re.I)


def shortest_text(x: float) -> str:
    if x != x:
        return "NaN"
    if x in (float("inf"), float("-inf")):
        return "inf" if x > 0 else "-inf"
    text = format(Decimal(repr(x)), "f")
    return text[:-2] if text.endswith(".0") else text


def coerce_string_type(value: str):
    t = trim(value)
    low = t.lower()
    if low in ("null", "none", "nil"):
        return ("null", "null", 1.0)
    if low == "true":
        return ("bool", "true", 1.0)
    if low == "false":
        return ("bool", "false", 1.0)
    if _INT.match(t) and -(2**63) <= int(t) < 2**63:
        return ("int", str(int(t)), 1.0)
    if _FLOAT.match(t):
        return ("float", shortest_text(float(t)), 1.0)
    if len(t) >= 2 and ((t[0] == "[" and t[-1] == "]") or (t[0] == "{" and t[-1] == "}")) and is_valid_json(t):
        return ("list" if t[0] == "[" else "dict", t, 1.0)
    return ("string", t, 1.0)
