"""The twelve decoders described once for the tests that apply to all of
them: layout, message name, the bytes one row needs, and the reference."""

from __future__ import annotations

import dataclasses
from collections.abc import Callable

import numpy as np

import ref_decode
import vidmora


@dataclasses.dataclass(frozen=True)
class Decoder:
    name: str
    layout: str  # key of ref_decode.default_row_bytes
    message_name: str  # as in the module's messages
    kind: str  # "uint16", "float" or "unpack"

    @property
    def fn(self) -> Callable:
        return getattr(vidmora, self.name)

    @property
    def ref(self) -> Callable:
        return getattr(ref_decode, self.name)

    def min_row_bytes(self, width: int) -> int:
        return {
            "v210": (width + 5) // 6 * 16,
            "2vuy": width * 2,
            "r10l": width * 4,
            "r12l": (width + 7) // 8 * 36,
        }[self.layout]

    def __str__(self) -> str:
        return self.name


DECODERS = [
    Decoder("yuv10_to_rgb_uint16", "v210", "v210", "uint16"),
    Decoder("yuv10_to_rgb_float", "v210", "v210", "float"),
    Decoder("unpack_v210", "v210", "v210", "unpack"),
    Decoder("yuv8_to_rgb_uint16", "2vuy", "2vuy", "uint16"),
    Decoder("yuv8_to_rgb_float", "2vuy", "2vuy", "float"),
    Decoder("unpack_2vuy", "2vuy", "2vuy", "unpack"),
    Decoder("rgb10_to_uint16", "r10l", "RGB10", "uint16"),
    Decoder("rgb10_to_float", "r10l", "RGB10", "float"),
    Decoder("unpack_rgb10", "r10l", "RGB10", "unpack"),
    Decoder("rgb12_to_uint16", "r12l", "RGB12", "uint16"),
    Decoder("rgb12_to_float", "r12l", "RGB12", "float"),
    Decoder("unpack_rgb12", "r12l", "RGB12", "unpack"),
]


def assert_same(got, want) -> None:
    """Equal bit for bit: same dtype, shape and bytes (floats compared by
    their bits, so -0.0 and 0.0 or NaNs are not confused); for dicts, the
    same keys in the same order."""
    if isinstance(want, dict):
        assert isinstance(got, dict)
        assert list(got) == list(want)
        for k in want:
            assert_same(got[k], want[k])
        return
    assert isinstance(got, np.ndarray)
    assert got.dtype == want.dtype
    assert got.shape == want.shape
    assert got.flags.c_contiguous
    if got.dtype == np.float32:
        np.testing.assert_array_equal(got.view(np.uint32), want.view(np.uint32))
    else:
        np.testing.assert_array_equal(got, want)
