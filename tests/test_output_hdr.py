"""Colorimetry and HDR signalling: set_matrix, set_eotf, set_static_metadata and
the frame wrapper's answers, as the virtual card reads them per frame."""

import numpy as np
import pytest

import vidmora
from vidmora import Eotf, Matrix

from test_output import assert_released, settings

R601, R709, R2020 = 0x72363031, 0x72373039, 0x32303230
E_INVALIDARG, E_NOINTERFACE = 0x80000003, 0x80000004
FLOAT_ITEMS = ["hdrx", "hdry", "hdgx", "hdgy", "hdbx", "hdby", "hdwx", "hdwy", "hdml", "hmil", "mcll", "fall"]
BT709 = [0.64, 0.33, 0.30, 0.60, 0.15, 0.06]
BT2020 = [0.708, 0.292, 0.170, 0.797, 0.131, 0.046]
REST = [0.3127, 0.3290, 1000.0, 0.0001, 1000.0, 50.0]


@pytest.fixture(params=["caller", "card"])
def playing(request, card, capfd):
    """A 1080p25 v210 output; the card reads frames on the caller's thread or its own."""
    card.set_options(display_thread=request.param)
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0) and out.setup_output(settings())
    yield out
    out.cleanup()
    assert capfd.readouterr().err == ""


def shown(out, card):
    assert out.display_frame()
    return card.frames()[-1]


def floats(frame):
    return [frame.floats[k] for k in FLOAT_ITEMS]


def metadata(values):
    m = vidmora.HdrStaticMetadata()
    names = ["display_primaries_red_x", "display_primaries_red_y", "display_primaries_green_x",
             "display_primaries_green_y", "display_primaries_blue_x", "display_primaries_blue_y",
             "white_point_x", "white_point_y", "max_display_mastering_luminance",
             "min_display_mastering_luminance", "max_content_light_level", "max_frame_average_light_level"]
    for name, v in zip(names, values):
        setattr(m, name, v)
    return m


def test_frames_are_unwrapped_until_signalling_is_asked_for(card, playing):
    frame = shown(playing, card)
    assert frame.flags == 0
    assert frame.has_metadata_extensions is False
    assert frame.ints == {} and frame.floats == {}


@pytest.mark.parametrize("call", [
    lambda o: o.set_eotf(Eotf.SDR),
    lambda o: o.set_matrix(Matrix.Rec709),
    lambda o: o.set_static_metadata(vidmora.HdrStaticMetadata()),
], ids=["set_eotf", "set_matrix", "set_static_metadata"])
def test_any_signalling_call_wraps_every_later_frame(card, playing, call):
    call(playing)
    for _ in range(2):
        frame = shown(playing, card)
        assert frame.flags == 2
        assert frame.has_metadata_extensions
        assert frame.ints == {"cspc": R709, "eotf": 0}
        assert floats(frame) == BT709 + REST
    # The wrapper shows the card's frame unchanged.
    assert (frame.width, frame.height, frame.row_bytes) == (1920, 1080, 5120)
    assert frame.pixel_format == vidmora.PixelFormat.YUV10.value


def test_wrapped_frame_carries_the_bytes(card, playing):
    playing.set_eotf(Eotf.PQ)
    data = (np.arange(5529600) % 253).astype(np.uint8)
    assert playing.set_frame_data(data)
    assert shown(playing, card).data == data.tobytes()


@pytest.mark.parametrize("matrix, colorspace, primaries", [
    (Matrix.Rec601, R601, BT709),
    (Matrix.Rec709, R709, BT709),
    (Matrix.Rec2020, R2020, BT2020),
    (Matrix(7), R2020, BT709),
])
def test_set_matrix_signals_and_default_fills(card, playing, matrix, colorspace, primaries):
    playing.set_static_metadata(metadata([0.5] * 12))
    playing.set_matrix(matrix)
    frame = shown(playing, card)
    assert frame.ints["cspc"] == colorspace
    assert floats(frame) == primaries + REST


