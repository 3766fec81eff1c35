"""R10l and R12L frames back to R'G'B' and to planes: worked values and
random frames against the NumPy reference, bit for bit."""

from __future__ import annotations

import numpy as np
import pytest

import ref_decode
import vidmora
from decode_cases import assert_same

WIDTHS = [1, 2, 3, 5, 7, 8, 9, 13, 47, 49, 95, 97, 131]
RANGES = [(True, True), (True, False), (False, True), (False, False)]


def r10l_pixel(r, g, b):
    return ref_decode.pack_r10l(np.array([[[r, g, b]]]))


def r12l_pixel(r, g, b):
    return ref_decode.pack_r12l(np.array([[[r, g, b]]]))


def test_r10l_worked_pixel():
    frame = np.array([0x00, 0x01, 0x04, 0xEB], np.uint8)
    np.testing.assert_array_equal(frame, r10l_pixel(940, 64, 64))
    cases = {(True, False): [65535, 0, 0], (True, True): [60160, 4096, 4096], (False, False): [60218, 4100, 4100],
             (False, True): [55611, 7603, 7603]}
    for (i, o), want in cases.items():
        assert vidmora.rgb10_to_uint16(frame, 1, 1, i, o).tolist() == [[want]]
    assert vidmora.rgb10_to_uint16(frame, 1, 1).tolist() == [[[65535, 0, 0]]]
    assert vidmora.rgb10_to_float(frame, 1, 1).tolist() == [[[1.0, 0.0, 0.0]]]
    planes = vidmora.unpack_rgb10(frame, 1, 1)
    assert {k: v.tolist() for k, v in planes.items()} == {"r": [[940]], "g": [[64]], "b": [[64]]}


# (bits, code, input narrow, output narrow or "float", expected)
WORKED = [
    (10, 502, True, False, 32767),
    (10, 1023, True, False, 65535),
    (10, 1023, True, "float", 1.0947489),
    (10, 0, True, False, 0),
    (10, 0, True, "float", -0.0730594),
    (10, 512, False, False, 32800),
    (10, 1, False, False, 64),
    (10, 1023, False, False, 65535),
    (10, 1023, False, True, 60160),
    (10, 0, False, True, 4096),
    (10, 512, False, True, 32155),
    (10, 1023, True, True, 65472),
    (12, 4095, False, False, 65535),
    (12, 2048, False, False, 32776),
    (12, 1, False, False, 16),
    (12, 3760, True, True, 60160),
    (12, 256, True, True, 4096),
    (12, 4095, True, True, 65520),
    (12, 2048, True, False, 33515),
    (12, 4095, False, "float", 1.0),
    (12, 2048, False, "float", 0.50012213),
    (12, 3760, True, "float", 1.0),
    (12, 256, True, "float", 0.0),
]


@pytest.mark.parametrize(("bits", "code", "in_narrow", "out", "want"), WORKED)
def test_worked_codes(bits, code, in_narrow, out, want):
    pack, name = (r10l_pixel, "rgb10") if bits == 10 else (r12l_pixel, "rgb12")
    frame = pack(code, code, code)
    if out == "float":
        got = getattr(vidmora, name + "_to_float")(frame, 1, 1, in_narrow)
        np.testing.assert_allclose(got, want, rtol=0, atol=5e-8)
    else:
        assert (getattr(vidmora, name + "_to_uint16")(frame, 1, 1, in_narrow, out) == want).all()


def test_default_ranges():
    """10-bit reads narrow codes, 12-bit full codes; both give full 16-bit."""
    assert (vidmora.rgb10_to_uint16(r10l_pixel(940, 940, 940), 1, 1) == 65535).all()
    assert (vidmora.rgb12_to_uint16(r12l_pixel(4095, 4095, 4095), 1, 1) == 65535).all()
    assert (vidmora.rgb10_to_float(r10l_pixel(64, 64, 64), 1, 1) == 0.0).all()
    assert (vidmora.rgb12_to_float(r12l_pixel(0, 0, 0), 1, 1) == 0.0).all()


@pytest.mark.parametrize(("prefix", "width", "want"), [
    ("0120000340000560 00", 2, {"r": [[1, 4]], "g": [[2, 5]], "b": [[3, 6]]}),
    ("bcfade2301", 1, {"r": [[2748]], "g": [[3567]], "b": [[291]]}),
])
def test_r12l_worked_groups(prefix, width, want):
    raw = bytes.fromhex(prefix.replace(" ", ""))
    frame = np.frombuffer(raw + bytes(36 - len(raw)), np.uint8)
    planes = vidmora.unpack_rgb12(frame, width, 1)
    assert {k: v.tolist() for k, v in planes.items()} == want


def test_r10l_low_bits_ignored():
    data = np.random.default_rng(4).integers(0, 256, 4 * 9 * 2, dtype=np.uint8)
    cleared = data.copy()
    cleared[0::4] &= 0xFC
    assert_same(vidmora.unpack_rgb10(data, 9, 2), vidmora.unpack_rgb10(cleared, 9, 2))


@pytest.mark.parametrize("width", WIDTHS)
@pytest.mark.parametrize("bits", [10, 12])
def test_random_frames_match_reference(bits, width):
    height = 3
    name = f"rgb{bits}"
    need = width * 4 if bits == 10 else (width + 7) // 8 * 36
    rb = need + 5
    data = np.random.default_rng(width + bits).integers(0, 256, rb * height, dtype=np.uint8)
    for i, o in RANGES:
        assert_same(getattr(vidmora, name + "_to_uint16")(data, width, height, i, o, rb),
                    getattr(ref_decode, name + "_to_uint16")(data, width, height, i, o, rb))
    for i in (True, False):
        assert_same(getattr(vidmora, name + "_to_float")(data, width, height, i, rb),
                    getattr(ref_decode, name + "_to_float")(data, width, height, i, rb))
    assert_same(getattr(vidmora, "unpack_" + name)(data, width, height, rb),
                getattr(ref_decode, "unpack_" + name)(data, width, height, rb))


@pytest.mark.parametrize("bits", [10, 12])
def test_every_code_in_every_range(bits):
    """The whole code space in each component and each range combination."""
    n = 1 << bits
    codes = np.stack([np.arange(n), np.arange(n)[::-1], (np.arange(n) * 7) % n], axis=-1)[None]
    frame = ref_decode.pack_r10l(codes) if bits == 10 else ref_decode.pack_r12l(codes)
    name = f"rgb{bits}"
    for i, o in RANGES:
        assert_same(getattr(vidmora, name + "_to_uint16")(frame, n, 1, i, o),
                    getattr(ref_decode, name + "_to_uint16")(frame, n, 1, i, o))
    for i in (True, False):
        assert_same(getattr(vidmora, name + "_to_float")(frame, n, 1, i), getattr(ref_decode, name + "_to_float")(
            frame, n, 1, i))
    planes = getattr(vidmora, "unpack_" + name)(frame, n, 1)
    np.testing.assert_array_equal(np.stack(list(planes.values()), axis=-1), codes)


def test_large_frame_matches_reference():
    w, h = 1920, 30
    data = np.random.default_rng(5).integers(0, 256, 8640 * h, dtype=np.uint8)
    assert_same(vidmora.rgb12_to_uint16(data, w, h, True, False), ref_decode.rgb12_to_uint16(data, w, h, True, False))
    data = np.random.default_rng(6).integers(0, 256, 7680 * h, dtype=np.uint8)
    assert_same(vidmora.rgb10_to_float(data, w, h), ref_decode.rgb10_to_float(data, w, h))
