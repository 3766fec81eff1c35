"""The encoders against the independent NumPy reference (ref_encode) on random
pictures: every matrix and range flag, odd widths and widths that leave the
last v210 or R12L group part empty, HD frames, out-of-range and non-finite
float samples."""

import functools
import itertools

import numpy as np
import pytest

import ref_encode
from encode_funcs import ENCODERS, random_picture
from sanitized import UNDER_SANITIZER, compared_rows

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
        out = enc.call(rgb, width, height, m, i, o).reshape(height, -1)
        for rows in compared_rows(height):
            np.testing.assert_array_equal(out[rows], enc.reference(rgb[rows], m, i, o).reshape(-1, out.shape[1]),
                                          err_msg=f"rows {rows.start}-")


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


@pytest.mark.parametrize("combo", [c for e in FLOAT_ENCODERS for c in combos(e)], ids=combo_id)
def test_infinity_counts_as_the_largest_finite_sample(combo):
    enc, m, _, o = combo
    rgb = random_picture(np.float32, 4, 13, 11)
    with_inf = rgb.copy()
    with_inf[rgb < 0.2] = -np.inf
    with_inf[rgb > 1.0] = np.inf
    top = np.finfo(np.float32).max
    finite = np.clip(with_inf, -top, top)
    np.testing.assert_array_equal(enc.call(with_inf, 13, 4, m, None, o), enc.call(finite, 13, 4, m, None, o))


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



UINT8_TO_2VUY = next(e for e in ENCODERS if e.name == "rgb_uint8_to_yuv8")
TWO_VUY_8BIT = [c for c in ALL_COMBOS if c[0] is UINT8_TO_2VUY]


@functools.cache
def every_colour(shift):
    """The 2^24 8-bit colours in order as a 4096 x 4096 picture, starting
    `shift` colours in."""
    index = (np.arange(1 << 24, dtype=np.uint32) + np.uint32(shift)) & np.uint32(0xFFFFFF)
    rgb = np.empty((1 << 24, 3), np.uint8)
    rgb[:, 0] = index >> 16
    rgb[:, 1] = index >> 8
    rgb[:, 2] = index
    return rgb.reshape(4096, 4096, 3)


# Every slice is encoded; under the sanitizers only the first is compared
# with the reference (sanitized.py says why).
COMPARE_EVERY_SLICE = not UNDER_SANITIZER


def slices_of_every_colour(shift):
    picture = every_colour(shift)
    for start in range(0, 4096, 512):
        yield start, picture[start:start + 512]


@pytest.mark.parametrize("combo", TWO_VUY_8BIT, ids=combo_id)
def test_every_8bit_colour_luma(combo):
    """The Y' code of every 8-bit colour. Some colours' exact values fall on
    a rounding step (the luma coefficients are decimal fractions), where any
    shortcut through less precise arithmetic would round either way."""
    enc, m, i, o = combo
    for start, rgb in slices_of_every_colour(0):
        out = enc.call(rgb, 4096, 512, m, i, o)
        if start == 0 or COMPARE_EVERY_SLICE:
            np.testing.assert_array_equal(out[1::2], ref_encode.luma_codes(rgb, m, i, o).reshape(-1),
                                          err_msg=f"rows {start}-")


@pytest.mark.parametrize("shift, stepped", [(0, False), (1, False), (0, True)])
def test_every_8bit_colour_in_pairs(shift, stepped):
    """Whole 2vuy frames of every colour, in pairs that differ in B' only and,
    shifted by one, in pairs that straddle a step of G' or R'. Pixels one
    apart in memory and, stepped, two apart (read by the code that serves
    pictures of any layout)."""
    for start, rgb in slices_of_every_colour(shift):
        if stepped:
            spaced = np.zeros((512, 2 * 4096, 3), np.uint8)
            spaced[:, ::2] = rgb
            rgb = spaced[:, ::2]
        out = UINT8_TO_2VUY.func(rgb, 4096, 512)
        if start == 0 or COMPARE_EVERY_SLICE:
            np.testing.assert_array_equal(out, ref_encode.encode_2vuy(rgb), err_msg=f"rows {start}-")


def nearest_to_a_step(values, count):
    """Indices of the `count` values closest to a rounding step (n + 0.5)."""
    return np.argpartition(np.abs(values - np.floor(values) - 0.5), count)[:count]


@pytest.mark.parametrize("m, i, o", [(1, False, True), (1, True, True), (0, True, False)])
def test_flat_fields_on_rounding_steps(m, i, o):
    """Flat fields (odd width, longer than a chunk) of the colours whose
    exact Y', Cb or Cr value lies closest to a rounding step: pictures made
    only of values that imprecise arithmetic cannot decide."""
    colours = every_colour(0).reshape(-1, 3)
    kr, kg, kb = ref_encode.coefficients(m)
    v = ref_encode.normalise(colours, i)
    y = ref_encode.luma(v, kr, kg, kb)
    luma = (16.0 + 219.0 * y) if o else 255.0 * y
    chroma = 112.0 if o else 127.5
    picks = np.concatenate([
        nearest_to_a_step(luma, 8),
        nearest_to_a_step(128.0 + chroma * (v[:, 2] - y) / (1.0 - kb), 8),
        nearest_to_a_step(128.0 + chroma * (v[:, 0] - y) / (1.0 - kr), 8),
    ])
    rgb = np.repeat(colours[picks][:, None, :], 301, axis=1)
    np.testing.assert_array_equal(UINT8_TO_2VUY.call(rgb, 301, len(picks), m, i, o),
                                  ref_encode.encode_2vuy(rgb, m, i, o))


