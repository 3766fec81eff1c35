"""Helpers shared by the capture tests: devices with small rasters, opening an
input, signals, and the check that every card reference was released."""

from __future__ import annotations

import gc

import vidmora_virtual as vv

import vidmora

# Small rasters keep frames cheap, also under the sanitizers; the codes and
# rates are those of the real modes.
SMALL_MODES = [
    ("Hp25", "1080p25", 1000, 25000),
    ("Hp29", "1080p29.97", 1001, 30000),
    ("Hp50", "1080p50", 1000, 50000),
    ("Hp59", "1080p59.94", 1001, 60000),
    ("Hi59", "1080i59.94", 1001, 30000),
]
SMALL_WIDTH, SMALL_HEIGHT = 96, 4

ALL_FORMATS = ["2vuy", "v210", "BGRA", "R10l", "R12L", "r210", "R12B"]

YUV10 = vv.DETECTED_YCBCR422 | vv.DETECTED_10BIT
YUV8 = vv.DETECTED_YCBCR422 | vv.DETECTED_8BIT
RGB10 = vv.DETECTED_RGB444 | vv.DETECTED_10BIT
RGB12 = vv.DETECTED_RGB444 | vv.DETECTED_12BIT

FULL_METADATA = {
    "cspc": "2020",
    "eotf": 2,
    "hdrx": 0.708,
    "hdry": 0.292,
    "hdgx": 0.170,
    "hdgy": 0.797,
    "hdbx": 0.131,
    "hdby": 0.046,
    "hdwx": 0.3127,
    "hdwy": 0.3290,
    "hdml": 1000.0,
    "hmil": 0.0001,
    "mcll": 800.0,
    "fall": 400.0,
}


def small_devices(card, count=2, **fields):
    """Configure `count` devices whose modes have a 96x4 raster."""
    modes = [vv.ModeConfig(code, name, SMALL_WIDTH, SMALL_HEIGHT, d, s, ALL_FORMATS) for code, name, d, s in SMALL_MODES]
    card.configure([vv.DeviceConfig(name=f"Small {i + 1}", modes=modes, **fields) for i in range(count)])


def open_input(capfd, device=0, connection=None):
    inp = vidmora.DeckLinkInput()
    assert inp.initialize(device, connection)
    capfd.readouterr()
    return inp


def ops(card, name, device=None):
    return [c for c in card.calls(device=device) if c["op"] == name]


def pattern(fmt, sequence, width=SMALL_WIDTH, height=SMALL_HEIGHT):
    return vv.test_pattern(fmt, width, height, 0, sequence)


def sequence_of(frame):
    return int.from_bytes(bytes(frame.data[:8]), "little")


def assert_released(card):
    gc.collect()
    assert card.live_total() == 0, card.live_objects()
    assert card.live_references() == 0
    assert card.program_references() == 0
