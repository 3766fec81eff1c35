"""Whole-array NumPy implementation of the encoders, written independently of
the C++ code from the published formulas: normalisation, luma coefficients,
forward transform, 4:2:2 pairing, rounding and clamping, and the 2vuy, v210,
R10l and R12L layouts. The tests hold the module to it byte for byte; the
benchmark uses it as the NumPy baseline.
"""

from __future__ import annotations

import numpy as np

# (Kr, Kb) by the integer value of a Matrix; every other value means Rec.709.
_COEFFICIENTS = {0: (0.299, 0.114), 2: (0.2627, 0.0593)}


def coefficients(matrix) -> tuple[float, float, float]:
    kr, kb = _COEFFICIENTS.get(int(matrix), (0.2126, 0.0722))
    return kr, (1.0 - kr) - kb, kb


def normalise(a: np.ndarray, narrow: bool = False) -> np.ndarray:
    """Normalised float64 values of an R'G'B' array (NaN floats become 0.0,
    infinite ones the largest finite float32 of their sign)."""
    if a.dtype == np.uint8:
        x = a.astype(np.float64)
        return (x - 16.0) / 219.0 if narrow else x / 255.0
    if a.dtype == np.uint16:
        x = a.astype(np.float64)
        return (x - 4096.0) / 56064.0 if narrow else x / 65535.0
    if a.dtype == np.float32:
        x = a.astype(np.float64)
        top = float(np.finfo(np.float32).max)
        return np.clip(np.where(np.isnan(x), 0.0, x), -top, top)
    raise TypeError(a.dtype)


def quantise(scaled: np.ndarray, max_code: int) -> np.ndarray:
    """Add 0.5, take the integer part, clamp to 0..max_code (NaN gives 0)."""
    t = scaled + 0.5
    clipped = np.where(t >= max_code, float(max_code), np.where(t >= 1.0, t, 0.0))
    return np.trunc(clipped).astype(np.int64)


def luma(v, kr, kg, kb):
    """Y' of normalised R'G'B' values (last axis), unrounded."""
    return kb * v[..., 2] + (kr * v[..., 0] + kg * v[..., 1])


def _luma_code(y, out_narrow, bits):
    max_code = (1 << bits) - 1
    scale = 1 << (bits - 8)
    if out_narrow:
        return quantise(16.0 * scale + 219.0 * scale * y, max_code)
    return quantise(float(max_code) * y, max_code)


def luma_codes(rgb, matrix=1, in_narrow=False, out_narrow=True, bits=8) -> np.ndarray:
    """The Y' code of each pixel."""
    with np.errstate(all="ignore"):
        return _luma_code(luma(normalise(rgb, in_narrow), *coefficients(matrix)), out_narrow, bits)


def _ycbcr_codes(rgb, matrix, in_narrow, out_narrow, bits, group):
    """Y' codes padded to a multiple of `group` columns with the black code,
    and the Cb, Cr codes of each pair."""
    h, w = rgb.shape[:2]
    kr, kg, kb = coefficients(matrix)
    v = normalise(rgb, in_narrow)
    r, b = v[..., 0], v[..., 2]
    y = luma(v, kr, kg, kb)
    db = (b - y) / (1.0 - kb)
    dr = (r - y) / (1.0 - kr)
    max_code = (1 << bits) - 1
    scale = 1 << (bits - 8)
    ycode = _luma_code(y, out_narrow, bits)
    black = 16 * scale if out_narrow else 0
    wp = -(-w // group) * group
    pad = ((0, 0), (0, wp - w))
    ycode = np.pad(ycode, pad, constant_values=black)
    db = np.pad(db, pad)
    dr = np.pad(dr, pad)
    sb = (db[:, 0::2] + db[:, 1::2]) * 0.5
    sr = (dr[:, 0::2] + dr[:, 1::2]) * 0.5
    mid = float(1 << (bits - 1))
    if out_narrow:
        cb = quantise(mid + 112.0 * scale * sb, max_code)
        cr = quantise(mid + 112.0 * scale * sr, max_code)
    else:
        cb = quantise(mid + sb * float(max_code) * 0.5, max_code)
        cr = quantise(mid + sr * float(max_code) * 0.5, max_code)
    return ycode, cb, cr


def encode_2vuy(rgb, matrix=1, in_narrow=False, out_narrow=True) -> np.ndarray:
    with np.errstate(all="ignore"):
        h, w = rgb.shape[:2]
        y, cb, cr = _ycbcr_codes(rgb, matrix, in_narrow, out_narrow, 8, 2)
        quad = np.stack([cb, y[:, 0::2], cr, y[:, 1::2]], axis=-1).astype(np.uint8)
        return np.ascontiguousarray(quad.reshape(h, -1)[:, : 2 * w]).reshape(-1)


def encode_v210(rgb, matrix=1, in_narrow=False, out_narrow=True) -> np.ndarray:
    with np.errstate(all="ignore"):
        h, w = rgb.shape[:2]
        y, cb, cr = _ycbcr_codes(rgb, matrix, in_narrow, out_narrow, 10, 6)
        y = y.reshape(h, -1, 6)
        cb = cb.reshape(h, -1, 3)
        cr = cr.reshape(h, -1, 3)

        def word(a, b, c):
            return a | (b << 10) | (c << 20)

        words = np.stack([
            word(cb[..., 0], y[..., 0], cr[..., 0]),
            word(y[..., 1], cb[..., 1], y[..., 2]),
            word(cr[..., 1], y[..., 3], cb[..., 2]),
            word(y[..., 4], cr[..., 2], y[..., 5]),
        ], axis=-1)
        return words.astype("<u4").reshape(-1).view(np.uint8)


def rgb_codes(rgb, bits, in_narrow, out_narrow) -> np.ndarray:
    """Per-component R'G'B' codes at 10 or 12 bits."""
    max_code = (1 << bits) - 1
    if rgb.dtype == np.uint16 and in_narrow == out_narrow:
        return (rgb >> (16 - bits)).astype(np.int64)
    with np.errstate(all="ignore"):
        v = normalise(rgb, in_narrow)
        if out_narrow:
            scale = 1 << (bits - 8)
            return quantise(16.0 * scale + 219.0 * scale * v, max_code)
        return quantise(float(max_code) * v, max_code)


def encode_r10l(rgb, in_narrow=True, out_narrow=True) -> np.ndarray:
    c = rgb_codes(rgb, 10, in_narrow, out_narrow)
    words = (c[..., 0] << 22) | (c[..., 1] << 12) | (c[..., 2] << 2)
    return words.astype("<u4").reshape(-1).view(np.uint8)


def encode_r12l(rgb, in_narrow=False, out_narrow=False) -> np.ndarray:
    h, w = rgb.shape[:2]
    c = rgb_codes(rgb, 12, in_narrow, out_narrow)
    wp = -(-w // 8) * 8
    c = np.pad(c, ((0, 0), (0, wp - w), (0, 0))).reshape(h, -1, 12, 2)
    lo, hi = c[..., 0], c[..., 1]
    b = np.stack([lo & 0xFF, (lo >> 8) | ((hi & 0xF) << 4), hi >> 4], axis=-1)
    return b.astype(np.uint8).reshape(-1)


def rgb_to_bgra(rgb) -> np.ndarray:
    """B', G', R' of each 8-bit pixel, then alpha 255."""
    rgb = np.asarray(rgb)
    out = np.empty(rgb.shape[:2] + (4,), np.uint8)
    out[..., 0] = rgb[..., 2]
    out[..., 1] = rgb[..., 1]
    out[..., 2] = rgb[..., 0]
    out[..., 3] = 255
    return out
