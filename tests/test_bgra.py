"""rgb_to_bgra: layout, alpha, argument casts and shape errors."""

import numpy as np
import pytest

import vidmora
from ref_encode import rgb_to_bgra as reference

SHAPE_MESSAGE = "Input array must be HxWx3 RGB format"
SIZE_MESSAGE = "Array dimensions don't match specified width/height"


def test_worked_example():
    rgb = np.array([[[1, 2, 3], [4, 5, 6], [7, 8, 9]], [[10, 11, 12], [13, 14, 15], [16, 17, 18]]], np.uint8)
    out = vidmora.rgb_to_bgra(rgb, 3, 2)
    assert out.shape == (2, 3, 4) and out.dtype == np.uint8 and out.flags.c_contiguous
    assert out[0, 0].tolist() == [3, 2, 1, 255]
    assert out.ravel()[:8].tolist() == [3, 2, 1, 255, 6, 5, 4, 255]
    assert np.array_equal(out, reference(rgb))


@pytest.mark.parametrize("height, width", [(1, 1), (3, 5), (17, 31), (1080, 1920)])
def test_random_pictures(height, width):
    rgb = np.random.default_rng(height * width).integers(0, 256, (height, width, 3), np.uint8)
    out = vidmora.rgb_to_bgra(rgb, width, height)
    assert np.array_equal(out, reference(rgb))
    assert np.all(out[..., 3] == 255)


@pytest.mark.parametrize(
    "view",
    [
        lambda a: a[::2, ::3],
        lambda a: a[::-1],
        lambda a: a[:, ::-1],
        lambda a: a.transpose(1, 0, 2),
        lambda a: a[..., ::-1],
        lambda a: np.asfortranarray(a),
    ],
    ids=["stepped", "flipped rows", "flipped columns", "transposed", "reversed channels", "fortran"],
)
def test_views_convert_like_their_copies(view):
    base = np.random.default_rng(7).integers(0, 256, (12, 18, 3), np.uint8)
    picture = view(base)
    height, width = picture.shape[:2]
    assert np.array_equal(vidmora.rgb_to_bgra(picture, width, height), reference(np.ascontiguousarray(picture)))


@pytest.mark.parametrize(
    "array, expected",
    [
        ([[[1, 2, 3]]], [[[3, 2, 1, 255]]]),  # nested list
        (np.array([[[300, 2, 1000]]], np.uint16), [[[232, 2, 44, 255]]]),  # cast, not scaled
        (np.array([[[1.9, 255.0, 0.2]]]), [[[0, 255, 1, 255]]]),  # float truncated by the cast
        (np.array([[[True, False, True]]]), [[[1, 0, 1, 255]]]),
    ],
    ids=["list", "uint16", "float64", "bool"],
)
def test_array_likes_are_cast_to_uint8(array, expected):
    assert vidmora.rgb_to_bgra(array, 1, 1).tolist() == expected


def test_uint8_input_is_not_modified():
    rgb = np.arange(2 * 2 * 3, dtype=np.uint8).reshape(2, 2, 3)
    before = rgb.copy()
    vidmora.rgb_to_bgra(rgb, 2, 2)
    assert np.array_equal(rgb, before)


@pytest.mark.parametrize(
    "shape, width, height, message",
    [
        ((4, 6, 4), 6, 4, SHAPE_MESSAGE),  # already has alpha
        ((4, 6), 6, 4, SHAPE_MESSAGE),
        ((72,), 6, 4, SHAPE_MESSAGE),
        ((1, 4, 6, 3), 6, 4, SHAPE_MESSAGE),
        ((4, 6, 4), 99, 99, SHAPE_MESSAGE),  # rank/last axis is checked first
        ((4, 6, 3), 4, 6, SIZE_MESSAGE),  # width and height swapped
        ((4, 6, 3), 6, 5, SIZE_MESSAGE),
        ((4, 6, 3), -6, 4, SIZE_MESSAGE),
        ((4, 6, 3), 6, -4, SIZE_MESSAGE),
        ((0, 6, 3), 6, 1, SIZE_MESSAGE),
    ],
)
def test_shape_errors(shape, width, height, message):
    with pytest.raises(RuntimeError) as info:
        vidmora.rgb_to_bgra(np.zeros(shape, np.uint8), width, height)
    assert str(info.value) == message


@pytest.mark.parametrize("shape", [(0, 5, 3), (5, 0, 3), (0, 0, 3)])
def test_empty_pictures(shape):
    out = vidmora.rgb_to_bgra(np.zeros(shape, np.uint8), shape[1], shape[0])
    assert out.shape == (shape[0], shape[1], 4) and out.dtype == np.uint8
