"""What all twelve packed-frame decoders share: argument handling, the input
checks and their order, row sizes, and where the bytes come from."""

from __future__ import annotations

import numpy as np
import pytest

import ref_decode
import vidmora
from decode_cases import DECODERS, Decoder, assert_same
from sanitized import compared_rows

SIG = {
    "yuv10_to_rgb_uint16": "(yuv_array, width, height, matrix=<Matrix.Rec709: 1>, input_narrow_range=True, "
    "output_narrow_range=False, row_bytes=-1)",
    "yuv10_to_rgb_float": "(yuv_array, width, height, matrix=<Matrix.Rec709: 1>, input_narrow_range=True, row_bytes=-1)",
    "unpack_v210": "(yuv_array, width, height, row_bytes=-1)",
    "yuv8_to_rgb_uint16": "(yuv_array, width, height, matrix=<Matrix.Rec709: 1>, input_narrow_range=True, "
    "output_narrow_range=False, row_bytes=-1)",
    "yuv8_to_rgb_float": "(yuv_array, width, height, matrix=<Matrix.Rec709: 1>, input_narrow_range=True, row_bytes=-1)",
    "unpack_2vuy": "(yuv_array, width, height, row_bytes=-1)",
    "rgb10_to_uint16": "(rgb_array, width, height, input_narrow_range=True, output_narrow_range=False, row_bytes=-1)",
    "rgb10_to_float": "(rgb_array, width, height, input_narrow_range=True, row_bytes=-1)",
    "unpack_rgb10": "(rgb_array, width, height, row_bytes=-1)",
    "rgb12_to_uint16": "(rgb_array, width, height, input_narrow_range=False, output_narrow_range=False, "
    "row_bytes=-1)",
    "rgb12_to_float": "(rgb_array, width, height, input_narrow_range=False, row_bytes=-1)",
    "unpack_rgb12": "(rgb_array, width, height, row_bytes=-1)",
}

DOC = {
    "yuv10_to_rgb_uint16": "Convert 10-bit Y'CbCr v210 format to R'G'B' uint16 numpy array",
    "yuv10_to_rgb_float": "Convert 10-bit Y'CbCr v210 format to R'G'B' float numpy array",
    "unpack_v210": "Unpack 10-bit Y'CbCr v210 format to separate Y', Cb, Cr arrays "
    "(returns dict with 'y', 'cb', 'cr' keys)",
    "yuv8_to_rgb_uint16": "Convert 8-bit Y'CbCr 2vuy format to R'G'B' uint16 numpy array",
    "yuv8_to_rgb_float": "Convert 8-bit Y'CbCr 2vuy format to R'G'B' float numpy array",
    "unpack_2vuy": "Unpack 8-bit Y'CbCr 2vuy format to separate Y', Cb, Cr arrays "
    "(returns dict with 'y', 'cb', 'cr' keys)",
    "rgb10_to_uint16": "Convert 10-bit R'G'B' (R10l) format to R'G'B' uint16 numpy array",
    "rgb10_to_float": "Convert 10-bit R'G'B' (R10l) format to R'G'B' float numpy array",
    "unpack_rgb10": "Unpack 10-bit R'G'B' (R10l) format to separate R', G', B' arrays "
    "(returns dict with 'r', 'g', 'b' keys)",
    "rgb12_to_uint16": "Convert 12-bit R'G'B' (R12L) format to R'G'B' uint16 numpy array",
    "rgb12_to_float": "Convert 12-bit R'G'B' (R12L) format to R'G'B' float numpy array",
    "unpack_rgb12": "Unpack 12-bit R'G'B' (R12L) format to separate R', G', B' arrays "
    "(returns dict with 'r', 'g', 'b' keys)",
}

ALL = pytest.mark.parametrize("dec", DECODERS, ids=str)


def random_frame(dec: Decoder, width: int, height: int, extra: int = 0, seed: int = 0):
    rb = dec.min_row_bytes(width) + extra
    data = np.random.default_rng(seed).integers(0, 256, rb * height, dtype=np.uint8)
    return data, rb


