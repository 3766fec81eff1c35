"""Capture through the virtual card: start_capture, format detection and the
restart in the detected format, the frame hand-off into CapturedFrame (bytes,
colorimetry, HDR metadata, timecode), capture_frame's waits and messages, and
the lifetime of CapturedFrame.data."""

import gc

import pytest
import vidmora_virtual as vv
from input_support import (
    FULL_METADATA,
    RGB10,
    RGB12,
    SMALL_HEIGHT,
    SMALL_WIDTH,
    YUV8,
    YUV10,
    assert_released,
    open_input,
    ops,
    pattern,
    sequence_of,
    small_devices,
)

import vidmora
from vidmora import DisplayMode, Eotf, Matrix, PixelFormat

V210_ROW = 256  # v210 row bytes of the 96-pixel raster


@pytest.fixture
def small(card):
    small_devices(card)
    return card


@pytest.fixture
def timed(small):
    """Frames as fast as the card can deliver them."""
    small.set_delivery(0, fps=0)
    return small


@pytest.fixture
def manual(small):
    """Frames only when the test steps the card."""
    small.set_delivery(0, manual=True)
    return small


@pytest.fixture
def inp(small, capfd):
    obj = open_input(capfd)
    yield obj
    obj.cleanup()
    del obj
    assert_released(small)


def capture(inp, timeout_ms=5000):
    frame = vidmora.CapturedFrame()
    assert inp.capture_frame(frame, timeout_ms), "no frame"
    return frame


# --- start_capture ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "fmt, code",
    [
        (PixelFormat.YUV8, "2vuy"),
        (PixelFormat.BGRA, "BGRA"),
        (PixelFormat.YUV10, "v210"),
        (PixelFormat.RGB10, "r210"),
        (PixelFormat.RGB12, "R12B"),
    ],
)
def test_start_capture_enables_with_format_detection(manual, inp, capfd, fmt, code):
    assert inp.start_capture(fmt) is True
    assert capfd.readouterr().err == ""
    enable = ops(manual, "IDeckLinkInput.EnableVideoInput")
    assert [c["args"] for c in enable] == [(vv.fourcc("Hp29"), vv.fourcc(code), 1)]
    state = manual.input_state(0)
    assert (state["enabled"], state["streams_running"], state["mode"], state["pixel_format"]) == (
        True, True, "Hp29", code)


def test_start_capture_default_is_v210(manual, inp):
    assert inp.start_capture()
    assert manual.input_state(0)["pixel_format"] == "v210"


def test_start_capture_by_keyword_and_type_checks(manual, inp):
    assert inp.start_capture(format=PixelFormat.YUV8)
    with pytest.raises(TypeError):
        inp.start_capture(846624121)
    with pytest.raises(TypeError):
        inp.start_capture(DisplayMode.HD1080p25)


def test_start_capture_while_capturing_stops_the_streams_first(manual, inp):
    assert inp.start_capture()
    manual.clear_calls()
    assert inp.start_capture(PixelFormat.YUV8)
    names = [c["op"] for c in manual.calls(device=0) if c["op"].endswith(("Streams", "VideoInput"))]
    assert names == ["IDeckLinkInput.StopStreams", "IDeckLinkInput.DisableVideoInput",
                     "IDeckLinkInput.EnableVideoInput", "IDeckLinkInput.StartStreams"]
    state = manual.input_state(0)
    assert (state["enabled"], state["pixel_format"], state["streams_running"]) == (True, "2vuy", True)


@pytest.mark.parametrize("capturing", [False, True])
def test_unsupported_pixel_format(manual, inp, capfd, capturing):
    if capturing:
        assert inp.start_capture()
    assert inp.start_capture(PixelFormat(0)) is False
    assert capfd.readouterr().err == "Unsupported pixel format for capture\n"
    assert not manual.input_state(0)["enabled"]
    assert inp.capture_frame(vidmora.CapturedFrame(), 0) is False
    assert capfd.readouterr().err == "Input not enabled\n"


def test_enable_failure(manual, inp, capfd):
    manual.fail("IDeckLinkInput.EnableVideoInput")
    assert inp.start_capture() is False
    assert capfd.readouterr().err == "Could not enable video input with format detection\n"
    assert inp.capture_frame(vidmora.CapturedFrame(), 0) is False
    assert capfd.readouterr().err == "Input not enabled\n"


