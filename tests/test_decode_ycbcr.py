"""v210 and 2vuy frames back to R'G'B' and to planes: worked values and
random frames against the NumPy reference, bit for bit."""

from __future__ import annotations

import numpy as np
import pytest

import ref_decode
import vidmora
from decode_cases import DECODERS, assert_same
from sanitized import UNDER_SANITIZER

M = vidmora.Matrix
MATRICES = [M.Rec601, M.Rec709, M.Rec2020, M(7)]
# 48 and 144: rows of whole 48-pixel stretches of the row kernels with no
# rest, whose reads ahead must stop at the row's end (the last row's is the
# frame's).
WIDTHS = [1, 2, 3, 5, 6, 7, 11, 13, 47, 48, 49, 53, 95, 97, 131, 144]
YCBCR = [d for d in DECODERS if d.layout in ("v210", "2vuy")]


def v210_pixels(y, cb, cr, width=6):
    """A one-row v210 frame whose pixels all hold the same codes."""
    full = lambda c: np.full((1, width), c, np.int64)  # noqa: E731
    return ref_decode.pack_v210(full(y), full(cb), full(cr))


def twovuy_pixels(y, cb, cr, width=2):
    full = lambda c: np.full((1, width), c, np.uint8)  # noqa: E731
    return ref_decode.pack_2vuy(full(y), full(cb), full(cr))


# (Y', Cb, Cr) -> full-range uint16, narrow-range uint16, float (Rec.709, narrow input).
WORKED_10 = [
    ((940, 512, 512), (65535,) * 3, (60160,) * 3, (1.0,) * 3),
    ((64, 512, 512), (0,) * 3, (4096,) * 3, (0.0,) * 3),
    ((502, 512, 512), (32767,) * 3, (32128,) * 3, (0.5,) * 3),
    ((250, 409, 960), (65517, 0, 0), (60144, 4084, 4040), (0.99973, -0.00020, -0.00098)),
    ((1023, 512, 512), (65535,) * 3, None, (1.0947489,) * 3),
    ((0, 512, 512), (0,) * 3, None, (-0.0730594,) * 3),
]


@pytest.mark.parametrize(("codes", "full", "narrow", "flt"), WORKED_10)
def test_v210_worked_values(codes, full, narrow, flt):
    frame = v210_pixels(*codes)
    rb = 16
    got = vidmora.yuv10_to_rgb_uint16(frame, 6, 1, row_bytes=rb)
    assert got.shape == (1, 6, 3) and got.dtype == np.uint16
    assert (got == full).all()
    if narrow is not None:
        assert (vidmora.yuv10_to_rgb_uint16(frame, 6, 1, output_narrow_range=True, row_bytes=rb) == narrow).all()
    f = vidmora.yuv10_to_rgb_float(frame, 6, 1, row_bytes=rb)
    assert f.dtype == np.float32
    np.testing.assert_allclose(f, np.broadcast_to(flt, (1, 6, 3)), rtol=0, atol=5e-6)
    planes = vidmora.unpack_v210(frame, 6, 1, row_bytes=rb)
    assert [p.tolist() for p in planes.values()] == [[[c] * 6] for c in codes]


def test_v210_white_group_bytes():
    frame = np.frombuffer(bytes.fromhex("00b20e20ac03c83a00b20e20ac03c83a"), np.uint8)
    assert (vidmora.yuv10_to_rgb_uint16(frame, 6, 1, row_bytes=16) == 65535).all()
    assert (vidmora.yuv10_to_rgb_float(frame, 6, 1, row_bytes=16) == 1.0).all()


@pytest.mark.parametrize(("codes", "full", "narrow", "flt"), [
    ((235, 128, 128), 65535, 60160, 1.0),
    ((126, 128, 128), 32917, None, None),
    ((16, 128, 128), 0, 4096, 0.0),
])
def test_2vuy_worked_values(codes, full, narrow, flt):
    frame = twovuy_pixels(*codes)
    assert (vidmora.yuv8_to_rgb_uint16(frame, 2, 1) == full).all()
    if narrow is not None:
        assert (vidmora.yuv8_to_rgb_uint16(frame, 2, 1, output_narrow_range=True) == narrow).all()
    if flt is not None:
        assert (vidmora.yuv8_to_rgb_float(frame, 2, 1) == flt).all()


