"""Property-based fuzzing of every conversion function: rgb_to_bgra, the nine
R'G'B' encoders and the twelve packed-frame decoders.

Each call either gives exactly what the NumPy references of the tests give
(ref_encode, ref_decode) or is refused with RuntimeError, ValueError,
MemoryError or TypeError: never a crash, a read outside an array, a wrapped
size or an allocation sized by a hostile argument. Inputs: every dtype that
the forced cast accepts, strided, reversed, transposed, broadcast and
unaligned views, widths, heights and row sizes from the edges of 32-bit
integers (their products overflow 32 and 64 bits), arrays shorter than a
frame, NaN and infinite samples, and objects that are not arrays at all.

The example budget and the derandomised profile come from conftest.py
(VIDMORA_FUZZ_EXAMPLES raises the budget).
"""

from __future__ import annotations

import os

import numpy as np
import pytest
from hypothesis import assume, given, note
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp
from numpy.lib.stride_tricks import as_strided

import ref_decode
import ref_encode
import vidmora
from decode_cases import DECODERS, Decoder, assert_same
from encode_funcs import ENCODERS, Encoder

REFUSALS = (RuntimeError, ValueError, MemoryError, TypeError)
INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
INTP_MAX = np.iinfo(np.intp).max

SHAPE_MESSAGE = "Input array must be HxWx3 RGB format"
SIZE_MESSAGE = "Array dimensions don't match specified width/height"

# A call that must fail on a real allocation of an impossible size (a
# legitimate but astronomically large frame) can only run where a failed
# allocation reaches NumPy as NULL: not under AddressSanitizer unless it is
# told to return NULL instead of aborting.
ALLOCATION_FAILURE_RAISES = os.environ.get("VIDMORA_SANITIZER", "") != "address" or (
    "allocator_may_return_null=1" in os.environ.get("ASAN_OPTIONS", "")
)
needs_failing_allocation = pytest.mark.skipif(
    not ALLOCATION_FAILURE_RAISES, reason="AddressSanitizer aborts on failed allocations (allocator_may_return_null=0)"
)


def call(fn, *args, **kwargs):
    """The result of the call, or None when it was refused with one of the
    allowed exceptions (each with a message)."""
    try:
        return fn(*args, **kwargs)
    except REFUSALS as e:
        note(f"refused: {type(e).__name__}: {e}")
        assert str(e), f"{type(e).__name__} without a message"
        return None


# ---- strategies --------------------------------------------------------------

# Widths, heights and row sizes at the edges: zero, one, around the group
# sizes of the layouts, around 2^15, 2^16, 2^30 and 2^31, negative ones.
EDGE_INTS = [
    INT32_MIN, INT32_MIN + 1, -65537, -48, -7, -2, -1, 0, 1, 2, 3, 5, 6, 7, 8, 9, 12, 47, 48, 49,
    2**15, 2**16 + 1, 2**24 + 7, 2**28 + 3, 2**30, 2**30 + 1, INT32_MAX - 47, INT32_MAX - 1, INT32_MAX,
]
# Python ints that a C int cannot hold: refused by the binding layer.
OUTSIDE_INT32 = [INT32_MAX + 1, INT32_MIN - 1, 2**32, 2**63 - 1, -(2**63), 2**64 + 5]

hostile_int = st.one_of(st.sampled_from(EDGE_INTS), st.integers(-3, 64), st.integers(INT32_MIN, INT32_MAX))
any_int = st.one_of(hostile_int, st.sampled_from(OUTSIDE_INT32))
matrices = st.sampled_from([0, 1, 2, 3, 7, -1, INT32_MAX])
flags = st.booleans()

FLOAT_SPECIALS = [np.nan, -np.nan, np.inf, -np.inf, 1e12, -5.0, 1.05, -0.0, 0.5, 1e-45, 3.4028235e38, -3.4028235e38]