def test_start_streams_failure_leaves_capturing_set(manual, inp, capfd):
    manual.fail("IDeckLinkInput.StartStreams")
    assert inp.start_capture() is False
    assert capfd.readouterr().err == "Could not start input streams\n"
    assert manual.input_state(0)["enabled"]
    # capturing is set: capture_frame waits for detection instead of refusing.
    assert inp.capture_frame(vidmora.CapturedFrame(), 0) is False
    assert capfd.readouterr().err == "Timeout waiting for format detection\n"
    # A later stop_capture disables the input.
    assert inp.stop_capture()
    assert not manual.input_state(0)["enabled"]


# --- capture_frame's waits ---------------------------------------------------------------------


def test_capture_before_start_or_after_stop(timed, inp, capfd):
    frame = vidmora.CapturedFrame()
    assert inp.capture_frame(frame) is False
    assert capfd.readouterr().err == "Input not enabled\n"
    assert inp.start_capture()
    assert inp.capture_frame(frame)
    assert inp.stop_capture()
    assert inp.capture_frame(frame, 1000) is False
    assert capfd.readouterr().err == "Input not enabled\n"


@pytest.mark.parametrize("timeout", [0, -1, -2147483648])
def test_zero_and_negative_timeouts(manual, inp, capfd, timeout):
    assert inp.start_capture()
    frame = vidmora.CapturedFrame()
    assert inp.capture_frame(frame, timeout) is False
    assert capfd.readouterr().err == "Timeout waiting for format detection\n"
    assert manual.step(0) == 1  # a frame with a source: format detected
    assert inp.capture_frame(frame, timeout) is False
    assert capfd.readouterr().err == "Timeout waiting for frame\n"
    assert not frame.valid


def test_frame_wait_times_out(manual, inp, capfd):
    assert inp.start_capture()
    assert manual.step(0) == 1
    assert inp.capture_frame(vidmora.CapturedFrame(), 30) is False
    assert capfd.readouterr().err == "Timeout waiting for frame\n"


def test_two_captures_return_different_frames(timed, inp):
    assert inp.start_capture()
    frame = vidmora.CapturedFrame()
    seen = []
    for _ in range(5):
        assert inp.capture_frame(frame)
        seen.append(sequence_of(frame))
    assert seen == sorted(set(seen))


def test_frames_without_input_source_are_ignored(manual, inp, capfd):
    manual.set_signal(0, present=False)
    assert inp.start_capture()
    assert manual.step(0, 3) == 3
    assert manual.input_state(0)["frames_delivered"] == 3
    assert inp.capture_frame(vidmora.CapturedFrame(), 0) is False
    assert capfd.readouterr().err == "Timeout waiting for format detection\n"
    assert inp.get_detected_format().mode == DisplayMode.HD1080p2997  # the mode capture started in
    assert manual.input_state(0)["format_changes"] == 0


def test_frames_without_input_source_never_wake_capture(timed, inp, capfd):
    assert inp.start_capture()
    capture(inp)
    timed.set_signal(0, present=False)
    assert inp.capture_frame(vidmora.CapturedFrame(), 100) is False
    assert capfd.readouterr().err == "Timeout waiting for frame\n"
    assert any(no_source for *_, no_source in timed.deliveries(0))


def test_invalid_frame(timed, inp, capfd):
    assert inp.start_capture()
    good = capture(inp)
    timed.fail("IDeckLinkVideoInputFrame.GetBytes")
    timed.set_signal(0)  # returns once no frame made before the failure is on its way
    frame = good
    data = bytes(frame.data)
    assert inp.capture_frame(frame) is False
    assert capfd.readouterr().err == "Invalid frame received\n"
    assert frame.valid and bytes(frame.data) == data  # left as it was


# --- what a frame carries ------------------------------------------------------------------------


def test_frame_fields_from_the_card(timed, inp):
    assert inp.start_capture()
    frame = capture(inp)
    assert frame.valid
    assert (frame.width, frame.height, frame.row_bytes) == (SMALL_WIDTH, SMALL_HEIGHT, V210_ROW)
    assert frame.format == PixelFormat.YUV10
    assert frame.mode == DisplayMode.HD1080p2997  # no format change: the mode the input runs in
    assert bytes(frame.data) == pattern("v210", sequence_of(frame))
    assert frame.matrix == Matrix.Rec709 and frame.eotf == Eotf.SDR and not frame.has_metadata
    assert not frame.has_timecode


