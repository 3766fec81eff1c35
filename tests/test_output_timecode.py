"""RP188 timecode out: DeckLinkOutput.set_output_timecode on the virtual card.
The frames the output sends carry a timecode counting at the mode's rate,
drop-frame at 29.97 and 59.94, in frame pairs with the field mark above 30
frames a second; the loopback brings it back to capture. Also its
refusals and what ends it. (The card's rules for frame timecodes are in
test_card_rules.py.)"""

import time

import numpy as np
import pytest
from input_support import assert_released, open_input

import vidmora_virtual as vv

import vidmora
from vidmora import PixelFormat

WIDTH, HEIGHT = 96, 4
# The pictures' bytes: fewer than a frame of any format used holds.
PICTURE_BYTES = 512
# Mode code, frame duration, time scale: the rates of the real modes.
MODES = [("Hp25", 1000, 25000), ("Hp29", 1001, 30000), ("Hp50", 1000, 50000), ("Hp59", 1001, 60000),
         ("Hi59", 1001, 30000), ("23ps", 1001, 24000), ("Hp12", 1000, 120000)]
FPS = {"Hp25": 25, "Hp29": 30, "Hp50": 50, "Hp59": 60, "Hi59": 30, "23ps": 24}
RP188 = 1 << 2  # the output flag that sends RP188 timecodes
DROP, FIELD = vv.TIMECODE_DROP_FRAME, vv.TIMECODE_FIELD_MARK


@pytest.fixture
def out(card, capfd):
    """An output on device 0 of two devices with small rasters at the real
    modes' rates; checked for leaks after cleanup."""
    card.configure([vv.DeviceConfig(name=f"Small {i}", modes=[vv.ModeConfig(code, code, WIDTH, HEIGHT, d, s)
                                                            for code, d, s in MODES]) for i in range(2)])
    o = vidmora.DeckLinkOutput()
    assert o.initialize(0)
    yield o
    o.cleanup()
    del o
    assert_released(card)


def set_up(o, mode="Hp25", fmt=PixelFormat.YUV10):
    s = vidmora.VideoSettings()
    s.mode, s.format, s.width, s.height = vidmora.DisplayMode(vv.fourcc(mode)), fmt, WIDTH, HEIGHT
    assert o.setup_output(s)


def picture(n):
    return np.full(PICTURE_BYTES, 1 + n % 250, np.uint8)


def show(o, n=0):
    assert o.set_frame_data(picture(n))
    return o.display_frame()


def labels(start, count, fps):
    """`count` timecodes from `start` as (h, m, s, frames, drop-frame), counted
    one frame at a time: drop-frame skips the first fps / 15 frame numbers of
    every minute but each tenth."""
    drop = start[8] == ";"
    h, m, s, f = (int(start[i:i + 2]) for i in (0, 3, 6, 9))
    out = []
    for _ in range(count):
        out.append((h, m, s, f, drop))
        f += 1
        if f == fps:
            f, s = 0, s + 1
        if s == 60:
            s, m = 0, m + 1
        if m == 60:
            m, h = 0, h + 1
        h %= 24
        if drop and s == 0 and f == 0 and m % 10:
            f = fps // 15
    return out


