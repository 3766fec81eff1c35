"""DeckLinkOutput playout through the virtual card: initialize, setup_output,
set_frame_data, display_frame, stop_output, cleanup, their messages, and the
release of every card reference."""

import gc
import os
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import vidmora
from vidmora import DisplayMode, PixelFormat

NOT_INITIALIZED = "DeckLink output not initialized\n"


def settings(mode=DisplayMode.HD1080p25, fmt=PixelFormat.YUV10, width=1920, height=1080, framerate=25.0):
    s = vidmora.VideoSettings()
    s.mode, s.format, s.width, s.height, s.framerate = mode, fmt, width, height, framerate
    return s


def ops(card, name):
    return [c for c in card.calls() if c["op"] == name]


@pytest.fixture
def output(card, capfd):
    """An output opened on device 0, cleaned up afterwards."""
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0)
    capfd.readouterr()
    yield out
    out.cleanup()


@pytest.fixture
def playing(output, capfd):
    """An output set up in 1080p25 v210."""
    assert output.setup_output(settings())
    capfd.readouterr()
    return output


def assert_released(card):
    gc.collect()
    assert card.live_total() == 0, card.live_objects()
    assert card.live_references() == 0
    assert card.program_references() == 0


# --- initialize ---------------------------------------------------------------------------


@pytest.mark.parametrize("index", [0, 1])
def test_initialize_opens_device_silently(card, capfd, index):
    out = vidmora.DeckLinkOutput()
    assert out.initialize(index) is True
    assert capfd.readouterr().err == ""
    live = card.live_objects()
    assert (live["device"], live["output"], live["configuration"], live["iterator"]) == (1, 1, 1, 0)
    out.cleanup()
    assert_released(card)


@pytest.mark.parametrize("index", [3, 5, -1, 2**31 - 1])
def test_initialize_without_such_device(card, capfd, index):
    out = vidmora.DeckLinkOutput()
    assert out.initialize(index) is False
    assert capfd.readouterr().err == f"Could not find DeckLink device at index {index}\n"
    assert_released(card)  # the iterator and the devices passed over are released


@pytest.mark.parametrize(
    "op, device_fields, message",
    [
        ("CreateDeckLinkIteratorInstance", {}, "Could not create DeckLink iterator"),
        ("IDeckLinkIterator.Next", {}, "Could not find DeckLink device at index 0"),
        ("IDeckLink.QueryInterface.IDeckLinkOutput", {}, "Could not get IDeckLinkOutput interface"),
        (None, {"has_output": False}, "Could not get IDeckLinkOutput interface"),
        ("IDeckLink.QueryInterface.IDeckLinkConfiguration", {}, "Could not get IDeckLinkConfiguration interface"),
        (None, {"has_configuration": False}, "Could not get IDeckLinkConfiguration interface"),
    ],
)
def test_initialize_failures(card, capfd, op, device_fields, message):
    if op:
        card.fail(op)
    if device_fields:
        card.configure([card.DeviceConfig(**device_fields)])
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0) is False
    assert capfd.readouterr().err == message + "\n"
    # What was acquired stays held until cleanup, which releases it once.
    out.cleanup()
    out.cleanup()
    assert capfd.readouterr().err == ""
    assert_released(card)
    # The object can be opened again afterwards.
    card.clear_failures()
    card.reset()
    assert out.initialize(0)
    out.cleanup()
    assert_released(card)


def test_initialize_twice_releases_the_first_device(card, capfd):
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0)
    assert out.setup_output(settings())
    assert out.initialize(1)
    live = card.live_objects()
    assert (live["device"], live["output"], live["configuration"]) == (1, 1, 1)
    # The first device's output was turned off before it was let go.
    assert card.output_state(0)["enabled"] is False
    assert capfd.readouterr().err == ""
    del out
    assert_released(card)


# --- setup_output --------------------------------------------------------------------------


