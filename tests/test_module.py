"""The module itself: its attributes and the names it registers, in order."""

import subprocess
import sys

import numpy as np
import pytest

import vidmora

REGISTRATION_ORDER = [
    "PixelFormat",
    "DisplayMode",
    "Matrix",
    "Gamut",
    "Eotf",
    "InputConnection",
    "HdrStaticMetadata",
    "VideoSettings",
    "OutputInfo",
    "DisplayModeInfo",
    "DeviceCapabilities",
    "PlaybackStats",
    "DeckLinkOutput",
    "get_device_capabilities",
    "rgb_to_bgra",
    "rgb_uint16_to_yuv10",
    "rgb_float_to_yuv10",
    "rgb_uint16_to_rgb10",
    "rgb_float_to_rgb10",
    "rgb_uint16_to_rgb12",
    "rgb_float_to_rgb12",
    "yuv10_to_rgb_uint16",
    "yuv10_to_rgb_float",
    "unpack_v210",
    "yuv8_to_rgb_uint16",
    "yuv8_to_rgb_float",
    "rgb_uint8_to_yuv8",
    "rgb_uint16_to_yuv8",
    "rgb_float_to_yuv8",
    "unpack_2vuy",
    "rgb10_to_uint16",
    "rgb10_to_float",
    "unpack_rgb10",
    "rgb12_to_uint16",
    "rgb12_to_float",
    "unpack_rgb12",
    "CapturedFrame",
    "DeckLinkInput",
    "FrameIterator",
    "FrameWait",
    "AsyncFrameIterator",
    "DeviceInfo",
    "list_devices",
    "find_device",
    "__version__",
]


def test_version_and_doc():
    assert vidmora.__version__ == "0.18.0b1"
    assert vidmora.__doc__ == "Python bindings for Blackmagic DeckLink video I/O"


def test_names_are_registered_in_order():
    registered = [name for name in vars(vidmora) if name in REGISTRATION_ORDER]
    assert registered == [name for name in REGISTRATION_ORDER if hasattr(vidmora, name)]


def test_records_live_at_module_level():
    assert isinstance(vidmora.HdrStaticMetadata, type)
    assert isinstance(vidmora.CapturedFrame, type)
    assert not hasattr(getattr(vidmora, "DeckLinkOutput", object), "HdrStaticMetadata")
    assert not hasattr(getattr(vidmora, "DeckLinkInput", object), "CapturedFrame")


def test_reimport_gives_the_cached_module():
    code = (
        "import sys, vidmora; first = vidmora; cls = vidmora.VideoSettings; del sys.modules['vidmora'];"
        "import vidmora; assert vidmora is first and vidmora.VideoSettings is cls; print('ok')"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "ok"


def test_rgb_to_bgra_argument_conversion():
    # Width and height are C ints: floats and out-of-range values are refused
    # before any conversion code runs.
    picture = np.zeros((1, 1, 3), np.uint8)
    for bad in (1.0, 2**31, "1", None):
        with pytest.raises(TypeError):
            vidmora.rgb_to_bgra(picture, bad, 1)
    with pytest.raises(TypeError):
        vidmora.rgb_to_bgra(object(), 1, 1)
    assert vidmora.rgb_to_bgra(rgb_array=picture, width=1, height=1).shape == (1, 1, 4)
