"""Device objects across fork(): a child inherits the parent's objects but not
the card's threads, nor the locks those threads held at the moment of the
fork. In the child, an object the parent had opened is abandoned without any
card call: every method writes "DeckLink output/input belongs to a parent
process (opened before fork)" and fails, cleanup and destruction are silent,
conversions work, and the child ends normally; the parent goes on as before.

Each child runs under a time guard: one that hangs is killed and the test
fails. The guard is generous; it catches hangs, it does not measure speed."""

import gc
import multiprocessing
import os
import signal
import subprocess
import sys
import threading
import time
import traceback
import weakref
from pathlib import Path

import numpy as np
import pytest
from input_support import SMALL_HEIGHT, SMALL_WIDTH, open_input, sequence_of, small_devices

import vidmora
from vidmora import DisplayMode, PixelFormat

pytestmark = [
    # The card's threads are running when these tests fork: that is the case
    # under test, and Python warns about it.
    pytest.mark.filterwarnings(
        r"ignore:This process \(pid=\d+\) is multi-threaded, use of fork\(\) may lead to deadlocks"
        ":DeprecationWarning"
    ),
]

OUTPUT_ABANDONED = "DeckLink output belongs to a parent process (opened before fork)"
INPUT_ABANDONED = "DeckLink input belongs to a parent process (opened before fork)"

CHILD_TIMEOUT = 60.0  # seconds; a hang guard only

W, H = SMALL_WIDTH, SMALL_HEIGHT
EXIT_PROGRAM = Path(__file__).with_name("fork_exit_program.py")


def wait_for_child(pid):
    """The exit status of child `pid`; a child still running after
    CHILD_TIMEOUT is killed and the test fails."""
    deadline = time.monotonic() + CHILD_TIMEOUT
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            pytest.fail(f"the forked child did not end within {CHILD_TIMEOUT} s")
        time.sleep(0.01)


def run_forked(body):
    """Run body() in a child made by os.fork(); the child ends with
    os._exit(0) when body returned, os._exit(1) when it raised (with the
    traceback on stderr). Returns the child's exit status."""
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            body()
            status = 0
        except BaseException:
            traceback.print_exc()
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            os._exit(status)
    return wait_for_child(pid)


def settings(width=W, height=H):
    s = vidmora.VideoSettings()
    s.mode, s.format, s.width, s.height, s.framerate = DisplayMode.HD1080p25, PixelFormat.YUV10, width, height, 25.0
    return s


def rgb_ramp():
    return ((np.arange(H * W * 3).reshape(H, W, 3) * 331) % 65536).astype(np.uint16)


# --- The objects, in the parent --------------------------------------------------------


@pytest.fixture
def capturing(card, capfd):
    """An input capturing v210 as fast as the card delivers, with a frame
    captured; held in a dict that the child empties to drop its references."""
    small_devices(card)
    card.set_delivery(0, fps=0)
    inp = open_input(capfd)
    assert inp.start_capture()
    frame = vidmora.CapturedFrame()
    assert inp.capture_frame(frame)
    capfd.readouterr()
    held = {"inp": inp, "frame": frame}
    del inp, frame  # the dict holds the only references
    yield held
    held["inp"].cleanup()


@pytest.fixture
def playing(card, capfd):
    """An output showing v210 frames, the card reading every frame on its
    own thread."""
    small_devices(card)
    card.set_options(display_thread="card")
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0)
    assert out.setup_output(settings())
    assert out.set_frame_data(vidmora.rgb_uint16_to_yuv10(rgb_ramp(), W, H))
    assert out.display_frame()
    capfd.readouterr()
    held = {"out": out}
    del out  # the dict holds the only reference
    yield held
    held["out"].cleanup()


def defaults(record):
    return (record.mode, record.format, record.width, record.height)


# Every method of an inherited object, with what it returns in the child. Each
# call writes the object's one line.
INPUT_CALLS = [
    ("initialize", lambda inp: inp.initialize(0), False),
    ("start_capture", lambda inp: inp.start_capture(), False),
    ("capture_frame", lambda inp: inp.capture_frame(vidmora.CapturedFrame(), 1000), False),
    ("stop_capture", lambda inp: inp.stop_capture(), False),
    ("set_hdmi_input_dynamic_ranges", lambda inp: inp.set_hdmi_input_dynamic_ranges(1), False),
    ("get_detected_format", lambda inp: defaults(inp.get_detected_format()), defaults(vidmora.VideoSettings())),
    ("get_detected_pixel_format", lambda inp: inp.get_detected_pixel_format(), vidmora.VideoSettings().format),
    ("get_device_list", lambda inp: inp.get_device_list(), []),
    ("get_available_input_connections", lambda inp: inp.get_available_input_connections(0), []),
    ("get_video_settings", lambda inp: defaults(inp.get_video_settings(DisplayMode.HD720p50)),
     (DisplayMode.HD720p50, PixelFormat.BGRA, 1920, 1080)),
    ("get_supported_display_modes", lambda inp: inp.get_supported_display_modes(), []),
]

