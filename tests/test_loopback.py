"""Play out on one virtual device and capture on another: the card's loopback
turns each displayed frame (bytes and metadata) into the signal of an input."""

import time

import numpy as np
import pytest
from input_support import SMALL_HEIGHT, SMALL_WIDTH, assert_released, open_input, small_devices

import vidmora_virtual as vv

import vidmora
from vidmora import DisplayMode, Eotf, Matrix, PixelFormat

HDR_FIELDS = [
    "display_primaries_red_x", "display_primaries_red_y", "display_primaries_green_x",
    "display_primaries_green_y", "display_primaries_blue_x", "display_primaries_blue_y",
    "white_point_x", "white_point_y", "max_display_mastering_luminance",
    "min_display_mastering_luminance", "max_content_light_level", "max_frame_average_light_level",
]


@pytest.fixture(params=[True, False], ids=["recording bytes", "not recording bytes"])
def loop(card, capfd, request):
    """Output on device 0 (1080p50, v210, 96x4) looped into input device 1,
    with the card's recording of displayed bytes on or off (the loopback
    carries the bytes either way)."""
    small_devices(card)
    card.set_options(record_bytes=request.param)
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
    card.release_delivery(1)
    out.cleanup()
    inp.cleanup()
    card.remove_loopback(link)
    del out, inp
    assert_released(card)


def picture(seed):
    rgb = np.random.default_rng(seed).integers(0, 65536, (SMALL_HEIGHT, SMALL_WIDTH, 3), dtype=np.uint16)
    return vidmora.rgb_uint16_to_yuv10(rgb, SMALL_WIDTH, SMALL_HEIGHT)


def play(out, seed):
    data = picture(seed)
    assert out.set_frame_data(data)
    assert out.display_frame()
    return data.tobytes()


def capture(inp):
    frame = vidmora.CapturedFrame()
    assert inp.capture_frame(frame)
    return frame


# Frames captured at most while waiting for the picture just displayed: the
# display does not wait for the input, so a delivery under way at that moment
# still carries the picture before (one or two frames in practice).
ARRIVAL_LIMIT = 50


class Receiver:
    """What a cable between output and input keeps: pictures arrive in the
    order they were displayed, a picture may be replaced by the next before
    the input sends it, and nothing else arrives. Before the first displayed
    picture, the input shows the card's own test pattern."""

    def __init__(self, out, inp):
        self.out, self.inp = out, inp
        self.played = []
        self.last = None  # index in `played` of the newest picture captured
        self.seen = []  # every captured picture, as an index in `played`

    def play(self, seed):
        self.played.append(play(self.out, seed))
        return self.played[-1]

    def newest(self):
        """Captures until the newest displayed picture arrives; returns that frame."""
        for _ in range(ARRIVAL_LIMIT):
            frame = capture(self.inp)
            data = bytes(frame.data)
            if data in self.played:
                index = max(i for i, p in enumerate(self.played) if p == data)
                assert self.last is None or index >= self.last, "a picture arrived after a newer one"
                self.last = index
                self.seen.append(index)
                if index == len(self.played) - 1:
                    return frame
            else:
                assert self.last is None, "a picture that was never played arrived"
                pattern = vv.test_pattern("v210", SMALL_WIDTH, SMALL_HEIGHT)
                assert data[8:] == pattern[8:], "the input showed neither a played picture nor its test pattern"
        raise AssertionError(f"picture {len(self.played) - 1} did not arrive in {ARRIVAL_LIMIT} frames")


