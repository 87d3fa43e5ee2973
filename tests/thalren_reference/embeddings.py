"""Quantised embeddings, sequential normalisation and random projection (the embeddings
family), exactly, with numpy float32 scalars; dot products as in `kernels`."""
from __future__ import annotations

import math

import numpy as np

from .kernels import F32, NORM_FLOOR, floor_norm

INF = float("inf")


def normalize_sequential(row):
    """The row divided by its floored norm, the squares summed one at a time."""
    row = np.asarray(row, dtype=np.float32)
    s = F32(-0.0)
    for x in row:
        s = s + x * x
    n = floor_norm(np.sqrt(F32(s)))
    return row / n


def quantize(values):
    """(int8 data, scale) of quantize_embedding."""
    with np.errstate(over="ignore"):
        v = np.asarray(values, dtype=np.float32)
    if len(v) == 0:
        return [], 1.0
    finite = v[~np.isnan(v)]
    lo = finite.min() if len(finite) else F32(INF)
    hi = finite.max() if len(finite) else F32(-INF)
    m = max(abs(lo), abs(hi))
    s = F32(m) / F32(127)
    if s < F32(NORM_FLOOR):
        data = [0] * len(v)
    else:
        data = []
        with np.errstate(invalid="ignore", divide="ignore"):
            q = (v / s).astype(np.float64)
        for x in q:
            if math.isnan(x):
                data.append(0)
                continue
            r = math.copysign(math.floor(abs(x) + 0.5), x)
            data.append(int(max(-128.0, min(127.0, r))))
    return data, float(floor_norm(s))


def wrap32(x):
    x &= 0xFFFFFFFF
    return x - (1 << 32) if x >= 1 << 31 else x


def quantized_cosine(a, b):
    if not a:
        return 0.0
    s = wrap32(sum(x * y for x, y in zip(a, b)))
    aa = wrap32(sum(x * x for x in a))
    bb = wrap32(sum(y * y for y in b))
    na = np.sqrt(F32(aa))
    if na < F32(NORM_FLOOR):
        return 0.0
    nb = np.sqrt(F32(bb))
    if nb < F32(NORM_FLOOR):
        return 0.0
    return float(F32(s) / (na * nb))


def projection_matrix(t, d, seed):
    """The generator of random_projection: 64-bit LCG, fraction = top 24 bits / 2**24."""
    state = seed
    x = np.sqrt(F32(1) / F32(t))
    r = np.empty((t, d), dtype=np.float32)
    for i in range(t):
        for j in range(d):
            state = (state * 6364136223846793005 + 1) & 0xFFFFFFFFFFFFFFFF
            f = F32((state >> 40) / 2.0 ** 24)
            r[i, j] = ((f + f) - F32(1)) * x
    return r


def normalize_rows_sequential(rows):
    """`normalize_sequential` of every row of a matrix, the rows side by side."""
    x = np.asarray(rows, dtype=np.float32)
    with np.errstate(all="ignore"):
        s = np.full(len(x), -0.0, dtype=np.float32)
        for i in range(x.shape[1]):
            s = s + x[:, i] * x[:, i]
        n = np.sqrt(s)
        n = np.where(n > F32(NORM_FLOOR), n, F32(NORM_FLOOR)).astype(np.float32)
        return x / n[:, None]
