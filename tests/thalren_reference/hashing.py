"""Reference model of tool-call signatures (the hash comes from the xxhash package)."""
from __future__ import annotations

import operator

import xxhash


def render(value) -> str:
    if isinstance(value, str):
        return '"' + value.replace('"', '\\"') + '"'
    if isinstance(value, bool):
        return "true" if value else "false"
    if value is None:
        return "null"
    if type(value) is not float and hasattr(type(value), "__index__"):
        i = operator.index(value)
        if -(2**63) <= i < 2**63:
            return str(i)
        try:
            return render_float(float(i))
        except OverflowError:
            return repr(value)
    if hasattr(type(value), "__float__"):
        return render_float(float(value))
    return repr(value)


def render_float(x: float) -> str:
    if x != x:
        return "NaN"
    if x == float("inf"):
        return "inf"
    if x == float("-inf"):
        return "-inf"
    return "%.6f" % x


def serialize_dict_stable(arguments: dict) -> str:
    entries = []
    for key, value in list(arguments.items()):
        if not isinstance(key, str):
            raise TypeError(f"'{type(key).__qualname__}' object is not an instance of 'str'")
        entries.append((key.encode("utf-8"), key + "=" + render(value)))
    entries.sort(key=lambda e: e[0])
    return ",".join(text for _, text in entries)


def compute_signature(tool_name: str, arguments: dict) -> str:
    text = tool_name + ":" + serialize_dict_stable(arguments)
    return "%016x" % (xxhash.xxh3_128_intdigest(text.encode("utf-8")) & ((1 << 64) - 1))


def compute_batch_signatures(tool_calls) -> list[str]:
    return [compute_signature(name, args) for name, args in tool_calls]


def signature_similarity(sig1: str, sig2: str) -> float:
    a, b = sig1.encode("utf-8"), sig2.encode("utf-8")
    if len(a) != len(b):
        return 0.0
    if sig1 == sig2:
        return 1.0
    same = sum(x == y for x, y in zip(sig1, sig2))
    return same / len(a)