def test_setup_output_before_initialize(card, capfd):
    out = vidmora.DeckLinkOutput()
    assert out.setup_output(settings()) is False
    assert capfd.readouterr().err == NOT_INITIALIZED


def test_setup_output_after_cleanup(card, capfd, output):
    output.cleanup()
    assert output.setup_output(settings()) is False
    assert capfd.readouterr().err == NOT_INITIALIZED


def test_setup_output_enables_the_mode(card, capfd, output):
    assert output.setup_output(settings(DisplayMode.HD720p50, PixelFormat.YUV8, 1280, 720)) is True
    assert capfd.readouterr().err == ""
    state = card.output_state(0)
    assert state["enabled"] and state["mode"] == DisplayMode.HD720p50.value
    [enable] = ops(card, "IDeckLinkOutput.EnableVideoOutput")
    assert enable["args"] == (DisplayMode.HD720p50.value, 0)
    info = output.get_current_output_info()
    assert (info.display_mode, info.pixel_format, info.width, info.height) == (
        DisplayMode.HD720p50, PixelFormat.YUV8, 1280, 720)


@pytest.mark.parametrize(
    "op, message",
    [
        ("IDeckLinkOutput.GetDisplayModeIterator", "Could not get display mode iterator"),
        ("IDeckLinkDisplayModeIterator.Next", "Could not find display mode"),
    ],
)
def test_setup_output_mode_lookup_failures_leave_object_unchanged(card, capfd, output, op, message):
    card.fail(op)
    assert output.setup_output(settings(DisplayMode.HD720p50, PixelFormat.BGRA, 1280, 720)) is False
    assert capfd.readouterr().err == message + "\n"
    info = output.get_current_output_info()
    assert (info.display_mode, info.pixel_format, info.width) == (DisplayMode.HD1080p25, PixelFormat.YUV10, 1920)
    assert card.output_state(0)["enabled"] is False
    assert ops(card, "IDeckLinkConfiguration.SetFlag") == []
    assert output.set_frame_data(np.zeros(1, np.uint8)) is False  # buffer still empty
    assert capfd.readouterr().err == "Frame data too large\n"
    output.cleanup()
    assert_released(card)


def test_setup_output_mode_the_device_lacks(card, capfd):
    modes = [m for m in card.standard_modes() if m.name in ("1080p25", "720p50")]
    card.configure([card.DeviceConfig(modes=modes)])
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0)
    assert out.setup_output(settings(DisplayMode.HD1080p2997)) is False
    assert capfd.readouterr().err == "Could not find display mode\n"
    assert out.setup_output(settings(DisplayMode.HD720p50, width=1280, height=720)) is True
    out.cleanup()
    assert_released(card)


def test_setup_output_enable_failure_keeps_new_settings_but_not_the_buffer(card, capfd, output):
    card.fail("IDeckLinkOutput.EnableVideoOutput")
    new = settings(DisplayMode.HD720p50, PixelFormat.BGRA, 1280, 720, 50.0)
    assert output.setup_output(new) is False
    assert capfd.readouterr().err == "Could not enable video output\n"
    info = output.get_current_output_info()
    assert (info.display_mode, info.pixel_format, info.width, info.height, info.framerate) == (
        DisplayMode.HD720p50, PixelFormat.BGRA, 1280, 720, 50.0)
    assert output.set_frame_data(np.zeros(1, np.uint8)) is False
    assert capfd.readouterr().err == "Frame data too large\n"
    assert card.output_state(0)["enabled"] is False
    card.clear_failures()
    assert output.setup_output(new) is True  # enables it now


