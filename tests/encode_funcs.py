"""The nine R'G'B' encoders described once for the encoder tests: sample
type, which arguments they take, their defaults, row sizes and the NumPy
reference call (ref_encode) that must give the same bytes."""

from __future__ import annotations

import dataclasses
from collections.abc import Callable

import numpy as np

import ref_encode
import vidmora


@dataclasses.dataclass(frozen=True)
class Encoder:
    name: str
    dtype: type
    layout: str  # "2vuy", "v210", "R10l", "R12L"
    has_matrix: bool
    has_input_range: bool
    input_narrow_default: bool | None
    output_narrow_default: bool
    doc: str

    @property
    def func(self) -> Callable:
        return getattr(vidmora, self.name)

    def row_bytes(self, width: int) -> int:
        return {
            "2vuy": 2 * width,
            "v210": (width + 5) // 6 * 16,
            "R10l": 4 * width,
            "R12L": (width + 7) // 8 * 36,
        }[self.layout]

    def call(self, rgb, width, height, matrix=1, in_narrow=None, out_narrow=None):
        """Calls the function with every argument given by keyword."""
        kw = {}
        if self.has_matrix:
            kw["matrix"] = vidmora.Matrix(matrix)
        if self.has_input_range:
            kw["input_narrow_range"] = self.input_narrow_default if in_narrow is None else in_narrow
        kw["output_narrow_range"] = self.output_narrow_default if out_narrow is None else out_narrow
        return self.func(rgb, width, height, **kw)

    def reference(self, rgb, matrix=1, in_narrow=None, out_narrow=None) -> np.ndarray:
        rgb = np.asarray(rgb, self.dtype)
        i = self.input_narrow_default if in_narrow is None else in_narrow
        i = bool(i) if self.has_input_range else False
        o = self.output_narrow_default if out_narrow is None else out_narrow
        if self.layout == "2vuy":
            return ref_encode.encode_2vuy(rgb, matrix, i, o)
        if self.layout == "v210":
            return ref_encode.encode_v210(rgb, matrix, i, o)
        if self.layout == "R10l":
            return ref_encode.encode_r10l(rgb, i, o)
        return ref_encode.encode_r12l(rgb, i, o)


ENCODERS = [
    Encoder("rgb_uint16_to_yuv10", np.uint16, "v210", True, True, False, True,
            "Convert R'G'B' uint16 numpy array to 10-bit Y'CbCr v210 format"),
    Encoder("rgb_float_to_yuv10", np.float32, "v210", True, False, None, True,
            "Convert R'G'B' float numpy array to 10-bit Y'CbCr v210 format"),
    Encoder("rgb_uint16_to_rgb10", np.uint16, "R10l", False, True, True, True,
            "Convert R'G'B' uint16 numpy array to 10-bit R'G'B' r210 format"),
    Encoder("rgb_float_to_rgb10", np.float32, "R10l", False, False, None, True,
            "Convert R'G'B' float numpy array to 10-bit R'G'B' r210 format"),
    Encoder("rgb_uint16_to_rgb12", np.uint16, "R12L", False, True, False, False,
            "Convert R'G'B' uint16 numpy array to 12-bit R'G'B' format"),
    Encoder("rgb_float_to_rgb12", np.float32, "R12L", False, False, None, False,
            "Convert R'G'B' float numpy array to 12-bit R'G'B' format"),
    Encoder("rgb_uint8_to_yuv8", np.uint8, "2vuy", True, True, False, True,
            "Convert R'G'B' uint8 numpy array to 8-bit Y'CbCr 2vuy format"),
    Encoder("rgb_uint16_to_yuv8", np.uint16, "2vuy", True, True, False, True,
            "Convert R'G'B' uint16 numpy array to 8-bit Y'CbCr 2vuy format"),
    Encoder("rgb_float_to_yuv8", np.float32, "2vuy", True, False, None, True,
            "Convert R'G'B' float numpy array to 8-bit Y'CbCr 2vuy format"),
]
BY_NAME = {e.name: e for e in ENCODERS}


def random_picture(dtype, height: int, width: int, seed: int) -> np.ndarray:
    """Random samples over the whole integer range, or floats from -0.25 to
    1.25 (some out of range) for float32."""
    rng = np.random.default_rng(seed)
    if dtype == np.float32:
        return (rng.random((height, width, 3)) * 1.5 - 0.25).astype(np.float32)
    return rng.integers(0, np.iinfo(dtype).max + 1, (height, width, 3), dtype=dtype)