OUTPUT_CALLS = [
    ("initialize", lambda out: out.initialize(0), False),
    ("setup_output", lambda out: out.setup_output(settings()), False),
    ("set_frame_data", lambda out: out.set_frame_data(np.zeros(16, np.uint8)), False),
    ("display_frame", lambda out: out.display_frame(), False),
    ("stop_output", lambda out: out.stop_output(), False),
    ("set_matrix", lambda out: out.set_matrix(vidmora.Matrix.Rec2020), None),
    ("set_eotf", lambda out: out.set_eotf(vidmora.Eotf.PQ), None),
    ("set_static_metadata", lambda out: out.set_static_metadata(vidmora.HdrStaticMetadata()), None),
    ("get_device_list", lambda out: out.get_device_list(), []),
    ("get_video_settings", lambda out: defaults(out.get_video_settings(DisplayMode.HD720p50)),
     (DisplayMode.HD720p50, PixelFormat.BGRA, 1920, 1080)),
    ("is_pixel_format_supported", lambda out: out.is_pixel_format_supported(DisplayMode.HD1080p25, PixelFormat.YUV10),
     False),
    ("get_current_output_info", lambda out: out.get_current_output_info().display_mode_name, "Unknown mode"),
    ("get_supported_display_modes", lambda out: out.get_supported_display_modes(), []),
    ("start_scheduled_playback", lambda out: out.start_scheduled_playback(), False),
    ("schedule_frame", lambda out: out.schedule_frame(np.zeros(16, np.uint8)), False),
    ("stop_scheduled_playback", lambda out: out.stop_scheduled_playback(), False),
    ("get_playback_stats", lambda out: out.get_playback_stats(), vidmora.PlaybackStats()),
]


def call_all(obj, calls):
    results = {name: call(obj) for name, call, _ in calls}
    assert results == {name: expected for name, _, expected in calls}


def release_in_child(held, key, cleanup):
    """Drop the child's references to held[key] (after a cleanup, or not) and
    check that the object was destroyed."""
    gone = weakref.ref(held[key])
    if cleanup:
        assert held[key].cleanup() is None
    held.clear()
    gc.collect()
    assert gone() is None


# --- Inherited objects in the child ------------------------------------------------------


@pytest.mark.parametrize("cleanup", [True, False], ids=["cleanup", "destruction"])
def test_child_abandons_capturing_input(capturing, capfd, cleanup):
    inp, frame = capturing["inp"], capturing["frame"]
    decoded = vidmora.yuv10_to_rgb_uint16(frame.data, W, H)
    before = sequence_of(frame)
    del inp, frame

    def child():
        inp = capturing["inp"]
        call_all(inp, INPUT_CALLS)
        # Conversions work, also on a frame captured before the fork.
        assert np.array_equal(vidmora.yuv10_to_rgb_uint16(capturing["frame"].data, W, H), decoded)
        del inp
        release_in_child(capturing, "inp", cleanup)

    status = run_forked(child)
    err = capfd.readouterr().err
    assert status == 0, err
    assert err == (INPUT_ABANDONED + "\n") * len(INPUT_CALLS)

    # The parent's capture goes on.
    frame = vidmora.CapturedFrame()
    assert capturing["inp"].capture_frame(frame)
    assert sequence_of(frame) > before
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("cleanup", [True, False], ids=["cleanup", "destruction"])
def test_child_abandons_playing_output(playing, card, capfd, cleanup):
    rgb = rgb_ramp()
    encoded = vidmora.rgb_uint16_to_yuv10(rgb, W, H)

    def child():
        call_all(playing["out"], OUTPUT_CALLS)
        assert np.array_equal(vidmora.rgb_uint16_to_yuv10(rgb, W, H), encoded)
        release_in_child(playing, "out", cleanup)

    status = run_forked(child)
    err = capfd.readouterr().err
    assert status == 0, err
    assert err == (OUTPUT_ABANDONED + "\n") * len(OUTPUT_CALLS)

    # The parent's output goes on, in its own settings.
    shown = len(card.frames(0))
    assert playing["out"].display_frame()
    frames = card.frames(0)
    assert len(frames) == shown + 1
    assert (frames[-1].width, frames[-1].height, bytes(frames[-1].data)) == (W, H, encoded.tobytes())
    assert capfd.readouterr().err == ""