WIDE_TO_YCBCR = [e for e in ENCODERS if e.dtype == np.uint16 and e.layout in ("2vuy", "v210")]


def colours_on_rounding_steps(enc, m, i, o, rng, count):
    """Greys and random colours of `enc`'s integer samples whose exact Y', Cb
    or Cr code value of `enc`'s width lies closest to a rounding step:
    `count` of each."""
    top = np.iinfo(enc.dtype).max + 1
    grey = np.repeat(np.arange(top, dtype=enc.dtype)[:, None], 3, axis=1)
    colours = np.concatenate([grey, rng.integers(0, top, (300_000, 3), dtype=enc.dtype)])
    bits = 10 if enc.layout == "v210" else 8
    scale, max_code, mid = 1 << (bits - 8), (1 << bits) - 1, float(1 << (bits - 1))
    kr, kg, kb = ref_encode.coefficients(m)
    v = ref_encode.normalise(colours, i)
    y = ref_encode.luma(v, kr, kg, kb)
    luma = (16.0 * scale + 219.0 * scale * y) if o else max_code * y
    chroma = 112.0 * scale if o else max_code * 0.5
    return colours[np.concatenate([
        nearest_to_a_step(luma, count),
        nearest_to_a_step(mid + chroma * (v[:, 2] - y) / (1.0 - kb), count),
        nearest_to_a_step(mid + chroma * (v[:, 0] - y) / (1.0 - kr), count),
    ])]


@pytest.mark.parametrize("enc", WIDE_TO_YCBCR, ids=lambda e: e.name)
@pytest.mark.parametrize("m, i, o", [(1, False, True), (1, True, False), (0, True, True), (2, False, False)])
def test_16bit_colours_on_rounding_steps(enc, m, i, o):
    """Greys and random colours of 16-bit samples whose exact Y', Cb or Cr
    value lies closest to a rounding step: as flat fields (odd width, longer
    than a chunk), and as single pairs among random pixels."""
    rng = np.random.default_rng(4 * m + 2 * i + o)
    picks = colours_on_rounding_steps(enc, m, i, o, rng, 12)
    flat = np.repeat(picks[:, None, :], 301, axis=1)
    scattered = rng.integers(0, 65536, (len(picks), 301, 3), dtype=np.uint16)
    column = 2 * rng.integers(0, 150, len(picks))
    for c in (column, column + 1):  # both pixels of a pair
        scattered[np.arange(len(picks)), c] = picks
    for rgb in (flat, scattered):
        np.testing.assert_array_equal(enc.call(rgb, 301, len(picks), m, i, o), enc.reference(rgb, m, i, o))


@pytest.mark.parametrize("enc", WIDE_TO_YCBCR, ids=lambda e: e.name)
@pytest.mark.parametrize("m, i, o", [(1, False, True), (0, True, False)])
def test_16bit_pair_on_a_rounding_step_at_every_position(enc, m, i, o):
    """Row p holds a pair of a colour on a rounding step at pair p, among
    random pixels, for every pair of a row longer than a chunk: the vector
    kernels handle pairs in groups and steps of several sizes and must put
    each recomputed pair back at its own place, wherever it falls in them."""
    rng = np.random.default_rng(2 * m + o)
    width = 301
    pairs = width // 2
    picks = colours_on_rounding_steps(enc, m, i, o, rng, 4)
    rgb = rng.integers(0, 65536, (pairs, width, 3), dtype=np.uint16)
    rows = np.arange(pairs)
    for pixel in (0, 1):
        rgb[rows, 2 * rows + pixel] = picks[rows % len(picks)]
    np.testing.assert_array_equal(enc.call(rgb, width, pairs, m, i, o), enc.reference(rgb, m, i, o))


INTEGER_TO_YCBCR = [UINT8_TO_2VUY] + WIDE_TO_YCBCR


@pytest.mark.parametrize("enc", INTEGER_TO_YCBCR, ids=lambda e: e.name)
@pytest.mark.parametrize("start, length", [(2501, 30), (1000, 300), (300, 600), (3000, 1001), (0, 4001)])
def test_rounding_step_fields_in_long_rows(enc, start, length):
    """Rows longer than the pixels the vector kernels take in one call
    (odd width), random but for a field of one colour on a rounding step:
    the marked pairs of a span of the row with a few of them per chunk are
    recomputed where they lie; a span with more is done chunk by chunk,
    where chunks inside the field are recomputed whole and the others are
    not, up to the field's edges."""
    rng = np.random.default_rng(start + length)
    width = 4001
    m, i, o = 1, False, True
    picks = colours_on_rounding_steps(enc, m, i, o, rng, 2)
    rgb = random_picture(enc.dtype, len(picks), width, length)
    rgb[:, start:start + length] = picks[:, None, :]
    np.testing.assert_array_equal(enc.call(rgb, width, len(picks), m, i, o), enc.reference(rgb, m, i, o))