def test_hdr_frames_arrive_with_their_bytes_and_metadata(loop, capfd):
    out, inp = loop
    rx = Receiver(out, inp)
    md = vidmora.HdrStaticMetadata()
    values = [0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290, 4000.0, 0.005, 1234.0, 321.0]
    for name, v in zip(HDR_FIELDS, values):
        setattr(md, name, v)
    out.set_matrix(Matrix.Rec2020)
    out.set_eotf(Eotf.PQ)
    out.set_static_metadata(md)
    sent = rx.play(1)
    frame = rx.newest()
    assert bytes(frame.data) == sent
    assert (frame.width, frame.height, frame.format, frame.mode) == (
        SMALL_WIDTH, SMALL_HEIGHT, PixelFormat.YUV10, DisplayMode.HD1080p50)
    assert (frame.matrix, frame.eotf, frame.has_metadata) == (Matrix.Rec2020, Eotf.PQ, True)
    assert [getattr(frame, f) for f in HDR_FIELDS] == values
    assert all(getattr(frame, f) for f in ("has_display_primaries", "has_white_point", "has_mastering_luminance",
                                            "has_max_cll", "has_max_fall"))
    assert inp.get_detected_format().mode == DisplayMode.HD1080p50

    # A change between two frames reaches only the second: every frame that
    # still shows the first picture carries the first picture's signalling.
    out.set_eotf(Eotf.HLG)
    out.set_matrix(Matrix.Rec601)
    sent2 = rx.play(2)
    assert sent2 != sent
    while True:
        frame2 = capture(inp)
        if bytes(frame2.data) != sent:
            break
        assert (frame2.matrix, frame2.eotf) == (Matrix.Rec2020, Eotf.PQ)
    assert bytes(frame2.data) == sent2
    assert (frame2.matrix, frame2.eotf) == (Matrix.Rec601, Eotf.HLG)
    assert (frame.matrix, frame.eotf) == (Matrix.Rec2020, Eotf.PQ)
    assert capfd.readouterr().err == ""


def test_every_picture_of_a_new_mode_arrives_tagged_with_it(loop):
    """The played mode changes with every picture. Each change reaches the
    input as a format change before any frame of the new signal, so no
    picture is handed out with the mode before it. The input delivers as
    fast as frames are taken, so a delivery is under way whenever the signal
    changes: a hundred changes show a race that one in a few would."""
    out, inp = loop
    rx = Receiver(out, inp)
    modes = [DisplayMode.HD1080p5994, DisplayMode.HD1080p50, DisplayMode.HD1080p25]
    for n in range(100):
        s = vidmora.VideoSettings()
        s.mode, s.format, s.width, s.height = modes[n % 3], PixelFormat.YUV10, SMALL_WIDTH, SMALL_HEIGHT
        assert out.setup_output(s)
        rx.play(n)
        frame = rx.newest()
        assert (n, frame.mode) == (n, s.mode)
        assert inp.get_detected_format().mode == s.mode


def test_unsignalled_frames_arrive_without_metadata(loop):
    out, inp = loop
    rx = Receiver(out, inp)
    sent = rx.play(3)
    frame = rx.newest()
    assert bytes(frame.data) == sent
    assert (frame.matrix, frame.eotf, frame.has_metadata, frame.has_max_cll) == (Matrix.Rec709, Eotf.SDR, False, False)


def test_frames_carry_the_outputs_running_timecode(loop):
    # 1080p50: the output's timecode counts frame pairs, the field mark telling
    # the second of a pair; capture turns that back into frames at 50 per second.
    out, inp = loop
    rx = Receiver(out, inp)
    timecodes = []
    for n in range(53):
        rx.play(n)
        frame = rx.newest()
        assert frame.has_timecode and not frame.timecode_is_drop_frame
        timecodes.append((frame.timecode_hours, frame.timecode_minutes, frame.timecode_seconds, frame.timecode_frames))
    assert timecodes[:3] == [(0, 0, 0, 0), (0, 0, 0, 1), (0, 0, 0, 2)]
    assert timecodes[49:] == [(0, 0, 0, 49), (0, 0, 1, 0), (0, 0, 1, 1), (0, 0, 1, 2)]


def test_pictures_arrive_in_order_when_displayed_back_to_back(loop, card):
    # Many pictures displayed before one is captured: the input skips to the
    # newest, never goes back, and the card's records keep their own bytes
    # while the blocks of the copies are reused.
    out, inp = loop
    rx = Receiver(out, inp)
    for burst in range(6):
        for n in range(5):
            rx.play(10 * burst + n)
        rx.newest()
    assert rx.seen == sorted(rx.seen)
    if card.options()["record_bytes"]:
        kept = [f.data for f in card.frames(0) if f.data is not None]
        assert kept == rx.played[-len(kept):] and len(kept) == 16


