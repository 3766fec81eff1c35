"""Whole-array NumPy implementation of the decoders, written from the
published layouts and formulas without looking at the C++ code: the v210,
2vuy, R10l and R12L layouts read back into planes of codes, the inverse
Y'CbCr transform and the R'G'B' level conversions, plus packers that build
frames from planes of codes. The tests hold the module to it bit for bit; the
benchmark uses it as the NumPy baseline.
"""

from __future__ import annotations

import numpy as np

# (Kr, Kb) by the integer value of a Matrix; every other value means Rec.709.
_KR_KB = {0: (0.299, 0.114), 2: (0.2627, 0.0593)}


def luma(matrix) -> tuple[float, float, float]:
    kr, kb = _KR_KB.get(int(matrix), (0.2126, 0.0722))
    return kr, (1.0 - kr) - kb, kb


def _rows(frame, height: int, row_bytes: int, used: int) -> np.ndarray:
    """The first `used` bytes of each row as a (height, used) uint8 array."""
    a = np.asarray(frame, dtype=np.uint8).reshape(-1)
    return a[: height * row_bytes].reshape(height, row_bytes)[:, :used]


def _words(rows: np.ndarray) -> np.ndarray:
    """Little-endian 32-bit words of each row, as int64."""
    return np.ascontiguousarray(rows).view("<u4").astype(np.int64)


# ---- layouts: frames to planes of codes -------------------------------------