def sample_elements(dtype: np.dtype, target: np.dtype):
    """Elements of a source array of `dtype` that the forced cast to `target`
    turns into `target` values without a warning of NumPy's (integers in
    range, floats finite where the target is an integer)."""
    dtype, target = np.dtype(dtype), np.dtype(target)
    if dtype.kind == "b":
        return st.booleans()
    if target.kind == "f":
        if dtype.kind == "f":
            return st.one_of(st.sampled_from(FLOAT_SPECIALS), st.floats(width=32))
        info = np.iinfo(dtype)
        return st.integers(int(info.min), int(info.max))
    lo, hi = 0, int(np.iinfo(target).max)
    if dtype.kind == "f":
        return st.floats(lo, hi, allow_nan=False, allow_infinity=False, width=32 if dtype.itemsize == 4 else 64)
    info = np.iinfo(dtype)
    return st.integers(max(lo, int(info.min)), min(hi, int(info.max)))


SOURCE_DTYPES = {
    np.dtype(np.uint8): [np.uint8, np.uint8, np.uint16, np.int32, np.float64, np.bool_],
    np.dtype(np.uint16): [np.uint16, np.uint16, np.uint8, np.int64, np.float32, np.float64],
    np.dtype(np.float32): [np.float32, np.float32, np.float64, np.uint16, np.int8],
}

VIEWS = [
    "c", "fortran", "row step", "column step", "rows reversed", "columns reversed", "transposed",
    "colour reversed", "colour strided", "unaligned", "broadcast rows", "broadcast pixel", "byte swapped",
]


@st.composite
def pictures(draw, target, max_height=7, max_width=19):
    """A (height, width, 3) array whose samples become `target` values under
    the forced cast, laid out as one of VIEWS."""
    h = draw(st.integers(0, max_height))
    w = draw(st.integers(0, max_width))
    dtype = np.dtype(draw(st.sampled_from(SOURCE_DTYPES[np.dtype(target)])))
    view = draw(st.sampled_from(VIEWS))
    elements = sample_elements(dtype, target)

    def arr(shape):
        return draw(hnp.arrays(dtype, shape, elements=elements, fill=elements))

    note(f"picture {h}x{w} {dtype} {view}")
    if view == "c":
        return arr((h, w, 3))
    if view == "fortran":
        return np.asfortranarray(arr((h, w, 3)))
    if view == "row step":
        return arr((2 * h, w, 3))[::2]
    if view == "column step":
        return arr((h, 3 * w, 3))[:, ::3]
    if view == "rows reversed":
        return arr((h, w, 3))[::-1]
    if view == "columns reversed":
        return arr((h, w, 3))[:, ::-1]
    if view == "transposed":
        return arr((w, h, 3)).transpose(1, 0, 2)
    if view == "colour reversed":
        return arr((h, w, 3))[..., ::-1]
    if view == "colour strided":
        return arr((h, w, 6))[..., ::2]
    if view == "unaligned":
        a = arr((h, w, 3))
        raw = np.zeros(a.nbytes + 1, np.uint8)
        u = np.ndarray(a.shape, a.dtype, raw.data, offset=1)
        u[...] = a
        return u
    if view == "broadcast rows":
        return np.broadcast_to(arr((1, w, 3)), (h, w, 3))
    if view == "broadcast pixel":
        return np.broadcast_to(arr((1, 1, 3)), (h, w, 3))
    # byte swapped: the same values in the other byte order
    return arr((h, w, 3)).astype(dtype.newbyteorder())


def cast(a, dtype) -> np.ndarray:
    """What the binding layer's forced cast makes of `a`."""
    return np.asarray(a).astype(dtype)


# ---- R'G'B' pictures in: rgb_to_bgra and the nine encoders -------------------


