"""Worked values of the encoders: codes of known colours in every range, the
chroma of pairs and lone pixels, clamping, the shift paths of the 16-bit
R'G'B' packers, and the byte layouts of 2vuy, v210, R10l and R12L."""

import numpy as np
import pytest

import vidmora
from encode_funcs import BY_NAME

M = vidmora.Matrix

# Normalised colour -> sample of each type.
WHITE_OF = {np.uint8: 255, np.uint16: 65535, np.float32: 1.0}


def pixels(rgb_list, dtype):
    """A one-row picture from normalised (R', G', B') triples."""
    a = np.array(rgb_list, np.float64) * WHITE_OF[dtype]
    return a.astype(dtype)[np.newaxis]


def v210_words(out):
    return out.view("<u4").tolist()


def v210_codes(out):
    """(Cb, Y', Cr, Y') of the first pair of a v210 group."""
    w0, w1 = v210_words(out)[:2]
    return [w0 & 1023, (w0 >> 10) & 1023, (w0 >> 20) & 1023, w1 & 1023]


# Pair of identical pixels: (Cb, Y'0, Cr, Y'1) per output; Rec.709 unless named.
PAIR_TABLE = [
    # colour, matrix, 8-bit narrow, 8-bit full, 10-bit narrow, 10-bit full
    ((1, 1, 1), M.Rec709, [128, 235, 128, 235], [128, 255, 128, 255], [512, 940, 512, 940], [512, 1023, 512, 1023]),
    ((0, 0, 0), M.Rec709, [128, 16, 128, 16], [128, 0, 128, 0], [512, 64, 512, 64], [512, 0, 512, 0]),
    ((1, 0, 0), M.Rec709, [102, 63, 240, 63], [99, 54, 255, 54], [409, 250, 960, 250], [395, 217, 1023, 217]),
    ((1, 0, 0), M.Rec601, [90, 81, 240, 81], [85, 76, 255, 76], [361, 326, 960, 326], [339, 306, 1023, 306]),
    ((1, 0, 0), M.Rec2020, [97, 74, 240, 74], [92, 67, 255, 67], [387, 294, 960, 294], [369, 269, 1023, 269]),
    ((1, 0, 0), M(7), [102, 63, 240, 63], [99, 54, 255, 54], [409, 250, 960, 250], [395, 217, 1023, 217]),
]


@pytest.mark.parametrize("colour, matrix, n8, f8, n10, f10", PAIR_TABLE)
@pytest.mark.parametrize("name", ["rgb_uint8_to_yuv8", "rgb_uint16_to_yuv8", "rgb_float_to_yuv8",
                                  "rgb_uint16_to_yuv10", "rgb_float_to_yuv10"])
def test_pair_of_identical_pixels(name, colour, matrix, n8, f8, n10, f10):
    enc = BY_NAME[name]
    rgb = pixels([colour] * 6, enc.dtype)
    for narrow, want in [(True, n8 if enc.layout == "2vuy" else n10), (False, f8 if enc.layout == "2vuy" else f10)]:
        out = enc.func(rgb, 6, 1, matrix=matrix, output_narrow_range=narrow)
        got = out[:4].tolist() if enc.layout == "2vuy" else v210_codes(out)
        assert got == want, narrow


@pytest.mark.parametrize("name", ["rgb_uint8_to_yuv8", "rgb_uint16_to_yuv8", "rgb_float_to_yuv8"])
def test_2vuy_pairs_and_lone_pixels(name):
    enc = BY_NAME[name]
    red, blue = (1, 0, 0), (0, 0, 1)
    assert enc.func(pixels([red, blue], enc.dtype), 2, 1).tolist() == [171, 63, 179, 32]
    # A lone pixel at the right edge: half its chroma; only Cb and Y' stored.
    assert enc.func(pixels([red] * 3, enc.dtype), 3, 1).tolist() == [102, 63, 240, 63, 115, 63]
    assert enc.func(pixels([red], enc.dtype), 1, 1).tolist() == [115, 63]


@pytest.mark.parametrize("narrow_input, grey, narrow_code, full_code", [
    (True, 16, 16, 0), (True, 235, 235, 255), (True, 0, 0, 0), (True, 255, 255, 255),
    (False, 0, 16, 0), (False, 255, 235, 255),
])
def test_8bit_grey_ranges(narrow_input, grey, narrow_code, full_code):
    rgb = np.full((1, 2, 3), grey, np.uint8)
    for narrow_output, code in [(True, narrow_code), (False, full_code)]:
        out = vidmora.rgb_uint8_to_yuv8(rgb, 2, 1, M.Rec709, narrow_input, narrow_output)
        assert out.tolist() == [128, code, 128, code]


