"""vidmora.set_allow_threads: with it on, capture_frame's wait, display_frame
and the conversions' pixel loops let other Python threads run; off (the
default), every call holds the interpreter lock from start to end. Either
way two threads may call one device object: the calls take turns."""

import gc
import os
import signal
import threading
import time

import numpy as np
import pytest
from input_support import SMALL_HEIGHT, SMALL_WIDTH, assert_released, open_input, small_devices

import vidmora
from vidmora import DisplayMode, PixelFormat


def test_default_is_off():
    assert vidmora.get_allow_threads() is False


class Ticker:
    """A Python thread that notes the time every millisecond or so."""

    def __init__(self):
        self.times = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        while not self.stop.is_set():
            self.times.append(time.monotonic())
            time.sleep(0.001)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()

    def ticks_within(self, start, end, margin=0.05):
        return sum(start + margin < t < end - margin for t in self.times)

    def longest_gap(self, start, end):
        """The longest time from start to end in which the thread did not tick."""
        times = [start, *(t for t in self.times if start < t < end), end]
        return max(b - a for a, b in zip(times, times[1:]))


def row_bytes(width):
    return (width + 47) // 48 * 128


def settings(width=SMALL_WIDTH, height=SMALL_HEIGHT, mode=DisplayMode.HD1080p50):
    s = vidmora.VideoSettings()
    s.mode, s.format, s.width, s.height = mode, PixelFormat.YUV10, width, height
    return s


@pytest.mark.parametrize("wait", ["format detection", "frame"])
def test_capture_wait_lets_threads_run_only_when_allowed(card, capfd, allowed, wait):
    small_devices(card)
    card.set_delivery(0, manual=True)
    inp = open_input(capfd)
    assert inp.start_capture()
    if wait == "frame":
        assert card.step(0) == 1  # the format is detected; no frame follows
    frame = vidmora.CapturedFrame()
    with Ticker() as ticker:
        time.sleep(0.02)
        start = time.monotonic()
        assert inp.capture_frame(frame, 400) is False
        end = time.monotonic()
    if allowed:
        assert ticker.ticks_within(start, end) > 0
    else:
        # The other thread may run just before or after the call (for as
        # long as a loaded machine keeps this one waiting), never during the
        # 400 ms wait: its ticks leave a gap at least that long.
        assert ticker.longest_gap(start, end) >= 0.4
    assert capfd.readouterr().err == f"Timeout waiting for {wait}\n"
    inp.cleanup()


def test_conversion_lets_threads_run_only_when_allowed(allowed):
    vidmora.set_conversion_threads(1)
    # A collection run by an allocation inside a call may run Python code
    # (finalizers of other tests' garbage), where the interpreter may switch
    # threads: none is left to run.
    gc.collect()
    gc.disable()
    try:
        rgb = np.random.default_rng(1).random((2160, 3840, 3), dtype=np.float32)
        calls = []  # (start, end, processor time of this thread) of each call
        # The results are kept until the end: freeing a frame right after the
        # call (under a sanitizer, with its shadow memory) would count towards
        # the call's processor time.
        results = []
        with Ticker() as ticker:
            time.sleep(0.02)
            for _ in range(4):
                start, cpu = time.monotonic(), time.thread_time()
                results.append(vidmora.rgb_float_to_yuv10(rgb, 3840, 2160))
                cpu = time.thread_time() - cpu
                calls.append((start, time.monotonic(), cpu))
        del results
    finally:
        gc.enable()
        vidmora.set_conversion_threads(0)
    inside = sum(ticker.ticks_within(start, end, margin=0.0) for start, end, _ in calls)
    if allowed:
        assert inside > 0
    else:
        # The interpreter may switch threads just before or after the
        # conversion (and on a loaded machine the other thread may tick many
        # times before this one runs again), never during it: the ticks leave
        # a gap at least as long as the processor time the call took.
        for start, end, cpu in calls:
            longest = ticker.longest_gap(start, end)
            assert longest >= cpu - 0.002, (longest, cpu)


