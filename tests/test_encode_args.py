"""The encoders' interface: argument names, defaults and doc texts, shape
checks and their order, forced casts, strided views, empty and oversized
frames."""

import re

import numpy as np
import pytest

import vidmora
from encode_funcs import ENCODERS, random_picture

SHAPE_MESSAGE = "Input array must be HxWx3 RGB format"
SIZE_MESSAGE = "Array dimensions don't match specified width/height"

by_name = pytest.mark.parametrize("enc", ENCODERS, ids=lambda e: e.name)


def signature_arguments(func):
    """[(name, default text or None)] from the signature line of the doc."""
    line = func.__doc__.splitlines()[0]
    inside = line[line.index("(") + 1: line.rindex(") ->")]
    args = []
    for part in re.split(r", (?=[a-z_]+:)", inside):
        name, _, rest = part.partition(":")
        _, eq, default = rest.partition(" = ")
        args.append((name, default if eq else None))
    return args


@by_name
def test_arguments_defaults_and_doc(enc):
    expected = [("rgb_array", None), ("width", None), ("height", None)]
    if enc.has_matrix:
        expected.append(("matrix", "<Matrix.Rec709: 1>"))
    if enc.has_input_range:
        expected.append(("input_narrow_range", str(enc.input_narrow_default)))
    expected.append(("output_narrow_range", str(enc.output_narrow_default)))
    assert signature_arguments(enc.func) == expected
    assert enc.func.__doc__.strip().splitlines()[-1] == enc.doc


@by_name
@pytest.mark.parametrize("shape, width, height, message", [
    ((2, 4), 4, 2, SHAPE_MESSAGE),
    ((2, 4, 4), 4, 2, SHAPE_MESSAGE),
    ((2, 4, 3, 1), 4, 2, SHAPE_MESSAGE),
    ((3,), 1, 1, SHAPE_MESSAGE),
    ((2, 4, 4), 3, 3, SHAPE_MESSAGE),  # the shape test comes first
    ((2, 4, 3), 2, 4, SIZE_MESSAGE),  # width and height swapped
    ((2, 4, 3), 4, 3, SIZE_MESSAGE),
    ((2, 4, 3), 5, 2, SIZE_MESSAGE),
    ((2, 4, 3), -4, 2, SIZE_MESSAGE),
    ((0, 4, 3), 4, -1, SIZE_MESSAGE),
])
def test_shape_errors(enc, shape, width, height, message):
    with pytest.raises(RuntimeError, match=f"^{re.escape(message)}$"):
        enc.func(np.zeros(shape, enc.dtype), width, height)


@by_name
@pytest.mark.parametrize("height, width", [(0, 5), (4, 0), (0, 0)])
def test_empty_pictures(enc, height, width):
    out = enc.func(np.zeros((height, width, 3), enc.dtype), width, height)
    assert out.dtype == np.uint8 and out.shape == (0,)


@by_name
def test_forced_cast_of_other_dtypes_and_lists(enc):
    rgb = random_picture(enc.dtype, 2, 5, 3)
    want = enc.func(rgb, 5, 2)
    np.testing.assert_array_equal(enc.func(rgb.astype(np.float64), 5, 2), want)
    np.testing.assert_array_equal(enc.func(rgb.tolist(), 5, 2), want)
    np.testing.assert_array_equal(enc.func(rgb.astype(rgb.dtype.newbyteorder()), 5, 2), want)


def test_cast_is_not_rescaling():
    # 300 becomes 44 in uint8; 255 as float becomes 255.0, far above white.
    a = vidmora.rgb_uint8_to_yuv8(np.full((1, 2, 3), 300, np.uint16), 2, 1)
    assert a.tolist() == vidmora.rgb_uint8_to_yuv8(np.full((1, 2, 3), 44, np.uint8), 2, 1).tolist()
    b = vidmora.rgb_float_to_yuv8(np.full((1, 2, 3), 255, np.uint8), 2, 1)
    assert b.tolist() == [128, 255, 128, 255]


@pytest.mark.parametrize("enc", [e for e in ENCODERS if e.has_matrix], ids=lambda e: e.name)
def test_matrix_must_be_a_matrix(enc):
    with pytest.raises(TypeError):
        enc.func(np.zeros((1, 2, 3), enc.dtype), 2, 1, 1)


def views(base):
    """Views of a picture whose rows or pixels are not C-ordered."""
    return {
        "rows stepped": base[::2],
        "columns stepped": base[:, ::3],
        "cropped": base[3:9, 5:16],
        "flipped": base[::-1, ::-1],
        "transposed": base.transpose(1, 0, 2),
        "Fortran order": np.asfortranarray(base),
        "colour axis reversed": base[..., ::-1],
        "colour axis stepped": np.repeat(base, 2, axis=2)[..., ::2],
        "pixels broadcast": np.broadcast_to(base[:, :1], base.shape),
    }


@by_name
@pytest.mark.parametrize("view_name", list(views(np.zeros((2, 2, 3)))))
def test_strided_views_match_a_c_ordered_copy(enc, view_name):
    base = random_picture(enc.dtype, 12, 19, 7)
    view = views(base)[view_name]
    h, w = view.shape[:2]
    copy = np.ascontiguousarray(view)
    got = enc.func(view, w, h)
    np.testing.assert_array_equal(got, enc.func(copy, w, h))
    np.testing.assert_array_equal(got, enc.reference(copy))


@by_name
def test_unaligned_samples(enc):
    rgb = random_picture(enc.dtype, 3, 7, 11)
    raw = np.zeros(rgb.nbytes + 1, np.uint8)
    unaligned = raw[1:].view(enc.dtype).reshape(rgb.shape) if enc.dtype == np.uint8 else np.ndarray(
        rgb.shape, enc.dtype, raw.data, offset=1)
    unaligned[...] = rgb
    np.testing.assert_array_equal(enc.func(unaligned, 7, 3), enc.func(rgb, 7, 3))


@by_name
def test_huge_frames_fail_cleanly(enc):
    """A broadcast picture near NumPy's largest size: its frame size is
    computed in 64 bits (the conversion refuses sizes that do not fit with
    "Frame size too large for <layout> format"), so the call fails on the
    allocation of the frame, never by writing outside a wrapped size."""
    width = 2**31 - 1
    height = (np.iinfo(np.intp).max // (3 * np.dtype(enc.dtype).itemsize)) // width
    huge = np.broadcast_to(np.zeros(3, enc.dtype), (height, width, 3))
    with pytest.raises((MemoryError, ValueError, RuntimeError)):
        enc.func(huge, width, height)
