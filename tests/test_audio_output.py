"""Embedded audio out: audio_samples_per_frame, DeckLinkOutput.enable_audio,
the audio of schedule_frame (each frame's samples at its place in the
stream, through the card's audio preroll), its refusals, and every way out
of a run with audio."""

import gc
import time
from fractions import Fraction

import numpy as np
import pytest
from audio_support import (FAST, audio_devices, dtype_of, picture, position, ramp, samples, settings)
from test_output import assert_released

import vidmora
from vidmora import DisplayMode as DM


# --- audio_samples_per_frame --------------------------------------------------------------

@pytest.mark.parametrize("mode, first", [
    (DM.HD1080p25, [1920, 1920, 1920]),
    (DM.HD1080p50, [960, 960]),
    (DM.HD1080p60, [800, 800]),
    (DM.HD1080p2398, [2002, 2002]),
    (DM.HD1080p2997, [1601, 1602, 1601, 1602, 1602, 1601]),
    (DM.HD1080p5994, [800, 801, 801, 801, 801]),
    (DM.HD1080i5994, [1601, 1602, 1601, 1602, 1602]),
    (DM.PAL, [1920]),
    (DM.Mode4K2160p60, [800]),
])
def test_samples_per_frame_follow_the_modes_exact_rate(mode, first):
    assert [vidmora.audio_samples_per_frame(mode, n) for n in range(len(first))] == first


@pytest.mark.parametrize("mode, d, s", [(DM.HD1080p2997, 1001, 30000), (DM.HD1080p5994, 1001, 60000),
                                        (DM.HD1080p2398, 1001, 24000), (DM.HD1080p25, 1, 25)])
@pytest.mark.parametrize("frame", [0, 4, 99_999, 10**9 + 7, 10**15])
def test_samples_per_frame_carry_no_rounding(mode, d, s, frame):
    """Frame n starts at floor(n * 48000 * d / s), however far into a run."""
    start = Fraction(frame * 48000 * d, s).__floor__()
    end = Fraction((frame + 1) * 48000 * d, s).__floor__()
    assert vidmora.audio_samples_per_frame(mode, frame) == end - start


def test_samples_per_frame_refuse_a_negative_frame():
    with pytest.raises(ValueError, match="frame"):
        vidmora.audio_samples_per_frame(DM.HD1080p25, -1)


# --- enable_audio -------------------------------------------------------------------------

@pytest.fixture
def out(card, capfd):
    """An output on a device of small rasters at the real rates, set up in
    1080p25; checked for leaks after cleanup."""
    audio_devices(card)
    o = vidmora.DeckLinkOutput()
    assert o.initialize(0)
    assert o.setup_output(settings(card, "Hp25"))
    capfd.readouterr()
    yield o
    o.cleanup()
    del o
    gc.collect()
    wait_for(lambda: card.program_references() == 0)
    assert_released(card)


def wait_for(condition, seconds=20.0):
    end = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < end, "timed out"
        time.sleep(0.005)


def test_enable_audio_enables_the_cards_audio_output(out, card):
    assert out.enable_audio(16, 32)
    state = card.audio_output_state(0)
    assert (state["enabled"], state["channels"], state["sample_bits"]) == (True, 16, 32)
    assert state["stream_type"] == 2  # timestamped: each sample at its stream time
    assert out.enable_audio()  # another format: the card's audio is enabled again
    state = card.audio_output_state(0)
    assert (state["enabled"], state["channels"], state["sample_bits"]) == (True, 2, 16)


@pytest.mark.parametrize("channels, bits, message", [
    (1, 16, "Invalid audio channel count 1"),
    (4, 16, "Invalid audio channel count 4"),
    (32, 16, "Invalid audio channel count 32"),
    (2, 24, "Invalid audio sample size 24"),
    (2, 8, "Invalid audio sample size 8"),
])
def test_enable_audio_refuses_other_formats(out, card, capfd, channels, bits, message):
    assert not out.enable_audio(channels, bits)
    assert message in capfd.readouterr().err
    assert not card.audio_output_state(0)["enabled"]