def test_concurrent_conversions_match_one_at_a_time(allowed):
    """Threads converting at once (also on the shared worker pool) give the
    bytes each call gives alone."""
    rng = np.random.default_rng(7)
    pictures = [rng.integers(0, 65536, (540, 1920, 3), dtype=np.uint16) for _ in range(4)]
    expected = [vidmora.rgb_uint16_to_yuv10(p, 1920, 540).tobytes() for p in pictures]
    decoded = [vidmora.yuv10_to_rgb_uint16(np.frombuffer(e, np.uint8), 1920, 540).tobytes() for e in expected]
    errors = []

    def work(i):
        try:
            for _ in range(10):
                v210 = vidmora.rgb_uint16_to_yuv10(pictures[i], 1920, 540)
                assert v210.tobytes() == expected[i]
                assert vidmora.yuv10_to_rgb_uint16(v210, 1920, 540).tobytes() == decoded[i]
        except BaseException as e:  # noqa: BLE001 - reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


def test_array_changed_during_conversion(allowed):
    """Another thread writing into the picture while it converts gives some
    mixture of old and new pixels, never a crash or an out-of-range code."""
    rgb = np.zeros((1080, 1920, 3), dtype=np.float32)
    stop = threading.Event()

    def scribble():
        value = 0.0
        while not stop.is_set():
            value = 1.0 - value
            rgb[...] = value

    writer = threading.Thread(target=scribble)
    writer.start()
    try:
        for _ in range(10):
            v210 = vidmora.rgb_float_to_yuv10(rgb, 1920, 1080)
            codes = vidmora.unpack_v210(v210, 1920, 1080)
            assert 64 <= codes["y"].min() and codes["y"].max() <= 940
    finally:
        stop.set()
        writer.join()


@pytest.mark.parametrize("call", [lambda o: o.get_playback_stats(), lambda o: o.stop_scheduled_playback()],
                         ids=["get_playback_stats", "stop_scheduled_playback"])
def test_ctrl_c_while_waiting_for_an_output_another_thread_holds(card, capfd, call):
    """A thread waits in schedule_frame for a pool frame, holding the output;
    the main thread's call on it waits its turn, and Ctrl-C there raises
    KeyboardInterrupt at once, not once the other thread's call ended."""
    card.configure([card.DeviceConfig(modes=[card.ModeConfig("st00", "still", 48, 4, 100_000, 1000)])])
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0)
    assert out.setup_output(settings(48, 4, DisplayMode(card.fourcc("st00"))))
    data = np.zeros(row_bytes(48) * 4, np.uint8)
    assert out.start_scheduled_playback(preroll=1, queue_frames=1)
    assert out.schedule_frame(data)  # shown at once, and back
    assert out.schedule_frame(data, timeout_ms=10_000)  # the pool's one frame, queued for 100 s
    vidmora.set_allow_threads(True)
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    waiter = threading.Thread(target=lambda: out.schedule_frame(data, timeout_ms=5000))
    try:
        waiter.start()
        time.sleep(0.2)  # the other thread holds the output, waiting
        interrupt = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
        interrupt.start()
        start = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            call(out)
            time.sleep(1)  # a signal still pending is handled here
        elapsed = time.monotonic() - start
        interrupt.join()
    finally:
        waiter.join()
        signal.signal(signal.SIGINT, previous)
        vidmora.set_allow_threads(False)
    assert elapsed < 3.0  # the other thread's call waits 5 s
    assert capfd.readouterr().err == "Scheduled playback queue full\n"
    assert out.get_playback_stats().scheduled == 2  # the interrupted call did nothing
    assert out.stop_scheduled_playback()
    out.cleanup()
    del out
    assert_released(card)


