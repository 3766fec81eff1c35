"""What the examples share: loading the virtual card, the test pattern, HDR
metadata, and encoding, decoding and saving pictures."""

from __future__ import annotations

import sys
from pathlib import Path
from types import ModuleType

import numpy as np

import vidmora as vm


def load_card(use_virtual: bool) -> ModuleType | None:
    """Load the virtual card when asked to, before the first device call.

    Without it, vidmora opens the card driver the system has installed
    (libDeckLinkAPI.so).
    """
    if not use_virtual:
        return None
    try:
        import vidmora_virtual
    except ImportError:
        sys.exit("the virtual card (vidmora_virtual) is not installed beside vidmora")
    return vidmora_virtual


BAR_COLOURS = [(1, 1, 1), (1, 1, 0), (0, 1, 1), (0, 1, 0), (1, 0, 1), (1, 0, 0), (0, 0, 1)]
REFERENCE_WHITE_PQ = 0.58  # PQ signal of 203 cd/m2
GREY_40 = 0.40


def test_pattern(width: int, height: int, frame_number: int) -> np.ndarray:
    """Float R'G'B' colour bars approximating ITU-R BT.2111 PQ bars (narrow range, Rec.2020).

    Top 7/12: 40% grey, 75% bars at the PQ level of HDR reference white (0.58,
    203 cd/m2) in white, yellow, cyan, green, magenta, red, blue, 40% grey;
    next 1/12: 100% bars; next 2/12: a ramp from 0.0 to 1.0; bottom: black
    with a white marker that moves one step per frame.
    """
    rgb = np.zeros((height, width, 3), np.float32)
    rows = np.linspace(0, height, 13).round().astype(int)
    edge = width // 8
    bar_edges = np.linspace(edge, width - edge, len(BAR_COLOURS) + 1).round().astype(int)
    top, full, ramp, marker = slice(0, rows[7]), slice(rows[7], rows[8]), slice(rows[8], rows[10]), slice(rows[10], height)
    rgb[top, :edge] = GREY_40
    rgb[top, width - edge :] = GREY_40
    for i, colour in enumerate(BAR_COLOURS):
        columns = slice(bar_edges[i], bar_edges[i + 1])
        rgb[top, columns] = np.array(colour, np.float32) * REFERENCE_WHITE_PQ
        rgb[full, columns] = np.array(colour, np.float32)
    rgb[ramp] = np.linspace(0.0, 1.0, width, dtype=np.float32)[None, :, None]
    step = max(width // 64, 2)
    x = (frame_number * step) % max(width - step, 1)
    rgb[marker, x : x + step] = 1.0
    return rgb


def hdr_metadata() -> vm.HdrStaticMetadata:
    """Rec.2020 primaries, D65, a 1000 cd/m2 mastering display, MaxCLL 1000, MaxFALL 400."""
    meta = vm.HdrStaticMetadata()
    (meta.display_primaries_red_x, meta.display_primaries_red_y) = (0.708, 0.292)
    (meta.display_primaries_green_x, meta.display_primaries_green_y) = (0.170, 0.797)
    (meta.display_primaries_blue_x, meta.display_primaries_blue_y) = (0.131, 0.046)
    (meta.white_point_x, meta.white_point_y) = (0.3127, 0.3290)
    meta.max_display_mastering_luminance = 1000.0
    meta.min_display_mastering_luminance = 0.0001
    meta.max_content_light_level = 1000.0
    meta.max_frame_average_light_level = 400.0
    return meta


FORMATS = {
    "v210": (vm.PixelFormat.YUV10, vm.unpack_v210),
    "2vuy": (vm.PixelFormat.YUV8, vm.unpack_2vuy),
    "R10l": (vm.PixelFormat.RGB10, vm.unpack_rgb10),
    "R12L": (vm.PixelFormat.RGB12, vm.unpack_rgb12),
}


def encode(rgb: np.ndarray, layout: str) -> np.ndarray:
    height, width = rgb.shape[:2]
    if layout == "v210":
        return vm.rgb_float_to_yuv10(rgb, width, height, vm.Matrix.Rec2020)
    if layout == "2vuy":
        return vm.rgb_float_to_yuv8(rgb, width, height, vm.Matrix.Rec2020)
    if layout == "R10l":
        return vm.rgb_float_to_rgb10(rgb, width, height)
    return vm.rgb_float_to_rgb12(rgb, width, height)


def decode_to_float(frame: vm.CapturedFrame, layout: str) -> np.ndarray:
    args = (frame.data, frame.width, frame.height)
    if layout == "v210":
        return vm.yuv10_to_rgb_float(*args, vm.Matrix.Rec2020, row_bytes=frame.row_bytes)
    if layout == "2vuy":
        return vm.yuv8_to_rgb_float(*args, vm.Matrix.Rec2020, row_bytes=frame.row_bytes)
    if layout == "R10l":
        return vm.rgb10_to_float(*args, row_bytes=frame.row_bytes)
    return vm.rgb12_to_float(*args, row_bytes=frame.row_bytes)


def mode_by_name(name: str) -> vm.DisplayMode:
    try:
        return vm.DisplayMode.__members__[name]
    except KeyError:
        raise SystemExit(f"unknown display mode {name!r}; one of: {', '.join(vm.DisplayMode.__members__)}")


def save_png(rgb: np.ndarray, path: Path) -> None:
    from PIL import Image

    path.parent.mkdir(parents=True, exist_ok=True)
    pixels = (np.clip(rgb, 0.0, 1.0) * 255.0 + 0.5).astype(np.uint8)
    Image.fromarray(pixels, "RGB").save(path)
