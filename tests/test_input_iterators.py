"""DeckLinkInput.frames(): every frame or the latest, each a new
CapturedFrame with its timing and numbering; a time-out, the ends (a stop,
a cleanup, a with block left, from this thread or another), Ctrl-C, and an
iterator abandoned mid-stream. Delivery is stepped by hand wherever the
count of frames matters, so nothing depends on timing."""

import gc
import signal
import threading
import time
import weakref

import pytest
from input_support import assert_released, open_input, sequence_of, small_devices
from test_input_interrupt import Stop, interrupted_capture, raise_stop

import vidmora

# The small devices' 1080p29.97 mode, which capture starts in.
DURATION, SCALE = 1001, 30000


def test_every_frame_in_order_each_a_new_record_with_its_timing(manual, inp):
    frames = inp.frames(timeout_ms=5000)
    assert iter(frames) is frames
    before = time.monotonic_ns()
    assert manual.step(0, 3) == 3
    after = time.monotonic_ns()
    got = [next(frames) for _ in range(3)]
    assert len({id(f) for f in got}) == 3
    assert [f.sequence for f in got] == [1, 2, 3]
    assert [f.dropped_before for f in got] == [0, 0, 0]
    card_numbers = [sequence_of(f) for f in got]
    assert card_numbers == list(range(card_numbers[0], card_numbers[0] + 3))
    for f, n in zip(got, card_numbers):
        assert f.valid and (f.width, f.height) == (96, 4)
        # The card's stream time and hardware timestamp of that very frame.
        assert (f.stream_time, f.frame_duration, f.time_scale) == (n * DURATION, DURATION, SCALE)
        assert before <= f.hardware_time_ns <= after
    assert got[0].hardware_time_ns < got[1].hardware_time_ns < got[2].hardware_time_ns


def test_latest_skips_the_queued_frames_and_counts_them(manual, inp):
    frames = inp.frames(timeout_ms=5000, latest=True)
    assert manual.step(0, 5) == 5  # five frames while the program is busy
    newest = next(frames)
    assert (newest.sequence, newest.dropped_before) == (5, 4)
    last_delivered = manual.deliveries(0)[-1][0]
    assert sequence_of(newest) == last_delivered
    assert newest.stream_time == last_delivered * DURATION
    assert manual.step(0) == 1
    following = next(frames)
    assert (following.sequence, following.dropped_before) == (6, 0)


def test_latest_with_a_slow_consumer_gets_the_newest_frame(card, capfd):
    small_devices(card)
    card.set_delivery(0, fps=50.0)
    inp = open_input(capfd)
    assert inp.start_capture()
    frames = inp.frames(timeout_ms=5000, latest=True)
    previous = next(frames)
    for _ in range(3):
        time.sleep(0.1)  # five periods at 50 frames per second
        # The card records a delivery once the frame reached the program.
        newest = card.deliveries(0)[-1][0]
        frame = next(frames)
        # Not older than the newest frame delivered before the take: less
        # than one period old when taken.
        assert sequence_of(frame) >= newest
        # Every frame the card delivered since the one before was skipped.
        assert frame.dropped_before == frame.sequence - previous.sequence - 1
        assert frame.dropped_before == sequence_of(frame) - sequence_of(previous) - 1
        previous = frame
    inp.cleanup()


def test_queued_frames_are_kept_up_to_the_depth(manual, inp):
    frames = inp.frames(timeout_ms=5000)
    assert manual.step(0, 20) == 20
    got = [next(frames) for _ in range(16)]
    # The four oldest were let go to keep the queue at sixteen frames.
    assert got[0].sequence == 5 and got[0].dropped_before == 4
    assert [f.sequence for f in got] == list(range(5, 21))
    assert all(f.dropped_before == 0 for f in got[1:])


def test_two_iterators_each_get_every_frame(manual, inp):
    a, b = inp.frames(timeout_ms=5000), inp.frames(timeout_ms=5000)
    assert manual.step(0, 2) == 2
    assert [next(a).sequence, next(a).sequence] == [1, 2]
    assert [next(b).sequence, next(b).sequence] == [1, 2]


def test_time_out_then_the_iterator_goes_on(manual, inp):
    frames = inp.frames(timeout_ms=30)
    with pytest.raises(TimeoutError, match="30 ms"):
        next(frames)
    assert manual.step(0) == 1
    assert next(frames).sequence == 1


