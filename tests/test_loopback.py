"""Play out on one virtual device and capture on another: the card's loopback
turns each displayed frame (bytes and metadata) into the signal of an input."""

import numpy as np
import pytest
from input_support import SMALL_HEIGHT, SMALL_WIDTH, assert_released, open_input, small_devices

import vidmora
from vidmora import DisplayMode, Eotf, Matrix, PixelFormat

HDR_FIELDS = [
    "display_primaries_red_x", "display_primaries_red_y", "display_primaries_green_x",
    "display_primaries_green_y", "display_primaries_blue_x", "display_primaries_blue_y",
    "white_point_x", "white_point_y", "max_display_mastering_luminance",
    "min_display_mastering_luminance", "max_content_light_level", "max_frame_average_light_level",
]


@pytest.fixture
def loop(card, capfd):
    """Output on device 0 (1080p50, v210, 96x4) looped into input device 1."""
    small_devices(card)
    card.set_delivery(1, fps=0)
    link = card.loopback(0, 1)
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0)
    s = vidmora.VideoSettings()
    s.mode, s.format, s.width, s.height, s.framerate = DisplayMode.HD1080p50, PixelFormat.YUV10, SMALL_WIDTH, SMALL_HEIGHT, 50.0
    assert out.setup_output(s)
    inp = open_input(capfd, 1)
    assert inp.start_capture()
    yield out, inp
    out.cleanup()
    inp.cleanup()
    card.remove_loopback(link)
    del out, inp
    assert_released(card)


def play(out, seed):
    rgb = np.random.default_rng(seed).integers(0, 65536, (SMALL_HEIGHT, SMALL_WIDTH, 3), dtype=np.uint16)
    data = vidmora.rgb_uint16_to_yuv10(rgb, SMALL_WIDTH, SMALL_HEIGHT)
    assert out.set_frame_data(data)
    assert out.display_frame()
    return data.tobytes()


def capture(inp):
    frame = vidmora.CapturedFrame()
    assert inp.capture_frame(frame)
    return frame


def test_hdr_frames_arrive_with_their_bytes_and_metadata(loop, capfd):
    out, inp = loop
    md = vidmora.HdrStaticMetadata()
    values = [0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290, 4000.0, 0.005, 1234.0, 321.0]
    for name, v in zip(HDR_FIELDS, values):
        setattr(md, name, v)
    out.set_matrix(Matrix.Rec2020)
    out.set_eotf(Eotf.PQ)
    out.set_static_metadata(md)
    sent = play(out, 1)
    frame = capture(inp)
    assert bytes(frame.data) == sent
    assert (frame.width, frame.height, frame.format, frame.mode) == (
        SMALL_WIDTH, SMALL_HEIGHT, PixelFormat.YUV10, DisplayMode.HD1080p50)
    assert (frame.matrix, frame.eotf, frame.has_metadata) == (Matrix.Rec2020, Eotf.PQ, True)
    assert [getattr(frame, f) for f in HDR_FIELDS] == values
    assert all(getattr(frame, f) for f in ("has_display_primaries", "has_white_point", "has_mastering_luminance",
                                            "has_max_cll", "has_max_fall"))
    assert inp.get_detected_format().mode == DisplayMode.HD1080p50

    # A change between two frames reaches only the second.
    out.set_eotf(Eotf.HLG)
    out.set_matrix(Matrix.Rec601)
    sent2 = play(out, 2)
    frame2 = capture(inp)
    assert bytes(frame2.data) == sent2 != sent
    assert (frame2.matrix, frame2.eotf) == (Matrix.Rec601, Eotf.HLG)
    assert (frame.matrix, frame.eotf) == (Matrix.Rec2020, Eotf.PQ)
    assert capfd.readouterr().err == ""


def test_unsignalled_frames_arrive_without_metadata(loop):
    out, inp = loop
    sent = play(out, 3)
    frame = capture(inp)
    assert bytes(frame.data) == sent
    assert (frame.matrix, frame.eotf, frame.has_metadata, frame.has_max_cll) == (Matrix.Rec709, Eotf.SDR, False, False)


def test_frames_carry_the_outputs_running_timecode(loop):
    # 1080p50: the output's timecode counts frame pairs, the field mark telling
    # the second of a pair; capture turns that back into frames at 50 per second.
    out, inp = loop
    timecodes = []
    for n in range(53):
        play(out, n)
        frame = capture(inp)
        assert frame.has_timecode and not frame.timecode_is_drop_frame
        timecodes.append((frame.timecode_hours, frame.timecode_minutes, frame.timecode_seconds, frame.timecode_frames))
    assert timecodes[:3] == [(0, 0, 0, 0), (0, 0, 0, 1), (0, 0, 0, 2)]
    assert timecodes[49:] == [(0, 0, 0, 49), (0, 0, 1, 0), (0, 0, 1, 1), (0, 0, 1, 2)]