@given(data=st.data())
def test_bgra_views_and_casts(data):
    rgb = data.draw(pictures(np.uint8))
    h, w = rgb.shape[:2]
    out = vidmora.rgb_to_bgra(rgb, w, h)
    assert out.dtype == np.uint8 and out.flags.c_contiguous
    np.testing.assert_array_equal(out, ref_encode.rgb_to_bgra(cast(rgb, np.uint8)))


@pytest.mark.parametrize("enc", ENCODERS, ids=lambda e: e.name)
@given(data=st.data())
def test_encoder_views_casts_and_specials(enc: Encoder, data):
    """Any layout of any castable dtype, with NaN, infinities and huge or
    negative floats: the bytes of the NumPy reference for the cast picture."""
    rgb = data.draw(pictures(enc.dtype))
    matrix, i, o = data.draw(matrices), data.draw(flags), data.draw(flags)
    h, w = rgb.shape[:2]
    out = enc.call(rgb, w, h, matrix, i, o)
    assert out.dtype == np.uint8 and out.ndim == 1 and out.size == enc.row_bytes(w) * h
    if out.size:
        np.testing.assert_array_equal(out, enc.reference(cast(rgb, enc.dtype), matrix, i, o))


def encoder_functions():
    yield "rgb_to_bgra", np.uint8, None
    for enc in ENCODERS:
        yield enc.name, enc.dtype, enc


@pytest.mark.parametrize("name, dtype, enc", list(encoder_functions()), ids=[f[0] for f in encoder_functions()])
@given(
    ndim=st.integers(0, 4),
    dims=st.lists(st.integers(0, 5), min_size=4, max_size=4),
    width=any_int,
    height=any_int,
)
def test_picture_shape_and_size_arguments(name, dtype, enc, ndim, dims, width, height):
    """Arrays of every rank and small shape against any width and height: the
    shape message, then the size message, in that order; a match converts;
    ints beyond 32 bits are refused by the binding layer."""
    fn = getattr(vidmora, name)
    rgb = np.zeros(dims[:ndim], dtype)
    if not (INT32_MIN <= width <= INT32_MAX and INT32_MIN <= height <= INT32_MAX):
        with pytest.raises(TypeError):
            fn(rgb, width, height)
        return
    if rgb.ndim != 3 or rgb.shape[2] != 3:
        with pytest.raises(RuntimeError, match=f"^{SHAPE_MESSAGE}$"):
            fn(rgb, width, height)
    elif rgb.shape[:2] != (height, width):
        with pytest.raises(RuntimeError, match=f"^{SIZE_MESSAGE}$"):
            fn(rgb, width, height)
    else:
        out = fn(rgb, width, height)
        if enc is None:
            np.testing.assert_array_equal(out, ref_encode.rgb_to_bgra(rgb))
        elif out.size:
            np.testing.assert_array_equal(out, enc.reference(rgb))
        else:
            assert out.shape == (0,) and out.dtype == np.uint8


NOT_PICTURES = [
    None, "abc", b"\x00\x01\x02", 3.5, 1 + 2j, object(), [[1, 2, 3], [4, 5]], [[[1, 2, "x"]]],
    {"a": 1}, np.array([["a", "b", "c"]], dtype=object),
]


@pytest.mark.parametrize("name", ["rgb_to_bgra"] + [e.name for e in ENCODERS])
@pytest.mark.parametrize("junk", NOT_PICTURES, ids=range(len(NOT_PICTURES)))
def test_objects_that_are_not_pictures(name, junk):
    with pytest.raises(REFUSALS):
        getattr(vidmora, name)(junk, 1, 1)


@pytest.mark.parametrize("height, width", [(INT32_MAX, 0), (0, INT32_MAX)])
@pytest.mark.parametrize("name, dtype", [("rgb_to_bgra", np.uint8)] + [(e.name, e.dtype) for e in ENCODERS])
def test_empty_pictures_of_the_largest_sides(name, dtype, height, width):
    """No work and no memory for an empty picture, however long its other
    side: no loop over 2^31 empty rows, no allocation sized by them."""
    out = getattr(vidmora, name)(np.zeros((height, width, 3), dtype), width, height)
    assert out.size == 0