def test_pair_shares_its_chroma_without_interpolation():
    """Pixels 2k and 2k + 1 take pair k's chroma; nothing leaks across pairs."""
    y = np.array([[100, 200, 300, 400, 500, 600]])
    cb = np.array([[100, 0, 900, 0, 512, 0]])
    cr = np.array([[800, 0, 200, 0, 512, 0]])
    planes = vidmora.unpack_v210(ref_decode.pack_v210(y, cb, cr), 6, 1, row_bytes=16)
    assert planes["cb"].tolist() == [[100, 100, 900, 900, 512, 512]]
    assert planes["cr"].tolist() == [[800, 800, 200, 200, 512, 512]]
    rgb = vidmora.yuv10_to_rgb_float(ref_decode.pack_v210(y, cb, cr), 6, 1, row_bytes=16)
    # Equal chroma: the pixels of a pair differ only by their luma.
    np.testing.assert_array_equal(np.diff(rgb[0, 4]), np.diff(rgb[0, 5]))


@pytest.mark.parametrize("dec", [d for d in YCBCR if d.kind != "unpack"], ids=str)
def test_matrix_outside_the_enumeration_means_rec709(dec):
    data = np.random.default_rng(2).integers(0, 256, 64 * 2, dtype=np.uint8)
    assert_same(dec.fn(data, 20, 2, M(7), row_bytes=64), dec.fn(data, 20, 2, M.Rec709, row_bytes=64))


@pytest.mark.parametrize("width", WIDTHS)
@pytest.mark.parametrize("matrix", MATRICES, ids=str)
@pytest.mark.parametrize("layout", ["v210", "2vuy"])
def test_random_frames_match_reference(layout, matrix, width):
    """Every code combination region, every range flag, odd widths and
    widths that are not multiples of 6, 8 or 48, padded rows."""
    height = 3
    need = (width + 5) // 6 * 16 if layout == "v210" else width * 2
    rb = need + 7
    data = np.random.default_rng(width * 7 + int(matrix)).integers(0, 256, rb * height, dtype=np.uint8)
    names = ("yuv10_to_rgb_uint16", "yuv10_to_rgb_float", "unpack_v210") if layout == "v210" else \
        ("yuv8_to_rgb_uint16", "yuv8_to_rgb_float", "unpack_2vuy")
    u16, flt, unpack = names
    for in_narrow in (True, False):
        for out_narrow in (True, False):
            assert_same(getattr(vidmora, u16)(data, width, height, matrix, in_narrow, out_narrow, rb),
                        getattr(ref_decode, u16)(data, width, height, matrix, in_narrow, out_narrow, rb))
        assert_same(getattr(vidmora, flt)(data, width, height, matrix, in_narrow, rb),
                    getattr(ref_decode, flt)(data, width, height, matrix, in_narrow, rb))
    assert_same(getattr(vidmora, unpack)(data, width, height, rb), getattr(ref_decode, unpack)(data, width, height, rb))


@pytest.mark.parametrize("layout", ["v210", "2vuy"])
def test_every_code_decodes_like_reference(layout):
    """All 10-bit (or 8-bit) luma codes against every chroma code, in both
    input ranges: the whole code space, clamping at both ends included."""
    bits = 10 if layout == "v210" else 8
    n = 1 << bits
    width = 2 * n
    y = np.tile(np.arange(n), 2)[None, :]
    c = np.repeat(np.arange(n), 2)[None, :]
    for cb, cr in ((c, c[:, ::-1]), (c[:, ::-1], c)):
        if layout == "v210":
            frame, fn = ref_decode.pack_v210(y, cb, cr), "yuv10_to_rgb"
        else:
            frame, fn = ref_decode.pack_2vuy(y, cb, cr), "yuv8_to_rgb"
        rb = frame.size
        for matrix in MATRICES[:3]:
            for in_narrow in (True, False):
                for out_narrow in (True, False):
                    args = (frame, width, 1, matrix, in_narrow, out_narrow, rb)
                    assert_same(getattr(vidmora, fn + "_uint16")(*args), getattr(ref_decode, fn + "_uint16")(*args))
                args = (frame, width, 1, matrix, in_narrow, rb)
                assert_same(getattr(vidmora, fn + "_float")(*args), getattr(ref_decode, fn + "_float")(*args))