@pytest.mark.parametrize("grey, code, chroma", [
    (1.05, 246, 128), (1e12, 255, 128), (-5.0, 0, 128), (np.nan, 16, 128),
    # An infinite sample counts as the largest finite float of its sign.
    (np.inf, 255, 128), (-np.inf, 0, 128),
])
def test_float_grey_clamps(grey, code, chroma):
    rgb = np.full((1, 2, 3), grey, np.float32)
    assert vidmora.rgb_float_to_yuv8(rgb, 2, 1).tolist() == [chroma, code, chroma, code]


INF = np.inf


@pytest.mark.parametrize("name", ["rgb_float_to_yuv8", "rgb_float_to_yuv10"])
@pytest.mark.parametrize("pixel, huge", [
    ((INF, INF, INF), (1e30, 1e30, 1e30)),
    ((-INF, -INF, -INF), (-1e30, -1e30, -1e30)),
    ((INF, 0.0, 0.0), (1e30, 0.0, 0.0)),
    ((0.0, INF, 0.0), (0.0, 1e30, 0.0)),
    ((0.0, 0.0, -INF), (0.0, 0.0, -1e30)),
    ((INF, -INF, 0.5), (1e30, -1e30, 0.5)),
])
def test_infinite_samples_give_the_codes_of_huge_ones(name, pixel, huge):
    """No inf - inf in the colour differences: an infinite grey is grey, an
    infinite red is red."""
    func = getattr(vidmora, name)
    for narrow in (True, False):
        got = func(np.array([[pixel, pixel]], np.float32), 2, 1, output_narrow_range=narrow)
        expected = func(np.array([[huge, huge]], np.float32), 2, 1, output_narrow_range=narrow)
        assert got.tolist() == expected.tolist()


def test_v210_words():
    white = np.full((1, 6, 3), 65535, np.uint16)
    out = vidmora.rgb_uint16_to_yuv10(white, 6, 1)
    assert out.tobytes().hex(" ") == "00 b2 0e 20 ac 03 c8 3a 00 b2 0e 20 ac 03 c8 3a"
    black = np.zeros((1, 6, 3), np.uint16)
    assert v210_words(vidmora.rgb_uint16_to_yuv10(black, 6, 1)) == [0x20010200, 0x04080040] * 2
    assert v210_words(vidmora.rgb_uint16_to_yuv10(black, 6, 1, output_narrow_range=False)) == [
        512 | 512 << 20, 512 << 10] * 2
    red = np.zeros((1, 6, 3), np.float32)
    red[..., 0] = 1.0
    out = v210_words(vidmora.rgb_float_to_yuv10(red, 6, 1))
    assert [out[0] & 1023, (out[0] >> 10) & 1023, out[0] >> 20] == [409, 250, 960]
    # A row of one red pixel: half chroma, the rest black.
    assert v210_words(vidmora.rgb_float_to_yuv10(red[:, :1], 1, 1)) == [0x2E03E9CD, 0x04080040, 0x20010200,
                                                                         0x04080040]


@pytest.mark.parametrize("name", ["rgb_uint16_to_yuv10", "rgb_float_to_yuv10"])
@pytest.mark.parametrize("narrow", [True, False])
def test_v210_unfilled_end_of_group(name, narrow):
    """Width 7: a full group, then one pixel and five black positions."""
    enc = BY_NAME[name]
    rgb = pixels([(1, 1, 1)] * 7, enc.dtype)
    words = v210_words(enc.func(rgb, 7, 1, output_narrow_range=narrow))
    assert len(words) == 8
    black = 64 if narrow else 0
    white = 940 if narrow else 1023
    y_codes = [words[4] >> 10 & 1023, words[5] & 1023, words[5] >> 20, words[6] >> 10 & 1023,
               words[7] & 1023, words[7] >> 20]
    assert y_codes == [white] + [black] * 5
    chroma = [words[4] & 1023, words[4] >> 20, words[5] >> 10 & 1023, words[6] & 1023, words[6] >> 20,
              words[7] >> 10 & 1023]
    assert chroma == [512] * 6


def test_v210_top_bits_zero_for_huge_floats():
    rgb = np.full((2, 13, 3), 1e12, np.float32)
    rgb[0, ::2, 1] = -1e12
    words = vidmora.rgb_float_to_yuv10(rgb, 13, 2).view("<u4")
    assert not np.any(words >> 30)


@pytest.mark.parametrize("name, width, row_bytes", [
    ("rgb_uint16_to_yuv10", 7, 32), ("rgb_uint16_to_yuv10", 1280, 3424), ("rgb_uint16_to_yuv10", 1920, 5120),
    ("rgb_uint16_to_rgb12", 9, 72), ("rgb_uint16_to_rgb12", 1920, 8640), ("rgb_uint16_to_rgb12", 3840, 17280),
    ("rgb_uint16_to_rgb10", 1920, 7680), ("rgb_uint8_to_yuv8", 5, 10),
])
def test_row_bytes(name, width, row_bytes):
    rgb = np.zeros((2, width, 3), BY_NAME[name].dtype)
    assert getattr(vidmora, name)(rgb, width, 2).size == 2 * row_bytes


