"""The output-side queries and get_device_capabilities through the virtual card."""

import pytest

import vidmora
from vidmora import DisplayMode, PixelFormat

from test_output import assert_released, settings


@pytest.fixture
def output(card, capfd):
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0)
    yield out
    out.cleanup()


# --- get_device_list and get_device_capabilities ---------------------------------------------


def test_device_list(card, capfd):
    out = vidmora.DeckLinkOutput()
    assert out.get_device_list() == ["Virtual Card 1", "Virtual Card 2", "Virtual Card 3"]
    assert capfd.readouterr().err == ""
    assert_released(card)


def test_device_list_leaves_out_names_it_cannot_have(card, capfd):
    card.configure([card.DeviceConfig(name="A"), card.DeviceConfig(name="B", invalid_name=True),
                    card.DeviceConfig(name="C \u00e9\u4e2d\U0001f600"), card.DeviceConfig(name="D"),
                    card.DeviceConfig(name="E", null_names=True)])
    card.fail("IDeckLink.GetDisplayName", device=3)
    assert vidmora.DeckLinkOutput().get_device_list() == ["A", "C \u00e9\u4e2d\U0001f600"]
    assert capfd.readouterr().err == ""
    assert_released(card)


@pytest.mark.parametrize("op", ["CreateDeckLinkIteratorInstance", "IDeckLinkIterator.Next"])
def test_device_list_without_iterator_or_devices(card, capfd, op):
    card.fail(op)
    assert vidmora.DeckLinkOutput().get_device_list() == []
    assert capfd.readouterr().err == ""


def caps(c):
    return (c.name, c.supports_input, c.supports_output)


@pytest.mark.parametrize("index, expected", [
    (0, ("Virtual Card 1", True, True)),
    (1, ("Virtual Card 2", True, True)),
    (2, ("Virtual Card 3", True, True)),
    (3, ("", False, False)),
    (-1, ("", False, False)),
])
def test_device_capabilities(card, capfd, index, expected):
    assert caps(vidmora.get_device_capabilities(index)) == expected
    assert capfd.readouterr().err == ""
    assert_released(card)


def test_device_capabilities_default_index_is_zero(card):
    assert vidmora.get_device_capabilities().name == "Virtual Card 1"


@pytest.mark.parametrize("fields, failure, expected", [
    ({"input_connections": 0}, None, ("X", False, True)),
    ({"output_connections": 0}, None, ("X", True, False)),
    ({"has_attributes": False}, None, ("X", False, False)),
    ({}, "IDeckLink.QueryInterface.IDeckLinkProfileAttributes", ("X", False, False)),
    ({}, "IDeckLinkProfileAttributes.GetInt", ("X", False, False)),
    ({}, "IDeckLink.GetDisplayName", ("", True, True)),
    ({"invalid_name": True}, None, ("", True, True)),
    ({"null_names": True}, None, ("", True, True)),
])
def test_device_capabilities_partial_answers(card, capfd, fields, failure, expected):
    card.configure([card.DeviceConfig(name="X", **fields)])
    if failure:
        card.fail(failure)
    assert caps(vidmora.get_device_capabilities(0)) == expected
    assert capfd.readouterr().err == ""
    assert_released(card)


def test_device_capabilities_without_card_iterator(card, capfd):
    card.fail("CreateDeckLinkIteratorInstance")
    assert caps(vidmora.get_device_capabilities(0)) == ("", False, False)
    assert capfd.readouterr().err == ""


# --- get_video_settings ---------------------------------------------------------------------


def vs(s):
    return (s.mode, s.format, s.width, s.height, s.framerate, s.matrix, s.eotf)


def test_video_settings_before_initialize(card, capfd):
    s = vidmora.DeckLinkOutput().get_video_settings(DisplayMode.HD1080p2997)
    assert capfd.readouterr().err == "Warning: DeckLink output not initialized, using default settings\n"
    assert vs(s) == (DisplayMode.HD1080p2997, PixelFormat.BGRA, 1920, 1080, 25.0, vidmora.Matrix.Rec709,
                     vidmora.Eotf.SDR)