def wait_for(condition):
    for _ in range(10000):
        if condition():
            return
        time.sleep(0.001)
    raise AssertionError("the card did not get there")


def test_display_returns_while_the_input_is_delivering(loop, card):
    out, inp = loop
    rx = Receiver(out, inp)
    first = rx.play(1)
    rx.newest()
    # The input's next delivery stops in front of the program's callback, its
    # frame (the first picture) taken: a delivery under way.
    card.hold_delivery(1)
    wait_for(lambda: card.input_state(1)["holding"])
    delivered = card.input_state(1)["frames_delivered"]
    rx.play(2)
    newest = rx.play(3)
    state = card.input_state(1)
    assert state["holding"] and state["frames_delivered"] == delivered
    card.release_delivery(1)
    # The held frame keeps the first picture; the input's next frame has the
    # newest, and the one displayed in between never goes out.
    frame = rx.newest()
    assert bytes(frame.data) == newest
    assert set(rx.seen) <= {0, 2} and rx.played[0] == first


@pytest.mark.parametrize("timeout", [float("inf"), 1e300], ids=["infinity", "beyond the clock"])
def test_a_hold_with_no_useful_limit_holds(loop, card, timeout):
    # Such a time-out is an hour; it once converted to a negative wait.
    out, inp = loop
    Receiver(out, inp).play(1)
    card.hold_delivery(1, timeout)
    wait_for(lambda: card.input_state(1)["holding"])
    delivered = card.input_state(1)["frames_delivered"]
    card.release_delivery(1)
    wait_for(lambda: card.input_state(1)["frames_delivered"] > delivered)


def test_a_hold_time_out_that_is_not_a_number_is_refused(card):
    # It once made the hold let every frame through at once.
    with pytest.raises(ValueError, match="not a number"):
        card.hold_delivery(1, float("nan"))
    assert card.input_state(1)["holding"] is False


def test_scheduled_frames_arrive_once_each(card, capfd):
    """Frames shown by scheduled playback reach a looped-back input timed at
    the mode's rate half a frame after they are shown: each picture arrives
    once, in order (an input on a clock of its own would take some twice and
    miss others)."""
    small_devices(card)
    card.set_delivery(1, fps=-1)  # the mode's rate
    link = card.loopback(0, 1)
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0)
    s = vidmora.VideoSettings()
    s.mode, s.format, s.width, s.height = DisplayMode.HD1080p50, PixelFormat.YUV10, SMALL_WIDTH, SMALL_HEIGHT
    assert out.setup_output(s)
    inp = open_input(capfd, 1)
    assert inp.start_capture()
    size = (SMALL_WIDTH + 47) // 48 * 128 * SMALL_HEIGHT
    frame = vidmora.CapturedFrame()
    # The input locks to the signal first.
    assert out.set_frame_data(np.zeros(size, np.uint8)) and out.display_frame()
    for _ in range(25):
        if inp.capture_frame(frame, 2000) and not any(bytes(frame.data)):
            break
    assert out.start_scheduled_playback(preroll=3, queue_frames=8)
    total, scheduled, seen = 40, 0, []
    while not seen or seen[-1] != total:
        while scheduled < total and out.get_playback_stats().queued < 8:
            scheduled += 1
            assert out.schedule_frame(np.full(size, scheduled, np.uint8))
        assert inp.capture_frame(frame, 2000)
        value = bytes(frame.data)[0]
        if value:
            seen.append(value)
    # In the order played, and none twice: the input runs on the output's
    # clock. Only a frame the program scheduled too late for its slot (on a
    # loaded machine) leaves a slot without a new picture, where the input
    # sees the last one again.
    assert seen == sorted(seen)
    if not any(r["result"] in ("displayed_late", "dropped") for r in card.scheduled(0)):
        assert len(seen) == len(set(seen)), seen
    assert out.stop_scheduled_playback()
    out.cleanup()
    inp.cleanup()
    card.remove_loopback(link)
    capfd.readouterr()
    del out, inp
    assert_released(card)
