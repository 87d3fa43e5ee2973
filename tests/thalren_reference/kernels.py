"""The binary32 vector kernels, exactly, with numpy float32 scalars.

Every product and sum is rounded to binary32; a dot product runs eight lanes over
the body of the vectors, reduces them as ((a0+a1)+a2)+a3 + ((a4+a5)+a6)+a7, then
adds the tail one product at a time. Norms below NORM_FLOOR are raised to it.
"""
from __future__ import annotations

import struct

import numpy as np

F32 = np.float32
# The float nearest to 1e-9.
NORM_FLOOR = struct.unpack("<f", struct.pack("<I", 0x3089705F))[0]


def floor_norm(x):
    return x if x > F32(NORM_FLOOR) else F32(NORM_FLOOR)


def dot8(a, b) -> np.float32:
    """Dot product of the common prefix of `a` and `b` (inputs rounded to binary32)."""
    with np.errstate(all="ignore"):
        a = np.asarray(a, dtype=np.float32)
        b = np.asarray(b, dtype=np.float32)
        n = min(len(a), len(b))
        body = n - n % 8
        acc = np.zeros(8, dtype=np.float32)
        prod = a[:body] * b[:body]
        for i in range(0, body, 8):
            acc = acc + prod[i:i + 8]
        total = (((acc[0] + acc[1]) + acc[2]) + acc[3]) + (((acc[4] + acc[5]) + acc[6]) + acc[7])
        for i in range(body, n):
            total = total + a[i] * b[i]
    return F32(total)


def dot8_pairs(a, b) -> np.ndarray:
    """dot8 of every row of `a` with every row of `b`: a len(a) x len(b) float32 array.

    The same operations as `dot8`, each pair in its own lanes, done for all pairs at once.
    """
    with np.errstate(all="ignore"):
        a = np.asarray(a, dtype=np.float32)
        b = np.asarray(b, dtype=np.float32)
        n = min(a.shape[1], b.shape[1])
        body = n - n % 8
        acc = np.zeros((len(a), len(b), 8), dtype=np.float32)
        for i in range(0, body, 8):
            acc = acc + a[:, None, i:i + 8] * b[None, :, i:i + 8]
        total = (((acc[..., 0] + acc[..., 1]) + acc[..., 2]) + acc[..., 3]) + \
            (((acc[..., 4] + acc[..., 5]) + acc[..., 6]) + acc[..., 7])
        for i in range(body, n):
            total = total + a[:, None, i] * b[None, :, i]
    return total