def test_enable_audio_refuses_more_channels_than_the_device_carries(card, capfd):
    audio_devices(card, max_audio_channels=8)
    o = vidmora.DeckLinkOutput()
    assert o.initialize(0) and o.setup_output(settings(card, "Hp25"))
    assert o.enable_audio(8, 32)
    capfd.readouterr()
    assert not o.enable_audio(16, 16)
    assert "at most 8" in capfd.readouterr().err
    o.cleanup()


def test_enable_audio_needs_an_output_set_up_and_no_playback(card, capfd):
    audio_devices(card)
    o = vidmora.DeckLinkOutput()
    assert not o.enable_audio()
    assert "not initialized" in capfd.readouterr().err
    assert o.initialize(0)
    assert not o.enable_audio()
    assert "Video output not set up" in capfd.readouterr().err
    assert o.setup_output(settings(card, "Hp25"))
    assert o.start_scheduled_playback(preroll=1, queue_frames=2)
    capfd.readouterr()
    assert not o.enable_audio()
    assert "enable audio before start_scheduled_playback" in capfd.readouterr().err
    o.cleanup()


# --- scheduling -----------------------------------------------------------------------------

def calls(card, op):
    return [c for c in card.calls(device=0) if c["op"] == op]


def test_samples_go_at_each_frames_stream_position_through_the_preroll(out, card):
    assert out.enable_audio(2, 16)
    card.clear_calls()
    assert out.start_scheduled_playback(preroll=3, queue_frames=4)
    sent = []
    for n in range(3):
        block = ramp(position("Hp25", n), samples("Hp25", n), 2, 16)
        sent.append(block)
        assert out.schedule_frame(picture(n), 1000, audio=block)
    ops = [c["op"].split(".")[-1] for c in card.calls(device=0)
           if "Audio" in c["op"] or c["op"].endswith(("StartScheduledPlayback", "ScheduleVideoFrame"))]
    assert ops == ["SetAudioCallback", "BeginAudioPreroll"] + ["ScheduleAudioSamples", "ScheduleVideoFrame"] * 3 + [
        "EndAudioPreroll", "StartScheduledPlayback"]
    assert [tuple(c["args"]) for c in calls(card, "IDeckLinkOutput.ScheduleAudioSamples")] == [
        (1920, 0, 48000), (1920, 1920, 48000), (1920, 3840, 48000)]
    stats = out.get_playback_stats()
    assert stats.audio_scheduled == 3 * 1920 and 0 <= stats.audio_buffered <= 3 * 1920
    wait_for(lambda: out.get_playback_stats().completed == 3)
    assert out.get_playback_stats().audio_buffered == 0
    start, played = card.played_audio(0)
    assert start == 0 and np.array_equal(played, np.concatenate(sent))
    assert card.audio_output_state(0)["underruns"] == 0
    assert card.audio_output_state(0)["render_calls"] > 0


def test_silence_strided_arrays_and_none(out, card):
    assert out.enable_audio(8, 32)
    assert out.start_scheduled_playback(preroll=3, queue_frames=4)
    block = ramp(0, 1920, 8, 32)
    backwards = np.ascontiguousarray(block[::-1, ::-1])[::-1, ::-1]  # negative strides
    fortran = np.asfortranarray(ramp(1920, 1920, 8, 32))
    assert not backwards.flags.c_contiguous and not fortran.flags.c_contiguous
    assert out.schedule_frame(picture(0), 1000, audio=backwards)
    assert out.schedule_frame(picture(1), 1000, audio=fortran)
    assert out.schedule_frame(picture(2), 1000)  # silence
    wait_for(lambda: out.get_playback_stats().completed == 3)
    _, played = card.played_audio(0)
    assert np.array_equal(played, np.concatenate([ramp(0, 3840, 8, 32), np.zeros((1920, 8), np.int32)]))
    assert out.get_playback_stats().audio_scheduled == 3 * 1920


def bad_audio(kind):
    return {
        "dtype": lambda: ramp(0, 1920, 2, 32),
        "float": lambda: np.zeros((1920, 2), np.float32),
        "channels": lambda: ramp(0, 1920, 8, 16),
        "short": lambda: ramp(0, 1919, 2, 16),
        "long": lambda: ramp(0, 1921, 2, 16),
        "flat": lambda: ramp(0, 1920, 2, 16).ravel(),
        "list": lambda: [[0, 0]] * 1920,
    }[kind]()


