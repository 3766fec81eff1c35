"""Scheduled playback of DeckLinkOutput on the virtual card: the pool of card
frames, the order and signalling of the frames played, the card's completion
results as counted by the object, stopping, and the object's ways out while
frames are queued."""

import collections
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import vidmora
from vidmora import Eotf, Matrix, PixelFormat

from test_output import assert_released

WIDTH, HEIGHT = 48, 4
FRAME_BYTES = (WIDTH + 5) // 6 * 16 * HEIGHT  # v210
FAST, SLOW, STILL = "sf10", "ss04", "st00"
# Frame durations in 1/1000 s: 10 frames a second; 4 a second; one frame in
# 100 s, so that a queued frame after the first stays queued for the test.
MODES = {FAST: 100, SLOW: 250, STILL: 100_000}


@pytest.fixture
def out(card, capfd):
    """An output on a device whose modes are the slow ones above, with a
    small v210 raster; checked for leaks after cleanup."""
    card.configure([card.DeviceConfig(modes=[card.ModeConfig(m, m, WIDTH, HEIGHT, d, 1000) for m, d in MODES.items()])])
    o = vidmora.DeckLinkOutput()
    assert o.initialize(0)
    yield o
    o.cleanup()
    settled(card)
    assert_released(card)


def set_up(o, card, mode=FAST):
    s = vidmora.VideoSettings()
    s.mode, s.format, s.width, s.height = vidmora.DisplayMode(card.fourcc(mode)), PixelFormat.YUV10, WIDTH, HEIGHT
    assert o.setup_output(s)


def frame(n):
    """A frame whose bytes all hold n."""
    return np.full(FRAME_BYTES, n % 256, np.uint8)


def wait_for(condition, seconds=20.0):
    end = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < end, "timed out"
        time.sleep(0.005)


def settled(card):
    """Waits until the card holds no reference to a program object: its
    playback thread lets go of a frame and of the callback right after it
    reported the frame, which may be just after the program saw the report."""
    wait_for(lambda: card.program_references() == 0)


def results(card):
    return [r["result"] for r in card.scheduled(0)]


def counts(stats):
    return {k: getattr(stats, k) for k in ("completed", "displayed_late", "dropped", "flushed")}


def counted(card):
    """The card's results of the frames scheduled, as the stats count them."""
    c = collections.Counter(results(card))
    return {k: c.get(k, 0) for k in ("completed", "displayed_late", "dropped", "flushed")}


def all_returned(card):
    return all(results(card))


def all_counted(card, out):
    """Every frame is back from the card, and the program's callback has
    counted it too: the card notes a frame's result just before it calls
    the callback."""
    return all_returned(card) and out.get_playback_stats().queued == 0


# --- Playing ------------------------------------------------------------------


def test_frames_play_in_order_on_the_streams_slots(card, capfd, out):
    set_up(out, card, SLOW)
    # Every frame is queued before the stream starts: nothing depends on how
    # fast this program is.
    assert out.start_scheduled_playback(preroll=6, queue_frames=6)
    for n in range(6):
        assert out.schedule_frame(frame(n))
    wait_for(lambda: all_returned(card))
    assert out.stop_scheduled_playback()
    shown = card.frames(0)
    assert [f.data for f in shown] == [bytes(frame(n)) for n in range(6)]
    assert [(f.scheduled, f.display_time, f.display_duration, f.time_scale) for f in shown] == [
        (True, n * 250, 250, 1000) for n in range(6)]
    assert results(card) == ["completed"] * 6
    stats = out.get_playback_stats()
    assert stats.scheduled == 6
    assert counts(stats) == counted(card)
    assert (stats.running, stats.queued, stats.frame_duration, stats.time_scale) == (False, 0, 250, 1000)
    assert capfd.readouterr().err == ""