@pytest.mark.parametrize("fmt, width, height, message", [
    (PixelFormat.BGRA, -16, 1080, "Invalid frame size"),
    (PixelFormat.YUV10, 1920, -1, "Invalid frame size"),
    (PixelFormat.YUV8, -(2**31), 0, "Invalid frame size"),
    # The frame size overflows 64 bits (v210), or wraps to 272 bytes when
    # computed modulo 2^64 (R12L).
    (PixelFormat.YUV10, 2**31 - 1, 2**31 - 1, "Frame size too large"),
    (PixelFormat.RGB12, 1937527265, 2115725812, "Frame size too large"),
    # More than a card frame can hold (2^31 - 1 bytes): 26.7 GB, 5 GB, 2 GiB.
    (PixelFormat.YUV10, 100000, 100000, "Frame size too large"),
    (PixelFormat.YUV8, 50000, 50000, "Frame size too large"),
    (PixelFormat.BGRA, 32768, 16384, "Frame size too large"),
])
@pytest.mark.parametrize("was_playing", [False, True])
def test_setup_output_refuses_a_raster_it_cannot_hold(card, capfd, output, fmt, width, height, message, was_playing):
    """Refused before anything changes: settings, output state, the 4:4:4
    flag and the frame buffer stay as they were, and nothing is raised."""
    before = settings(DisplayMode.HD1080p25, PixelFormat.YUV10, 1920, 1080)
    if was_playing:
        assert output.setup_output(before)
    capfd.readouterr()
    card.clear_calls()
    assert output.setup_output(settings(DisplayMode.HD720p50, fmt, width, height)) is False
    assert capfd.readouterr().err == message + "\n"
    assert [c["op"] for c in card.calls() if "DisplayMode" not in c["op"]] == []  # no SetFlag, Enable, Disable
    info = output.get_current_output_info()
    assert (info.display_mode, info.pixel_format, info.width, info.height) == (
        before.mode, before.format, before.width, before.height)
    assert card.output_state(0)["enabled"] is was_playing
    size = 5529600 if was_playing else 0
    assert output.set_frame_data(np.zeros(size, np.uint8)) is True
    assert output.set_frame_data(np.zeros(size + 1, np.uint8)) is False
    assert capfd.readouterr().err == "Frame data too large\n"


