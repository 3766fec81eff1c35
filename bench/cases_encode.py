"""Benchmark cases: the R'G'B' encoders (2vuy, v210, R10l, R12L) and
rgb_to_bgra, each next to a whole-array NumPy version of the same
conversion (tests/ref_encode.py)."""

from __future__ import annotations

import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

import ref_encode  # noqa: E402
import vidmora  # noqa: E402
from harness import Case  # noqa: E402

_ITEMSIZE = {np.uint8: 1, np.uint16: 2, np.float32: 4}


def picture(dtype, width: int, height: int) -> np.ndarray:
    """A random picture over the whole input range (the worst case for
    anything that depends on neighbouring pixels being alike)."""
    rng = np.random.default_rng(20260101)
    if dtype == np.float32:
        return rng.random((height, width, 3), dtype=np.float32)
    top = np.iinfo(dtype).max
    return rng.integers(0, top + 1, (height, width, 3), dtype=dtype)


def make_cases(width: int, height: int) -> list[Case]:
    w, h = width, height
    px = w * h
    m = vidmora.Matrix.Rec709
    v210_bytes = (w + 5) // 6 * 16 * h
    r12l_bytes = (w + 7) // 8 * 36 * h

    # (name, input dtype, vidmora call, NumPy call, output bytes)
    specs = [
        ("rgb_to_bgra", np.uint8,
         lambda a: vidmora.rgb_to_bgra(a, w, h), ref_encode.rgb_to_bgra, px * 4),
        ("rgb_uint8_to_yuv8", np.uint8,
         lambda a: vidmora.rgb_uint8_to_yuv8(a, w, h, m), lambda a: ref_encode.encode_2vuy(a, m), px * 2),
        ("rgb_uint16_to_yuv8", np.uint16,
         lambda a: vidmora.rgb_uint16_to_yuv8(a, w, h, m), lambda a: ref_encode.encode_2vuy(a, m), px * 2),
        ("rgb_float_to_yuv8", np.float32,
         lambda a: vidmora.rgb_float_to_yuv8(a, w, h, m), lambda a: ref_encode.encode_2vuy(a, m), px * 2),
        ("rgb_uint16_to_yuv10", np.uint16,
         lambda a: vidmora.rgb_uint16_to_yuv10(a, w, h, m), lambda a: ref_encode.encode_v210(a, m), v210_bytes),
        ("rgb_float_to_yuv10", np.float32,
         lambda a: vidmora.rgb_float_to_yuv10(a, w, h, m), lambda a: ref_encode.encode_v210(a, m), v210_bytes),
        ("rgb_uint16_to_rgb10 (shift)", np.uint16,
         lambda a: vidmora.rgb_uint16_to_rgb10(a, w, h, True, True),
         lambda a: ref_encode.encode_r10l(a, True, True), px * 4),
        ("rgb_uint16_to_rgb10 (full to narrow)", np.uint16,
         lambda a: vidmora.rgb_uint16_to_rgb10(a, w, h, False, True),
         lambda a: ref_encode.encode_r10l(a, False, True), px * 4),
        ("rgb_float_to_rgb10", np.float32,
         lambda a: vidmora.rgb_float_to_rgb10(a, w, h), lambda a: ref_encode.encode_r10l(a, False, True), px * 4),
        ("rgb_uint16_to_rgb12 (shift)", np.uint16,
         lambda a: vidmora.rgb_uint16_to_rgb12(a, w, h, False, False),
         lambda a: ref_encode.encode_r12l(a, False, False), r12l_bytes),
        ("rgb_uint16_to_rgb12 (narrow to full)", np.uint16,
         lambda a: vidmora.rgb_uint16_to_rgb12(a, w, h, True, False),
         lambda a: ref_encode.encode_r12l(a, True, False), r12l_bytes),
        ("rgb_float_to_rgb12", np.float32,
         lambda a: vidmora.rgb_float_to_rgb12(a, w, h), lambda a: ref_encode.encode_r12l(a, False, False),
         r12l_bytes),
    ]
    cases = []
    for name, dtype, call, numpy_call, out_bytes in specs:
        if not hasattr(vidmora, name.split()[0]):
            continue  # not built yet
        cases.append(Case(
            name=name, width=w, height=h,
            make_inputs=lambda dtype=dtype: (picture(dtype, w, h),),
            call=call, numpy=numpy_call,
            in_bytes=px * 3 * _ITEMSIZE[dtype], out_bytes=out_bytes,
        ))
    return cases
