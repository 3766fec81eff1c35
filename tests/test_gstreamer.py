"""GStreamer's card plugin (built against the card maker's own headers) and
vidmora together in one process, both on the virtual card: the proof that
the virtual card speaks the driver's binary interface, and that vidmora's
frames and GStreamer's cross between the two exactly.

Each scenario runs in a fresh interpreter (gst_scenarios.py), because
GStreamer enumerates the card's devices once per process and keeps them."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

SCENARIOS = pathlib.Path(__file__).with_name("gst_scenarios.py")

try:  # the plugin and the Python bindings come with the development root
    import gi

    gi.require_version("Gst", "1.0")
    from gi.repository import Gst

    Gst.init(None)
    HAVE_PLUGIN = Gst.ElementFactory.find("decklinkvideosrc") is not None
    from gst_scenarios import KEPT_BY_GSTREAMER
except (ImportError, ValueError):
    HAVE_PLUGIN = False

pytestmark = pytest.mark.skipif(not HAVE_PLUGIN, reason="GStreamer's card plugin is not installed")



def run(*args):
    proc = subprocess.run([sys.executable, str(SCENARIOS), *map(str, args)], capture_output=True, text=True,
                          timeout=300, env=os.environ)
    lines = [line for line in proc.stdout.splitlines() if line.startswith("RESULT ")]
    assert proc.returncode == 0 and lines, proc.stdout[-3000:] + proc.stderr[-3000:]
    return json.loads(lines[-1][len("RESULT "):])


def only_kept(live):
    return {kind: n for kind, n in live.items() if n} == KEPT_BY_GSTREAMER


def still_live(live):
    """The kinds of card objects still live, as one short line (a dict of
    every kind would be cut short in the failure report)."""
    return "still live: " + ", ".join(f"{kind} {n}" for kind, n in sorted(live.items()) if n)


def test_gstreamer_lists_the_virtual_devices():
    result = run("devices")
    assert result["devices"] == [
        "Virtual Card 1 (Video Capture) | Video/Source/Hardware",
        "Virtual Card 1 (Video Output) | Video/Sink/Hardware",
        "Virtual Card 2 (Video Capture) | Video/Source/Hardware",
        "Virtual Card 2 (Video Output) | Video/Sink/Hardware",
        "Virtual Card 3 (Video Capture) | Video/Source/Hardware",
        "Virtual Card 3 (Video Output) | Video/Sink/Hardware",
    ]
    assert only_kept(result["final"]["live"]), still_live(result["final"]["live"])
    assert result["final"]["program_references"] == 3  # GStreamer's input callback on each device


@pytest.mark.parametrize("fmt, mode, size, caps_format", [
    ("2vuy", "1080p25", 1920 * 2 * 1080, "UYVY"),
    ("v210", "1080p25", 5120 * 1080, "v210"),
    # 1280 pixels are 3424 packed bytes; a v210 line is 27 blocks of 128.
    ("v210", "720p50", 3456 * 720, "v210"),
])
def test_gstreamer_captures_exactly_what_vidmora_plays(fmt, mode, size, caps_format):
    """vidmora plays eight different pictures on device 0, looped back into
    device 1, where decklinkvideosrc captures them: the same bytes at
    GStreamer's stride, in order, none missing, each with the RP188
    timecode the output ran."""
    result = run("gst_captures", fmt, 8, mode)
    assert result["played"] == result["received"] == 8
    assert result["same_bytes"] == [True] * 8
    assert result["sizes"] == [size] * 8
    assert f"format=(string){caps_format}" in result["caps"]
    if mode == "1080p25":  # above 30 frames a second, RP188 counts frame pairs
        assert result["timecodes"] == [[0, 0, 0, n] for n in range(8)]
    assert only_kept(result["final"]["live"]), still_live(result["final"]["live"])
    # The input callbacks of the three devices, and the frame allocator
    # GStreamer gave the input it opened.
    assert result["final"]["program_references"] == 4


def test_gstreamer_reads_the_timecode_vidmora_sends():
    """vidmora's output counts RP188 timecode from 10:20:30:21 at 25 frames a
    second, over a second's boundary; decklinkvideosrc, capturing the looped
    back device, puts each picture's timecode on its buffer."""
    result = run("gst_captures", "2vuy", 6, "1080p25", "10:20:30:21")
    assert result["played"] == result["received"] == 6
    assert result["same_bytes"] == [True] * 6
    expected = [[10, 20, 30, 21], [10, 20, 30, 22], [10, 20, 30, 23], [10, 20, 30, 24], [10, 20, 31, 0],
                [10, 20, 31, 1]]
    assert result["timecodes"] == expected
    assert result["card_timecodes"] == expected
    assert only_kept(result["final"]["live"]), still_live(result["final"]["live"])


