"""The virtual card's own bookkeeping, which leak checks and soak tests rely
on: its counters stay exact when an object cannot be made, and what it
records stays bounded however long a program runs."""

import ctypes

import numpy as np

import card_com as com
import vidmora


def test_a_frame_without_memory_leaves_no_reference_behind(card):
    dev = com.device(0)
    _, output = dev.query("IDeckLinkOutput")
    # Frames come from an enabled output.
    assert output.hr(com.Output.ENABLE, (ctypes.c_uint32, card.fourcc("hp50")), (ctypes.c_uint32, 0)) == card.S_OK
    # 2,000,000 bytes a row for a million rows: no memory for that.
    result, frame = com.create_frame(output, 1_000_000, 1_000_000, 2_000_000, card.fourcc("2vuy"))
    assert (result, frame) == (card.E_OUTOFMEMORY, None)
    output.release()
    dev.release()
    assert (card.live_total(), card.live_references(), card.program_references()) == (0, 0, 0)


def test_records_and_the_call_log_are_bounded(card):
    assert {k: card.options()[k] for k in ("history_limit", "bytes_limit", "call_limit")} == {
        "history_limit": 256, "bytes_limit": 16, "call_limit": 100000}
    card.set_options(history_limit=12, bytes_limit=3, call_limit=10)
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0)
    settings = out.get_video_settings(vidmora.DisplayMode.HD720p50)
    settings.format = vidmora.PixelFormat.YUV8
    assert out.setup_output(settings)
    for n in range(20):
        assert out.set_frame_data(np.full(1280 * 2 * 720, n, np.uint8))
        assert out.display_frame()
    frames = card.frames(0)
    assert [f.sequence for f in frames] == list(range(8, 20))
    # Only the most recent frames keep their bytes.
    assert [f.data is not None for f in frames] == [False] * 9 + [True] * 3
    assert [f.data[0] for f in frames[-3:]] == [17, 18, 19]
    calls = card.calls()
    assert len(calls) == 10 and calls[-1]["op"] == "IDeckLinkOutput.DisplayVideoFrameSync"
    out.cleanup()