def signature_of(fn) -> str:
    """"(name, name=default, ...)" from the signature line the binding layer
    puts in front of the doc text."""
    line = fn.__doc__.splitlines()[0]
    inner = line[line.index("(") + 1 : line.rindex(") ->")]
    params, depth, cur = [], 0, ""
    for ch in inner + ",":
        if ch == "," and depth == 0:
            params.append(cur.strip())
            cur = ""
            continue
        depth += ch in "[(<"
        depth -= ch in "])>"
        cur += ch
    out = []
    for p in params:
        name, _, rest = p.partition(":")
        _, eq, default = rest.partition(" = ")
        out.append(f"{name}={default}" if eq else name)
    return "(" + ", ".join(out) + ")"


@ALL
def test_registration(dec):
    """Argument names, defaults and doc text."""
    assert dec.fn.__doc__.strip().splitlines()[-1] == DOC[dec.name]
    assert signature_of(dec.fn) == SIG[dec.name]


@ALL
@pytest.mark.parametrize("shape", [(2, 64), (128, 1), ()])
def test_not_one_dimensional_refused_first(dec, shape):
    """The rank test comes before the size test: a too-small 2-D array gets
    the rank message."""
    with pytest.raises(RuntimeError, match=f"^Input array must be 1D {dec.message_name} format$"):
        dec.fn(np.zeros(shape, np.uint8), 100, 100)


