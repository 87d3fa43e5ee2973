"""ToolCall arguments: the JSON reader and writer, exactly, on top of Python's `json`.

The reader takes one strict JSON value and refuses what Python's `json` would take beyond
that: NaN and Infinity, numbers too large for a double, lone surrogates (escaped; a str
cannot hold them otherwise) and nesting deeper than 128 arrays and objects. Integers that
fit a signed or unsigned 64-bit integer stay exact; every other number is a double. The
writer is compact, sorts object members by key (a repeated key keeps its last value),
escapes only what JSON requires, and writes a double in its shortest round-trip digits,
fixed or scientific, whichever is shorter (fixed on a tie; an integral value in fixed form
is written exactly), always with a '.' or an exponent.
"""
from __future__ import annotations

import json
import math
import re

MAX_DEPTH = 128
_INT_RANGE = range(-(1 << 63), 1 << 64)


class _Refused(ValueError):
    pass


def _refuse_constant(name):
    raise _Refused(f"{name} is not JSON")


def _number(text: str):
    if any(ch in text for ch in ".eE"):
        value = float(text)
    else:
        value = int(text)
        if value in _INT_RANGE:
            return value
        try:
            value = float(value)
        except OverflowError:
            raise _Refused("number too big for a double") from None
    if math.isinf(value):
        raise _Refused("number too big for a double")
    return value


def _depth(value) -> int:
    deepest, stack = 0, [(value, 1)]
    while stack:
        v, d = stack.pop()
        if isinstance(v, (list, dict)):
            deepest = max(deepest, d)
            stack.extend((x, d + 1) for x in (v.values() if isinstance(v, dict) else v))
    return deepest


_STRING = re.compile(r'"(?:[^"\\]|\\.)*"', re.S)
_UNIT = re.compile(r"\\u([0-9a-fA-F]{4})|\\.|.", re.S)


def lone_surrogates(text: str) -> list[int]:
    """The escaped surrogates of a valid JSON text that are not part of a pair, in order.

    Looked for in the text, not in the value: a string dropped for a repeated key counts."""
    lone = []
    for literal in _STRING.finditer(text):
        units = [int(m.group(1), 16) if m.group(1) else None for m in _UNIT.finditer(literal.group(0)[1:-1])]
        i = 0
        while i < len(units):
            u = units[i]
            if u is not None and 0xD800 <= u <= 0xDBFF and i + 1 < len(units) \
                    and units[i + 1] is not None and 0xDC00 <= units[i + 1] <= 0xDFFF:
                i += 2
                continue
            if u is not None and 0xD800 <= u <= 0xDFFF:
                lone.append(u)
            i += 1
    return lone


def parse(text: str):
    """The value, or ValueError."""
    try:
        value = json.loads(text, parse_constant=_refuse_constant, parse_int=_number, parse_float=_number)
    except RecursionError:
        raise ValueError("nesting too deep") from None
    if _depth(value) > MAX_DEPTH:
        raise ValueError("nesting too deep")
    if lone_surrogates(text):
        raise ValueError("lone surrogate")
    return value


_SHORT_ESCAPES = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t"}


def write_string(s: str) -> str:
    out = ['"']
    for ch in s:
        if ch in _SHORT_ESCAPES:
            out.append(_SHORT_ESCAPES[ch])
        elif ch < " ":
            out.append(f"\\u{ord(ch):04x}")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def format_double(x: float) -> str:
    if not math.isfinite(x):
        return "null"
    sign = "-" if math.copysign(1.0, x) < 0 else ""
    a = abs(x)
    if a == 0:
        return sign + "0.0"
    mantissa, _, exp = repr(a).partition("e")
    whole, _, frac = mantissa.partition(".")
    digits = whole + frac
    point = len(whole) + (int(exp) if exp else 0)  # value = 0.<digits> x 10^point
    stripped = digits.lstrip("0")
    point -= len(digits) - len(stripped)
    digits = stripped.rstrip("0") or "0"
    e = point - 1  # value = d.ddd x 10^e
    sci = digits[0] + ("." + digits[1:] if len(digits) > 1 else "") + f"e{'-' if e < 0 else '+'}{abs(e):02d}"
    if e >= len(digits) - 1:
        fixed = str(int(a))
    elif e >= 0:
        fixed = digits[:e + 1] + "." + digits[e + 1:]
    else:
        fixed = "0." + "0" * (-e - 1) + digits
    text = fixed if len(fixed) <= len(sci) else sci
    if "." not in text and "e" not in text:
        text += ".0"
    return sign + text


def write(value) -> str:
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return format_double(value)
    if isinstance(value, str):
        return write_string(value)
    if isinstance(value, list):
        return "[" + ",".join(write(v) for v in value) + "]"
    return "{" + ",".join(write_string(k) + ":" + write(value[k])
                          for k in sorted(value, key=lambda k: k.encode())) + "}"


def normalize_arguments(text: str) -> str:
    """What ToolCall stores for `text`, or ValueError where it refuses it."""
    return write(parse(text))
