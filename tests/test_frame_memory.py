"""The conversions' outputs on frame memory: a large output freed is handed
to the next output of its size, which must then be written completely
(nothing of the frame before may show through), and the arrays stay
ordinary NumPy arrays that own their data."""

import gc
import os

import numpy as np
import pytest
from decode_cases import DECODERS, assert_same
from encode_funcs import ENCODERS, random_picture
from sanitized import UNDER_SANITIZER

import vidmora

HANDLER = "vidmora_frame_memory"
get_handler_name = np._core.multiarray.get_handler_name

# Widths whose rows end inside a group (v210: 6 pixels, R12L: 8, 2vuy: a
# pair), with enough rows for outputs of more than a mebibyte.
WIDTH, HEIGHT = 1283, 900


def encoder_call(enc):
    rgb = random_picture(enc.dtype, HEIGHT, WIDTH, seed=5)
    return lambda: enc.call(rgb, WIDTH, HEIGHT)


def decoder_call(dec):
    rb = dec.min_row_bytes(WIDTH)
    data = np.random.default_rng(7).integers(0, 256, rb * HEIGHT, dtype=np.uint8)
    return lambda: dec.fn(data, WIDTH, HEIGHT, row_bytes=rb)


def bgra_call():
    rgb = np.random.default_rng(9).integers(0, 256, (HEIGHT, WIDTH, 3), dtype=np.uint8)
    return lambda: vidmora.rgb_to_bgra(rgb, WIDTH, HEIGHT)


CALLS = (
    [pytest.param(lambda e=e: encoder_call(e), id=e.name) for e in ENCODERS]
    + [pytest.param(lambda d=d: decoder_call(d), id=d.name) for d in DECODERS]
    + [pytest.param(bgra_call, id="rgb_to_bgra")]
)


def arrays(result):
    return list(result.values()) if isinstance(result, dict) else [result]


@pytest.mark.parametrize("make_call", CALLS)
def test_reused_memory_is_written_completely(make_call):
    call = make_call()
    first = call()
    want = {k: v.copy() for k, v in first.items()} if isinstance(first, dict) else first.copy()
    blocks = set()
    for a in arrays(first):
        assert a.nbytes >= 1 << 20
        assert get_handler_name(a) == HANDLER and a.flags.owndata and a.flags.writeable
        assert a.ctypes.data % 64 == 0  # on a cache line, so that no store of the kernels splits
        a.view(np.uint8).fill(0x5A)  # what the next output would show of this one
        blocks.add(a.ctypes.data)
    del first, a
    gc.collect()
    second = call()
    assert {a.ctypes.data for a in arrays(second)} == blocks
    assert_same(second, want)


def test_a_block_goes_only_to_an_output_of_its_size():
    rgb = np.random.default_rng(3).integers(0, 256, (HEIGHT + 1, WIDTH, 3), dtype=np.uint8)
    small = vidmora.rgb_to_bgra(rgb[:HEIGHT], WIDTH, HEIGHT)
    block = small.ctypes.data
    del small
    larger = vidmora.rgb_to_bgra(rgb, WIDTH, HEIGHT + 1)
    assert larger.ctypes.data != block
    assert np.array_equal(larger[..., :3], rgb[..., ::-1]) and np.all(larger[..., 3] == 255)


def test_other_arrays_keep_numpys_memory():
    before = get_handler_name()
    out = vidmora.rgb_to_bgra(np.zeros((HEIGHT, WIDTH, 3), np.uint8), WIDTH, HEIGHT)
    assert get_handler_name(out) == HANDLER
    with pytest.raises(RuntimeError, match="too small"):
        vidmora.yuv10_to_rgb_uint16(np.zeros(10, np.uint8), WIDTH, HEIGHT)
    assert get_handler_name() == before
    assert get_handler_name(np.empty((HEIGHT, WIDTH, 4), np.uint8)) == before
    # Small outputs come from the cache's handler too and are freed as usual.
    tiny = vidmora.rgb_to_bgra(np.zeros((2, 3, 3), np.uint8), 3, 2)
    assert get_handler_name(tiny) == HANDLER and tiny.flags.owndata


def resident_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
@pytest.mark.skipif(UNDER_SANITIZER, reason="the sanitizers hold freed memory back themselves")
def test_freed_frames_kept_are_bounded():
    """Twelve outputs of 40 MB, each of its own size, freed one after the
    other: at most four of them stay in memory."""
    width = 3400
    rgb = np.zeros((3000, width, 3), np.uint8)
    vidmora.rgb_to_bgra(rgb[:2], width, 2)
    gc.collect()
    base = resident_bytes()
    for i in range(12):
        height = 2900 + i
        out = vidmora.rgb_to_bgra(rgb[:height], width, height)
        del out
    gc.collect()
    one = 2900 * width * 4
    assert resident_bytes() - base < 6 * one