def test_big_endian_rgb_frames_before_a_format_change(timed, inp):
    timed.set_signal(0, mode="Hp29", flags=RGB10)
    assert inp.start_capture(PixelFormat.RGB10)
    frame = capture(inp)
    assert int(frame.format) == 1915892016
    assert frame.format.name == "???"
    assert frame.row_bytes == SMALL_WIDTH * 4
    assert timed.input_state(0)["format_changes"] == 0


@pytest.mark.parametrize(
    "flags, detected, code",
    [
        (RGB12, PixelFormat.RGB12, "R12L"),
        (RGB10, PixelFormat.RGB10, "R10l"),
        (vv.DETECTED_RGB444 | vv.DETECTED_8BIT, PixelFormat.RGB10, "R10l"),
        (YUV8, PixelFormat.YUV8, "2vuy"),
        (YUV10, PixelFormat.YUV10, "v210"),
        (vv.DETECTED_YCBCR422 | vv.DETECTED_12BIT, PixelFormat.YUV10, "v210"),
    ],
)
def test_format_change_restarts_in_detected_format(manual, inp, flags, detected, code):
    manual.set_signal(0, mode="Hp50", flags=flags)
    assert inp.start_capture(PixelFormat.BGRA)
    manual.clear_calls()
    assert manual.step(0) == 1
    assert manual.input_state(0)["format_changes"] == 1
    names = [(c["op"], c["args"]) for c in manual.calls(device=0) if c["op"].startswith("IDeckLinkInput.")]
    assert names == [
        ("IDeckLinkInput.PauseStreams", ()),
        ("IDeckLinkInput.EnableVideoInput", (vv.fourcc("Hp50"), vv.fourcc(code), 1)),
        ("IDeckLinkInput.FlushStreams", ()),
        ("IDeckLinkInput.StartStreams", ()),
    ]
    assert inp.get_detected_pixel_format() == detected
    settings = inp.get_detected_format()
    assert (settings.mode, settings.format, settings.width, settings.height, settings.framerate) == (
        DisplayMode.HD1080p50, detected, SMALL_WIDTH, SMALL_HEIGHT, 50.0)
    assert (settings.matrix, settings.eotf) == (Matrix.Rec709, Eotf.SDR)
    state = manual.input_state(0)
    assert (state["mode"], state["pixel_format"], state["streams_running"]) == ("Hp50", code, True)


def test_forced_format_change_with_matching_signal(manual, inp):
    assert inp.start_capture()
    manual.force_format_change(0)
    assert manual.step(0) == 1
    assert manual.input_state(0)["format_changes"] == 1
    assert inp.get_detected_format().mode == DisplayMode.HD1080p2997


@pytest.mark.parametrize(
    "op, detected, message",
    [
        # The input runs in the new mode: its mode and format are taken, the
        # rate the card does not give keeps its value.
        ("IDeckLinkDisplayMode.GetFrameRate", (DisplayMode.HD1080p50, PixelFormat.YUV8, 30000 / 1001), ""),
        # The card keeps the input in the mode capture started in: so do the
        # detected settings, and frames are tagged with it.
        ("IDeckLinkInput.EnableVideoInput", (DisplayMode.HD1080p2997, PixelFormat.YUV10, 30000 / 1001),
         "Could not enable video input in the detected format\n"),
    ],
)
def test_format_change_failures_inside_the_callback(manual, inp, capfd, op, detected, message):
    manual.set_signal(0, mode="Hp50", flags=YUV8)
    assert inp.start_capture()
    manual.fail(op)
    manual.step(0)
    settings = inp.get_detected_format()
    assert (settings.mode, settings.format, settings.framerate) == detected
    assert capfd.readouterr().err == message
    state = manual.input_state(0)
    assert (state["mode"], state["streams_running"]) == (vv.fourcc_text(detected[0].value), True)


