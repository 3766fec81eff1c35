"""What the device classes say and do when the card refuses them as a driver
would: a device opened by another program, a driver older than the
interfaces the module speaks, an input without format detection or without
the starting mode in the format asked for, and a restart of capture that the
card stops halfway."""

import numpy as np
import pytest
from input_support import SMALL_HEIGHT, SMALL_WIDTH, YUV10, assert_released, open_input, small_devices

import vidmora
from vidmora import DisplayMode, PixelFormat

IN_USE = ": the device is in use by another program\n"


def small_output(card, capfd, device=0):
    out = vidmora.DeckLinkOutput()
    assert out.initialize(device)
    capfd.readouterr()
    return out


def settings(mode=DisplayMode.HD1080p25, fmt=PixelFormat.YUV10):
    s = vidmora.VideoSettings()
    s.mode, s.format, s.width, s.height = mode, fmt, SMALL_WIDTH, SMALL_HEIGHT
    return s


# --- a device in use by another program ---------------------------------------------------------


def test_a_busy_device_is_named_as_such(card, capfd):
    small_devices(card)
    out = small_output(card, capfd)
    inp = open_input(capfd, 1)
    card.set_in_use(0)
    card.set_in_use(1)
    assert out.setup_output(settings()) is False
    assert capfd.readouterr().err == "Could not enable video output" + IN_USE
    assert inp.start_capture() is False
    assert capfd.readouterr().err == "Could not enable video input with format detection" + IN_USE
    assert inp.capture_frame(vidmora.CapturedFrame(), 0) is False
    assert capfd.readouterr().err == "Input not enabled\n"
    # Once the other program lets go, both work; other refusals keep their
    # message alone.
    card.set_in_use(0, False)
    card.set_in_use(1, False)
    assert out.setup_output(settings())
    assert inp.start_capture()
    card.fail("IDeckLinkOutput.EnableVideoOutput")
    assert out.setup_output(settings(DisplayMode.HD1080p50)) is False
    assert capfd.readouterr().err == "Could not enable video output\n"
    out.cleanup()
    inp.cleanup()
    del out, inp
    assert_released(card)


# --- the driver's version -------------------------------------------------------------------------


@pytest.mark.parametrize("version, works", [("11.5.1", False), ("12.0.0", True), ("14.2.1", True)])
def test_a_driver_too_old_is_named(card, capfd, version, works):
    card.set_driver_version(version)
    out, inp = vidmora.DeckLinkOutput(), vidmora.DeckLinkInput()
    assert out.initialize(0) is works
    assert inp.initialize(1) is works
    if works:
        assert capfd.readouterr().err == ""
    else:
        reason = f": the card driver is version {version}; this module needs 12.0.0 or newer\n"
        assert capfd.readouterr().err == (
            "Could not get IDeckLinkOutput interface" + reason + "Could not get IDeckLinkInput interface" + reason)
    out.cleanup()
    inp.cleanup()
    del out, inp
    assert_released(card)


# --- format detection -----------------------------------------------------------------------------


def test_an_input_without_format_detection_is_refused(card, capfd):
    names = vidmora.DeckLinkInput().get_device_list()
    inp = open_input(capfd, names.index("Virtual Card 3"))
    card.clear_calls()
    assert inp.start_capture() is False
    assert capfd.readouterr().err == (
        "Could not enable video input with format detection: the device has no input format detection\n")
    assert [c for c in card.calls() if c["op"] == "IDeckLinkInput.EnableVideoInput"] == []
    inp.cleanup()