def virtual_picture(dtype, height: int, width: int, colour_stride: int | None = None) -> np.ndarray:
    """A (height, width, 3) view of three samples, every pixel the same: no
    memory behind its size."""
    itemsize = np.dtype(dtype).itemsize
    return as_strided(np.zeros(3, dtype), shape=(height, width, 3),
                      strides=(0, 0, itemsize if colour_stride is None else colour_stride), writeable=False)


@needs_failing_allocation
@pytest.mark.parametrize("colour_stride", [None, 0], ids=["contiguous colour", "copied"])
@pytest.mark.parametrize("name, dtype", [("rgb_to_bgra", np.uint8)] + [(e.name, e.dtype) for e in ENCODERS])
def test_astronomical_pictures_fail_cleanly(name, dtype, colour_stride):
    """A broadcast picture of 2^40 pixels: the frame (or the contiguous copy
    of the picture) cannot be allocated, which gives an error, not a crash."""
    side = 2**20
    with pytest.raises((MemoryError, ValueError, RuntimeError, TypeError)):
        getattr(vidmora, name)(virtual_picture(dtype, side, side, colour_stride), side, side)


# ---- packed frames in: the twelve decoders -----------------------------------


def decoder_kwargs(dec: Decoder, matrix: int, i: bool, o: bool, row_bytes: int) -> tuple[dict, dict]:
    """Keyword arguments for the module's function and for the reference."""
    kw: dict = {}
    if dec.kind != "unpack":
        if dec.layout in ("v210", "2vuy"):
            kw["matrix"] = matrix
        kw["input_narrow_range"] = i
        if dec.kind == "uint16":
            kw["output_narrow_range"] = o
    kw["row_bytes"] = row_bytes
    mod = dict(kw)
    if "matrix" in mod:
        mod["matrix"] = vidmora.Matrix(matrix)
    return mod, kw


def c_div(a: int, b: int) -> int:
    """Integer division truncating toward zero, as in C."""
    return abs(a) // b if a >= 0 else -(abs(a) // b)


def default_row_bytes(dec: Decoder, width: int) -> int:
    """The row size for row_bytes -1, in C's arithmetic (a width of -48
    gives a v210 row of 0 bytes, not -128)."""
    if dec.layout == "v210":
        return c_div(width + 47, 48) * 128
    if dec.layout == "r12l":
        return c_div(width + 7, 8) * 36
    return ref_decode.default_row_bytes(dec.layout, width)


def check_decoded(dec: Decoder, got, frame, width, height, ref_kw) -> None:
    """Shape and type of the result; bit-exact against the reference."""
    planes = got.values() if isinstance(got, dict) else [got]
    for p in planes:
        assert p.shape[:2] == (height, width)
    assert_same(got, dec.ref(np.asarray(frame, np.uint8).reshape(-1), width, height, **ref_kw))


FRAME_FORMS = ["array", "bytearray", "memoryview", "stepped", "reversed", "uint16 cast", "float cast", "list"]


@st.composite
def frames(draw, size: int):
    """`size` random frame bytes in one of FRAME_FORMS (what the forced cast
    makes of it is the frame)."""
    data = draw(hnp.arrays(np.uint8, size, elements=st.integers(0, 255), fill=st.integers(0, 255)))
    form = draw(st.sampled_from(FRAME_FORMS))
    note(f"frame of {size} bytes as {form}")
    if form == "array":
        return data
    if form == "bytearray":
        return bytearray(data.tobytes())
    if form == "memoryview":
        return memoryview(data.tobytes())
    if form == "stepped":
        wide = np.zeros(2 * size, np.uint8)
        wide[::2] = data
        return wide[::2]
    if form == "reversed":
        return data[::-1].copy()[::-1]
    if form == "uint16 cast":
        return data.astype(np.uint16) + np.uint16(256) * np.uint16(draw(st.integers(0, 3)))  # wraps to the bytes
    if form == "float cast":
        return data.astype(np.float64) + 0.25
    return data.tolist()