def v210_codes(frame, width: int, height: int, row_bytes: int):
    """(y, cb, cr) code planes of shape (height, width); chroma at both pixels
    of each pair."""
    groups = -(-width // 6)
    w = _words(_rows(frame, height, row_bytes, groups * 16)).reshape(height, groups, 4)
    f = lambda word, shift: (w[..., word] >> shift) & 0x3FF  # noqa: E731
    y = np.stack([f(0, 10), f(1, 0), f(1, 20), f(2, 10), f(3, 0), f(3, 20)], axis=-1)
    cb = np.stack([f(0, 0), f(1, 10), f(2, 20)], axis=-1)
    cr = np.stack([f(0, 20), f(2, 0), f(3, 10)], axis=-1)
    y = y.reshape(height, groups * 6)[:, :width]
    cb = np.repeat(cb.reshape(height, groups * 3), 2, axis=1)[:, :width]
    cr = np.repeat(cr.reshape(height, groups * 3), 2, axis=1)[:, :width]
    return y, cb, cr


def twovuy_codes(frame, width: int, height: int, row_bytes: int):
    """(y, cb, cr) code planes; the Cr of a lone last pixel (odd width),
    which the row does not hold, is 128."""
    rows = _rows(frame, height, row_bytes, width * 2).astype(np.int64)
    if width % 2:
        rows = np.concatenate([rows, np.full((height, 2), 128, np.int64)], axis=1)
    pairs = (width + 1) // 2
    p = rows.reshape(height, pairs, 4)
    y = np.stack([p[..., 1], p[..., 3]], axis=-1).reshape(height, pairs * 2)[:, :width]
    cb = np.repeat(p[..., 0], 2, axis=1)[:, :width]
    cr = np.repeat(p[..., 2], 2, axis=1)[:, :width]
    return y, cb, cr


def r10l_codes(frame, width: int, height: int, row_bytes: int) -> np.ndarray:
    """Codes as (height, width, 3), last axis R', G', B'."""
    w = _words(_rows(frame, height, row_bytes, width * 4))
    return np.stack([(w >> 22) & 0x3FF, (w >> 12) & 0x3FF, (w >> 2) & 0x3FF], axis=-1)


def r12l_codes(frame, width: int, height: int, row_bytes: int) -> np.ndarray:
    """Codes as (height, width, 3): code k of a group in bits 12k .. 12k + 11
    of the group read as one little-endian number."""
    groups = -(-width // 8)
    b = _rows(frame, height, row_bytes, groups * 36).astype(np.int64).reshape(height, groups * 12, 3)
    lo = b[..., 0] | (b[..., 1] & 0x0F) << 8
    hi = b[..., 1] >> 4 | b[..., 2] << 4
    codes = np.stack([lo, hi], axis=-1).reshape(height, groups * 24)
    return codes[:, : width * 3].reshape(height, width, 3)


# ---- arithmetic ---------------------------------------------------------------


def ycbcr_to_rgb(y, cb, cr, matrix, bits: int, input_narrow: bool) -> np.ndarray:
    """Normalised float64 R'G'B' (height, width, 3) from code planes."""
    y = y.astype(np.float64)
    cb = cb.astype(np.float64)
    cr = cr.astype(np.float64)
    if bits == 10:
        if input_narrow:
            yn, cbn, crn = (y - 64) / 876, (cb - 512) / 448, (cr - 512) / 448
        else:
            yn, cbn, crn = y / 1023, 2 * (cb - 512) / 1023, 2 * (cr - 512) / 1023
    else:
        if input_narrow:
            yn, cbn, crn = (y - 16) / 219, (cb - 128) / 112, (cr - 128) / 112
        else:
            yn, cbn, crn = y / 255, 2 * (cb - 128) / 255, 2 * (cr - 128) / 255
    kr, kg, kb = luma(matrix)
    gcr = -kr * (1 - kr) / kg
    gcb = -kb * (1 - kb) / kg
    r = yn + (1 - kr) * crn
    g = yn + gcr * crn + gcb * cbn
    b = yn + (1 - kb) * cbn
    return np.stack([r, g, b], axis=-1)


def to_uint16(v: np.ndarray, output_narrow: bool, ten_bit: bool = False) -> np.ndarray:
    """16-bit samples: scaled, clamped to 0 .. 65535, truncated."""
    if output_narrow:
        t = (v * 876) * 64 + 4096 if ten_bit else v * 56064 + 4096
    else:
        t = v * 65535
    return np.trunc(np.clip(t, 0.0, 65535.0)).astype(np.uint16)


def to_float(v: np.ndarray) -> np.ndarray:
    return v.astype(np.float32)


_RGB_LEVELS = {(10, True): (64, 876), (10, False): (0, 1023), (12, True): (256, 3504), (12, False): (0, 4095)}


def rgb_codes_to_uint16(codes: np.ndarray, bits: int, input_narrow: bool, output_narrow: bool) -> np.ndarray:
    c = codes.astype(np.int64)
    if input_narrow and output_narrow:
        return (c << (16 - bits)).astype(np.uint16)
    if not input_narrow and not output_narrow:
        return ((c << (16 - bits)) | (c >> (2 * bits - 16))).astype(np.uint16)
    offset, scale = _RGB_LEVELS[bits, input_narrow]
    return to_uint16((c - offset) / scale, output_narrow)


def rgb_codes_to_float(codes: np.ndarray, bits: int, input_narrow: bool) -> np.ndarray:
    offset, scale = _RGB_LEVELS[bits, input_narrow]
    return ((codes.astype(np.int64) - offset) / scale).astype(np.float32)


# ---- whole decoders, argument for argument like the module's -----------------


def default_row_bytes(layout: str, width: int) -> int:
    return {
        "v210": (width + 47) // 48 * 128,
        "2vuy": width * 2,
        "r10l": width * 4,
        "r12l": (width + 7) // 8 * 36,
    }[layout]


def _rb(layout, width, row_bytes):
    return default_row_bytes(layout, width) if row_bytes < 0 else row_bytes


def yuv10_to_rgb_uint16(a, w, h, matrix=1, input_narrow_range=True, output_narrow_range=False, row_bytes=-1):
    y, cb, cr = v210_codes(a, w, h, _rb("v210", w, row_bytes))
    return to_uint16(ycbcr_to_rgb(y, cb, cr, matrix, 10, input_narrow_range), output_narrow_range, ten_bit=True)


def yuv10_to_rgb_float(a, w, h, matrix=1, input_narrow_range=True, row_bytes=-1):
    y, cb, cr = v210_codes(a, w, h, _rb("v210", w, row_bytes))
    return to_float(ycbcr_to_rgb(y, cb, cr, matrix, 10, input_narrow_range))


def unpack_v210(a, w, h, row_bytes=-1):
    y, cb, cr = v210_codes(a, w, h, _rb("v210", w, row_bytes))
    return {"y": y.astype(np.uint16), "cb": cb.astype(np.uint16), "cr": cr.astype(np.uint16)}


def yuv8_to_rgb_uint16(a, w, h, matrix=1, input_narrow_range=True, output_narrow_range=False, row_bytes=-1):
    y, cb, cr = twovuy_codes(a, w, h, _rb("2vuy", w, row_bytes))
    return to_uint16(ycbcr_to_rgb(y, cb, cr, matrix, 8, input_narrow_range), output_narrow_range)


def yuv8_to_rgb_float(a, w, h, matrix=1, input_narrow_range=True, row_bytes=-1):
    y, cb, cr = twovuy_codes(a, w, h, _rb("2vuy", w, row_bytes))
    return to_float(ycbcr_to_rgb(y, cb, cr, matrix, 8, input_narrow_range))


def unpack_2vuy(a, w, h, row_bytes=-1):
    y, cb, cr = twovuy_codes(a, w, h, _rb("2vuy", w, row_bytes))
    return {"y": y.astype(np.uint8), "cb": cb.astype(np.uint8), "cr": cr.astype(np.uint8)}


def rgb10_to_uint16(a, w, h, input_narrow_range=True, output_narrow_range=False, row_bytes=-1):
    codes = r10l_codes(a, w, h, _rb("r10l", w, row_bytes))
    return rgb_codes_to_uint16(codes, 10, input_narrow_range, output_narrow_range)


def rgb10_to_float(a, w, h, input_narrow_range=True, row_bytes=-1):
    return rgb_codes_to_float(r10l_codes(a, w, h, _rb("r10l", w, row_bytes)), 10, input_narrow_range)


def unpack_rgb10(a, w, h, row_bytes=-1):
    c = r10l_codes(a, w, h, _rb("r10l", w, row_bytes)).astype(np.uint16)
    return {"r": c[..., 0], "g": c[..., 1], "b": c[..., 2]}


def rgb12_to_uint16(a, w, h, input_narrow_range=False, output_narrow_range=False, row_bytes=-1):
    codes = r12l_codes(a, w, h, _rb("r12l", w, row_bytes))
    return rgb_codes_to_uint16(codes, 12, input_narrow_range, output_narrow_range)


def rgb12_to_float(a, w, h, input_narrow_range=False, row_bytes=-1):
    return rgb_codes_to_float(r12l_codes(a, w, h, _rb("r12l", w, row_bytes)), 12, input_narrow_range)


def unpack_rgb12(a, w, h, row_bytes=-1):
    c = r12l_codes(a, w, h, _rb("r12l", w, row_bytes)).astype(np.uint16)
    return {"r": c[..., 0], "g": c[..., 1], "b": c[..., 2]}


# ---- packers: planes of codes to frames (for building test frames) -----------


def _frame(rows: np.ndarray, row_bytes: int | None, fill: int = 0) -> np.ndarray:
    h, used = rows.shape
    rb = used if row_bytes is None else row_bytes
    out = np.full((h, rb), fill, np.uint8)
    out[:, :used] = rows
    return out.reshape(-1)


def pack_v210(y, cb, cr, row_bytes=None, fill=0) -> np.ndarray:
    """A v210 frame from (height, width) planes; chroma is taken from the
    first pixel of each pair; positions beyond the width get code 0."""
    h, w = y.shape
    groups = -(-w // 6)
    yp = np.zeros((h, groups * 6), np.int64)
    yp[:, :w] = y
    cp = np.zeros((h, 2, groups * 3), np.int64)
    cp[:, 0, : -(-w // 2)] = cb[:, ::2]
    cp[:, 1, : -(-w // 2)] = cr[:, ::2]
    Y = yp.reshape(h, groups, 6)
    B = cp[:, 0].reshape(h, groups, 3)
    R = cp[:, 1].reshape(h, groups, 3)
    words = np.stack([
        B[..., 0] | Y[..., 0] << 10 | R[..., 0] << 20,
        Y[..., 1] | B[..., 1] << 10 | Y[..., 2] << 20,
        R[..., 1] | Y[..., 3] << 10 | B[..., 2] << 20,
        Y[..., 4] | R[..., 2] << 10 | Y[..., 5] << 20,
    ], axis=-1).astype("<u4")
    return _frame(words.reshape(h, -1).view(np.uint8), row_bytes, fill)


def pack_2vuy(y, cb, cr, row_bytes=None, fill=0) -> np.ndarray:
    """A 2vuy frame of width x 2 bytes per row (an odd width's last Cr is
    not stored)."""
    h, w = y.shape
    pairs = -(-w // 2)
    p = np.zeros((h, pairs, 4), np.uint8)
    yp = np.zeros((h, pairs * 2), np.uint8)
    yp[:, :w] = y
    p[..., 0] = cb[:, ::2]
    p[..., 1] = yp[:, 0::2]
    p[..., 2] = cr[:, ::2]
    p[..., 3] = yp[:, 1::2]
    return _frame(p.reshape(h, -1)[:, : 2 * w], row_bytes, fill)


def pack_r10l(codes, row_bytes=None, fill=0) -> np.ndarray:
    c = codes.astype(np.int64)
    words = (c[..., 0] << 22 | c[..., 1] << 12 | c[..., 2] << 2).astype("<u4")
    return _frame(words.view(np.uint8).reshape(codes.shape[0], -1), row_bytes, fill)


def pack_r12l(codes, row_bytes=None, fill=0) -> np.ndarray:
    h, w = codes.shape[:2]
    groups = -(-w // 8)
    k = np.zeros((h, groups * 24), np.int64)
    k[:, : 3 * w] = codes.reshape(h, -1)
    lo, hi = k[:, 0::2], k[:, 1::2]
    b = np.stack([lo & 0xFF, (lo >> 8) | (hi & 0x0F) << 4, hi >> 4], axis=-1).astype(np.uint8)
    return _frame(b.reshape(h, -1), row_bytes, fill)
