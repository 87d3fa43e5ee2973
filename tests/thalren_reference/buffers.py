"""What the vector families must read from a buffer: exactly what they read from the
same elements given one by one.

`element_form` rebuilds an array as plain lists holding the array's own scalars (the
element path); `array_cases` gives arrays in every layout and element format the
buffer reader meets; `outcome` turns a call into a comparable value, floats by their
bits (so NaN payloads and signed zeros count) and exceptions by type and message.
"""
from __future__ import annotations

import struct


def element_form(arr, depth):
    """`arr` as nested lists (`depth` levels) of the array's own items."""
    if depth == 0:
        return arr
    return [element_form(item, depth - 1) for item in arr]


def _bits(value):
    if isinstance(value, float):
        return ("f", struct.pack("<d", value))
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, tuple(_bits(v) for v in value))
    if hasattr(value, "data") and hasattr(value, "scale"):  # QuantizedEmbedding
        return ("q", tuple(value.data), _bits(value.scale), value.zero_point)
    return value


def outcome(fn, *args):
    try:
        return ("ok", _bits(fn(*args)))
    except Exception as exc:  # compared, not swallowed: the caller asserts equality
        return ("error", type(exc), str(exc))


def array_cases(np, rows=6, cols=5, seed=7):
    """(name, 2-D array) pairs: float and integer formats, C and Fortran order, strided
    and reversed views, and formats the reader leaves to the element path."""
    rng = np.random.default_rng(seed)
    base = rng.standard_normal((rows, cols)) * 3.0
    base[0, 0] = 1e-40  # subnormal in binary32
    base[1, 1] = 1e39   # beyond binary32: inf
    base[2, 2] = -0.0
    ints = rng.integers(-1000, 1000, size=(rows, cols))
    big = np.array([2**53 + 1, -(2**62) + 3, 2**24 + 1, 16777219, -1, 0], dtype=np.int64)
    ubig = np.array([2**64 - 1, 2**63 + 2**11 + 1, 2**24 + 3, 1, 0, 5], dtype=np.uint64)
    wide = np.zeros((rows * 2, cols * 3))
    wide[::2, 1::3] = base
    cases = [
        ("float32", base.astype(np.float32)),
        ("float64", base),
        ("float64-fortran", np.asfortranarray(base)),
        ("float32-fortran", np.asfortranarray(base.astype(np.float32))),
        ("float64-strided", wide[::2, 1::3]),
        ("float32-reversed", base.astype(np.float32)[::-1, ::-1]),
        ("float64-transposed", base.T),
        ("int8", ints.astype(np.int8)),
        ("uint8", (ints % 256).astype(np.uint8)),
        ("int16", ints.astype(np.int16)),
        ("uint16", (ints % 65536).astype(np.uint16)),
        ("int32", ints.astype(np.int32)),
        ("uint32", (ints % 2**32).astype(np.uint32)),
        ("int64-rounding", np.tile(big, (rows, 1))[:, :cols]),
        ("uint64-rounding", np.tile(ubig, (rows, 1))[:, :cols]),
        ("bool", ints > 0),
        ("big-endian", base.astype(">f8")),   # not native order: element path
        ("float16", base.astype(np.float16)),  # element path
        ("empty-rows", np.zeros((0, cols), dtype=np.float32)),
        ("empty-cols", np.zeros((rows, 0), dtype=np.float32)),
    ]
    return cases