@pytest.mark.parametrize("how", ["stop_capture", "cleanup", "with block left", "start_capture again"])
def test_the_iteration_ends_with_the_capture(manual, capfd, how):
    inp = open_input(capfd)
    with inp:
        assert inp.start_capture()
        frames = inp.frames(timeout_ms=5000)
        assert manual.step(0, 2) == 2
        if how == "stop_capture":
            assert inp.stop_capture()
        elif how == "cleanup":
            inp.cleanup()
        elif how == "start_capture again":
            assert inp.start_capture()
    # The frames queued before the end, then the end, for good.
    assert [f.sequence for f in frames] == [1, 2]
    with pytest.raises(StopIteration):
        next(frames)
    inp.cleanup()
    assert_released(manual)


def test_no_iterator_without_a_capture(manual, capfd):
    inp = open_input(capfd)
    with pytest.raises(RuntimeError, match="Input not enabled"):
        inp.frames()
    with pytest.raises(RuntimeError, match="Input not enabled"):
        inp.aframes()
    assert inp.start_capture() and inp.stop_capture()
    with pytest.raises(RuntimeError, match="Input not enabled"):
        inp.frames()
    inp.cleanup()
    with pytest.raises(RuntimeError, match="Input not enabled"):
        vidmora.DeckLinkInput().frames()


@pytest.fixture
def threads_allowed(request):
    vidmora.set_allow_threads(request.param)
    yield request.param
    vidmora.set_allow_threads(False)


# With the interpreter lock held for the wait, the other thread runs between
# two frames only: it needs frames coming.
@pytest.mark.parametrize("threads_allowed, delivery", [(False, "timed"), (True, "timed"), (True, "none")],
                         indirect=["threads_allowed"], ids=["lock-held", "threads-allowed", "threads-allowed-no-frames"])
def test_cleanup_from_another_thread_ends_the_iteration(card, capfd, threads_allowed, delivery):
    small_devices(card)
    if delivery == "timed":
        card.set_delivery(0, fps=100.0)
    else:
        card.set_delivery(0, manual=True)
    inp = open_input(capfd)
    assert inp.start_capture()
    frames = inp.frames(timeout_ms=20000)
    if delivery == "timed":
        assert next(frames).sequence >= 1  # iterating, frames coming
    stopper = threading.Timer(0.2, inp.cleanup)
    start = time.monotonic()
    stopper.start()
    for _ in frames:
        pass
    stopper.join()
    assert time.monotonic() - start < 10.0  # ended by the cleanup, not the time-out
    with pytest.raises(StopIteration):
        next(frames)
    assert capfd.readouterr().err == ""
    assert_released(card)


@pytest.mark.parametrize("handler, raised", [(signal.default_int_handler, KeyboardInterrupt), (raise_stop, Stop)])
def test_ctrl_c_interrupts_the_wait_and_the_iterator_goes_on(manual, inp, allowed, handler, raised):
    frames = inp.frames(timeout_ms=4000)

    class Waiting:
        """capture_frame's stand-in for interrupted_capture: a step of the iterator."""

        def capture_frame(self, frame, timeout):
            next(frames)

    error, elapsed = interrupted_capture(Waiting(), None, handler, 0.3)
    assert type(error) is raised and elapsed < 2.0
    assert manual.step(0) == 1
    assert next(frames).sequence == 1


def test_an_abandoned_iterator_is_let_go(manual, inp):
    frames = inp.frames(timeout_ms=5000)
    assert manual.step(0, 3) == 3
    assert next(frames).sequence == 1  # two frames stay queued
    gone = weakref.ref(frames)
    del frames
    gc.collect()
    assert gone() is None
    # The input goes on with its other ways of taking frames.
    others = inp.frames(timeout_ms=5000)
    assert manual.step(0) == 1
    assert next(others).sequence == 4
    inp.cleanup()
    assert_released(manual)


def test_capture_frame_counts_the_frames_it_never_took(card, capfd):
    small_devices(card)
    card.set_delivery(0, fps=100.0)
    inp = open_input(capfd)
    assert inp.start_capture()
    first, second = vidmora.CapturedFrame(), vidmora.CapturedFrame()
    assert inp.capture_frame(first, 5000)
    time.sleep(0.1)
    assert inp.capture_frame(second, 5000)
    assert first.dropped_before == first.sequence - 1
    # The frames that came during the sleep, which no call took.
    assert second.dropped_before == second.sequence - first.sequence - 1
    assert second.dropped_before == sequence_of(second) - sequence_of(first) - 1
    assert second.stream_time - first.stream_time == (sequence_of(second) - sequence_of(first)) * second.frame_duration
    inp.cleanup()