def test_an_input_without_the_starting_mode_in_that_format_is_refused(card, capfd):
    # 1080p29.97 only in 8-bit Y'CbCr.
    modes = [card.ModeConfig("Hp29", "1080p29.97", SMALL_WIDTH, SMALL_HEIGHT, 1001, 30000, ["2vuy"]),
             card.ModeConfig("Hp50", "1080p50", SMALL_WIDTH, SMALL_HEIGHT, 1000, 50000)]
    card.configure([card.DeviceConfig(modes=modes)])
    # No tick: the signal's 10-bit flags would announce a format change,
    # whose re-enable in 10 bits this mode refuses too, at a time of the
    # card's choosing.
    card.set_delivery(0, manual=True)
    inp = open_input(capfd, 0)
    assert inp.start_capture(PixelFormat.YUV10) is False
    assert capfd.readouterr().err == (
        "Could not enable video input with format detection: the device cannot capture 1080p29.97 in that pixel "
        "format\n")
    assert inp.start_capture(PixelFormat.YUV8)
    assert capfd.readouterr().err == ""
    inp.cleanup()


# --- restarting capture ------------------------------------------------------------------------------


@pytest.fixture
def capturing(card, capfd):
    small_devices(card)
    card.set_delivery(0, manual=True)
    card.set_signal(0, mode="Hp29", flags=YUV10)
    inp = open_input(capfd, 0)
    assert inp.start_capture()
    assert card.step(0) == 1
    yield inp
    inp.cleanup()
    del inp
    assert_released(card)


def test_a_restart_refused_halfway_leaves_capture_stopped_and_says_so(card, capfd, capturing):
    # The streams stop and the input goes off; enabling it again is refused:
    # the object knows it is not capturing any more.
    card.fail("IDeckLinkInput.EnableVideoInput", times=1)
    assert capturing.start_capture(PixelFormat.YUV8) is False
    assert capfd.readouterr().err == "Could not enable video input with format detection\n"
    state = card.input_state(0)
    assert (state["enabled"], state["streams_running"]) == (False, False)
    assert capturing.capture_frame(vidmora.CapturedFrame(), 0) is False
    assert capfd.readouterr().err == "Input not enabled\n"
    assert capturing.start_capture()
    state = card.input_state(0)
    assert (state["enabled"], state["streams_running"]) == (True, True)


@pytest.mark.parametrize("call", ["start_capture", "stop_capture"])
def test_streams_that_do_not_stop_keep_capture_running(card, capfd, capturing, call):
    # A card that refuses to stop the streams also refuses to disable the
    # input under them: capture goes on, and a later stop stops it.
    card.fail("IDeckLinkInput.StopStreams", times=1)
    assert getattr(capturing, call)() is False
    assert capfd.readouterr().err == "Could not stop input streams\n"
    state = card.input_state(0)
    assert (state["enabled"], state["streams_running"]) == (True, True)
    frame = vidmora.CapturedFrame()
    card.set_delivery(0, fps=0)
    assert capturing.capture_frame(frame, 5000)
    assert frame.mode == DisplayMode.HD1080p2997
    assert capturing.stop_capture()
    state = card.input_state(0)
    assert (state["enabled"], state["streams_running"]) == (False, False)


# --- the output's configuration ---------------------------------------------------------------------


def test_a_new_4_4_4_setting_enables_the_output_again(card, capfd):
    small_devices(card)
    out = small_output(card, capfd)
    data = {PixelFormat.YUV10: 256 * SMALL_HEIGHT, PixelFormat.RGB10: SMALL_WIDTH * 4 * SMALL_HEIGHT}
    seen = []
    for fmt in (PixelFormat.YUV10, PixelFormat.RGB10, PixelFormat.RGB10, PixelFormat.YUV10):
        card.clear_calls()
        assert out.setup_output(settings(fmt=fmt))
        assert out.set_frame_data(np.zeros(data[fmt], np.uint8)) and out.display_frame()
        enables = [c for c in card.calls() if c["op"] == "IDeckLinkOutput.EnableVideoOutput"]
        seen.append((len(enables), card.frames()[-1].rgb444))
    # The first setup enables; a change of the setting enables again (the
    # card applies its configuration there); the same setting does not.
    assert seen == [(1, False), (1, True), (0, True), (1, False)]
    assert capfd.readouterr().err == ""
    out.cleanup()