FLOAT_TO_YCBCR = [e for e in FLOAT_ENCODERS if e.layout in ("2vuy", "v210")]


@pytest.mark.parametrize("enc", FLOAT_TO_YCBCR, ids=lambda e: e.name)
@pytest.mark.parametrize("m, o", [(1, True), (1, False), (0, True), (2, False)])
def test_float_colours_on_rounding_steps(enc, m, o):
    """Float colours whose exact Y', Cb or Cr value lies closest to a
    rounding step (random colours, and greys on each luma step with their
    neighbouring floats), and samples of magnitude 1.5 and just above it:
    as flat fields (odd width, longer than a chunk), and as single pairs
    among random pixels."""
    rng = np.random.default_rng(8 * m + o)
    bits = 10 if enc.layout == "v210" else 8
    scale, max_code, mid = 1 << (bits - 8), (1 << bits) - 1, float(1 << (bits - 1))
    luma_scale, luma_offset = (219.0 * scale, 16.0 * scale) if o else (float(max_code), 0.0)
    steps = (np.arange(max_code + 1) + 0.5 - luma_offset) / luma_scale
    on_steps = steps.astype(np.float32)
    greys = np.concatenate([on_steps, np.nextafter(on_steps, np.float32(2)), np.nextafter(on_steps, np.float32(-2))])
    edges = np.array([1.5, -1.5, np.nextafter(np.float32(1.5), np.float32(2)), -np.nextafter(np.float32(1.5), 2)],
                     np.float32)
    colours = np.concatenate([
        np.repeat(greys[:, None], 3, axis=1),
        (rng.random((300_000, 3)) * 1.8 - 0.4).astype(np.float32),
    ])
    kr, kg, kb = ref_encode.coefficients(m)
    v = colours.astype(np.float64)
    y = ref_encode.luma(v, kr, kg, kb)
    chroma = 112.0 * scale if o else max_code * 0.5
    picks = colours[np.concatenate([
        nearest_to_a_step(luma_offset + luma_scale * y, 12),
        nearest_to_a_step(mid + chroma * (v[:, 2] - y) / (1.0 - kb), 12),
        nearest_to_a_step(mid + chroma * (v[:, 0] - y) / (1.0 - kr), 12),
        rng.integers(0, len(greys), 12),
    ])]
    picks = np.concatenate([picks, np.stack([edges, np.full(4, 0.5, np.float32), edges[::-1]], axis=1)])
    flat = np.repeat(picks[:, None, :], 301, axis=1)
    scattered = rng.random((len(picks), 301, 3)).astype(np.float32)
    column = 2 * rng.integers(0, 150, len(picks))
    for c in (column, column + 1):  # both pixels of a pair
        scattered[np.arange(len(picks)), c] = picks
    for rgb in (flat, scattered):
        np.testing.assert_array_equal(enc.call(rgb, 301, len(picks), m, None, o), enc.reference(rgb, m, None, o))


FLOAT_TO_RGB = [e for e in FLOAT_ENCODERS if e.layout in ("R10l", "R12L")]


@pytest.mark.parametrize("enc", FLOAT_TO_RGB, ids=lambda e: e.name)
@pytest.mark.parametrize("o", [False, True])
def test_float_samples_on_rounding_steps(enc, o):
    """Every float sample on a rounding step of the codes and the floats
    next to it on either side, and samples of magnitude 1.5 and just above,
    in pictures whose widths leave partial vectors and groups."""
    bits = 10 if enc.layout == "R10l" else 12
    max_code = (1 << bits) - 1
    scale, offset = ((219 << (bits - 8)), (16 << (bits - 8))) if o else (max_code, 0)
    on_steps = ((np.arange(-2, max_code + 2) + 0.5 - offset) / scale).astype(np.float32)
    edge = np.nextafter(np.float32(1.5), np.float32(2))
    samples = np.concatenate([on_steps, np.nextafter(on_steps, np.float32(2)), np.nextafter(on_steps, np.float32(-2)),
                              np.array([1.5, -1.5, edge, -edge, 0.25], np.float32)])
    rng = np.random.default_rng(bits + o)
    for width in (37, 241):
        rgb = rng.permutation(np.resize(samples, (len(samples) + 3 * width - 1) // (3 * width) * 3 * width))
        rgb = rgb.reshape(-1, width, 3)
        h = rgb.shape[0]
        np.testing.assert_array_equal(enc.call(rgb, width, h, 1, None, o), enc.reference(rgb, 1, None, o))