@pytest.mark.parametrize("dec", DECODERS, ids=str)
@given(
    width=st.integers(0, 60),
    height=st.integers(0, 6),
    extra=st.one_of(st.just(0), st.integers(1, 40)),
    rb_kind=st.sampled_from(["default", "minimum", "padded"]),
    surplus=st.integers(0, 50),
    matrix=matrices,
    i=flags,
    o=flags,
    data=st.data(),
)
def test_decoder_frames_match_reference(dec: Decoder, width, height, extra, rb_kind, surplus, matrix, i, o, data):
    """Random frames of every small geometry, row size and input form."""
    rb = {"default": -1, "minimum": dec.min_row_bytes(width), "padded": dec.min_row_bytes(width) + extra}[rb_kind]
    used = default_row_bytes(dec, width) if rb < 0 else rb
    frame = data.draw(frames(height * used + surplus))
    mod_kw, ref_kw = decoder_kwargs(dec, matrix, i, o, rb)
    got = dec.fn(frame, width, height, **mod_kw)
    check_decoded(dec, got, frame, width, height, ref_kw)


def expected_refusal(dec: Decoder, ndim: int, size: int, width: int, height: int, row_bytes: int):
    """(exception, message pattern) for arguments that must be refused, or
    None when the call must succeed."""
    if ndim != 1:
        return RuntimeError, f"^Input array must be 1D {dec.message_name} format$"
    rb = row_bytes if row_bytes >= 0 else default_row_bytes(dec, width)
    if size < height * rb:
        return RuntimeError, f"^Input array size too small for {dec.message_name} format$"
    if width < 0 or height < 0:
        return REFUSALS, None
    if rb < dec.min_row_bytes(width):
        return RuntimeError, str(dec.min_row_bytes(width))
    return None


@pytest.mark.parametrize("dec", DECODERS, ids=str)
@given(
    width=hostile_int,
    height=hostile_int,
    row_bytes=hostile_int,
    size=st.one_of(st.integers(0, 300), st.sampled_from([0, 1, 15, 16, 35, 36, 127, 128])),
    ndim=st.sampled_from([1, 1, 1, 0, 2, 3]),
    matrix=matrices,
    i=flags,
    o=flags,
)
def test_decoder_hostile_geometry(dec: Decoder, width, height, row_bytes, size, ndim, matrix, i, o):
    """Widths, heights and row sizes from the edges of 32-bit ints (products
    beyond 2^32 and 2^64), row sizes of -1, 0, too small, odd and huge, and
    arrays shorter than the frame: refused with the right message before any
    allocation, or decoded exactly, reading only the array."""
    frame = np.random.default_rng(size).integers(0, 256, size, np.uint8)
    if ndim == 0:
        frame = frame[:1].reshape(()) if size else np.uint8(0)
    elif ndim > 1:
        frame = frame[: size - size % 4].reshape((2, -1) if ndim == 2 else (2, 2, -1))
    mod_kw, ref_kw = decoder_kwargs(dec, matrix, i, o, row_bytes)
    refusal = expected_refusal(dec, np.ndim(frame), np.size(frame), width, height, row_bytes)
    if refusal is not None:
        exc, pattern = refusal
        with pytest.raises(exc, match=pattern):
            dec.fn(frame, width, height, **mod_kw)
        return
    got = dec.fn(frame, width, height, **mod_kw)
    if 0 < width * height <= 10**6:
        check_decoded(dec, got, frame, width, height, ref_kw)
    else:  # an empty frame of a huge width or height
        planes = got.values() if isinstance(got, dict) else [got]
        assert all(p.shape[:2] == (height, width) and p.size == 0 for p in planes)