def test_setup_output_refuses_a_buffer_it_cannot_allocate(tmp_path):
    """With the address space limited, a 1 GiB frame cannot be had: the
    refusal leaves the running output as it was (in a fresh interpreter, whose
    address space can be limited)."""
    if os.environ.get("VIDMORA_SANITIZER"):
        pytest.skip("the sanitizers' shadow memory needs an unlimited address space")
    script = textwrap.dedent("""
        import resource
        import numpy as np
        import vidmora_virtual as vv
        import vidmora
        out = vidmora.DeckLinkOutput()
        assert out.initialize(0)
        s = vidmora.VideoSettings()
        assert out.setup_output(s)
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (512 << 20), hard))
        s.mode, s.format, s.width, s.height = vidmora.DisplayMode.HD720p50, vidmora.PixelFormat.BGRA, 32768, 8192
        print(out.setup_output(s), flush=True)
        info = out.get_current_output_info()
        print(info.display_mode.name, info.width, vv.output_state(0)["enabled"], vv.output_state(0)["mode"])
        print(out.set_frame_data(np.zeros(5529600, np.uint8)), out.display_frame())
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["False", f"HD1080p25 1920 True {int(DisplayMode.HD1080p25)}", "True True"]
    assert result.stderr == "Could not allocate frame buffer\n"


@pytest.mark.parametrize(
    "fmt, width, height, size",
    [
        (PixelFormat.YUV10, 1920, 1080, 5529600),
        (PixelFormat.YUV10, 1280, 720, 3424 * 720),
        (PixelFormat.YUV10, 2048, 1080, ((2048 + 5) // 6) * 16 * 1080),
        (PixelFormat.YUV10, 3840, 2160, 10240 * 2160),
        (PixelFormat.BGRA, 1920, 1080, 8294400),
        (PixelFormat.RGB10, 1920, 1080, 8294400),
        (PixelFormat.RGB12, 1920, 1080, 9331200),
        (PixelFormat.RGB12, 1281, 720, 161 * 36 * 720),
        (PixelFormat.YUV8, 1920, 1080, 4147200),
        (PixelFormat.YUV8, 1280, 720, 1843200),
    ],
)
def test_frame_buffer_size_per_format(card, capfd, output, fmt, width, height, size):
    # Rasters other than the mode's: the object takes any, the card only with
    # its option.
    card.set_options(any_raster=True)
    assert output.setup_output(settings(DisplayMode.HD1080p25, fmt, width, height))
    assert output.set_frame_data(np.zeros(size, np.uint8)) is True
    assert output.set_frame_data(np.zeros(size + 1, np.uint8)) is False
    assert capfd.readouterr().err == "Frame data too large\n"
    # The card gets frames of that raster, with the card's lines (v210: whole
    # 128-byte blocks of 48 pixels).
    assert output.display_frame()
    [frame] = card.frames()
    line = (width + 47) // 48 * 128 if fmt == PixelFormat.YUV10 else size // height
    assert (frame.width, frame.height, frame.row_bytes) == (width, height, line)
    assert frame.pixel_format == fmt.value


def test_v210_buffer_matches_encoder_output(card, output):
    assert output.setup_output(settings(DisplayMode.HD720p50, PixelFormat.YUV10, 1280, 720))
    rgb = np.zeros((720, 1280, 3), np.uint16)
    assert output.set_frame_data(vidmora.rgb_uint16_to_yuv10(rgb, 1280, 720)) is True


@pytest.mark.parametrize(
    "fmt, flag",
    [
        (PixelFormat.RGB10, True),
        (PixelFormat.RGB12, True),
        (PixelFormat.BGRA, False),
        (PixelFormat.YUV10, False),
        (PixelFormat.YUV8, False),
    ],
)
def test_setup_output_sets_the_444_flag(card, output, fmt, flag):
    assert output.setup_output(settings(fmt=PixelFormat.RGB12 if not flag else PixelFormat.YUV8))
    assert output.setup_output(settings(fmt=fmt))
    assert card.configuration(0)["444o"] is flag
    assert output.get_current_output_info().rgb444_mode_enabled is flag
    assert output.display_frame()
    assert card.frames()[-1].rgb444 is flag


def test_setup_output_ignores_a_refused_444_flag(card, capfd, output):
    card.fail("IDeckLinkConfiguration.SetFlag")
    assert output.setup_output(settings(fmt=PixelFormat.RGB12)) is True
    assert capfd.readouterr().err == ""
    assert output.get_current_output_info().rgb444_mode_enabled is False


def test_mode_change_disables_and_reenables(card, playing):
    card.clear_calls()
    assert playing.setup_output(settings(fmt=PixelFormat.BGRA))  # same mode, other format
    assert ops(card, "IDeckLinkOutput.DisableVideoOutput") == []
    assert ops(card, "IDeckLinkOutput.EnableVideoOutput") == []
    assert playing.setup_output(settings(DisplayMode.HD1080p50, PixelFormat.BGRA))
    names = [c["op"] for c in card.calls() if c["op"].endswith("VideoOutput")]
    assert names == ["IDeckLinkOutput.DisableVideoOutput", "IDeckLinkOutput.EnableVideoOutput"]
    assert ops(card, "IDeckLinkOutput.EnableVideoOutput")[0]["args"][0] == DisplayMode.HD1080p50.value
    assert card.output_state(0)["mode"] == DisplayMode.HD1080p50.value


def test_setup_output_copies_the_settings(card, playing):
    s = settings(fmt=PixelFormat.BGRA)
    assert playing.setup_output(s)
    s.width = 16
    assert playing.get_current_output_info().width == 1920


# --- set_frame_data ------------------------------------------------------------------------


def test_set_frame_data_before_setup_takes_only_empty_arrays(card, capfd):
    out = vidmora.DeckLinkOutput()
    assert out.set_frame_data(np.zeros(0, np.uint8)) is True
    assert out.set_frame_data(np.zeros(1, np.uint8)) is False
    assert capfd.readouterr().err == "Frame data too large\n"


def test_shorter_frame_keeps_the_tail_of_the_previous(card, playing):
    first = np.full(5529600, 7, np.uint8)
    second = np.arange(1000, dtype=np.uint8)
    assert playing.set_frame_data(first)
    assert playing.set_frame_data(second)
    assert playing.display_frame()
    data = np.frombuffer(card.frames()[-1].data, np.uint8)
    assert np.array_equal(data[:1000], second)
    assert np.all(data[1000:] == 7)


def test_refused_frame_leaves_buffer_unchanged(card, playing):
    assert playing.set_frame_data(np.full(5529600, 3, np.uint8))
    assert playing.set_frame_data(np.zeros(5529601, np.uint8)) is False
    assert playing.display_frame()
    assert np.all(np.frombuffer(card.frames()[-1].data, np.uint8) == 3)


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda b: b, id="1-d"),
        pytest.param(lambda b: b.reshape(1080, 5120), id="2-d"),
        pytest.param(lambda b: np.stack([b, b], 1)[:, 0], id="strided-view"),
        pytest.param(lambda b: b[::-1], id="reversed-view"),
        pytest.param(lambda b: b.reshape(5120, 1080).T, id="transposed-view"),
        pytest.param(lambda b: b.astype(np.uint16), id="uint16"),
        pytest.param(lambda b: b.tolist(), id="list"),
    ],
)
def test_set_frame_data_takes_the_elements_in_c_order(card, playing, make):
    """Any array is taken element by element in C order, a view included."""
    base = (np.arange(5529600) * 7 % 251).astype(np.uint8)
    frame = make(base)
    expected = np.asarray(frame).astype(np.uint8).ravel(order="C")
    assert playing.set_frame_data(frame)
    assert playing.display_frame()
    assert card.frames()[-1].data == expected.tobytes()


@pytest.mark.parametrize("frame", [
    pytest.param(lambda: np.broadcast_to(np.zeros(1, np.uint8), (2**40,)), id="2^40-byte-stride-0"),
    pytest.param(lambda: np.broadcast_to(np.zeros(1, np.float64), (2**20, 2**20)), id="float64-stride-0"),
    pytest.param(lambda: np.broadcast_to(np.zeros((1, 1), np.uint8), (2**20, 2**20)).T, id="transposed"),
    pytest.param(lambda: np.zeros(5529601, np.uint16)[::1], id="one-element-too-many"),
])
def test_set_frame_data_checks_the_size_before_copying(card, capfd, playing, frame):
    """A view standing for more bytes than memory holds is refused as too
    large, without an attempt to copy it."""
    assert playing.set_frame_data(frame()) is False
    assert capfd.readouterr().err == "Frame data too large\n"


def test_set_frame_data_casts_other_dtypes(card, playing):
    assert playing.set_frame_data(np.array([256 + 5, 300, 7], np.uint16))
    assert playing.display_frame()
    assert card.frames()[-1].data[:3] == bytes([5, 300 % 256, 7])


# --- display_frame -------------------------------------------------------------------------


def test_display_frame_before_initialize(card, capfd):
    out = vidmora.DeckLinkOutput()
    assert out.display_frame() is False
    assert capfd.readouterr().err == NOT_INITIALIZED


def test_display_frame_records_the_frame(card, capfd, playing):
    data = (np.arange(5529600) % 256).astype(np.uint8)
    assert playing.set_frame_data(data)
    assert playing.display_frame() is True
    assert capfd.readouterr().err == ""
    [frame] = card.frames(0)
    assert (frame.width, frame.height, frame.row_bytes) == (1920, 1080, 5120)
    assert frame.pixel_format == PixelFormat.YUV10.value
    assert frame.flags == 0
    assert frame.mode == DisplayMode.HD1080p25.value
    assert frame.data == data.tobytes()
    [create] = ops(card, "IDeckLinkOutput.CreateVideoFrame")
    assert create["args"] == (1920, 1080, 5120, PixelFormat.YUV10.value, 0)


def test_each_display_makes_a_new_frame_and_releases_it(card, playing):
    for n in range(1, 4):
        assert playing.display_frame()
        assert len(ops(card, "IDeckLinkOutput.CreateVideoFrame")) == n
        assert card.live_objects()["video_frame"] == 0


@pytest.mark.parametrize("thread", ["caller", "card", "alternate"])
def test_display_from_either_card_thread(card, playing, thread):
    card.set_options(display_thread=thread)
    for value in range(4):
        assert playing.set_frame_data(np.full(5529600, value, np.uint8))
        assert playing.display_frame()
    frames = card.frames()
    assert [f.data[0] for f in frames] == [0, 1, 2, 3]
    expected = {"caller": [False] * 4, "card": [True] * 4, "alternate": [False, True, False, True]}[thread]
    assert [f.on_card_thread for f in frames] == expected


@pytest.mark.parametrize("width", [60, 1280, 4096])
@pytest.mark.parametrize("how", ["display", "scheduled"])
def test_v210_frames_reach_the_card_at_its_line_pitch(card, capfd, width, how):
    """The program gives packed v210 rows; the card's frames have lines of
    whole 128-byte blocks: each row lands at the start of its line, the rest
    of the line is zero."""
    height = 3
    card.configure([card.DeviceConfig(modes=[card.ModeConfig("hp50", "720p50", width, height, 1000, 50000)])])
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0)
    assert out.setup_output(settings(DisplayMode.HD720p50, PixelFormat.YUV10, width, height, 50.0))
    row, line = (width + 5) // 6 * 16, (width + 47) // 48 * 128
    packed = np.random.default_rng(width).integers(0, 256, row * height, dtype=np.uint8)
    if how == "display":
        assert out.set_frame_data(packed)
        assert out.display_frame()
    else:
        assert out.start_scheduled_playback(preroll=1, queue_frames=2)
        assert out.schedule_frame(packed)
        deadline = time.monotonic() + 20
        while not card.frames() and time.monotonic() < deadline:
            time.sleep(0.005)
        assert out.stop_scheduled_playback()
    frame = card.frames()[0]
    assert (frame.width, frame.row_bytes) == (width, line)
    lines = np.frombuffer(frame.data, np.uint8).reshape(height, line)
    assert lines[:, :row].tobytes() == packed.tobytes()
    assert not lines[:, row:].any()
    assert capfd.readouterr().err == ""
    # What the program gives stays the packed frame.
    assert out.set_frame_data(np.zeros(row * height + 1, np.uint8)) is False
    out.cleanup()


@pytest.mark.parametrize("stopped", [False, True])
def test_display_frame_while_output_disabled_asks_the_card_for_no_frame(card, capfd, output, stopped):
    # Without setup_output, or after stop_output, the output is off: a card
    # makes no frame for it.
    if stopped:
        assert output.setup_output(settings(DisplayMode.HD1080p25, PixelFormat.YUV10, 1920, 1080))
        assert output.stop_output()
    card.clear_calls()
    assert output.display_frame() is False
    assert capfd.readouterr().err == "Could not create frame\n"
    assert ops(card, "IDeckLinkOutput.CreateVideoFrame") == []
    assert card.live_objects()["video_frame"] == 0


@pytest.mark.parametrize(
    "op, message",
    [
        ("IDeckLinkOutput.CreateVideoFrame", "Could not create frame"),
        ("IDeckLinkOutput.DisplayVideoFrameSync", "Could not display video frame"),
    ],
)
@pytest.mark.parametrize("wrapped", [False, True])
def test_display_frame_failures(card, capfd, playing, op, message, wrapped):
    if wrapped:
        playing.set_eotf(vidmora.Eotf.PQ)
    card.fail(op, times=1)
    assert playing.display_frame() is False
    assert capfd.readouterr().err == message + "\n"
    assert card.live_objects()["video_frame"] == 0
    assert card.program_references() == 0
    assert playing.display_frame() is True  # the next one goes through
    assert len(card.frames()) == 1


def test_display_frame_goes_on_when_the_buffer_cannot_be_had(card, capfd, playing):
    card.fail("IDeckLinkVideoFrame.GetBytes", times=1)
    assert playing.set_frame_data(np.full(5529600, 9, np.uint8))
    assert playing.display_frame() is True
    assert capfd.readouterr().err == ""
    assert len(card.frames()) == 1


@pytest.mark.parametrize("width, height, asked", [
    (0, 1080, True),             # the card refuses an empty raster
    (600_000_000, 0, False),     # rows too long for the card's 32-bit sizes: not asked for
])
def test_display_frame_with_a_raster_the_card_cannot_make(card, capfd, output, width, height, asked):
    assert output.setup_output(settings(fmt=PixelFormat.BGRA, width=width, height=height))
    assert output.display_frame() is False
    assert capfd.readouterr().err == "Could not create frame\n"
    assert len(ops(card, "IDeckLinkOutput.CreateVideoFrame")) == int(asked)


# --- stop_output and cleanup ---------------------------------------------------------------


def test_stop_output(card, capfd, playing):
    assert playing.stop_output() is True
    assert card.output_state(0)["enabled"] is False
    card.clear_calls()
    assert playing.stop_output() is True  # nothing left to stop
    assert ops(card, "IDeckLinkOutput.DisableVideoOutput") == []
    # A later setup_output enables it again.
    assert playing.setup_output(settings())
    assert card.output_state(0)["enabled"] is True
    assert capfd.readouterr().err == ""


def test_stop_output_on_fresh_object(card, capfd):
    out = vidmora.DeckLinkOutput()
    assert out.stop_output() is True
    out.cleanup()
    out.cleanup()
    assert capfd.readouterr().err == ""


def test_cleanup_disables_output_and_releases_everything(card, capfd, playing):
    playing.set_matrix(vidmora.Matrix.Rec2020)
    assert playing.display_frame()
    playing.cleanup()
    assert card.output_state(0)["enabled"] is False
    assert_released(card)
    assert playing.display_frame() is False
    assert capfd.readouterr().err == NOT_INITIALIZED
    # Settings are kept.
    assert playing.get_current_output_info().pixel_format == PixelFormat.YUV10


def run_scenario(out, card, name):
    """Exercises the object; leaves it in various states."""
    assert out.initialize(0)
    if name == "opened":
        return
    assert out.setup_output(settings())
    if name == "failed-display":
        card.fail("IDeckLinkOutput.DisplayVideoFrameSync", times=1)
        out.display_frame()
        return
    if name == "wrapped-held":
        card.set_options(keep_last_frame=True, display_thread="card")
        out.set_eotf(vidmora.Eotf.HLG)
    out.display_frame()
    out.get_supported_display_modes()
    out.get_current_output_info()
    out.get_video_settings(DisplayMode.HD720p50)
    out.is_pixel_format_supported(DisplayMode.HD720p50, PixelFormat.BGRA)
    out.get_device_list()
    vidmora.get_device_capabilities(1)


@pytest.mark.parametrize("name", ["opened", "failed-display", "playing", "wrapped-held"])
@pytest.mark.parametrize("end", ["cleanup", "garbage-collection"])
def test_references_come_back_to_zero(card, capfd, name, end):
    out = vidmora.DeckLinkOutput()
    run_scenario(out, card, name)
    assert card.live_total() > 0
    if end == "cleanup":
        out.cleanup()
    else:
        del out
    assert_released(card)
    if name != "failed-display":
        assert capfd.readouterr().err == ""
