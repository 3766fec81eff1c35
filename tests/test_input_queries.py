"""DeckLinkInput queries through the virtual card: detected format, device
list, input connections, video settings of a mode, supported modes."""

import pytest
import vidmora_virtual as vv
from input_support import assert_released, open_input, ops

import vidmora
from vidmora import DisplayMode, Eotf, InputConnection, Matrix, PixelFormat


def fields(s):
    return (s.mode, s.format, s.width, s.height, s.framerate, s.matrix, s.eotf)


def test_detected_format_of_a_new_object(card):
    inp = vidmora.DeckLinkInput()
    assert fields(inp.get_detected_format()) == (
        DisplayMode.HD1080p25, PixelFormat.YUV10, 1920, 1080, 25.0, Matrix.Rec709, Eotf.SDR)
    assert inp.get_detected_pixel_format() == PixelFormat.YUV10
    assert card.calls() == []


def test_detected_format_after_a_change(card, capfd):
    card.set_delivery(0, manual=True)
    card.set_signal(0, mode="Hi59", flags=vv.DETECTED_YCBCR422 | vv.DETECTED_8BIT)
    inp = open_input(capfd)
    assert inp.start_capture()
    assert card.step(0) == 1
    assert fields(inp.get_detected_format()) == (
        DisplayMode.HD1080i5994, PixelFormat.YUV8, 1920, 1080, 30000 / 1001, Matrix.Rec709, Eotf.SDR)
    assert inp.get_detected_pixel_format() == PixelFormat.YUV8
    # The result is a copy.
    s = inp.get_detected_format()
    s.width = 5
    assert inp.get_detected_format().width == 1920
    inp.cleanup()
    assert_released(card)


# --- devices and connections -------------------------------------------------------------------


def test_device_list(card, capfd):
    inp = vidmora.DeckLinkInput()
    assert inp.get_device_list() == ["Virtual Card 1", "Virtual Card 2", "Virtual Card 3"]
    card.configure([vv.DeviceConfig(name="Caméra ✓"), vv.DeviceConfig(name="bad", invalid_name=True),
                    vv.DeviceConfig(name="Third")])
    assert inp.get_device_list() == ["Caméra ✓", "Third"]
    card.fail("IDeckLink.GetDisplayName", times=1)
    assert inp.get_device_list() == ["Third"]
    card.fail("CreateDeckLinkIteratorInstance", times=1)
    assert inp.get_device_list() == []
    assert capfd.readouterr().err == ""
    assert_released(card)


@pytest.mark.parametrize(
    "bits, expected",
    [
        (3, [InputConnection.SDI, InputConnection.HDMI]),
        (63, [InputConnection.SDI, InputConnection.HDMI, InputConnection.OpticalSDI, InputConnection.Component,
              InputConnection.Composite, InputConnection.SVideo]),
        (2 | 64 | 1 << 40, [InputConnection.HDMI]),
        (0, []),
    ],
)
def test_available_input_connections(card, capfd, bits, expected):
    card.configure([vv.DeviceConfig(), vv.DeviceConfig(input_connections=bits)])
    assert vidmora.DeckLinkInput().get_available_input_connections(1) == expected
    assert capfd.readouterr().err == ""
    assert_released(card)


@pytest.mark.parametrize(
    "index, failing",
    [
        (99, None),
        (-1, None),
        (3, None),
        (0, "CreateDeckLinkIteratorInstance"),
        (0, "IDeckLink.QueryInterface.IDeckLinkProfileAttributes"),
        (0, "IDeckLinkProfileAttributes.GetInt"),
    ],
)
def test_available_input_connections_none(card, capfd, index, failing):
    if failing:
        card.fail(failing)
    assert vidmora.DeckLinkInput().get_available_input_connections(index) == []
    assert capfd.readouterr().err == ""
    assert_released(card)


def test_available_input_connections_default_index(card):
    card.configure([vv.DeviceConfig(input_connections=4), vv.DeviceConfig()])
    assert vidmora.DeckLinkInput().get_available_input_connections() == [InputConnection.OpticalSDI]
    attribute_reads = ops(card, "IDeckLinkProfileAttributes.GetInt")
    assert [c["args"] for c in attribute_reads] == [(vv.fourcc("vicn"),)]


def test_device_without_attributes(card):
    card.configure([vv.DeviceConfig(has_attributes=False)])
    assert vidmora.DeckLinkInput().get_available_input_connections(0) == []