def on_card(label, fps):
    """The timecode the card gets for a label: frame pairs with the field
    mark above 30 frames a second."""
    h, m, s, f, drop = label
    pairs = fps > 30
    return (h, m, s, f // 2 if pairs else f, (DROP if drop else 0) | (FIELD if pairs and f % 2 else 0))


def all_returned(card, seconds=20.0):
    """Waits until the card has shown or dropped every scheduled frame."""
    end = time.monotonic() + seconds
    while not all(r["result"] for r in card.scheduled(0)):
        assert time.monotonic() < end, "timed out"
        time.sleep(0.005)


def sent_timecodes(card):
    return [f.timecode if f.timecode_sent else None for f in card.frames(0)]


def scheduled_timecodes(card):
    """{slot of the stream: timecode sent} of the scheduled frames the card
    showed (on a loaded machine the card may drop a frame whose tick it
    missed: that one is not shown)."""
    return {f.display_time // f.display_duration: f.timecode if f.timecode_sent else None
            for f in card.frames(0) if f.scheduled}


def enables(card):
    return [c["args"][1] for c in card.calls(op="IDeckLinkOutput.EnableVideoOutput")]


# --- Counting, through the loopback ---------------------------------------------------------------


COUNTING = [
    ("Hp25", "00:00:59:23", 4),
    ("Hp25", "23:59:59:24", 2),   # the day wraps
    ("Hp29", "00:00:59;28", 4),   # 00:01:00;00 and ;01 are skipped
    ("Hp29", "00:09:59;29", 2),   # every tenth minute keeps them
    ("Hp29", "00:00:59:29", 2),   # non-drop counting in a drop-frame mode
    ("Hp50", "00:00:59:48", 4),
    ("Hp59", "00:00:59;58", 4),   # 00:01:00;00 to ;03 are skipped
    ("Hp59", "01:19:59;59", 2),
    ("Hi59", "00:00:59;29", 2),
    ("23ps", "00:00:59:23", 2),
]


@pytest.mark.parametrize("mode, start, count", COUNTING)
def test_the_timecode_counts_at_the_modes_rate_and_comes_back(card, capfd, out, mode, start, count):
    # Delivery at a bounded rate: as fast as possible, the input's frames
    # would fill the card's call log on a slow machine and push out the
    # enables checked below.
    card.set_delivery(1, fps=500)
    link = card.loopback(0, 1)
    set_up(out, mode)
    assert out.set_output_timecode(start)
    inp = open_input(capfd, 1)
    assert inp.start_capture()
    captured = []
    try:
        for n in range(count):
            assert show(out, n)
            frame = vidmora.CapturedFrame()
            for _ in range(50):  # a delivery under way may still carry the picture before
                assert inp.capture_frame(frame)
                if bytes(frame.data)[:PICTURE_BYTES] == picture(n).tobytes():
                    break
            else:
                raise AssertionError(f"picture {n} did not arrive")
            assert frame.has_timecode
            captured.append((frame.timecode_hours, frame.timecode_minutes, frame.timecode_seconds,
                             frame.timecode_frames, frame.timecode_is_drop_frame))
    finally:
        card.release_delivery(1)
        inp.cleanup()
        card.remove_loopback(link)
    expected = labels(start, count, FPS[mode])
    assert captured == expected
    assert sent_timecodes(card) == [on_card(label, FPS[mode]) for label in expected]
    assert enables(card) == [0, RP188]  # set up; enabled again to send RP188
    assert capfd.readouterr().err == ""


def test_scheduled_frames_carry_the_count_display_frame_carries(card, capfd, out):
    set_up(out, "Hp25")
    assert out.set_output_timecode("10:00:00:22")
    assert show(out)
    # Every frame is queued before the stream starts: none comes late.
    assert out.start_scheduled_playback(preroll=6, queue_frames=6)
    for n in range(6):
        assert out.schedule_frame(picture(n))
    all_returned(card)
    assert out.stop_scheduled_playback()
    assert show(out)
    expected = [on_card(label, 25) for label in labels("10:00:00:22", 8, 25)]
    # Each scheduled frame carries the timecode of its slot, between those
    # of the frames displayed before and after the run.
    shown = scheduled_timecodes(card)
    assert shown and shown == {slot: expected[1 + slot] for slot in shown}
    sent = sent_timecodes(card)
    assert (sent[0], sent[-1], len(sent)) == (expected[0], expected[-1], len(shown) + 2)
    assert capfd.readouterr().err == ""


def test_a_new_timecode_during_scheduled_playback_reaches_the_next_frame(card, capfd, out):
    set_up(out, "Hp50")
    assert out.set_output_timecode("00:00:00:00")
    assert out.start_scheduled_playback(preroll=3, queue_frames=3)
    assert out.schedule_frame(picture(0))
    assert out.set_output_timecode("12:34:56:49")  # the output sends RP188 already
    assert out.schedule_frame(picture(1))
    assert out.schedule_frame(picture(2))
    all_returned(card)
    assert out.stop_scheduled_playback()
    expected = [(0, 0, 0, 0, 0), (12, 34, 56, 24, FIELD), (12, 34, 57, 0, 0)]
    shown = scheduled_timecodes(card)
    assert shown and shown == {slot: expected[slot] for slot in shown}
    assert enables(card) == [0, RP188]
    assert capfd.readouterr().err == ""


# --- Without a timecode, and what ends it ---------------------------------------------------------------


def test_without_a_timecode_the_output_is_enabled_as_before(card, capfd, out):
    set_up(out)
    assert show(out)
    assert out.set_output_timecode(None)  # nothing to stop
    assert show(out)
    assert enables(card) == [0]
    assert [f.timecode for f in card.frames(0)] == [None, None]
    assert capfd.readouterr().err == ""


def change_mode(o):
    set_up(o, "Hp50")


def change_format(o):
    set_up(o, "Hp25", PixelFormat.YUV8)


def change_to_444(o):
    set_up(o, "Hp25", PixelFormat.RGB10)


def stop_and_set_up(o):
    assert o.stop_output()
    set_up(o)


def cleanup_and_set_up(o):
    o.cleanup()
    assert o.initialize(0)
    set_up(o)


def set_none(o):
    assert o.set_output_timecode(None)


def set_again(o):
    assert o.set_output_timecode("02:00:00:00")


@pytest.mark.parametrize("step, carries, enabled_after", [
    (set_none, None, []),
    (change_mode, None, [0]),                          # the mode's output is enabled without RP188
    (stop_and_set_up, None, [0]),
    (cleanup_and_set_up, None, [0]),
    (change_format, (1, 0, 0, 1, 0), []),              # the same output goes on
    (change_to_444, (1, 0, 0, 1, 0), [RP188]),         # enabled again for 4:4:4, still sending RP188
    (set_again, (2, 0, 0, 0, 0), []),                  # counts from the new value, no new enable
])
def test_what_a_later_call_does_to_the_timecode(card, capfd, out, step, carries, enabled_after):
    set_up(out)
    assert out.set_output_timecode("01:00:00:00")
    assert show(out)
    before = len(enables(card))
    step(out)
    assert show(out)
    assert card.frames(0)[-1].timecode == carries
    assert enables(card)[before:] == enabled_after
    assert capfd.readouterr().err == ""


# --- Refusals ----------------------------------------------------------------------------------


SYNTAX = 'Invalid timecode: expected "HH:MM:SS:FF", or "HH:MM:SS;FF" counting drop-frame'
NO_DROP = "Drop-frame timecode (';' before the frames) only in 29.97 and 59.94 frames per second modes"


def out_of_range(last):
    return f"Invalid timecode: hours 00-23, minutes and seconds 00-59, frames 00-{last} in this display mode"


def dropped(last):
    return (f"Invalid timecode: drop-frame counting has no frames 00-0{last} at the start of a minute other "
            "than every tenth")


@pytest.mark.parametrize("mode, text, message", [
    ("Hp25", "", SYNTAX),
    ("Hp25", "1:02:03:04", SYNTAX),
    ("Hp25", "01:02:03", SYNTAX),
    ("Hp25", "01:02:03:04 ", SYNTAX),
    ("Hp25", "01-02-03-04", SYNTAX),
    ("Hp25", "01;02;03;04", SYNTAX),
    ("Hp25", "01:02:03.04", SYNTAX),
    ("Hp25", "+1:02:03:04", SYNTAX),
    ("Hp25", "aa:bb:cc:dd", SYNTAX),
    ("Hp25", "\u0661\u0662:02:03:04", SYNTAX),  # digits, but not ASCII ones
    ("Hp25", "01:02:03:04\n", SYNTAX),
    ("Hp25", "24:00:00:00", out_of_range(24)),
    ("Hp25", "00:60:00:00", out_of_range(24)),
    ("Hp25", "00:00:60:00", out_of_range(24)),
    ("Hp25", "00:00:00:25", out_of_range(24)),
    ("23ps", "00:00:00:24", out_of_range(23)),
    ("Hp29", "00:00:00;30", out_of_range(29)),
    ("Hp50", "00:00:00:50", out_of_range(49)),
    ("Hp59", "00:00:00;60", out_of_range(59)),
    ("Hp25", "00:00:00;00", NO_DROP),
    ("Hp50", "00:00:00;00", NO_DROP),
    ("23ps", "00:00:00;00", NO_DROP),
    ("Hp29", "00:01:00;00", dropped(1)),
    ("Hp29", "00:01:00;01", dropped(1)),
    ("Hp29", "23:59:00;01", dropped(1)),
    ("Hp59", "00:01:00;03", dropped(3)),
    ("Hi59", "00:01:00;01", dropped(1)),
])
def test_a_value_that_is_no_timecode_of_the_mode_is_refused(card, capfd, out, mode, text, message):
    set_up(out, mode)
    assert out.set_output_timecode("01:00:00:00")
    capfd.readouterr()
    assert out.set_output_timecode(text) is False
    assert capfd.readouterr().err == message + "\n"
    # The count goes on as it was.
    assert show(out)
    assert card.frames(0)[-1].timecode == (1, 0, 0, 0, 0)


@pytest.mark.parametrize("mode, text", [
    ("Hp25", "23:59:59:24"), ("Hp29", "00:10:00;00"), ("Hp29", "00:01:00;02"), ("Hp29", "00:01:00:00"),
    ("Hp59", "00:01:00;04"), ("Hp59", "00:00:00;59"), ("Hp50", "00:00:00:49"), ("Hi59", "00:20:00;00"),
])
def test_the_edges_of_each_modes_timecodes_are_taken(card, capfd, out, mode, text):
    set_up(out, mode)
    assert out.set_output_timecode(text)
    assert show(out)
    assert card.frames(0)[-1].timecode == on_card(labels(text, 1, FPS[mode])[0], FPS[mode])
    assert capfd.readouterr().err == ""


def not_initialized(card):
    return vidmora.DeckLinkOutput()


def not_set_up(card):
    o = vidmora.DeckLinkOutput()
    assert o.initialize(0)
    return o


def stopped(card):
    o = not_set_up(card)
    set_up(o)
    assert o.stop_output()
    return o


def above_60_frames(card):
    o = not_set_up(card)
    set_up(o, "Hp12")
    return o


def running_without_rp188(card):
    o = not_set_up(card)
    set_up(o)
    assert o.start_scheduled_playback(preroll=2, queue_frames=2)
    return o


def running_with_rp188(card):
    o = not_set_up(card)
    set_up(o)
    assert o.set_output_timecode("00:00:00:00")
    assert o.start_scheduled_playback(preroll=2, queue_frames=2)
    return o


@pytest.mark.parametrize("prepare, value, message", [
    (not_initialized, "00:00:00:00", "DeckLink output not initialized"),
    (not_set_up, "00:00:00:00", "Video output not set up"),
    (stopped, "00:00:00:00", "Video output not set up"),
    (stopped, None, "Video output not set up"),
    (above_60_frames, "00:00:00:00",
     "Timecode not available in this display mode: RP188 numbers at most 60 frames per second"),
    (running_without_rp188, "00:00:00:00",
     "Scheduled playback active: set the timecode before start_scheduled_playback"),
    (running_with_rp188, None, "Scheduled playback active: stop it before turning the timecode off"),
])
def test_refused_in_a_state_without_timecode_out(card, capfd, prepare, value, message):
    card.configure([vv.DeviceConfig(modes=[vv.ModeConfig(code, code, WIDTH, HEIGHT, d, s) for code, d, s in MODES])])
    o = prepare(card)
    capfd.readouterr()
    enabled = enables(card)
    assert o.set_output_timecode(value) is False
    assert capfd.readouterr().err == message + "\n"
    assert enables(card) == enabled  # the output was left as it was
    o.cleanup()
    del o
    assert_released(card)


def test_a_card_that_refuses_the_frames_timecode(card, capfd, out):
    set_up(out)
    assert out.set_output_timecode("00:00:00:00")
    card.fail("IDeckLinkMutableVideoFrame.SetTimecodeFromComponents", times=1)
    assert show(out) is False
    assert capfd.readouterr().err == "Could not set the frame's timecode\n"
    assert show(out)
    assert out.start_scheduled_playback(preroll=1, queue_frames=2)
    card.fail("IDeckLinkMutableVideoFrame.SetTimecodeFromComponents", times=1)
    assert out.schedule_frame(picture(0)) is False
    assert capfd.readouterr().err == "Could not set the frame's timecode\n"
    assert out.schedule_frame(picture(1))
    all_returned(card)
    assert out.stop_scheduled_playback()
    # Neither refused frame went out nor took a timecode or a slot.
    assert sent_timecodes(card) == [(0, 0, 0, 0, 0), (0, 0, 0, 1, 0)]
    assert [r["display_time"] for r in card.scheduled(0)] == [0]
    # The module asks for VITC1, the RP188 timecode a driver sends first.
    asked = card.calls(op="IDeckLinkMutableVideoFrame.SetTimecodeFromComponents")
    assert {c["args"][0] for c in asked} == {vv.fourcc("rpv1")}


def test_a_card_that_refuses_to_enable_the_output_again(card, capfd, out):
    set_up(out)
    card.fail("IDeckLinkOutput.EnableVideoOutput", times=1)
    assert out.set_output_timecode("00:00:00:00") is False
    assert capfd.readouterr().err == "Could not enable video output\n"
    # As after a setup_output the card refused: the output is off until the
    # next setup_output, which enables it without RP188.
    assert show(out) is False
    assert capfd.readouterr().err == "Could not create frame\n"
    set_up(out)
    assert show(out)
    assert enables(card) == [0, RP188, 0]
    assert sent_timecodes(card) == [None]