def test_a_small_pool_is_recycled_waiting_for_frames_to_come_back(card, capfd, out):
    set_up(out, card)
    assert out.start_scheduled_playback(preroll=2, queue_frames=2)
    for n in range(8):
        assert out.schedule_frame(frame(n), timeout_ms=10_000)
    wait_for(lambda: all_counted(card, out))
    stats = out.get_playback_stats()
    assert stats.scheduled == 8 and counts(stats) == counted(card) and stats.queued == 0
    # Each frame played is the one scheduled in its slot, in order, though
    # only two card frames carried them all.
    shown = card.frames(0)
    assert all(f.data == bytes(frame(f.display_time // 100)) for f in shown)
    times = [f.display_time for f in shown]
    assert times == sorted(set(times)) and len(shown) == stats.completed + stats.displayed_late
    assert out.stop_scheduled_playback()
    assert capfd.readouterr().err == ""


def test_each_frame_carries_the_signalling_current_when_it_was_scheduled(card, capfd, out):
    set_up(out, card, SLOW)
    meta = vidmora.HdrStaticMetadata()
    meta.max_content_light_level = 4000.0
    assert out.start_scheduled_playback(preroll=3, queue_frames=3)
    assert out.schedule_frame(frame(0))  # no signalling asked for: the card's frame itself
    out.set_matrix(Matrix.Rec2020)
    out.set_eotf(Eotf.PQ)
    out.set_static_metadata(meta)  # its primaries replace those set_matrix filled in
    assert out.schedule_frame(frame(1))
    out.set_eotf(Eotf.HLG)
    assert out.schedule_frame(frame(2))
    wait_for(lambda: all_returned(card))
    first, second, third = card.frames(0)
    assert [f.data[0] for f in (first, second, third)] == [0, 1, 2]
    assert first.flags == 0 and first.ints == {} and not first.has_metadata_extensions
    for f, eotf in ((second, 2), (third, 3)):
        assert f.flags == 2 and f.has_metadata_extensions
        assert (f.ints["eotf"], f.ints["cspc"], f.floats["mcll"], f.floats["hdrx"]) == (eotf, 0x32303230, 4000.0,
                                                                                          0.64)
    assert out.stop_scheduled_playback()
    assert capfd.readouterr().err == ""


def test_a_program_that_falls_behind_gets_its_frames_dropped_or_shown_late(card, capfd, out):
    set_up(out, card, SLOW)
    assert out.start_scheduled_playback(preroll=1, queue_frames=4)
    assert out.schedule_frame(frame(0))
    # The program stalls until the stream is well past the next two slots.
    wait_for(lambda: out.get_playback_stats().stream_time >= 4 * 250)
    assert out.schedule_frame(frame(1)) and out.schedule_frame(frame(2))
    wait_for(lambda: all_counted(card, out))
    stats = out.get_playback_stats()
    assert counts(stats) == counted(card)
    # The two frames scheduled after their slots: the one due last is shown
    # late; the other is dropped, or shown late when a tick came between the
    # two calls.
    assert results(card)[1:] in (["dropped", "displayed_late"], ["displayed_late", "displayed_late"])
    assert out.stop_scheduled_playback()
    assert capfd.readouterr().err == ""


def test_a_full_queue_is_refused_without_waiting_for_the_card(card, capfd, out):
    set_up(out, card, STILL)
    assert out.start_scheduled_playback(preroll=3, queue_frames=3)
    for n in range(3):
        assert out.schedule_frame(frame(n))
    # The first frame is shown at once and comes back; the next two wait
    # for slots 100 s away.
    wait_for(lambda: out.get_playback_stats().completed == 1)
    assert out.schedule_frame(frame(3))
    capfd.readouterr()
    assert out.schedule_frame(frame(4)) is False
    assert capfd.readouterr().err == "Scheduled playback queue full\n"
    assert out.schedule_frame(frame(4), timeout_ms=60) is False  # waits, then gives up
    assert capfd.readouterr().err == "Scheduled playback queue full\n"
    stats = out.get_playback_stats()
    assert (stats.scheduled, stats.queued, stats.buffered, stats.running) == (4, 3, 3, True)
    assert out.stop_scheduled_playback()
    assert counts(out.get_playback_stats()) == {"completed": 1, "displayed_late": 0, "dropped": 0, "flushed": 3}


def test_every_stats_record_adds_up_while_the_card_completes_frames(card, capfd, out):
    """The counts and `queued` of one record are taken at one moment: each
    frame scheduled is counted once, as returned or as queued, however the
    card's completions fall between the reads."""
    card.configure([card.DeviceConfig(modes=[card.ModeConfig("fk10", "10 kHz", WIDTH, HEIGHT, 1, 10_000)])])
    card.set_options(record_bytes=False)
    assert out.initialize(0)
    set_up(out, card, "fk10")
    assert out.start_scheduled_playback(preroll=0, queue_frames=64)
    data = frame(0)
    polls = 0
    while polls < 100_000:
        # The pool kept full, so that the card completes a frame every
        # 100 us while the records are read.
        while out.get_playback_stats().queued < 64 and out.schedule_frame(data):
            pass
        for _ in range(50):
            s = out.get_playback_stats()
            assert s.completed + s.displayed_late + s.dropped + s.flushed + s.queued == s.scheduled, s
            polls += 1
    assert out.stop_scheduled_playback()
    s = out.get_playback_stats()
    assert s.completed + s.displayed_late + s.dropped + s.flushed == s.scheduled and s.queued == 0
    assert capfd.readouterr().err == ""


# Display modes whose frame timing is near the largest stream time: the
# frames that fit (their display time and their end within 64 bits) are
# scheduled, the next is refused.
HALF = (2**63 - 1) // 2
HUGE_TIMINGS = [
    (HALF, 2**63 - 1, [0, HALF]),  # two frames a second; the third would end at 3 * HALF
    (2**63 - 1, 2**63 - 1, [0]),  # one a second; the second would end at 2^64 - 2
]


@pytest.mark.parametrize("duration, scale, times", HUGE_TIMINGS, ids=["(2^63-1)/2", "2^63-1"])
def test_stream_times_beyond_64_bits_are_refused(card, capfd, out, duration, scale, times):
    card.configure([card.DeviceConfig(modes=[card.ModeConfig("huge", "huge", WIDTH, HEIGHT, duration, scale)])])
    assert out.initialize(0)
    set_up(out, card, "huge")
    assert out.start_scheduled_playback(preroll=1, queue_frames=4)
    for n in range(len(times)):
        assert out.schedule_frame(frame(n))
    assert capfd.readouterr().err == ""
    assert out.schedule_frame(frame(9)) is False
    assert capfd.readouterr().err == "Stream time out of range\n"
    stats = out.get_playback_stats()
    assert (stats.scheduled, stats.frame_duration, stats.time_scale) == (len(times), duration, scale)
    # The stop waits for the frames by the mode's period, at most a second.
    assert out.stop_scheduled_playback()
    assert [r["display_time"] for r in card.scheduled(0)] == times
    assert [r["display_duration"] for r in card.scheduled(0)] == [duration] * len(times)
    assert capfd.readouterr().err == ""


# --- Stopping and the ways out ---------------------------------------------------


def test_stop_in_mid_stream_flushes_what_is_queued(card, capfd, out):
    set_up(out, card, STILL)
    assert out.start_scheduled_playback(preroll=2, queue_frames=4)
    for n in range(4):
        assert out.schedule_frame(frame(n))
    assert out.get_playback_stats().running
    wait_for(lambda: out.get_playback_stats().completed == 1)  # the first frame was shown
    assert out.stop_scheduled_playback()
    # Every frame is back before the call returns.
    assert results(card) == ["completed", "flushed", "flushed", "flushed"]
    stats = out.get_playback_stats()
    assert (stats.running, stats.scheduled, stats.queued) == (False, 4, 0)
    assert counts(stats) == {"completed": 1, "displayed_late": 0, "dropped": 0, "flushed": 3}
    settled(card)  # neither frames nor the callback stay with the card
    assert capfd.readouterr().err == ""
    # Stopping again does nothing; a new run starts from the first slot.
    assert out.stop_scheduled_playback()
    assert out.start_scheduled_playback(preroll=1, queue_frames=1)
    assert out.schedule_frame(frame(9))
    assert card.scheduled(0)[-1]["display_time"] == 0
    assert out.get_playback_stats().scheduled == 1
    assert capfd.readouterr().err == ""


def test_a_stream_that_never_started_is_flushed_and_the_output_stays_on(card, capfd, out):
    set_up(out, card)
    assert out.start_scheduled_playback(preroll=5, queue_frames=5)
    assert out.schedule_frame(frame(1)) and out.schedule_frame(frame(2))
    assert out.get_playback_stats().running is False
    assert out.stop_scheduled_playback()
    assert results(card) == ["flushed", "flushed"]
    assert card.output_state(0)["enabled"]
    assert out.set_frame_data(frame(3)) and out.display_frame()
    assert card.frames(0)[-1].data == bytes(frame(3))
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("next_call", [
    lambda o: o.set_frame_data(frame(3)) and o.display_frame(),
    lambda o: o.start_scheduled_playback(preroll=0, queue_frames=1) and o.schedule_frame(frame(3), timeout_ms=10_000),
], ids=["display_frame", "start_scheduled_playback"])
def test_an_output_the_card_refuses_to_enable_again_after_a_stop_comes_back(card, capfd, out, next_call):
    """Stopping a stream that never started turns the output off and on to
    flush it; when the card refuses to turn it on, the stop says so, and the
    next call enables the output again instead of finding it not set up."""
    set_up(out, card)
    assert out.start_scheduled_playback(preroll=5, queue_frames=5)
    assert out.schedule_frame(frame(1)) and out.schedule_frame(frame(2))
    card.fail("IDeckLinkOutput.EnableVideoOutput", times=1)
    assert out.stop_scheduled_playback() is False
    assert capfd.readouterr().err == "Could not enable video output\n"
    assert results(card)[:2] == ["flushed", "flushed"]
    assert out.get_playback_stats().running is False
    assert next_call(out)
    wait_for(lambda: card.frames(0))
    assert card.frames(0)[-1].data == bytes(frame(3))
    assert card.output_state(0)["enabled"]
    assert out.stop_scheduled_playback()
    assert capfd.readouterr().err == ""


def test_display_frame_is_refused_while_scheduled_playback_runs(card, capfd, out):
    set_up(out, card, STILL)
    assert out.start_scheduled_playback(preroll=1, queue_frames=2)
    assert out.display_frame() is False
    assert capfd.readouterr().err == "Scheduled playback active: stop it before display_frame\n"
    assert out.schedule_frame(frame(1))
    assert out.stop_scheduled_playback()
    assert out.display_frame()
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("way_out, still_on", [
    (lambda o, card: o.stop_output(), False),
    (lambda o, card: o.cleanup(), False),
    (lambda o, card: set_up(o, card, FAST), True),
    (lambda o, card: set_up(o, card, STILL), True),
], ids=["stop_output", "cleanup", "setup_output", "setup_output same mode"])
@pytest.mark.parametrize("started", [True, False], ids=["running", "prerolling"])
def test_ways_out_while_frames_are_queued_stop_playback_first(card, capfd, out, way_out, still_on, started):
    set_up(out, card, STILL)
    assert out.start_scheduled_playback(preroll=3 if started else 4, queue_frames=4)
    for n in range(3):
        assert out.schedule_frame(frame(n))
    if started:
        wait_for(lambda: out.get_playback_stats().completed == 1)  # the first frame was shown
    way_out(out, card)
    assert all_returned(card)
    assert results(card).count("flushed") == (2 if started else 3)
    settled(card)
    assert card.output_state(0)["enabled"] is still_on
    assert capfd.readouterr().err == ""
    if still_on:
        assert out.get_playback_stats().running is False
        assert out.set_frame_data(frame(7)) and out.display_frame()


def test_real_destruction_while_frames_are_queued(card, capfd):
    card.configure([card.DeviceConfig(modes=[card.ModeConfig(STILL, STILL, WIDTH, HEIGHT, MODES[STILL], 1000)])])
    o = vidmora.DeckLinkOutput()
    assert o.initialize(0)
    set_up(o, card, STILL)
    assert o.start_scheduled_playback(preroll=2, queue_frames=3)
    for n in range(3):
        assert o.schedule_frame(frame(n))
    wait_for(lambda: o.get_playback_stats().completed == 1)  # the first frame was shown
    del o
    assert results(card) == ["completed", "flushed", "flushed"]
    settled(card)
    assert_released(card)
    assert capfd.readouterr().err == ""


# --- Refusals and card failures ---------------------------------------------------


@pytest.mark.parametrize("prepare, call, message", [
    (None, lambda o: o.start_scheduled_playback(), "DeckLink output not initialized"),
    ("init", lambda o: o.start_scheduled_playback(), "Video output not set up"),
    ("setup", lambda o: o.start_scheduled_playback(-1, 8), "Invalid preroll or queue size"),
    ("setup", lambda o: o.start_scheduled_playback(0, 0), "Invalid preroll or queue size"),
    ("setup", lambda o: o.start_scheduled_playback(3, 2), "Invalid preroll or queue size"),
    ("setup", lambda o: o.start_scheduled_playback(1, 65), "Invalid preroll or queue size"),
    ("started", lambda o: o.start_scheduled_playback(), "Scheduled playback already started"),
    ("setup", lambda o: o.schedule_frame(frame(0)), "Scheduled playback not started"),
    ("started", lambda o: o.schedule_frame(np.zeros(FRAME_BYTES + 1, np.uint8)), "Frame data too large"),
    ("stopped", lambda o: o.schedule_frame(frame(0)), "Scheduled playback not started"),
])
def test_refusals(card, capfd, prepare, call, message):
    card.configure([card.DeviceConfig(modes=[card.ModeConfig(STILL, STILL, WIDTH, HEIGHT, MODES[STILL], 1000)])])
    o = vidmora.DeckLinkOutput()
    if prepare:
        assert o.initialize(0)
    if prepare in ("setup", "started", "stopped"):
        set_up(o, card, STILL)
    if prepare in ("started", "stopped"):
        assert o.start_scheduled_playback(3, 8)
    if prepare == "stopped":
        assert o.stop_scheduled_playback()
    capfd.readouterr()
    assert call(o) is False
    assert capfd.readouterr().err == message + "\n"
    o.cleanup()
    settled(card)
    assert_released(card)


def test_a_short_frame_is_padded_with_zeros_and_any_array_is_taken(card, capfd, out):
    set_up(out, card)
    assert out.start_scheduled_playback(preroll=2, queue_frames=2)
    assert out.schedule_frame(frame(5))
    assert out.schedule_frame(np.full((2, 10), 6, np.uint16)[:, ::2])  # cast to uint8 and made contiguous
    wait_for(lambda: all_returned(card))
    shown = {f.display_time: f.data for f in card.frames(0)}
    if 100 in shown:
        assert shown[100] == bytes([6] * 10) + bytes(FRAME_BYTES - 10)
    assert out.stop_scheduled_playback()
    assert capfd.readouterr().err == ""


def start_fast(o, card):
    set_up(o, card, STILL)


CARD_FAILURES = [
    # The operation made to fail once, what is done before, the call that
    # meets the failure (and then succeeds), and the message.
    ("IDeckLinkOutput.GetDisplayMode", None, lambda o: o.start_scheduled_playback(0, 2),
     "Could not get the display mode's frame rate"),
    ("IDeckLinkOutput.CreateVideoFrame", None, lambda o: o.start_scheduled_playback(0, 2), "Could not create frame"),
    ("IDeckLinkOutput.SetScheduledFrameCompletionCallback", None, lambda o: o.start_scheduled_playback(0, 2),
     "Could not set scheduled frame completion callback"),
    ("IDeckLinkOutput.StartScheduledPlayback", None, lambda o: o.start_scheduled_playback(0, 2),
     "Could not start scheduled playback"),
    ("IDeckLinkOutput.StartScheduledPlayback", lambda o: o.start_scheduled_playback(1, 3),
     lambda o: o.schedule_frame(frame(1)), "Could not start scheduled playback"),
    # The whole pool is in the preroll: the stream starts before the next
    # frame waits for a pool frame, which comes back only once it runs.
    ("IDeckLinkOutput.StartScheduledPlayback", lambda o: o.start_scheduled_playback(2, 2) and o.schedule_frame(frame(0)),
     lambda o: o.schedule_frame(frame(1), timeout_ms=10_000), "Could not start scheduled playback"),
    ("IDeckLinkOutput.ScheduleVideoFrame", lambda o: o.start_scheduled_playback(1, 3),
     lambda o: o.schedule_frame(frame(1)), "Could not schedule video frame"),
    ("IDeckLinkOutput.StopScheduledPlayback", lambda o: o.start_scheduled_playback(1, 3) and o.schedule_frame(frame(0))
     and o.schedule_frame(frame(1)), lambda o: o.stop_scheduled_playback(), "Could not stop scheduled playback"),
]


@pytest.mark.parametrize("op, before, call, message", CARD_FAILURES, ids=[
    f"{c[0].split('.')[1]}-{n}" for n, c in enumerate(CARD_FAILURES)])
def test_card_failures_are_reported_and_the_next_call_recovers(card, capfd, out, op, before, call, message):
    set_up(out, card, STILL)
    if before:
        assert before(out)
    capfd.readouterr()
    card.fail(op, times=1)
    assert call(out) is False
    assert capfd.readouterr().err == message + "\n"
    assert call(out) is True
    assert capfd.readouterr().err == ""
    assert out.get_playback_stats().running is (op != "IDeckLinkOutput.StopScheduledPlayback")
    if op == "IDeckLinkOutput.ScheduleVideoFrame":
        # The refused frame took no slot of the stream.
        assert [r["display_time"] for r in card.scheduled(0)] == [0]
    assert out.stop_scheduled_playback()
    settled(card)


@pytest.mark.parametrize("op, message", [
    ("IDeckLinkOutput.GetBufferedVideoFrameCount", "Could not get buffered video frame count"),
    ("IDeckLinkOutput.GetScheduledStreamTime", "Could not get scheduled stream time"),
])
def test_stats_report_a_card_failure_and_give_the_rest(card, capfd, out, op, message):
    set_up(out, card, STILL)
    assert out.start_scheduled_playback(2, 3)
    assert out.schedule_frame(frame(0)) and out.schedule_frame(frame(1))
    capfd.readouterr()
    card.fail(op, times=1)
    stats = out.get_playback_stats()
    assert capfd.readouterr().err == message + "\n"
    assert (stats.running, stats.scheduled, stats.time_scale) == (True, 2, 1000)
    again = out.get_playback_stats()
    assert capfd.readouterr().err == ""
    assert again.buffered >= 1 and again.stream_time >= 0
    assert out.stop_scheduled_playback()


def test_stats_before_any_playback_are_the_defaults(card, capfd, out):
    assert out.get_playback_stats() == vidmora.PlaybackStats()
    assert capfd.readouterr().err == ""


class Stop(Exception):
    pass


def test_a_signal_ends_the_wait_for_a_pool_frame(card, capfd, out):
    """The wait for a pool frame runs the signal handlers; what a handler
    raises comes out of schedule_frame, nothing is scheduled, and the object
    goes on."""
    set_up(out, card, STILL)
    assert out.start_scheduled_playback(preroll=2, queue_frames=2)
    assert out.schedule_frame(frame(0)) and out.schedule_frame(frame(1))
    wait_for(lambda: out.get_playback_stats().completed == 1)
    assert out.schedule_frame(frame(2))  # the pool is full now, for 100 s

    def stop(signum, _):
        raise Stop(signum)

    previous = signal.signal(signal.SIGINT, stop)
    try:
        # Sent from another process: no thread of this one runs Python code
        # while the call holds the interpreter lock.
        sender = subprocess.Popen([sys.executable, "-c",
                                   f"import os, signal, time; time.sleep(0.3); os.kill({os.getpid()}, signal.SIGINT)"])
        with pytest.raises(Stop):
            out.schedule_frame(frame(3), timeout_ms=60_000)
            time.sleep(1)  # a signal still pending is handled here
        sender.wait()
    finally:
        signal.signal(signal.SIGINT, previous)
    stats = out.get_playback_stats()
    assert (stats.scheduled, stats.queued) == (3, 2)
    assert out.stop_scheduled_playback()
    assert [r["display_time"] for r in card.scheduled(0)] == [0, 100_000, 200_000]
    assert capfd.readouterr().err == ""


# What a signal handler does to the object while schedule_frame waits for a
# pool frame, whether the frame is scheduled after it, and the message.
HANDLER_CALLS = [
    (lambda o, card: o.stop_scheduled_playback(), False, "Scheduled playback not started"),
    (lambda o, card: o.cleanup(), False, "Scheduled playback not started"),
    (lambda o, card: set_up(o, card, FAST), False, "Scheduled playback not started"),
    (lambda o, card: o.stop_scheduled_playback() and o.start_scheduled_playback(preroll=0, queue_frames=2), True, ""),
]


@pytest.mark.parametrize("handler_call, scheduled, message", HANDLER_CALLS,
                         ids=["stop_scheduled_playback", "cleanup", "setup_output", "stop and start again"])
def test_a_signal_handler_that_ends_the_run_during_the_wait(card, capfd, out, allowed, handler_call, scheduled,
                                                            message):
    """A handler run from the wait for a pool frame may call the object again,
    even end the run whose pool the call waits on: the wait ends, and the
    frame goes to the run playing after the handler, if there is one."""
    set_up(out, card, STILL)
    assert out.start_scheduled_playback(preroll=2, queue_frames=2)
    assert out.schedule_frame(frame(0)) and out.schedule_frame(frame(1))
    wait_for(lambda: out.get_playback_stats().completed == 1)
    assert out.schedule_frame(frame(2))  # the pool is full now, for 100 s
    calls = []

    def handler(signum, _):
        if calls:
            return
        signal.setitimer(signal.ITIMER_REAL, 0)
        calls.append(handler_call(out, card))

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        capfd.readouterr()
        # Again and again until the handler ran, so that it runs during the
        # wait (or, on a slow machine, just before it: the outcome is the same).
        signal.setitimer(signal.ITIMER_REAL, 0.1, 0.05)
        assert out.schedule_frame(frame(3), timeout_ms=60_000) is scheduled
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert len(calls) == 1 and calls[0] is not False
    assert capfd.readouterr().err == (message + "\n" if message else "")
    if scheduled:
        assert card.scheduled(0)[-1]["display_time"] == 0  # the first slot of the new run
        assert out.get_playback_stats().scheduled == 1
    # The object goes on.
    assert out.initialize(0)
    set_up(out, card, FAST)
    assert out.start_scheduled_playback(preroll=1, queue_frames=2)
    assert out.schedule_frame(frame(4), timeout_ms=10_000)
    assert out.stop_scheduled_playback()
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("way_out", [lambda o: o.stop_output(), lambda o: o.cleanup()], ids=["stop_output", "cleanup"])
def test_a_card_that_refuses_to_stop_has_its_output_turned_off(card, capfd, out, way_out):
    set_up(out, card, STILL)
    assert out.start_scheduled_playback(preroll=2, queue_frames=3)
    for n in range(3):
        assert out.schedule_frame(frame(n))
    wait_for(lambda: out.get_playback_stats().completed == 1)
    capfd.readouterr()
    card.fail("IDeckLinkOutput.StopScheduledPlayback")
    way_out(out)
    assert capfd.readouterr().err == "Could not stop scheduled playback\n"
    assert results(card) == ["completed", "flushed", "flushed"]
    assert card.output_state(0)["enabled"] is False
    settled(card)
    card.clear_failures()