def test_frames_are_tagged_with_the_mode_the_input_runs_in(timed, inp):
    # A signal in the mode capture starts in brings no format change: its
    # frames carry that mode, and so does the detected format.
    assert inp.start_capture()
    assert capture(inp).mode == DisplayMode.HD1080p2997
    assert inp.get_detected_format().mode == DisplayMode.HD1080p2997
    timed.set_signal(0, mode="Hp59", flags=YUV10)
    frame = capture(inp)
    assert frame.mode == DisplayMode.HD1080p5994
    assert timed.input_state(0)["format_changes"] == 1
    # A restart enables the input in the starting mode again: a signal in
    # that mode is tagged with it, without a change.
    assert inp.stop_capture()
    timed.set_signal(0, mode="Hp29", flags=YUV10)
    assert inp.start_capture()
    assert capture(inp).mode == DisplayMode.HD1080p2997
    assert timed.input_state(0)["format_changes"] == 1


def test_detected_format_survives_stop_and_cleanup(manual, inp):
    manual.set_signal(0, mode="Hi59", flags=YUV8)
    assert inp.start_capture()
    manual.step(0)
    inp.stop_capture()
    inp.cleanup()
    settings = inp.get_detected_format()
    assert (settings.mode, settings.format) == (DisplayMode.HD1080i5994, PixelFormat.YUV8)
    assert settings.framerate == 30000 / 1001


# --- metadata ---------------------------------------------------------------------------------------

HDR_FIELDS = [
    ("hdrx", "display_primaries_red_x"),
    ("hdry", "display_primaries_red_y"),
    ("hdgx", "display_primaries_green_x"),
    ("hdgy", "display_primaries_green_y"),
    ("hdbx", "display_primaries_blue_x"),
    ("hdby", "display_primaries_blue_y"),
    ("hdwx", "white_point_x"),
    ("hdwy", "white_point_y"),
    ("hdml", "max_display_mastering_luminance"),
    ("hmil", "min_display_mastering_luminance"),
    ("mcll", "max_content_light_level"),
    ("fall", "max_frame_average_light_level"),
]
GROUP_FLAGS = ["has_display_primaries", "has_white_point", "has_mastering_luminance", "has_max_cll", "has_max_fall"]


def without(*items):
    return {k: v for k, v in FULL_METADATA.items() if k not in items}


METADATA_CASES = [
    # id, metadata given, matrix, eotf, has_metadata, group flags set
    ("full", FULL_METADATA, Matrix.Rec2020, Eotf.PQ, True, set(GROUP_FLAGS)),
    ("none", {}, Matrix.Rec709, Eotf.SDR, False, set()),
    ("colorimetry only", {"cspc": "r601", "eotf": 3}, Matrix.Rec601, Eotf.HLG, True, set()),
    ("r709", {"cspc": "r709"}, Matrix.Rec709, Eotf.SDR, True, set()),
    ("unknown colorspace", {"cspc": "xxxx"}, Matrix.Rec709, Eotf.SDR, True, set()),
    ("eotf 7", {"eotf": 7}, Matrix.Rec709, Eotf.SDR, True, set()),
    ("eotf -1", {"eotf": -1}, Matrix.Rec709, Eotf.SDR, True, set()),
    ("eotf 1", {"eotf": 1}, Matrix.Rec709, Eotf.HDR_Traditional, True, set()),
    ("hdr only", without("cspc", "eotf"), Matrix.Rec709, Eotf.SDR, False, set(GROUP_FLAGS)),
    ("no green y", without("hdgy"), Matrix.Rec2020, Eotf.PQ, True, set(GROUP_FLAGS) - {"has_display_primaries"}),
    ("no white x", without("hdwx"), Matrix.Rec2020, Eotf.PQ, True, set(GROUP_FLAGS) - {"has_white_point"}),
    ("no min lum", without("hmil"), Matrix.Rec2020, Eotf.PQ, True, set(GROUP_FLAGS) - {"has_mastering_luminance"}),
    ("no cll", without("mcll"), Matrix.Rec2020, Eotf.PQ, True, set(GROUP_FLAGS) - {"has_max_cll"}),
    ("no fall", without("fall"), Matrix.Rec2020, Eotf.PQ, True, set(GROUP_FLAGS) - {"has_max_fall"}),
]


@pytest.mark.parametrize("given, matrix, eotf, has_metadata, flags", [c[1:] for c in METADATA_CASES],
                         ids=[c[0] for c in METADATA_CASES])
