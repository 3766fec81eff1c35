"""Helpers shared by the audio tests: devices with small rasters at the real
rates (and a fast one), the samples each frame takes, and sample-index ramps."""

from __future__ import annotations

from fractions import Fraction

import numpy as np
import vidmora_virtual as vv

import vidmora
from input_support import ALL_FORMATS, SMALL_HEIGHT, SMALL_MODES, SMALL_WIDTH

# A mode much faster than any real one (about 959 frames a second), with an
# uneven number of samples per frame (50.05): long runs in little time.
FAST = ("fa95", "fast 959.04", 1001, 960000)
AUDIO_MODES = SMALL_MODES + [("Hp60", "1080p60", 1000, 60000), FAST]
RATES = {code: (d, s) for code, _, d, s in AUDIO_MODES}

# A v210 frame of the small raster; its first four bytes carry the frame's
# number in the run.
FRAME_BYTES = (SMALL_WIDTH + 47) // 48 * 128 * SMALL_HEIGHT


def audio_devices(card, count=2, **fields):
    modes = [vv.ModeConfig(code, name, SMALL_WIDTH, SMALL_HEIGHT, d, s, ALL_FORMATS) for code, name, d, s in AUDIO_MODES]
    card.configure([vv.DeviceConfig(name=f"Audio {i + 1}", modes=modes, **fields) for i in range(count)])


def mode_of(card, code):
    return vidmora.DisplayMode(card.fourcc(code))


def settings(card, code):
    s = vidmora.VideoSettings()
    s.mode, s.format, s.width, s.height = mode_of(card, code), vidmora.PixelFormat.YUV10, SMALL_WIDTH, SMALL_HEIGHT
    return s


def position(code, n):
    """Stream sample of frame n's first sample: floor(n * 48000 * d / s)."""
    d, s = RATES[code]
    return int(Fraction(n * 48000 * d, s).__floor__())


def samples(code, n):
    return position(code, n + 1) - position(code, n)


def dtype_of(bits):
    return np.int16 if bits == 16 else np.int32


def ramp(start, count, channels, bits):
    """Samples start .. start + count - 1 of a ramp: sample i of channel c is
    i * channels + c, wrapped into the sample type's positive range."""
    index = np.arange(start, start + count, dtype=np.int64)[:, None] * channels + np.arange(channels)
    return (index % (1 << (bits - 1))).astype(dtype_of(bits))


def picture(n):
    frame = np.zeros(FRAME_BYTES, np.uint8)
    frame[:4] = np.frombuffer(np.uint32(n).tobytes(), np.uint8)
    return frame


def picture_number(frame):
    return int.from_bytes(bytes(frame.data[:4]), "little")