@ALL
def test_too_small_by_one_byte(dec):
    width, height = 13, 3
    data, rb = random_frame(dec, width, height, extra=5)
    dec.fn(data, width, height, row_bytes=rb)
    with pytest.raises(RuntimeError, match=f"^Input array size too small for {dec.message_name} format$"):
        dec.fn(data[:-1], width, height, row_bytes=rb)
    # The default row size.
    default = {"v210": (width + 47) // 48 * 128}.get(dec.layout, dec.min_row_bytes(width))
    dec.fn(np.zeros(default * height, np.uint8), width, height)
    with pytest.raises(RuntimeError, match=f"^Input array size too small for {dec.message_name} format$"):
        dec.fn(np.zeros(default * height - 1, np.uint8), width, height)


@ALL
@pytest.mark.parametrize("width", [1, 2, 7, 13, 50])
def test_row_bytes_below_one_row_refused(dec, width):
    """A row size below what one row's pixels occupy (zero included) would
    make the reads run past the array; it is refused, naming the smallest
    row size that works, even though the array is large enough for
    height x row_bytes."""
    need = dec.min_row_bytes(width)
    data = np.zeros(need * 4, np.uint8)
    for rb in (0, need - 1):
        with pytest.raises(RuntimeError, match=rf"row_bytes {rb} is too small .* at least {need} bytes"):
            dec.fn(data, width, 4, row_bytes=rb)
    dec.fn(data, width, 4, row_bytes=need)


@ALL
@pytest.mark.parametrize(("width", "height"), [(-1, 4), (4, -1), (-2_000_000_000, 1), (1, -2_000_000_000),
                                               (-7, -7)])
def test_negative_dimensions(dec, width, height):
    with pytest.raises(ValueError, match="must not be negative"):
        dec.fn(np.zeros(4096, np.uint8), width, height)


@ALL
def test_unrepresentable_size_refused(dec):
    """A zero-stride view can claim nearly 2^63 bytes; the output size of the
    largest frame it passes for cannot be represented and is refused before
    anything is allocated or copied."""
    huge = np.lib.stride_tricks.as_strided(np.zeros(1, np.uint8), shape=(2**63 - 1,), strides=(0,))
    width = 2**31 - 1
    height = min(2**31 - 1, huge.size // ref_decode.default_row_bytes(dec.layout, width))
    with pytest.raises(RuntimeError, match="^Output size too large"):
        dec.fn(huge, width, height)


@ALL
@pytest.mark.parametrize(("width", "height"), [(0, 0), (0, 5), (5, 0)])
def test_empty(dec, width, height):
    assert_same(dec.fn(np.zeros(0, np.uint8), width, height), dec.ref(np.zeros(0, np.uint8), width, height))


@ALL
def test_array_likes_decode_like_uint8_arrays(dec):
    """memoryview, list, other dtypes (forced cast) and non-contiguous
    views all decode like a contiguous uint8 array of the same elements."""
    width, height = 11, 3
    data, rb = random_frame(dec, width, height, extra=3, seed=5)
    want = dec.fn(data, width, height, row_bytes=rb)
    assert_same(want, dec.ref(data, width, height, row_bytes=rb))
    assert_same(dec.fn(memoryview(data.tobytes()), width, height, row_bytes=rb), want)
    assert_same(dec.fn(data.tolist(), width, height, row_bytes=rb), want)
    assert_same(dec.fn(data.astype(np.int64), width, height, row_bytes=rb), want)
    spread = np.zeros(data.size * 2, np.uint8)
    spread[::2] = data
    assert_same(dec.fn(spread[::2], width, height, row_bytes=rb), want)
    assert_same(dec.fn(data[::-1].copy()[::-1], width, height, row_bytes=rb), want)


@ALL
def test_padding_and_bytes_beyond_the_frame_are_not_read(dec):
    """Only the bytes a row's pixels occupy are read: changing the padding of
    every row, or the bytes after height x row_bytes, changes nothing."""
    width, height = 13, 4
    data, rb = random_frame(dec, width, height, extra=9, seed=9)
    want = dec.fn(data, width, height, row_bytes=rb)
    need = dec.min_row_bytes(width)
    other = data.reshape(height, rb).copy()
    other[:, need:] ^= 0xFF
    got = dec.fn(np.concatenate([other.reshape(-1), np.full(64, 0xAB, np.uint8)]), width, height, row_bytes=rb)
    assert_same(got, want)


@ALL
def test_input_not_modified(dec):
    data, rb = random_frame(dec, 17, 2, extra=4, seed=3)
    before = data.copy()
    dec.fn(data, 17, 2, row_bytes=rb)
    np.testing.assert_array_equal(data, before)


@pytest.mark.parametrize("dec", [d for d in DECODERS if d.kind == "unpack"], ids=str)
def test_unpack_returns_new_planes_in_key_order(dec):
    data, rb = random_frame(dec, 9, 2)
    planes = dec.fn(data, 9, 2, row_bytes=rb)
    keys = ["y", "cb", "cr"] if dec.layout in ("v210", "2vuy") else ["r", "g", "b"]
    assert list(planes) == keys
    dtype = np.uint8 if dec.layout == "2vuy" else np.uint16
    for p in planes.values():
        assert p.shape == (2, 9) and p.dtype == dtype and p.flags.owndata


def test_v210_default_row_bytes_are_whole_48_pixel_blocks():
    """Width 1280: the default row size is 3456 bytes, so the encoders'
    3424-byte rows need row_bytes passed."""
    frame = np.zeros(3424 * 2, np.uint8)
    with pytest.raises(RuntimeError, match="^Input array size too small for v210 format$"):
        vidmora.unpack_v210(frame, 1280, 2)
    assert vidmora.unpack_v210(frame, 1280, 2, row_bytes=3424)["y"].shape == (2, 1280)
    assert vidmora.unpack_v210(np.zeros(3456 * 2, np.uint8), 1280, 2)["y"].shape == (2, 1280)


@pytest.mark.parametrize("dec", [d for d in DECODERS if d.kind != "unpack"], ids=str)
def test_outputs_larger_than_the_caches(dec):
    """Outputs of 32 MiB and more, far beyond the caches, decode like the
    reference."""
    width = 1920
    sample = 2 if dec.kind == "uint16" else 4
    height = (32 << 20) // (width * 3 * sample) + 3
    data, rb = random_frame(dec, width, height, seed=21)
    args = (data, width, height) if dec.layout in ("v210", "2vuy") else (data, width, height, True)
    got = dec.fn(*args, row_bytes=rb)
    assert got.nbytes >= 32 << 20
    for rows in compared_rows(height):
        band = (data[rows.start * rb:rows.stop * rb], width, rows.stop - rows.start) + args[3:]
        assert_same(got[rows], dec.ref(*band, row_bytes=rb))
