"""Encode with the module's encoders, decode with its decoders (passing the
encoder's row size as row_bytes): the picture comes back within the
quantisation of the packed format, or exactly where the format keeps every
bit."""

from __future__ import annotations

import numpy as np
import pytest

import vidmora

M = vidmora.Matrix
WIDTHS = [1, 2, 5, 6, 7, 13, 50, 97, 1280]


def v210_row(width):
    return (width + 5) // 6 * 16


def r12l_row(width):
    return (width + 7) // 8 * 36


def paired(rng, height, width, dtype, top):
    """A random picture whose pixels 2k and 2k + 1 are equal, so that 4:2:2
    loses nothing; for odd widths the last pixel is grey (its pair has no
    partner to share colour with, and 2vuy keeps no Cr for it)."""
    half = rng.integers(0, top + 1, (height, (width + 1) // 2, 3)) if dtype != np.float32 else \
        rng.random((height, (width + 1) // 2, 3))
    pic = np.repeat(half, 2, axis=1)[:, :width].astype(dtype)
    if width % 2:
        pic[:, -1, :] = pic[:, -1, :1]
    return pic


def normalised(pic):
    if pic.dtype == np.uint8:
        return pic / 255.0
    if pic.dtype == np.uint16:
        return pic / 65535.0
    return pic.astype(np.float64)


@pytest.mark.parametrize("width", WIDTHS)
@pytest.mark.parametrize("matrix", [M.Rec601, M.Rec709, M.Rec2020], ids=str)
@pytest.mark.parametrize("narrow", [True, False], ids=["narrow", "full"])
def test_v210_round_trip(width, matrix, narrow):
    height = 2
    rng = np.random.default_rng(width + int(matrix))
    pic = paired(rng, height, width, np.uint16, 65535)
    frame = vidmora.rgb_uint16_to_yuv10(pic, width, height, matrix, False, narrow)
    assert frame.size == v210_row(width) * height
    back = vidmora.yuv10_to_rgb_uint16(frame, width, height, matrix, narrow, False, row_bytes=v210_row(width))
    # Half a code of Y' and of each colour difference through the matrix, or
    # a whole code where full-range chroma clamps at the top.
    tol = 0.003
    assert np.abs(back / 65535.0 - normalised(pic)).max() <= tol
    flt = vidmora.yuv10_to_rgb_float(frame, width, height, matrix, narrow, row_bytes=v210_row(width))
    assert np.abs(flt - normalised(pic)).max() <= tol


@pytest.mark.parametrize("width", WIDTHS)
@pytest.mark.parametrize("matrix", [M.Rec601, M.Rec709, M.Rec2020], ids=str)
@pytest.mark.parametrize("narrow", [True, False], ids=["narrow", "full"])
def test_2vuy_round_trip(width, matrix, narrow):
    height = 3
    rng = np.random.default_rng(width * 3 + int(matrix))
    pic = paired(rng, height, width, np.uint8, 255)
    frame = vidmora.rgb_uint8_to_yuv8(pic, width, height, matrix, False, narrow)
    assert frame.size == width * 2 * height
    back = vidmora.yuv8_to_rgb_uint16(frame, width, height, matrix, narrow, False, row_bytes=width * 2)
    tol = 0.01
    assert np.abs(back / 65535.0 - normalised(pic)).max() <= tol
    flt = vidmora.yuv8_to_rgb_float(frame, width, height, matrix, narrow)
    assert np.abs(flt - normalised(pic)).max() <= tol
    planes = vidmora.unpack_2vuy(frame, width, height)
    np.testing.assert_array_equal(planes["y"], frame.reshape(height, width * 2)[:, 1::2])


@pytest.mark.parametrize("width", WIDTHS)
def test_rgb10_round_trip(width):
    height = 3
    pic = np.random.default_rng(width).integers(0, 65536, (height, width, 3), dtype=np.uint16)
    for narrow in (True, False):
        frame = vidmora.rgb_uint16_to_rgb10(pic, width, height, narrow, narrow)
        assert frame.size == width * 4 * height
        back = vidmora.rgb10_to_uint16(frame, width, height, narrow, narrow, row_bytes=width * 4)
        # Equal ranges keep the top ten bits.
        np.testing.assert_array_equal(back >> 6, pic >> 6)
        planes = vidmora.unpack_rgb10(frame, width, height)
        np.testing.assert_array_equal(np.stack(list(planes.values()), axis=-1), pic >> 6)
    # Float through narrow codes and back.
    f = np.random.default_rng(width + 1).random((height, width, 3), dtype=np.float32)
    frame = vidmora.rgb_float_to_rgb10(f, width, height, True)
    assert np.abs(vidmora.rgb10_to_float(frame, width, height, True) - f).max() <= 0.5 / 876 + 1e-6


@pytest.mark.parametrize("width", WIDTHS)
def test_rgb12_round_trip(width):
    height = 3
    pic = np.random.default_rng(width + 5).integers(0, 65536, (height, width, 3), dtype=np.uint16)
    for narrow in (True, False):
        frame = vidmora.rgb_uint16_to_rgb12(pic, width, height, narrow, narrow)
        assert frame.size == r12l_row(width) * height
        back = vidmora.rgb12_to_uint16(frame, width, height, narrow, narrow, row_bytes=r12l_row(width))
        np.testing.assert_array_equal(back >> 4, pic >> 4)
        planes = vidmora.unpack_rgb12(frame, width, height)
        np.testing.assert_array_equal(np.stack(list(planes.values()), axis=-1), pic >> 4)
    f = np.random.default_rng(width + 6).random((height, width, 3), dtype=np.float32)
    frame = vidmora.rgb_float_to_rgb12(f, width, height)
    assert np.abs(vidmora.rgb12_to_float(frame, width, height) - f).max() <= 0.5 / 4095 + 1e-6


def test_v210_encoder_rows_need_row_bytes_below_48_multiples():
    """The v210 decoders' default row size is whole 48-pixel blocks; the
    encoders' rows of width 1280 are 3424 bytes, passed as row_bytes."""
    pic = np.full((2, 1280, 3), 65535, np.uint16)
    frame = vidmora.rgb_uint16_to_yuv10(pic, 1280, 2)
    with pytest.raises(RuntimeError, match="too small for v210"):
        vidmora.yuv10_to_rgb_uint16(frame, 1280, 2)
    assert (vidmora.yuv10_to_rgb_uint16(frame, 1280, 2, row_bytes=3424) == 65535).all()