def test_two_threads_on_one_input(card, capfd, allowed):
    """One thread captures while another stops and restarts the same input
    and asks for its format: the calls take turns, nothing breaks, and the
    input captures normally afterwards."""
    small_devices(card)
    card.set_delivery(0, fps=0)
    inp = open_input(capfd)
    assert inp.start_capture()
    stop = threading.Event()
    captured = []

    def capture_loop():
        while not stop.is_set():
            frame = vidmora.CapturedFrame()
            if inp.capture_frame(frame, 50):
                captured.append(frame.valid)

    thread = threading.Thread(target=capture_loop)
    thread.start()
    try:
        for _ in range(30):
            inp.get_detected_format()
            assert inp.stop_capture()
            assert inp.start_capture()
            time.sleep(0.002)
    finally:
        stop.set()
        thread.join()
    assert all(captured)
    frame = vidmora.CapturedFrame()
    assert inp.capture_frame(frame, 5000) and frame.valid
    inp.cleanup()
    capfd.readouterr()
    del inp
    assert_released(card)


def test_two_threads_on_one_output(card, capfd, allowed):
    """One thread plays while another changes the raster and the signalling
    of the same output: every frame the card shows is a frame of the raster
    set at the time, holding bytes that were played."""
    small_devices(card)
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0)
    assert out.setup_output(settings())
    stop = threading.Event()

    def play_loop():
        while not stop.is_set():
            for width in (SMALL_WIDTH, 48):
                data = np.full(row_bytes(width) * SMALL_HEIGHT, width, np.uint8)
                if out.set_frame_data(data):
                    out.display_frame()

    thread = threading.Thread(target=play_loop)
    thread.start()
    try:
        for n in range(30):
            assert out.setup_output(settings(width=SMALL_WIDTH if n % 2 else 48))
            out.set_matrix(vidmora.Matrix.Rec2020 if n % 2 else vidmora.Matrix.Rec709)
            out.get_current_output_info()
            time.sleep(0.002)
    finally:
        stop.set()
        thread.join()
    capfd.readouterr()  # frames of the other raster are refused with a message
    card.settle()
    shown = card.frames(0)
    kept = [f for f in shown if f.data is not None]  # the card keeps the last frames' bytes
    assert kept
    for f in kept:
        # (A shorter frame fills the start of a larger one; a raster grown by
        # setup_output starts with zeros.)
        assert f.row_bytes == row_bytes(f.width) and len(f.data) == f.row_bytes * f.height
        assert set(bytes(f.data)) <= {0, 48, SMALL_WIDTH}
    out.cleanup()
    del out
    assert_released(card)


def test_playout_and_capture_threads_through_a_loopback(card, capfd, allowed):
    """A playout thread and a capture thread at 1080p50: every captured
    picture is one that was played, in the order played."""
    small_devices(card)
    card.set_delivery(1, fps=-1)  # the mode's rate
    link = card.loopback(0, 1)
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0)
    assert out.setup_output(settings())
    inp = open_input(capfd, 1)
    assert inp.start_capture()
    played_bytes = {}
    frames = [np.zeros(row_bytes(SMALL_WIDTH) * SMALL_HEIGHT, np.uint8) for _ in range(40)]
    for n, f in enumerate(frames):
        f[:] = n + 1  # a distinct byte pattern per picture
        played_bytes[f.tobytes()] = n
    stop = threading.Event()
    seen = []

    def capture_loop():
        while not stop.is_set():
            frame = vidmora.CapturedFrame()
            if inp.capture_frame(frame, 200):
                seen.append(played_bytes.get(bytes(frame.data)))

    capturer = threading.Thread(target=capture_loop)
    capturer.start()
    try:
        for f in frames:
            assert out.set_frame_data(f) and out.display_frame()
            time.sleep(0.02)  # the mode's frame period
        time.sleep(0.1)
    finally:
        stop.set()
        capturer.join()
    shown = [n for n in seen if n is not None]
    assert len(set(shown)) > 1
    assert shown == sorted(shown)
    assert shown[-1] == len(frames) - 1
    out.cleanup()
    inp.cleanup()
    card.remove_loopback(link)
    capfd.readouterr()
    del out, inp
    assert_released(card)
