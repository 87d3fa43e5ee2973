"""Cosine similarity and normalisation (the similarity family), exactly, in binary32.

Rounding the double result of +, -, *, / or sqrt on binary32 inputs to binary32 is
exact, so plain Python floats rounded by `f32` after each operation model the kernels.
"""
from __future__ import annotations

import math
from array import array

from .kernels import NORM_FLOOR, dot8


def f32(x: float) -> float:
    return array("f", [x])[0]


def floor_norm(x: float) -> float:
    return x if x > NORM_FLOOR else NORM_FLOOR


def dot(a, b) -> float:
    return float(dot8(a, b))


def norm(v) -> float:
    return f32(math.sqrt(dot(v, v)))


def cosine(a, b) -> float:
    return f32(dot(a, b) / f32(floor_norm(norm(a)) * floor_norm(norm(b))))


def normalize(v) -> list[float]:
    n = floor_norm(norm(v))
    return [f32(x / n) for x in v]


def normalize_or_copy(v) -> list[float]:
    """Normalised, or `v` itself when its norm is at the floor (how similarity_matrix treats rows)."""
    n = floor_norm(norm(v))
    return [f32(x / n) for x in v] if n > NORM_FLOOR else list(v)