@pytest.mark.parametrize("dec", DECODERS, ids=str)
@given(width=any_int, height=any_int, row_bytes=any_int)
def test_decoder_ints_beyond_32_bits(dec: Decoder, width, height, row_bytes):
    fits = all(INT32_MIN <= v <= INT32_MAX for v in (width, height, row_bytes))
    assume(not fits)
    with pytest.raises(TypeError):
        dec.fn(np.zeros(64, np.uint8), width, height, row_bytes=row_bytes)


NOT_FRAMES = [None, "abcd", 2.5 + 1j, object(), [[1, 2], [3]], {"x": 1}, np.array(["a", "b"], dtype=object)]


@pytest.mark.parametrize("dec", DECODERS, ids=str)
@pytest.mark.parametrize("junk", NOT_FRAMES, ids=range(len(NOT_FRAMES)))
def test_objects_that_are_not_frames(dec: Decoder, junk):
    with pytest.raises(REFUSALS):
        dec.fn(junk, 2, 1)


def virtual_frame(size: int) -> np.ndarray:
    """A one-dimensional broadcast array of `size` bytes of 0x5a: no memory
    behind its length, and not contiguous."""
    return np.broadcast_to(np.uint8(0x5A), (size,))


@pytest.mark.parametrize("dec", DECODERS, ids=str)
@pytest.mark.parametrize("width, height", [(1, 1), (7, 3), (50, 2)])
def test_long_broadcast_frames_copy_only_what_is_read(dec: Decoder, width, height):
    """A non-contiguous input far longer than its frame (2^40 bytes) decodes
    like the frame's own bytes: only those are made contiguous."""
    frame = virtual_frame(2**40)
    rb = dec.min_row_bytes(width)
    mod_kw, ref_kw = decoder_kwargs(dec, 1, True, False, rb)
    got = dec.fn(frame, width, height, **mod_kw)
    check_decoded(dec, got, np.full(rb * height, 0x5A, np.uint8), width, height, ref_kw)


@pytest.mark.parametrize("dec", DECODERS, ids=str)
@pytest.mark.parametrize("row_bytes", [-1, 0, INT32_MAX], ids=["default", "zero", "largest"])
def test_sizes_beyond_64_bits_are_refused_before_allocating(dec: Decoder, row_bytes):
    """A broadcast input of 2^63 - 1 bytes, so that only the arithmetic can
    refuse INT32_MAX rows of INT32_MAX pixels: the frame size (default row
    sizes), the row size (0, INT32_MAX) or the output size (2vuy) does not
    fit, and the call fails before anything is copied or allocated."""
    with pytest.raises(RuntimeError, match="too large|too small"):
        dec.fn(virtual_frame(INTP_MAX), INT32_MAX, INT32_MAX, row_bytes=row_bytes)


@pytest.mark.parametrize("dec", DECODERS, ids=str)
@pytest.mark.parametrize("width, height, row_bytes", [(0, INT32_MAX, -1), (0, INT32_MAX, 0), (INT32_MAX, 0, -1)])
def test_empty_frames_of_the_largest_sides(dec: Decoder, width, height, row_bytes):
    got = dec.fn(np.zeros(0, np.uint8), width, height, row_bytes=row_bytes)
    for p in got.values() if isinstance(got, dict) else [got]:
        assert p.shape[:2] == (height, width) and p.size == 0


@needs_failing_allocation
@pytest.mark.parametrize("dec", DECODERS, ids=str)
def test_astronomical_frames_fail_cleanly(dec: Decoder):
    """A broadcast frame of 2^20 x 2^20 pixels passes the checks; its copy
    or its output cannot be allocated, which gives an error, not a crash."""
    side = 2**20
    rb = dec.min_row_bytes(side)
    with pytest.raises((MemoryError, ValueError)):
        dec.fn(virtual_frame(rb * side), side, side, row_bytes=rb)
