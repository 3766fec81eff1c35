"""The encoders against the independent NumPy reference (ref_encode) on random
pictures: every matrix and range flag, odd widths and widths that leave the
last v210 or R12L group part empty, HD frames, out-of-range and non-finite
float samples."""

import itertools

import numpy as np
import pytest

from encode_funcs import ENCODERS, random_picture

SMALL_SIZES = [(1, 1), (1, 2), (2, 3), (3, 5), (2, 7), (2, 13), (3, 47), (2, 49), (2, 250), (1, 479)]


def combos(enc):
    matrices = [0, 1, 2] if enc.has_matrix else [1]
    ins = [False, True] if enc.has_input_range else [None]
    return [(enc, m, i, o) for m in matrices for i in ins for o in (False, True)]


ALL_COMBOS = [c for e in ENCODERS for c in combos(e)]


def combo_id(c):
    enc, m, i, o = c
    return f"{enc.name}-m{m}-in{'N' if i else 'F' if i is not None else '-'}-out{'N' if o else 'F'}"


@pytest.mark.parametrize("combo", ALL_COMBOS, ids=combo_id)
def test_random_small_pictures(combo):
    enc, m, i, o = combo
    for seed, (h, w) in enumerate(SMALL_SIZES):
        rgb = random_picture(enc.dtype, h, w, seed)
        out = enc.call(rgb, w, h, m, i, o)
        assert out.dtype == np.uint8 and out.ndim == 1 and out.size == enc.row_bytes(w) * h
        np.testing.assert_array_equal(out, enc.reference(rgb, m, i, o), err_msg=f"{h}x{w}")


@pytest.mark.parametrize("enc", ENCODERS, ids=lambda e: e.name)
@pytest.mark.parametrize("height, width", [(1080, 1920), (720, 1280)])
def test_hd_frames(enc, height, width):
    rgb = random_picture(enc.dtype, height, width, width)
    for m, i, o in [(1, None, None), (2, True, False)]:
        m = m if enc.has_matrix else 1
        i = i if enc.has_input_range else None
        np.testing.assert_array_equal(enc.call(rgb, width, height, m, i, o), enc.reference(rgb, m, i, o))


@pytest.mark.parametrize("enc", ENCODERS, ids=lambda e: e.name)
def test_defaults(enc):
    rgb = random_picture(enc.dtype, 3, 11, 5)
    np.testing.assert_array_equal(enc.func(rgb, 11, 3), enc.reference(rgb))


FLOAT_ENCODERS = [e for e in ENCODERS if e.dtype == np.float32]
SPECIAL = np.array([1e12, -1e12, -5.0, 5.0, np.inf, -np.inf, np.nan, 0.0, 0.5, 1.0, 1.05, -0.1,
                    np.finfo(np.float32).max, np.finfo(np.float32).tiny], np.float32)


@pytest.mark.parametrize("combo", [c for e in FLOAT_ENCODERS for c in combos(e)], ids=combo_id)
def test_non_finite_and_out_of_range_floats(combo):
    """Every mix of huge, negative, infinite and NaN samples, including pixels
    whose Y' is inf - inf, gives the reference's codes."""
    enc, m, _, o = combo
    mixes = np.array(list(itertools.product(SPECIAL, repeat=3)), np.float32)  # every (R', G', B')
    rgb = mixes.reshape(56, 49, 3)  # width 49: partial groups too
    h, w = rgb.shape[:2]
    np.testing.assert_array_equal(enc.call(rgb, w, h, m, None, o), enc.reference(rgb, m, None, o))


@pytest.mark.parametrize("enc", FLOAT_ENCODERS, ids=lambda e: e.name)
@pytest.mark.parametrize("output_narrow", [False, True])
def test_nan_counts_as_zero(enc, output_narrow):
    rgb = random_picture(np.float32, 4, 13, 9)
    with_nan = rgb.copy()
    with_nan[rgb < 0.3] = np.nan
    zeroed = np.where(np.isnan(with_nan), np.float32(0.0), with_nan)
    out = enc.call(with_nan, 13, 4, 2, None, output_narrow)
    np.testing.assert_array_equal(out, enc.call(zeroed, 13, 4, 2, None, output_narrow))


INTEGER_COMBOS = [c for c in ALL_COMBOS if c[0].dtype != np.float32]


@pytest.mark.parametrize("combo", INTEGER_COMBOS, ids=combo_id)
def test_every_integer_sample_value(combo):
    """Every value of the sample type in every channel: the normalisation of
    integer samples is exact for each of them, not just for typical ones."""
    enc, m, i, o = combo
    values = np.arange(np.iinfo(enc.dtype).max + 1, dtype=enc.dtype)
    side = 16 if enc.dtype == np.uint8 else 256
    rgb = np.stack([values, np.roll(values, 7), values[::-1]], axis=-1).reshape(side, side, 3)
    np.testing.assert_array_equal(enc.call(rgb, side, side, m, i, o), enc.reference(rgb, m, i, o))
