"""After any single failure of a card operation, the output reports it and
then recovers with the next calls, even when its idea of the card's output
state and the card's own differ."""

import numpy as np
import pytest

import vidmora
from vidmora import DisplayMode, PixelFormat


def settings_for(out, mode):
    s = out.get_video_settings(mode)
    s.format = PixelFormat.YUV8
    return s


def show(out, s, value):
    assert out.set_frame_data(np.full(s.width * 2 * s.height, value, np.uint8))
    return out.display_frame()


@pytest.fixture
def playing(card):
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0)
    assert out.setup_output(settings_for(out, DisplayMode.HD1080p25))
    yield out
    out.cleanup()


@pytest.mark.parametrize("op, first, message", [
    # The old mode's output could not be turned off: it is turned off again
    # before the new mode is enabled.
    ("IDeckLinkOutput.DisableVideoOutput", True, ""),
    ("IDeckLinkOutput.EnableVideoOutput", False, "Could not enable video output\n"),
])
def test_a_failed_mode_change_is_reported_then_the_next_one_succeeds(card, capfd, playing, op, first, message):
    capfd.readouterr()
    card.fail(op, times=1)
    hd720 = settings_for(playing, DisplayMode.HD720p50)
    assert playing.setup_output(hd720) is first
    assert capfd.readouterr().err == message
    assert playing.setup_output(hd720)
    assert card.output_state(0)["mode"] == card.fourcc("hp50")
    assert show(playing, hd720, 7)
    frame = card.frames(0)[-1]
    assert (frame.mode, frame.width, frame.height) == (card.fourcc("hp50"), 1280, 720)
    assert capfd.readouterr().err == ""


def test_a_new_object_gets_the_output_after_a_failure_left_it_running(card, capfd, playing):
    card.fail("IDeckLinkOutput.DisableVideoOutput", times=2)
    assert playing.setup_output(settings_for(playing, DisplayMode.HD720p50)) is False
    assert card.output_state(0)["mode"] == card.fourcc("Hp25")  # still running the old mode
    playing.cleanup()  # releasing the output interface turns the card's output off
    assert card.output_state(0)["enabled"] is False
    other = vidmora.DeckLinkOutput()
    assert other.initialize(0)
    hd720 = settings_for(other, DisplayMode.HD720p50)
    assert other.setup_output(hd720) and show(other, hd720, 3)
    other.cleanup()


def test_an_output_turned_off_behind_the_objects_back_is_enabled_again(card, capfd, playing):
    hd = settings_for(playing, DisplayMode.HD1080p25)
    assert show(playing, hd, 1)
    capfd.readouterr()
    card.reset()  # the card's devices start afresh: the object's output is off
    assert show(playing, hd, 2) is False
    assert capfd.readouterr().err == "Could not create frame\n"  # the card makes no frame for it
    assert show(playing, hd, 3)  # no stop_output needed
    assert capfd.readouterr().err == ""
