"""Two users of one device in one process: an object that another one
refuses or outdoes is told so, and never stops, disables or clears what it
no longer owns."""

import ctypes
import gc

import card_com
import numpy as np
import pytest
from input_support import SMALL_HEIGHT, SMALL_WIDTH, YUV10, assert_released, open_input, small_devices

import vidmora
from vidmora import DisplayMode, PixelFormat

IN_USE = ": the device is in use by another program\n"
OUTPUT_TAKEN = "DeckLink output taken over by another object\n"
INPUT_TAKEN = "DeckLink input taken over by another object\n"
FRAME_BYTES = SMALL_WIDTH * 2 * SMALL_HEIGHT  # 2vuy


def settings(mode):
    s = vidmora.VideoSettings()
    s.mode, s.format, s.width, s.height = mode, PixelFormat.YUV8, SMALL_WIDTH, SMALL_HEIGHT
    return s


def output_on(capfd, mode=DisplayMode.HD1080p25):
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0)
    if mode is not None:
        assert out.setup_output(settings(mode))
    capfd.readouterr()
    return out


def show(out, value):
    assert out.set_frame_data(np.full(FRAME_BYTES, value, np.uint8))
    return out.display_frame()


def play(out, scheduled, value):
    if scheduled:
        return out.schedule_frame(np.full(FRAME_BYTES, value, np.uint8), 5000)
    return show(out, value)


@pytest.fixture
def devices(card):
    small_devices(card)
    yield card
    gc.collect()
    assert_released(card)


# --- outputs ---------------------------------------------------------------------------------------


@pytest.mark.parametrize("scheduled", [False, True], ids=["displayed", "scheduled"])
def test_a_second_output_is_refused_and_never_turns_the_playing_one_off(devices, capfd, scheduled):
    card = devices
    a = output_on(capfd)
    if scheduled:
        assert a.start_scheduled_playback(0, 4)
    assert play(a, scheduled, 1)
    b = output_on(capfd, None)
    # A retry is refused the same way: the card's output stays a's.
    for _ in range(2):
        assert b.setup_output(settings(DisplayMode.HD1080p50)) is False
        assert capfd.readouterr().err == "Could not enable video output" + IN_USE
    assert (card.output_state(0)["enabled"], card.output_state(0)["mode"]) == (True, card.fourcc("Hp25"))
    assert play(a, scheduled, 2)
    assert b.stop_output()
    b.cleanup()
    del b
    assert card.output_state(0)["enabled"]
    assert play(a, scheduled, 3)
    if scheduled:
        assert a.stop_scheduled_playback()
    assert capfd.readouterr().err == ""
    a.cleanup()
    assert card.output_state(0)["enabled"] is False


def turn_output_off_elsewhere():
    """Another program turns device 0's output off with an output interface
    of its own."""
    device = card_com.device(0)
    result, output = device.query("IDeckLinkOutput")
    assert result == 0
    assert output.hr(card_com.Output.DISABLE) == 0
    output.release()
    device.release()


@pytest.mark.parametrize("call", [
    lambda a: show(a, 5),
    lambda a: a.setup_output(settings(DisplayMode.HD1080p25)),
    lambda a: a.stop_output(),
    lambda a: a.start_scheduled_playback(0, 2),
], ids=["display_frame", "setup_output", "stop_output", "start_scheduled_playback"])
def test_an_output_taken_over_says_so_and_leaves_the_new_owner_alone(devices, capfd, call):
    card = devices
    a = output_on(capfd)
    assert show(a, 1)
    turn_output_off_elsewhere()
    b = output_on(capfd, DisplayMode.HD1080p50)
    assert call(a) is False
    assert capfd.readouterr().err == OUTPUT_TAKEN
    assert show(b, 2)
    a.cleanup()
    assert (card.output_state(0)["enabled"], card.output_state(0)["mode"]) == (True, card.fourcc("Hp50"))
    assert show(b, 3)
    assert capfd.readouterr().err == ""
    b.cleanup()