def test_fork_while_another_thread_waits_in_the_object(card, capfd):
    """With threads allowed, a parent's thread waiting in capture_frame holds
    the object at the fork; that thread is not in the child, whose calls on
    the object must not wait for it."""
    small_devices(card)
    card.set_delivery(0, manual=True)  # no frame comes: the thread waits
    inp = open_input(capfd)
    assert inp.start_capture()
    assert card.step(0) == 1
    vidmora.set_allow_threads(True)
    waiting = threading.Thread(target=lambda: inp.capture_frame(vidmora.CapturedFrame(), 3000))
    try:
        waiting.start()
        time.sleep(0.3)  # inside the wait by now

        def child():
            call_all(inp, INPUT_CALLS[2:3])
            inp.cleanup()

        status = run_forked(child)
    finally:
        waiting.join()
        vidmora.set_allow_threads(False)
    err = capfd.readouterr().err
    assert status == 0, err
    assert INPUT_ABANDONED + "\n" in err
    inp.cleanup()


@pytest.mark.parametrize("cleanup", [True, False], ids=["cleanup", "destruction"])
def test_child_abandons_output_with_scheduled_frames(playing, card, capfd, cleanup):
    """Frames queued on the card by the parent stay the parent's: the child
    neither stops the playback nor lets go of the frames."""
    out = playing["out"]
    frame = vidmora.rgb_uint16_to_yuv10(rgb_ramp(), W, H)
    assert out.start_scheduled_playback(preroll=4, queue_frames=4)
    assert out.schedule_frame(frame) and out.schedule_frame(frame)
    del out

    def child():
        call_all(playing["out"], OUTPUT_CALLS)
        release_in_child(playing, "out", cleanup)

    status = run_forked(child)
    err = capfd.readouterr().err
    assert status == 0, err
    assert err == (OUTPUT_ABANDONED + "\n") * len(OUTPUT_CALLS)

    out = playing["out"]
    stats = out.get_playback_stats()
    assert (stats.scheduled, stats.queued, stats.buffered) == (2, 2, 2)
    assert out.stop_scheduled_playback()
    assert [r["result"] for r in card.scheduled(0)] == ["flushed", "flushed"]
    assert out.display_frame()
    assert capfd.readouterr().err == ""


def test_objects_not_open_at_the_fork_are_not_abandoned(capturing, capfd):
    """Only objects open at the fork are refused: the child's own objects,
    and a parent's object closed (or never opened) before the fork, answer
    as usual. (None opens the card here: the card's state in the child is a
    copy whose threads are gone.)"""
    closed = vidmora.DeckLinkOutput()
    assert closed.initialize(0)
    closed.cleanup()
    never = vidmora.DeckLinkInput()

    def child():
        for obj in (vidmora.DeckLinkOutput(), closed):
            assert obj.display_frame() is False
            assert obj.stop_output() is True
            obj.cleanup()
        assert never.capture_frame(vidmora.CapturedFrame(), 0) is False
        assert never.stop_capture() is True
        never.cleanup()

    status = run_forked(child)
    err = capfd.readouterr().err
    assert status == 0, err
    assert err == "DeckLink output not initialized\n" * 2 + "Input not enabled\n"


def test_grandchild_abandons_too(capturing, capfd):
    def child():
        assert run_forked(lambda: call_all(capturing["inp"], INPUT_CALLS[2:3])) == 0
        call_all(capturing["inp"], INPUT_CALLS[2:3])

    status = run_forked(child)
    err = capfd.readouterr().err
    assert status == 0, err
    assert err == (INPUT_ABANDONED + "\n") * 2


# --- Ending the child ----------------------------------------------------------------------


@pytest.mark.parametrize("device", ["input", "output"])
def test_child_ends_with_sys_exit(device):
    """A program whose child ends with a plain sys.exit(0), the interpreter's
    shutdown destroying the inherited objects. Run in a fresh interpreter:
    in this one, SystemExit would end in pytest."""
    result = subprocess.run([sys.executable, str(EXIT_PROGRAM), device], capture_output=True, text=True,
                            timeout=2 * CHILD_TIMEOUT + 30)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout == "child exited 0; parent went on\n"
    assert result.stderr == ""  # the shutdown destroyed the inherited objects silently


def _convert(rgb, conn):
    conn.send(vidmora.rgb_uint16_to_yuv10(rgb, W, H))
    conn.close()


def test_multiprocessing_fork_worker_converts(capturing):
    ctx = multiprocessing.get_context("fork")
    receive, send = ctx.Pipe(duplex=False)
    rgb = rgb_ramp()
    worker = ctx.Process(target=_convert, args=(rgb, send))
    worker.start()
    send.close()
    try:
        assert receive.poll(CHILD_TIMEOUT), "the worker sent no result"
        result = receive.recv()
        worker.join(CHILD_TIMEOUT)
        assert not worker.is_alive(), "the worker did not end"
    finally:
        if worker.is_alive():
            worker.kill()
            worker.join()
    assert worker.exitcode == 0
    assert np.array_equal(result, vidmora.rgb_uint16_to_yuv10(rgb, W, H))
    frame = vidmora.CapturedFrame()
    assert capturing["inp"].capture_frame(frame)