def rgb10_codes(out):
    w = int(out.view("<u4")[0])
    return [w >> 22, (w >> 12) & 1023, (w >> 2) & 1023, w & 3]


@pytest.mark.parametrize("in_narrow, out_narrow, sample, code", [
    (True, True, 60160, 940), (True, True, 4096, 64), (True, True, 127, 1), (True, True, 65535, 1023),
    (False, False, 127, 1), (False, False, 65472, 1023), (False, False, 65535, 1023),
    (False, True, 65535, 940), (False, True, 0, 64), (False, True, 32768, 502),
    (True, False, 60160, 1023), (True, False, 4096, 0), (True, False, 0, 0), (True, False, 65535, 1023),
])
def test_rgb10_uint16_codes(in_narrow, out_narrow, sample, code):
    rgb = np.full((1, 1, 3), sample, np.uint16)
    assert rgb10_codes(vidmora.rgb_uint16_to_rgb10(rgb, 1, 1, in_narrow, out_narrow)) == [code, code, code, 0]


@pytest.mark.parametrize("narrow, sample, code", [
    (True, 1.0, 940), (True, 0.0, 64), (True, 0.5, 502), (True, 1.2, 1023), (True, -0.1, 0),
    (False, 0.5, 512), (False, np.nan, 0), (True, np.nan, 64), (True, np.inf, 1023), (True, -np.inf, 0),
])
def test_rgb10_float_codes(narrow, sample, code):
    rgb = np.full((1, 1, 3), sample, np.float32)
    assert rgb10_codes(vidmora.rgb_float_to_rgb10(rgb, 1, 1, narrow)) == [code, code, code, 0]


def test_rgb10_layout():
    assert vidmora.rgb_uint16_to_rgb10(np.array([[[60160, 4096, 4096]]], np.uint16), 1, 1).tobytes().hex(
        " ") == "00 01 04 eb"
    blue = np.array([[[0.0, 0.0, 1.0]]], np.float32)
    assert vidmora.rgb_float_to_rgb10(blue, 1, 1, False).tobytes().hex(" ") == "fc 0f 00 00"


def rgb12_codes(out, count):
    n = int.from_bytes(out.tobytes(), "little")
    return [(n >> (12 * k)) & 0xFFF for k in range(count)]


@pytest.mark.parametrize("name, args, sample, code", [
    ("rgb_uint16_to_rgb12", (), 65535, 4095), ("rgb_uint16_to_rgb12", (), 4096, 256),
    ("rgb_uint16_to_rgb12", (), 127, 7), ("rgb_uint16_to_rgb12", (True, True), 60160, 3760),
    ("rgb_uint16_to_rgb12", (False, True), 65535, 3760), ("rgb_uint16_to_rgb12", (True, False), 4096, 0),
    ("rgb_float_to_rgb12", (), 0.5, 2048), ("rgb_float_to_rgb12", (True,), 1.0, 3760),
    ("rgb_float_to_rgb12", (True,), 0.0, 256), ("rgb_float_to_rgb12", (True,), 0.5, 2008),
    ("rgb_float_to_rgb12", (), 1e12, 4095), ("rgb_float_to_rgb12", (), -5.0, 0),
])
def test_rgb12_codes(name, args, sample, code):
    rgb = np.full((1, 1, 3), sample, BY_NAME[name].dtype)
    out = getattr(vidmora, name)(rgb, 1, 1, *args)
    assert out.size == 36
    assert rgb12_codes(out, 24) == [code] * 3 + [0] * 21


def test_rgb12_layout():
    # Codes (1, 2, 3) and (4, 5, 6) through the shift path (full range in and out).
    rgb = (np.array([[[1, 2, 3], [4, 5, 6]]]) << 4).astype(np.uint16)
    out = vidmora.rgb_uint16_to_rgb12(rgb, 2, 1)
    assert out.tobytes() == bytes.fromhex("012000034000056000") + bytes(27)
    one = (np.array([[[0xABC, 0xDEF, 0x123]]]) << 4).astype(np.uint16)
    assert vidmora.rgb_uint16_to_rgb12(one, 1, 1).tobytes() == bytes.fromhex("bcfade2301") + bytes(31)


@pytest.mark.parametrize("name", ["rgb_uint16_to_rgb12", "rgb_float_to_rgb12"])
def test_rgb12_unfilled_positions_hold_zero_in_narrow_range(name):
    black = 4096 if name.startswith("rgb_uint16") else 0.0  # narrow black
    rgb = np.full((1, 9, 3), black, BY_NAME[name].dtype)
    out = getattr(vidmora, name)(rgb, 9, 1, *((True, True) if name.startswith("rgb_uint16") else (True,)))
    assert out.size == 72
    codes = rgb12_codes(out[36:], 24)
    assert codes == [256] * 3 + [0] * 21