# --- video settings of a mode ------------------------------------------------------------------------


def test_video_settings_before_initialize(card, capfd):
    s = vidmora.DeckLinkInput().get_video_settings(DisplayMode.HD720p50)
    assert capfd.readouterr().err == "Warning: DeckLink input not initialized, using defaults\n"
    assert fields(s) == (DisplayMode.HD720p50, PixelFormat.BGRA, 1920, 1080, 25.0, Matrix.Rec709, Eotf.SDR)


@pytest.mark.parametrize(
    "mode, width, height, rate",
    [
        (DisplayMode.HD720p50, 1280, 720, 50.0),
        (DisplayMode.HD1080p2997, 1920, 1080, 30000 / 1001),
        (DisplayMode.Mode4K2160p5994, 3840, 2160, 60000 / 1001),
        (DisplayMode.NTSC, 720, 486, 30000 / 1001),
    ],
)
def test_video_settings_of_the_device(card, capfd, mode, width, height, rate):
    inp = open_input(capfd)
    assert fields(inp.get_video_settings(mode)) == (
        mode, PixelFormat.BGRA, width, height, rate, Matrix.Rec709, Eotf.SDR)
    assert capfd.readouterr().err == ""
    inp.cleanup()
    assert_released(card)


@pytest.mark.parametrize("failing", [None, "IDeckLinkInput.GetDisplayMode"])
def test_video_settings_of_an_unknown_mode(card, capfd, failing):
    card.configure([vv.DeviceConfig(modes=[vv.ModeConfig("Hp25", "1080p25", 1920, 1080, 1000, 25000)])])
    inp = open_input(capfd)
    mode = DisplayMode.HD1080p25 if failing else DisplayMode.HD720p50
    if failing:
        card.fail(failing)
    s = inp.get_video_settings(mode)
    assert capfd.readouterr().err == "Warning: Could not get display mode information, using defaults\n"
    assert fields(s) == (mode, PixelFormat.BGRA, 1920, 1080, 25.0, Matrix.Rec709, Eotf.SDR)
    inp.cleanup()
    assert_released(card)


def test_video_settings_argument_is_positional(card):
    inp = vidmora.DeckLinkInput()
    with pytest.raises(TypeError):
        inp.get_video_settings(mode=DisplayMode.HD720p50)
    with pytest.raises(TypeError):
        inp.get_video_settings(1280)


# --- supported display modes -----------------------------------------------------------------------


def test_supported_display_modes_before_initialize(card, capfd):
    assert vidmora.DeckLinkInput().get_supported_display_modes() == []
    assert capfd.readouterr().err == "DeckLink input not initialized\n"


def test_supported_display_modes(card, capfd):
    inp = open_input(capfd)
    modes = inp.get_supported_display_modes()
    expected = vv.standard_modes()
    assert len(modes) == len(expected)
    for got, want in zip(modes, expected):
        assert int(got.display_mode) == want.mode
        assert (got.name, got.width, got.height) == (want.name, want.width, want.height)
        assert got.framerate == want.time_scale / want.frame_duration
    assert capfd.readouterr().err == ""
    inp.cleanup()
    assert_released(card)


def test_supported_display_modes_iterator_failure(card, capfd):
    inp = open_input(capfd)
    card.fail("IDeckLinkInput.GetDisplayModeIterator")
    assert inp.get_supported_display_modes() == []
    assert capfd.readouterr().err == "Could not get display mode iterator\n"
    inp.cleanup()
    assert_released(card)


def test_supported_display_modes_name_and_rate_failures(card, capfd):
    card.configure([vv.DeviceConfig(modes=[vv.ModeConfig("Hp25", "1080p25", 1920, 1080, 1000, 25000),
                                           vv.ModeConfig("hp50", "720p50", 1280, 720, 1000, 50000)])])
    inp = open_input(capfd)
    card.fail("IDeckLinkDisplayMode.GetName", times=1)
    card.fail("IDeckLinkDisplayMode.GetFrameRate", after=1, times=1)
    modes = inp.get_supported_display_modes()
    assert [(m.display_mode, m.name, m.width, m.framerate) for m in modes] == [
        (DisplayMode.HD1080p25, "", 1920, 25.0),
        (DisplayMode.HD720p50, "720p50", 1280, 0.0),
    ]
    assert capfd.readouterr().err == ""
    inp.cleanup()
    assert_released(card)