@pytest.mark.parametrize("layout", ["v210", "2vuy"])
def test_every_luma_against_every_chroma_code(layout):
    """R' depends on Y' and Cr alone, B' on Y' and Cb: every pair of codes
    of each, in every range and matrix, so that every exact level (white,
    the greys whose level is a whole number) and every value near a step of
    the 16-bit samples is decoded as the double arithmetic decodes it. Row r
    holds Cr = r (then Cb = r) with all luma codes, the other chroma code
    varying along the row for G'. (Under the sanitizers, which check the
    memory and not the arithmetic, one matrix and one pair of ranges.)"""
    bits = 10 if layout == "v210" else 8
    matrices, in_ranges, out_ranges = (MATRICES[1:2], (True,), (False,)) if UNDER_SANITIZER else (
        MATRICES[:3], (True, False), (True, False))
    n = 1 << bits
    rows = np.arange(n)[:, None]
    y = np.broadcast_to(np.arange(n), (n, n))
    other = np.repeat((np.arange(n // 2)[None, :] * 37 + rows * 11) % n, 2, axis=1)
    same = np.broadcast_to(rows, (n, n))
    pack, fn = (ref_decode.pack_v210, "yuv10_to_rgb") if layout == "v210" else (ref_decode.pack_2vuy, "yuv8_to_rgb")
    for cb, cr in ((other, same), (same, other)):
        frame = pack(y, cb, cr)
        rb = frame.size // n
        for matrix in matrices:
            for in_narrow in in_ranges:
                for out_narrow in out_ranges:
                    args = (frame, n, n, matrix, in_narrow, out_narrow, rb)
                    assert_same(getattr(vidmora, fn + "_uint16")(*args), getattr(ref_decode, fn + "_uint16")(*args))


@pytest.mark.parametrize("layout", ["v210", "2vuy"])
def test_flat_exact_levels_between_noise(layout):
    """Stretches of white and of mid grey (levels that are whole numbers,
    which the fast kernels cannot be sure of) of every length up to a few
    hundred pixels, between random pixels, in rows of 1000."""
    bits = 10 if layout == "v210" else 8
    rng = np.random.default_rng(11)
    height, width = 24, 1000
    y = rng.integers(0, 1 << bits, (height, width))
    cb = np.repeat(rng.integers(0, 1 << bits, (height, width // 2)), 2, axis=1)
    cr = np.repeat(rng.integers(0, 1 << bits, (height, width // 2)), 2, axis=1)
    white, grey, neutral = (940, 356, 512) if bits == 10 else (235, 89, 128)
    for r in range(height):
        start, length = 2 * int(rng.integers(0, 100)), 2 * (r * 13 + 1)
        y[r, start : start + length] = white if r % 2 else grey
        cb[r, start : start + length] = cr[r, start : start + length] = neutral
    pack, fn = (ref_decode.pack_v210, "yuv10_to_rgb") if layout == "v210" else (ref_decode.pack_2vuy, "yuv8_to_rgb")
    frame = pack(y, cb, cr)
    rb = frame.size // height
    for out_narrow in (True, False):
        args = (frame, width, height, M.Rec709, True, out_narrow, rb)
        assert_same(getattr(vidmora, fn + "_uint16")(*args), getattr(ref_decode, fn + "_uint16")(*args))


def test_v210_narrow_output_forms_agree():
    """The 10-bit decoder's (v x 876) x 64 + 4096 and v x 56064 + 4096 give
    the same samples over the whole code space (the reference uses the
    first form for v210)."""
    v = ref_decode.ycbcr_to_rgb(np.arange(1024)[None, :], np.arange(1024)[None, :],
                                np.arange(1024)[None, ::-1], M.Rec709, 10, True)
    np.testing.assert_array_equal(ref_decode.to_uint16(v, True, ten_bit=True), ref_decode.to_uint16(v, True))


@pytest.mark.parametrize("width", [1, 3, 5, 7, 49])
def test_2vuy_odd_width_lone_pixel_has_no_colour_difference_in_cr(width):
    """The last pixel of an odd-width row has no Cr byte in the row: it takes
    Cr 128 whatever follows the row, and decodes like a pair whose Cr is 128."""
    height = 3
    rng = np.random.default_rng(width)
    rows = rng.integers(0, 256, (height, width * 2 + 2), dtype=np.uint8)
    results = []
    for pad in (0, 255, 17):
        rows[:, width * 2:] = pad
        frame = rows.reshape(-1)
        planes = vidmora.unpack_2vuy(frame, width, height, row_bytes=width * 2 + 2)
        assert (planes["cr"][:, -1] == 128).all()
        assert (planes["cb"][:, -1] == rows[:, width * 2 - 2]).all()
        assert (planes["y"][:, -1] == rows[:, width * 2 - 1]).all()
        results.append(vidmora.yuv8_to_rgb_float(frame, width, height, row_bytes=width * 2 + 2))
    np.testing.assert_array_equal(results[0], results[1])
    np.testing.assert_array_equal(results[0], results[2])
    # The same frame with a stored Cr of 128 and any second luma decodes the same at the lone pixel.
    rows[:, width * 2] = 128
    wider = vidmora.yuv8_to_rgb_float(rows.reshape(-1), width + 1, height, row_bytes=width * 2 + 2)
    np.testing.assert_array_equal(wider[:, :width], results[0])


def test_2vuy_odd_width_exact_rows_without_padding():
    """Rows of exactly width x 2 bytes, back to back, including the last row
    at the end of the array."""
    width, height = 5, 4
    data = np.random.default_rng(1).integers(0, 256, width * 2 * height, dtype=np.uint8)
    assert_same(vidmora.unpack_2vuy(data, width, height), ref_decode.unpack_2vuy(data, width, height))
    assert_same(vidmora.yuv8_to_rgb_uint16(data, width, height), ref_decode.yuv8_to_rgb_uint16(data, width, height))


def test_v210_width_7_writes_seven_pixels_from_two_groups():
    data = np.random.default_rng(7).integers(0, 256, 32 * 2, dtype=np.uint8)
    got = vidmora.yuv10_to_rgb_uint16(data, 7, 2, row_bytes=32)
    assert got.shape == (2, 7, 3)
    assert_same(got, ref_decode.yuv10_to_rgb_uint16(data, 7, 2, row_bytes=32))


def test_v210_bits_30_and_31_ignored():
    data = np.random.default_rng(3).integers(0, 256, 48 * 2, dtype=np.uint8)
    cleared = data.copy()
    cleared[3::4] &= 0x3F
    assert_same(vidmora.unpack_v210(data, 18, 2, row_bytes=48), vidmora.unpack_v210(cleared, 18, 2, row_bytes=48))
    assert_same(vidmora.yuv10_to_rgb_float(data, 18, 2, row_bytes=48),
                vidmora.yuv10_to_rgb_float(cleared, 18, 2, row_bytes=48))


def test_large_frame_matches_reference():
    """A whole 1920 x 1080-sized v210 and 2vuy frame (many blocks per row)."""
    w, h = 1920, 40
    data = np.random.default_rng(11).integers(0, 256, 5120 * h, dtype=np.uint8)
    assert_same(vidmora.yuv10_to_rgb_uint16(data, w, h), ref_decode.yuv10_to_rgb_uint16(data, w, h))
    data = np.random.default_rng(12).integers(0, 256, w * 2 * h, dtype=np.uint8)
    assert_same(vidmora.yuv8_to_rgb_float(data, w, h), ref_decode.yuv8_to_rgb_float(data, w, h))