@pytest.mark.parametrize("mode, fmt, geometry", [
    ("1080p25", "2vuy", [1920, 1080, 3840, "Hp25"]),
    ("720p50", "v210", [1280, 720, 3456, "hp50"]),
])
def test_vidmora_captures_what_gstreamer_plays(mode, fmt, geometry):
    """decklinkvideosink plays videotestsrc frames (scheduled playback) on
    device 0, looped back into device 1, where vidmora.DeckLinkInput
    captures them: every captured frame is one the card showed, byte for
    byte (v210 with the card's lines), in order, tagged with the mode
    played. (Whether GStreamer's frames come in time is the benchmark's
    business: bench/scheduled.)"""
    frames = 50
    result = run("vidmora_captures", mode, frames, fmt)
    assert result["shown_row_bytes"] == [geometry[2]]
    assert result["error"] is None and result["eos"]
    assert result["scheduled"] >= frames
    assert set(result["results"]) <= {"completed", "displayed_late", "dropped", "flushed"}
    # Every frame the card showed came from scheduled playback, pictures of
    # the moving ball (GStreamer may hand its preroll picture over twice).
    assert result["shown_scheduled"]
    assert result["shown_distinct"] >= max(10, result["shown"] - 2)
    # Captured: the card's own picture until the first frame arrives (how
    # many depends on how soon GStreamer starts, slower on a loaded machine),
    # then only frames the card showed, never going back, up to the last one.
    captured = result["captured_as"]
    first = next(i for i, n in enumerate(captured) if n is not None)
    assert None not in captured[first:]
    width, height, row_bytes, code = geometry
    expected = [width, height, row_bytes, int.from_bytes(code.encode(), "big")]
    assert all(g == expected for g in result["geometry"][first:])
    assert captured[first:] == sorted(captured[first:])
    assert captured[-1] == result["shown"] - 1
    assert only_kept(result["final"]["live"]), still_live(result["final"]["live"])
    # GStreamer's callbacks on the inputs of devices 0 and 2 (vidmora's
    # replaced it on device 1's).
    assert result["final"]["program_references"] == 2


def test_gstreamer_opens_a_source_while_a_frame_goes_to_its_callback():
    """GStreamer's source sets its frame allocator holding the lock its input
    callback takes: the card does not wait there for the delivery under way
    (it once waited, and the callback waited for the lock, for ever)."""
    result = run("source_opens_while_delivering")
    assert result["opened"] and result["stepped"] == 1
    assert only_kept(result["final"]["live"]), still_live(result["final"]["live"])


def test_vidmora_names_completions_that_a_sink_took():
    """A sink that starts (and fails) on a device where vidmora plays
    scheduled frames sets its own completion callback, the card's only one
    for that output: vidmora says where its frames went, and its stop does
    not wait for them."""
    result = run("sink_takes_completions")
    assert result["sink_error"]
    assert result["results"] == [True, True, False, True]
    assert result["messages"] == [
        "Scheduled playback queue full: the card holds none of the queued frames; their completions go to another "
        "callback (another program in the process may have set its own on the device)"]
    assert only_kept(result["final"]["live"]), still_live(result["final"]["live"])


def in_order(runs):
    return None not in runs and runs == sorted(set(runs))


def in_order_or_started_over(runs):
    """In order, or in order from the start twice: GStreamer's audio sink,
    on a loaded machine, has been seen to begin its stream again from the
    ramp's first sample once after the first samples played."""
    restarts = [i for i in range(1, len(runs)) if runs[i] is not None and runs[i - 1] is not None
                and runs[i] <= runs[i - 1]]
    if not restarts:
        return in_order(runs)
    return restarts == restarts[:1] and runs[restarts[0]] == 0 and in_order(runs[:restarts[0]]) \
        and in_order(runs[restarts[0]:])


def test_vidmora_captures_gstreamers_sound_with_the_pictures():
    """decklinkvideosink and decklinkaudiosink play on device 0 (a ramp of
    samples from an appsrc); vidmora captures the looped-back pictures with
    their sound on device 1: the ramp's own samples, in order."""
    result = run("gst_plays_sound", 50)
    assert result["error"] is None and result["eos"]
    assert result["enabled"] == [2, 32, 0]  # GStreamer's continuous stream
    # GStreamer drops a buffer it finds late (on a loaded machine, many): what
    # plays is the ramp's own samples, in order, and so is what arrives.
    assert in_order_or_started_over(result["played_runs"]) and result["played_runs"]
    assert result["shapes"] == [2] and result["dtypes"] == ["int32"]
    assert in_order_or_started_over(result["captured_runs"]) and result["captured_runs"]
    assert set(result["captured_runs"]) <= set(result["played_runs"])
    assert only_kept(result["final"]["live"]), still_live(result["final"]["live"])


def test_gstreamer_captures_vidmoras_sound():
    """vidmora plays 40 pictures with their samples (scheduled playback with
    audio) on device 0; decklinkvideosrc and decklinkaudiosrc capture them on
    device 1: each frame's samples exactly, in order."""
    result = run("gst_hears_vidmora", 40)
    assert result["input_audio"] == [True, 2, 32]
    runs = result["runs"]
    assert in_order(runs) and runs
    assert all(start % 1920 == 0 and start < 40 * 1920 for start in runs)
    assert only_kept(result["final"]["live"]), still_live(result["final"]["live"])