@pytest.mark.parametrize("eotf", [Eotf.SDR, Eotf.HDR_Traditional, Eotf.PQ, Eotf.HLG, Eotf(9), Eotf(-1)])
def test_set_eotf_is_signalled_as_given(card, playing, eotf):
    playing.set_eotf(eotf)
    frame = shown(playing, card)
    assert frame.ints["eotf"] == eotf.value
    assert frame.ints["cspc"] == R709
    assert floats(frame) == BT709 + REST


def test_later_call_wins_between_matrix_and_static_metadata(card, playing):
    explicit = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.31, 0.32, 4000.0, 0.005, 4000.0, 400.0]
    playing.set_static_metadata(metadata(explicit))
    playing.set_matrix(Matrix.Rec709)
    assert floats(shown(playing, card))[10] == 1000.0
    playing.set_matrix(Matrix.Rec2020)
    playing.set_static_metadata(metadata(explicit))
    frame = shown(playing, card)
    assert floats(frame) == explicit
    assert frame.ints["cspc"] == R2020  # the matrix stays


def test_static_metadata_is_unchecked_and_copied(card, playing):
    values = [-1.0, 2.5, 1e300, -0.0, 0.0, 7.0, 0.0, 1.0, -5.0, 1e-300, 0.0, -50.0]
    m = metadata(values)
    playing.set_static_metadata(m)
    m.max_content_light_level = 123.0  # later changes to the record do not reach the object
    assert floats(shown(playing, card)) == values


def test_each_frame_carries_the_values_of_its_display(card, playing):
    playing.set_eotf(Eotf.PQ)
    assert playing.display_frame()
    playing.set_eotf(Eotf.HLG)
    playing.set_matrix(Matrix.Rec2020)
    assert playing.display_frame()
    first, second = card.frames()[-2:]
    assert (first.ints["eotf"], first.ints["cspc"]) == (2, R709)
    assert (second.ints["eotf"], second.ints["cspc"]) == (3, R2020)
    assert floats(first)[:6] == BT709 and floats(second)[:6] == BT2020


def test_wrapper_refuses_other_items_and_interfaces(card, playing):
    playing.set_eotf(Eotf.PQ)
    probes = shown(playing, card).probes
    assert probes == {
        "QueryInterface.IUnknown": 0,
        "QueryInterface.IDeckLinkVideoFrame": 0,
        "QueryInterface.IDeckLinkVideoFrameAncillary": E_NOINTERFACE,
        "QueryInterface.IDeckLinkVideoFrameAncillary.null": 1,
        "GetInt.hdrx": E_INVALIDARG,
        "GetInt.hdrx.untouched": 1,
        "GetFloat.cspc": E_INVALIDARG,
        "GetFloat.cspc.untouched": 1,
        "GetFlag.cspc": E_INVALIDARG,
        "GetString.cspc": E_INVALIDARG,
        "GetBytes.cspc": E_INVALIDARG,
        "GetBytes.cspc.size": 0,
        "Extensions.QueryInterface.IDeckLinkVideoFrame": 0,
        "Extensions.QueryInterface.IDeckLinkVideoFrameAncillary": E_NOINTERFACE,
    }


def test_card_frames_do_not_offer_metadata(card, playing):
    probes = shown(playing, card).probes
    assert probes["QueryInterface.IUnknown"] == 0
    assert "GetInt.hdrx" not in probes


def test_signalling_needs_no_device(card, capfd):
    out = vidmora.DeckLinkOutput()
    out.set_matrix(Matrix.Rec2020)
    out.set_eotf(Eotf.PQ)
    out.set_static_metadata(vidmora.HdrStaticMetadata())
    assert capfd.readouterr().err == ""
    assert card.live_total() == 0


def test_wrapper_outlives_display_when_the_card_keeps_it(card, playing):
    card.set_options(keep_last_frame=True)
    playing.set_eotf(Eotf.PQ)
    assert playing.display_frame()
    # The card still holds the wrapper, which holds the card's frame.
    assert card.program_references() == 1
    assert card.live_objects()["video_frame"] == 1
    assert playing.display_frame()  # replaces it
    assert card.program_references() == 1
    assert card.live_objects()["video_frame"] == 1
    assert card.frames()[-1].ints["eotf"] == 2
    assert playing.stop_output()
    assert card.program_references() == 0
    assert card.live_objects()["video_frame"] == 0
    playing.cleanup()
    assert_released(card)