def test_metadata_items(timed, inp, given, matrix, eotf, has_metadata, flags):
    timed.set_signal(0, metadata=given)
    assert inp.start_capture()
    frame = capture(inp)
    assert (frame.matrix, frame.eotf, frame.has_metadata) == (matrix, eotf, has_metadata)
    assert {f for f in GROUP_FLAGS if getattr(frame, f)} == flags
    # Within a group the reads stop at the first missing item: what was read
    # before it stays, what follows is 0.
    groups = [HDR_FIELDS[0:6], HDR_FIELDS[6:8], HDR_FIELDS[8:10], HDR_FIELDS[10:11], HDR_FIELDS[11:12]]
    for group in groups:
        stopped = False
        for item, field in group:
            stopped = stopped or item not in given
            assert getattr(frame, field) == (0.0 if stopped else given[item]), field


def test_frame_without_metadata_interface(timed, inp):
    timed.set_signal(0, metadata=FULL_METADATA, metadata_extensions=False)
    assert inp.start_capture()
    frame = capture(inp)
    assert (frame.matrix, frame.eotf, frame.has_metadata) == (Matrix.Rec709, Eotf.SDR, False)
    assert not any(getattr(frame, f) for f in GROUP_FLAGS)
    assert frame.max_content_light_level == 0.0


@pytest.mark.parametrize(
    "failing, matrix, has_metadata, groups",
    [
        ("IDeckLinkVideoFrameMetadataExtensions.GetInt", Matrix.Rec709, False, set(GROUP_FLAGS)),
        ("IDeckLinkVideoFrameMetadataExtensions.GetFloat", Matrix.Rec2020, True, set()),
    ],
)
def test_metadata_read_failures(timed, inp, failing, matrix, has_metadata, groups):
    timed.set_signal(0, metadata=FULL_METADATA)
    timed.fail(failing)
    assert inp.start_capture()
    frame = capture(inp)
    assert (frame.matrix, frame.has_metadata) == (matrix, has_metadata)
    assert {f for f in GROUP_FLAGS if getattr(frame, f)} == groups
    if not groups:
        assert frame.display_primaries_red_x == 0.0 and frame.max_frame_average_light_level == 0.0


def test_metadata_interface_failure(timed, inp):
    timed.set_signal(0, metadata=FULL_METADATA)
    timed.fail("IDeckLinkVideoInputFrame.QueryInterface.IDeckLinkVideoFrameMetadataExtensions")
    assert inp.start_capture()
    frame = capture(inp)
    assert (frame.matrix, frame.has_metadata, frame.has_max_cll) == (Matrix.Rec709, False, False)


# --- timecode ------------------------------------------------------------------------------------------

F, D = vv.TIMECODE_FIELD_MARK, vv.TIMECODE_DROP_FRAME


@pytest.mark.parametrize(
    "mode, frames, flags, expected",
    [
        ("Hp59", 12, F, 25),
        ("Hp59", 12, 0, 24),
        ("Hp59", 29, F, 59),
        ("Hp59", 30, F, 30),  # not a frame pair count: left alone
        ("Hp50", 0, F, 1),
        ("Hp25", 12, F, 12),
        ("Hp29", 12, F, 12),
        ("Hi59", 12, F, 12),  # 29.97 frames per second
    ],
)
def test_timecode_frames(timed, inp, mode, frames, flags, expected):
    timed.set_signal(0, mode=mode, timecode=(10, 20, 30, frames), timecode_flags=flags)
    assert inp.start_capture()
    frame = capture(inp)
    # Hp29 matches the mode capture starts in: no format change.
    assert frame.mode == DisplayMode(vv.fourcc(mode))
    assert frame.has_timecode
    assert (frame.timecode_hours, frame.timecode_minutes, frame.timecode_seconds, frame.timecode_frames) == (
        10, 20, 30, expected)
    assert not frame.timecode_is_drop_frame


@pytest.mark.parametrize("flags, drop", [(D, True), (D | F, True), (0, False)])
def test_timecode_drop_frame_flag(timed, inp, flags, drop):
    timed.set_signal(0, timecode=(1, 2, 3, 4), timecode_flags=flags)
    assert inp.start_capture()
    assert capture(inp).timecode_is_drop_frame is drop