@pytest.mark.parametrize("mode, raster, rate", [
    (DisplayMode.HD1080p2997, (1920, 1080), 30000 / 1001),
    (DisplayMode.HD720p50, (1280, 720), 50.0),
    (DisplayMode.NTSC, (720, 486), 30000 / 1001),
    (DisplayMode.Mode4K2160p11988, (3840, 2160), 120000 / 1001),
    (DisplayMode.Mode8kDCI60, (8192, 4320), 60.0),
])
def test_video_settings_from_the_card(card, capfd, output, mode, raster, rate):
    s = output.get_video_settings(mode)
    assert capfd.readouterr().err == ""
    assert vs(s) == (mode, PixelFormat.BGRA, *raster, rate, vidmora.Matrix.Rec709, vidmora.Eotf.SDR)


def test_video_settings_for_a_mode_the_card_lacks(card, capfd, output):
    s = output.get_video_settings(DisplayMode.Mode640x480p60)
    assert capfd.readouterr().err == (
        f"Warning: Could not get display mode information for mode {DisplayMode.Mode640x480p60.value}, using defaults\n")
    assert vs(s)[:5] == (DisplayMode.Mode640x480p60, PixelFormat.BGRA, 1920, 1080, 25.0)


def test_video_settings_when_the_lookup_fails(card, capfd, output):
    card.fail("IDeckLinkOutput.GetDisplayMode")
    output.get_video_settings(DisplayMode.HD1080p25)
    assert capfd.readouterr().err == (
        "Warning: Could not get display mode information for mode 1215312437, using defaults\n")


def test_video_settings_negative_mode_number(card, capfd, output):
    output.get_video_settings(DisplayMode(-5))
    assert capfd.readouterr().err == (
        "Warning: Could not get display mode information for mode -5, using defaults\n")


# --- is_pixel_format_supported ------------------------------------------------------------------


def test_pixel_format_support_before_initialize(card, capfd):
    out = vidmora.DeckLinkOutput()
    assert out.is_pixel_format_supported(DisplayMode.HD1080p25, PixelFormat.YUV10) is False
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("mode, fmt, supported", [
    (DisplayMode.HD1080p25, PixelFormat.YUV10, True),
    (DisplayMode.HD1080p25, PixelFormat.RGB12, True),
    (DisplayMode.Mode8K4320p25, PixelFormat.YUV10, True),
    (DisplayMode.Mode8K4320p25, PixelFormat.RGB12, False),
    (DisplayMode.Mode640x480p60, PixelFormat.BGRA, False),
    (DisplayMode.HD1080p25, PixelFormat(0), False),
])
def test_pixel_format_support(card, capfd, output, mode, fmt, supported):
    assert output.is_pixel_format_supported(mode, fmt) is supported
    assert output.is_pixel_format_supported(format=fmt, mode=mode) is supported
    assert capfd.readouterr().err == ""
    [call, _] = [c for c in card.calls() if c["op"] == "IDeckLinkOutput.DoesSupportVideoMode"]
    assert call["args"] == (0, mode.value & 0xFFFFFFFF, fmt.value, 0x6E6F6E65, 0)


def test_pixel_format_support_when_the_card_fails(card, capfd, output):
    card.fail("IDeckLinkOutput.DoesSupportVideoMode")
    assert output.is_pixel_format_supported(DisplayMode.HD1080p25, PixelFormat.YUV10) is False
    assert capfd.readouterr().err == ""


# --- get_current_output_info ----------------------------------------------------------------------


def info_tuple(i):
    return (i.display_mode, i.pixel_format, i.width, i.height, i.framerate, i.rgb444_mode_enabled,
            i.display_mode_name, i.pixel_format_name)


def test_output_info_on_fresh_object(card, capfd):
    info = vidmora.DeckLinkOutput().get_current_output_info()
    assert info_tuple(info) == (DisplayMode.HD1080p25, PixelFormat.YUV10, 1920, 1080, 25.0, False, "Unknown mode",
                                "10-bit Y'CbCr (v210)")
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("fmt, name, rgb444", [
    (PixelFormat.YUV8, "8-bit Y'CbCr (2vuy)", False),
    (PixelFormat.BGRA, "8-bit BGRA", False),
    (PixelFormat.RGB10, "10-bit R'G'B' LE (R10l)", True),
    (PixelFormat.RGB12, "12-bit R'G'B' LE (R12L)", True),
    (PixelFormat.YUV10, "10-bit Y'CbCr (v210)", False),
    (PixelFormat(0x12345678), "Unknown format", False),
])
def test_output_info_after_setup(card, capfd, output, fmt, name, rgb444):
    assert output.setup_output(settings(DisplayMode.HD720p5994, fmt, 1280, 720, framerate=12.5))
    info = output.get_current_output_info()
    assert info_tuple(info) == (DisplayMode.HD720p5994, fmt, 1280, 720, 12.5, rgb444, "720p59.94", name)
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("failure", [
    "IDeckLinkOutput.GetDisplayModeIterator", "IDeckLinkDisplayModeIterator.Next", "IDeckLinkDisplayMode.GetName"])