def test_an_output_another_program_runs_is_never_turned_off(devices, capfd):
    card = devices
    device = card_com.device(0)
    result, other = device.query("IDeckLinkOutput")
    assert result == 0
    assert other.hr(card_com.Output.ENABLE, card_com.u32(card.fourcc("Hp25")), card_com.u32(0)) == 0
    out = output_on(capfd, None)
    for _ in range(2):
        assert out.setup_output(settings(DisplayMode.HD1080p50)) is False
        assert capfd.readouterr().err == "Could not enable video output" + IN_USE
    assert (card.output_state(0)["enabled"], card.output_state(0)["mode"]) == (True, card.fourcc("Hp25"))
    out.cleanup()
    assert card.output_state(0)["enabled"]
    other.release()
    device.release()


def test_completions_taken_by_another_callback_are_named(devices, capfd):
    card = devices
    a = output_on(capfd)
    assert a.start_scheduled_playback(0, 2)
    # Another program sets its own (here: no) completion callback on the
    # device's output: the card reports a's frames there.
    device = card_com.device(0)
    result, other = device.query("IDeckLinkOutput")
    assert result == 0
    assert other.hr(card_com.Output.SET_COMPLETION, (ctypes.c_void_p, None)) == 0
    assert play(a, True, 1) and play(a, True, 2)
    assert a.schedule_frame(np.zeros(FRAME_BYTES, np.uint8), 1000) is False
    assert capfd.readouterr().err == (
        "Scheduled playback queue full: the card holds none of the queued frames; their completions go to another "
        "callback (another program in the process may have set its own on the device)\n")
    assert a.stop_scheduled_playback()
    assert capfd.readouterr().err == ""
    card.clear_calls()
    a.cleanup()
    # The other program's callback is its own to clear.
    assert [c for c in card.calls() if c["op"] == "IDeckLinkOutput.SetScheduledFrameCompletionCallback"] == []
    other.release()
    device.release()


# --- inputs ----------------------------------------------------------------------------------------


def lose_input(a):
    del a[0]
    gc.collect()
    return None


@pytest.mark.parametrize("call, result, message", [
    (lambda a: a[0].capture_frame(vidmora.CapturedFrame(), 0), False, INPUT_TAKEN),
    (lambda a: a[0].stop_capture(), False, INPUT_TAKEN),
    (lambda a: a[0].start_capture(), False, INPUT_TAKEN),
    (lambda a: a.pop().cleanup(), None, ""),
    (lose_input, None, ""),
], ids=["capture_frame", "stop_capture", "start_capture", "cleanup", "del"])
def test_an_input_taken_over_says_so_and_leaves_the_new_owner_alone(devices, capfd, call, result, message):
    card = devices
    card.set_signal(1, mode="Hp29", flags=YUV10)
    a = [open_input(capfd, 1)]
    assert a[0].start_capture()
    assert a[0].capture_frame(vidmora.CapturedFrame(), 5000)
    # b takes the input over: the streams a left running are b's to stop.
    b = open_input(capfd, 1)
    assert b.start_capture()
    assert b.capture_frame(vidmora.CapturedFrame(), 5000)
    assert call(a) is result
    assert capfd.readouterr().err == message
    assert card.input_state(1)["enabled"]
    assert b.capture_frame(vidmora.CapturedFrame(), 5000)
    if a:
        # While b lives, a gets the input back only by asking the card,
        # which b has.
        assert a[0].start_capture() is False
        assert capfd.readouterr().err == "Could not enable video input with format detection" + IN_USE
        b.cleanup()
        # With b gone, a's restart sets its callback again.
        assert a[0].start_capture()
        assert a[0].capture_frame(vidmora.CapturedFrame(), 5000)
        a[0].cleanup()
    else:
        b.cleanup()
    assert card.input_state(1)["enabled"] is False
    assert capfd.readouterr().err == ""
