"""The virtual card's own bookkeeping, which leak checks and soak tests rely
on: its counters stay exact when an object cannot be made, and what it
records stays bounded however long a program runs."""

import ctypes

import numpy as np
import pytest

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


@pytest.mark.parametrize("call, name", [
    (lambda c: c.set_options(history_limit=-1), "history_limit"),
    (lambda c: c.set_options(bytes_limit=-5), "bytes_limit"),
    (lambda c: c.set_options(history_limit=8, call_limit=2**64), "call_limit"),
    (lambda c: c.set_delivery(1, fps=float("nan")), "fps"),
    (lambda c: c.set_delivery(1, fps=float("inf")), "fps"),
    (lambda c: c.step(1, -1), "count"),
    (lambda c: c.step(1, 1, -1.0), "timeout"),
    (lambda c: c.hold_delivery(1, -0.5), "timeout"),
    (lambda c: c.set_signal(1, timecode=(-1, 0, 0, 0)), "hours"),
    (lambda c: c.set_signal(1, timecode=(24, 0, 0, 0)), "hours"),
    (lambda c: c.set_signal(1, timecode=(0, 60, 0, 0)), "minutes"),
    (lambda c: c.set_signal(1, timecode=(0, 0, 60, 0)), "seconds"),
    (lambda c: c.set_signal(1, timecode=(0, 0, 0, 256)), "frames"),
    (lambda c: c.set_signal(1, timecode_flags=-1), "timecode_flags"),
    (lambda c: c.set_signal(1, flags=2**32), "flags"),
    (lambda c: c.set_signal(1, data=b"", data_width=-4), "data_width"),
    (lambda c: c.set_signal(1, data=b"", data_height=0), "data_height"),
    (lambda c: c.set_signal(1, data=b"", data_row_bytes=-1), "data_row_bytes"),
    (lambda c: c.ModeConfig("Hp25", "x", -1920, 1080, 1000, 25000), "width"),
    (lambda c: c.ModeConfig("Hp25", "x", 1920, 0, 1000, 25000), "height"),
    (lambda c: c.ModeConfig("Hp25", "x", 1920, 1080, 0, 25000), "frame_duration"),
    (lambda c: c.ModeConfig("Hp25", "x", 1920, 1080, 1000, -25000), "time_scale"),
    (lambda c: setattr(c.standard_modes()[0], "height", -1), "height"),
    (lambda c: c.DeviceConfig(input_connections=-1), "input_connections"),
    (lambda c: c.DeviceConfig(max_audio_channels=-1), "max_audio_channels"),
    (lambda c: c.set_signal(1, audio=np.zeros((4, 2), np.float32)), "audio"),
    (lambda c: c.set_signal(1, audio=np.zeros((4, 65), np.int16)), "audio"),
    (lambda c: c.fail("IDeckLinkOutput.EnableVideoOutput", times=-2), "times"),
    (lambda c: c.fail("IDeckLinkOutput.EnableVideoOutput", after=-1), "after"),
    (lambda c: c.fail("IDeckLinkOutput.EnableVideoOutput", device=-2), "device"),
    (lambda c: c.test_pattern("v210", -48, 4), "width"),
    (lambda c: c.test_pattern("v210", 48, 4, -1), "row_bytes"),
])
def test_control_arguments_out_of_range_are_refused(card, call, name):
    """A number out of its range, or not finite, is a ValueError naming the
    argument, and changes nothing."""
    def state():
        return card.options(), card.signal(1), card.input_state(1), len(card.calls())

    before = state()
    with pytest.raises(ValueError, match=name):
        call(card)
    assert state() == before