@pytest.mark.parametrize("kind", ["dtype", "float", "channels", "short", "long", "flat", "list"])
def test_audio_that_does_not_fit_schedules_nothing(out, card, kind):
    assert out.enable_audio(2, 16)
    assert out.start_scheduled_playback(preroll=2, queue_frames=4)
    assert out.schedule_frame(picture(0), 1000, audio=ramp(0, 1920, 2, 16))
    before = (out.get_playback_stats(), len(card.scheduled(0)), card.audio_output_state(0)["scheduled"])
    with pytest.raises(ValueError, match=r"int16 samples shaped \(1920, 2\)"):
        out.schedule_frame(picture(1), 1000, audio=bad_audio(kind))
    assert (out.get_playback_stats(), len(card.scheduled(0)), card.audio_output_state(0)["scheduled"]) == before
    # The frame still takes its slot and its samples.
    assert out.schedule_frame(picture(1), 1000, audio=ramp(1920, 1920, 2, 16))
    assert [c["args"][1] for c in calls(card, "IDeckLinkOutput.ScheduleAudioSamples")] == [0, 1920]


def test_audio_without_enable_audio_is_refused(out, card):
    assert out.start_scheduled_playback(preroll=2, queue_frames=4)
    with pytest.raises(ValueError, match="enable_audio"):
        out.schedule_frame(picture(0), 1000, audio=ramp(0, 1920, 2, 16))
    assert out.get_playback_stats().scheduled == 0 and card.scheduled(0) == []
    assert out.schedule_frame(picture(0), 1000)
    assert calls(card, "IDeckLinkOutput.ScheduleAudioSamples") == []
    assert out.get_playback_stats().audio_scheduled == 0


def test_a_thousand_frames_without_a_missing_or_repeated_sample(card, capfd):
    """A long run in a fast mode: the card plays exactly the ramp, each frame's
    samples where floor arithmetic puts them, with no rounding carried."""
    audio_devices(card)
    o = vidmora.DeckLinkOutput()
    assert o.initialize(0) and o.setup_output(settings(card, FAST[0]))
    assert o.enable_audio(2, 32)
    assert o.start_scheduled_playback(preroll=16, queue_frames=32)
    total = 1000
    for n in range(total):
        assert o.schedule_frame(picture(n), 5000, audio=ramp(position(FAST[0], n), samples(FAST[0], n), 2, 32))
    wait_for(lambda: sum(getattr(o.get_playback_stats(), k) for k in ("completed", "displayed_late", "dropped"))
             == total)
    end = position(FAST[0], total)
    assert o.get_playback_stats().audio_scheduled == end
    scheduled = [c["args"] for c in calls(card, "IDeckLinkOutput.ScheduleAudioSamples")]
    assert [a[1] for a in scheduled] == [position(FAST[0], n) for n in range(total)]
    start, played = card.played_audio(0)
    assert start == 0 and np.array_equal(played, ramp(0, end, 2, 32))
    assert card.audio_output_state(0)["underruns"] == 0
    o.cleanup()
    assert capfd.readouterr().err == ""


# --- ways out -----------------------------------------------------------------------------

def audio_off(card):
    state = card.audio_output_state(0)
    return not state["enabled"] and not state["has_callback"]


@pytest.mark.parametrize("way", ["stop_output", "cleanup", "destruction", "mode change"])
def test_every_way_out_turns_audio_off(card, capfd, way):
    audio_devices(card)
    o = vidmora.DeckLinkOutput()
    assert o.initialize(0) and o.setup_output(settings(card, "Hp25"))
    assert o.enable_audio(16, 16)
    assert o.start_scheduled_playback(preroll=2, queue_frames=4)
    for n in range(3):
        assert o.schedule_frame(picture(n), 1000, audio=ramp(position("Hp25", n), 1920, 16, 16))
    if way == "stop_output":
        assert o.stop_output()
    elif way == "cleanup":
        o.cleanup()
    elif way == "destruction":
        del o
        gc.collect()
    else:
        assert o.setup_output(settings(card, "Hp50"))
    assert audio_off(card)
    if way == "mode change":
        # The object knows it too: audio must be enabled again.
        assert o.start_scheduled_playback(preroll=1, queue_frames=2)
        with pytest.raises(ValueError, match="enable_audio"):
            o.schedule_frame(picture(0), 1000, audio=ramp(0, 960, 16, 16))
    if way != "destruction":
        o.cleanup()
        del o
    wait_for(lambda: card.program_references() == 0)
    assert_released(card)