def test_output_info_without_the_mode_name(card, capfd, output, failure):
    assert output.setup_output(settings())
    card.fail(failure)
    assert output.get_current_output_info().display_mode_name == "Unknown mode"
    assert capfd.readouterr().err == ""


def test_output_info_without_the_444_flag(card, output):
    assert output.setup_output(settings(fmt=PixelFormat.RGB12))
    card.fail("IDeckLinkConfiguration.GetFlag")
    assert output.get_current_output_info().rgb444_mode_enabled is False


@pytest.mark.parametrize("name, shown", [
    ("x" * 255, "x" * 255),
    ("x" * 256, "Unknown mode"),
    ("\u00e9" * 127 + "x", "\u00e9" * 127 + "x"),   # 255 bytes of UTF-8
    ("\u00e9" * 128, "Unknown mode"),               # 256 bytes
])
def test_output_info_mode_name_limit(card, output, name, shown):
    modes = card.standard_modes()
    for m in modes:
        if m.mode == DisplayMode.HD1080p25.value:
            m.name = name
    card.configure([card.DeviceConfig(modes=modes)])
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0) and out.setup_output(settings())
    assert out.get_current_output_info().display_mode_name == shown
    out.cleanup()


# --- get_supported_display_modes ------------------------------------------------------------------


def test_supported_modes_before_initialize(card, capfd):
    assert vidmora.DeckLinkOutput().get_supported_display_modes() == []
    assert capfd.readouterr().err == "DeckLink output not initialized\n"


def test_supported_modes_list_every_mode_of_the_card(card, capfd, output):
    modes = output.get_supported_display_modes()
    assert capfd.readouterr().err == ""
    expected = [(m.mode, m.name, m.width, m.height, m.time_scale / m.frame_duration) for m in card.standard_modes()]
    got = [(int(i.display_mode.value) & 0xFFFFFFFF, i.name, i.width, i.height, i.framerate) for i in modes]
    assert got == expected
    assert modes[8].display_mode == DisplayMode.HD1080p2997
    assert_released_after = card.live_objects()
    assert assert_released_after["display_mode"] == 0 and assert_released_after["display_mode_iterator"] == 0


def test_supported_modes_iterator_failure(card, capfd, output):
    card.fail("IDeckLinkOutput.GetDisplayModeIterator")
    assert output.get_supported_display_modes() == []
    assert capfd.readouterr().err == "Could not get display mode iterator\n"


def test_supported_modes_with_partial_answers(card, capfd, output):
    card.fail("IDeckLinkDisplayModeIterator.Next", after=3)
    card.fail("IDeckLinkDisplayMode.GetName", after=1, times=1)
    card.fail("IDeckLinkDisplayMode.GetFrameRate", after=2, times=1)
    modes = output.get_supported_display_modes()
    assert capfd.readouterr().err == ""
    assert [m.name for m in modes] == ["NTSC", "", "PAL"]
    assert [m.framerate for m in modes] == [30000 / 1001, 24000 / 1001, 0.0]
    assert card.live_objects()["display_mode"] == 0


def test_names_answered_with_success_and_no_string(card, capfd):
    """A driver that says S_OK but hands out no string: the names are empty,
    as for a name that cannot be had, and nothing breaks."""
    card.configure([card.DeviceConfig(name="X", null_names=True)])
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0) and out.setup_output(settings())
    assert out.get_device_list() == []
    assert {m.name for m in out.get_supported_display_modes()} == {""}
    assert out.get_current_output_info().display_mode_name == "Unknown mode"
    assert capfd.readouterr().err == ""
    out.cleanup()
    del out
    assert_released(card)