@pytest.mark.parametrize(
    "failing", [None, "IDeckLinkVideoInputFrame.GetTimecode", "IDeckLinkTimecode.GetComponents"]
)
def test_no_timecode(timed, inp, failing):
    if failing:
        timed.set_signal(0, timecode=(1, 2, 3, 4))
        timed.fail(failing)
    assert inp.start_capture()
    frame = capture(inp)
    assert not frame.has_timecode
    assert (frame.timecode_hours, frame.timecode_frames, frame.timecode_is_drop_frame) == (0, 0, False)
    asked = ops(timed, "IDeckLinkVideoInputFrame.GetTimecode")
    assert asked and all(c["args"] == (vv.fourcc("rp18"),) for c in asked)


# --- CapturedFrame.data -----------------------------------------------------------------------------


def test_data_view_outlives_refill_and_record(timed, inp):
    assert inp.start_capture()
    frame = capture(inp)
    first = frame.data
    first_bytes = bytes(first)
    assert (first.readonly, first.format, first.ndim, first.itemsize) == (True, "B", 1, 1)
    assert len(first) == V210_ROW * SMALL_HEIGHT
    assert inp.capture_frame(frame)
    assert bytes(first) == first_bytes
    assert bytes(frame.data) != first_bytes
    assert bytes(frame.data) == pattern("v210", sequence_of(frame))
    second = frame.data
    # Later frames reuse memory of frames nobody holds, never of a view.
    for _ in range(4):
        assert inp.capture_frame(frame)
    del frame
    gc.collect()
    assert bytes(first) == first_bytes
    assert bytes(second) == pattern("v210", int.from_bytes(bytes(second[:8]), "little"))
    with pytest.raises(TypeError):
        second[0] = 1


def test_data_decodes_with_the_conversion_functions(timed, inp):
    assert inp.start_capture()
    frame = capture(inp)
    planes = vidmora.unpack_v210(frame.data, frame.width, frame.height, frame.row_bytes)
    assert planes["y"].shape == (SMALL_HEIGHT, SMALL_WIDTH)


def test_captured_frame_is_passed_by_position_or_keyword(timed, inp):
    assert inp.start_capture()
    frame = vidmora.CapturedFrame()
    assert inp.capture_frame(frame=frame, timeout_ms=5000)
    with pytest.raises(RuntimeError):
        inp.capture_frame(None)
    with pytest.raises(TypeError):
        inp.capture_frame(frame, 1.5)


# --- the card's side --------------------------------------------------------------------------------


@pytest.mark.parametrize("stop", ["stop_capture", "cleanup"])
def test_no_callback_after_stop(manual, inp, stop):
    assert inp.start_capture()
    assert manual.step(0, 2) == 2
    getattr(inp, stop)()
    assert manual.step(0, 3) == 0
    assert manual.input_state(0)["frames_delivered"] == 2


def test_cleanup_when_the_card_refuses_to_stop(timed, capfd):
    inp = open_input(capfd)
    assert inp.start_capture()
    capture(inp)
    # Stop and disable fail: frames keep coming until the input interface is
    # released, and none of them reaches the object after cleanup detached it.
    timed.fail("IDeckLinkInput.StopStreams")
    timed.fail("IDeckLinkInput.DisableVideoInput")
    inp.cleanup()
    assert capfd.readouterr().err == ""
    assert timed.program_references() == 0  # released with the input interface
    del inp
    assert_released(timed)


@pytest.mark.parametrize("end", ["stop_capture", "cleanup", "del"])
def test_repeated_open_capture_close_while_frames_flow(timed, capfd, end):
    frame = vidmora.CapturedFrame()
    for i in range(8):
        obj = open_input(capfd)
        assert obj.start_capture(PixelFormat.YUV8 if i % 2 else PixelFormat.YUV10)
        assert obj.capture_frame(frame)
        obj.get_detected_format()
        if end == "del":
            del obj
        else:
            getattr(obj, end)()
            obj.cleanup()
            del obj
        gc.collect()
    assert capfd.readouterr().err == ""
    assert_released(timed)


@pytest.mark.parametrize("timeout", [float("inf"), 1e300], ids=["infinity", "beyond the clock"])
def test_a_step_with_no_useful_limit_waits_for_its_ticks(manual, inp, timeout):
    # Such a time-out once converted to a negative wait: -1 at once, though
    # the tick ran afterwards.
    assert inp.start_capture()
    assert manual.step(0, 2, timeout) == 2
    assert manual.input_state(0)["frames_delivered"] == 2


def test_a_step_time_out_that_is_not_a_number_is_refused(manual):
    with pytest.raises(ValueError, match="not a number"):
        manual.step(0, 1, float("nan"))