def test_setup_output_in_the_same_mode_keeps_audio(out, card):
    assert out.enable_audio(8, 16)
    assert out.setup_output(settings(card, "Hp25"))
    assert card.audio_output_state(0)["enabled"]
    assert out.start_scheduled_playback(preroll=1, queue_frames=2)
    assert out.schedule_frame(picture(0), 1000, audio=ramp(0, 1920, 8, 16))


def test_stopping_a_run_keeps_audio_for_the_next(out, card):
    assert out.enable_audio(2, 16)
    for run in range(2):
        assert out.start_scheduled_playback(preroll=2, queue_frames=4)
        for n in range(2):
            assert out.schedule_frame(picture(n), 1000, audio=ramp(position("Hp25", n), 1920, 2, 16))
        assert out.stop_scheduled_playback()
        assert not card.audio_output_state(0)["has_callback"]
        assert out.get_playback_stats().audio_scheduled == 2 * 1920
    # Each run counts from stream sample 0.
    assert [c["args"][1] for c in calls(card, "IDeckLinkOutput.ScheduleAudioSamples")] == [0, 1920, 0, 1920]


@pytest.mark.parametrize("op, step, message", [
    ("IDeckLinkOutput.EnableAudioOutput", "enable", "Could not enable audio output"),
    ("IDeckLinkOutput.SetAudioCallback", "start", "Could not set audio callback"),
    ("IDeckLinkOutput.BeginAudioPreroll", "start", "Could not begin audio preroll"),
    ("IDeckLinkOutput.EndAudioPreroll", "schedule", "Could not end audio preroll"),
    ("IDeckLinkOutput.ScheduleAudioSamples", "schedule", "Could not schedule audio samples"),
])
def test_a_card_failing_its_audio_calls(out, card, capfd, op, step, message):
    card.fail(op, times=1)
    ok = out.enable_audio(2, 16)
    if step != "enable":
        assert ok
        ok = out.start_scheduled_playback(preroll=1, queue_frames=2)
    if step == "schedule":
        assert ok
        ok = out.schedule_frame(picture(0), 1000, audio=ramp(0, 1920, 2, 16))
    assert not ok
    assert message in capfd.readouterr().err
    if op == "IDeckLinkOutput.ScheduleAudioSamples":
        # The sound goes first: the refused frame's picture was not scheduled.
        assert out.get_playback_stats().scheduled == 0
        assert out.schedule_frame(picture(0), 1000, audio=ramp(0, 1920, 2, 16))


def test_the_cards_callbacks_run_while_python_holds_its_lock(out, card):
    """The audio callback and the completion callback never wait for the
    interpreter lock: with this thread holding it throughout (no switch to
    another thread for 1000 s), the card goes on asking for sound and
    completing frames."""
    import sys

    assert out.enable_audio(2, 16)
    assert out.start_scheduled_playback(preroll=1, queue_frames=8)
    for n in range(8):
        assert out.schedule_frame(picture(n), 1000, audio=ramp(position("Hp25", n), 1920, 2, 16))
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        start = time.monotonic()
        first = card.audio_output_state(0)["render_calls"]
        while (out.get_playback_stats().completed < 4 or card.audio_output_state(0)["render_calls"] < first + 3) \
                and time.monotonic() - start < 20:
            pass  # pure Python: the lock is never let go here
        completed, renders = out.get_playback_stats().completed, card.audio_output_state(0)["render_calls"]
    finally:
        sys.setswitchinterval(interval)
    assert completed >= 4 and renders >= first + 3
