"""Benchmark cases: the decoders of v210, 2vuy, R10l and R12L frames, each
next to a whole-array NumPy version of the same decoding
(tests/ref_decode.py)."""

from __future__ import annotations

import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

import ref_decode  # noqa: E402
import vidmora  # noqa: E402
from harness import Case  # noqa: E402


def frame(n_bytes: int) -> np.ndarray:
    """Random bytes: every code value, so no branch or cache favours a case."""
    return np.random.default_rng(20260102).integers(0, 256, n_bytes, dtype=np.uint8)


def make_cases(width: int, height: int) -> list[Case]:
    w, h = width, height
    px = w * h
    m = vidmora.Matrix.Rec709
    rb = {layout: ref_decode.default_row_bytes(layout, w) for layout in ("v210", "2vuy", "r10l", "r12l")}

    # (name shown, function, layout, extra positional arguments, output bytes per pixel)
    specs = [
        ("yuv10_to_rgb_uint16", "yuv10_to_rgb_uint16", "v210", (m, True, False), 6),
        ("yuv10_to_rgb_float", "yuv10_to_rgb_float", "v210", (m, True), 12),
        ("unpack_v210", "unpack_v210", "v210", (), 6),
        ("yuv8_to_rgb_uint16", "yuv8_to_rgb_uint16", "2vuy", (m, True, False), 6),
        ("yuv8_to_rgb_float", "yuv8_to_rgb_float", "2vuy", (m, True), 12),
        ("unpack_2vuy", "unpack_2vuy", "2vuy", (), 3),
        ("rgb10_to_uint16 (narrow to full)", "rgb10_to_uint16", "r10l", (True, False), 6),
        ("rgb10_to_uint16 (shift)", "rgb10_to_uint16", "r10l", (True, True), 6),
        ("rgb10_to_uint16 (repeat)", "rgb10_to_uint16", "r10l", (False, False), 6),
        ("rgb10_to_float", "rgb10_to_float", "r10l", (True,), 12),
        ("unpack_rgb10", "unpack_rgb10", "r10l", (), 6),
        ("rgb12_to_uint16 (narrow to full)", "rgb12_to_uint16", "r12l", (True, False), 6),
        ("rgb12_to_uint16 (shift)", "rgb12_to_uint16", "r12l", (True, True), 6),
        ("rgb12_to_uint16 (repeat)", "rgb12_to_uint16", "r12l", (False, False), 6),
        ("rgb12_to_float", "rgb12_to_float", "r12l", (False,), 12),
        ("unpack_rgb12", "unpack_rgb12", "r12l", (), 6),
    ]
    cases = []
    for shown, fn_name, layout, extra, out_bpp in specs:
        if not hasattr(vidmora, fn_name):
            continue
        fn = getattr(vidmora, fn_name)
        ref = getattr(ref_decode, fn_name)
        n_bytes = rb[layout] * h
        cases.append(Case(
            name=shown, width=w, height=h,
            make_inputs=lambda n_bytes=n_bytes: (frame(n_bytes),),
            call=lambda a, fn=fn, extra=extra: fn(a, w, h, *extra),
            numpy=lambda a, ref=ref, extra=extra: ref(a, w, h, *extra),
            in_bytes=n_bytes, out_bytes=px * out_bpp,
        ))
    return cases
