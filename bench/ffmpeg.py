"""vidmora's Y'CbCr encoders and decoders next to FFmpeg's (libswscale and
libavcodec through PyAV), one thread each, side by side in one process.

Usage (inside the development root, with the module on PYTHONPATH; the
``bench/ffmpeg`` script builds the module and sets that up):

    python3 bench/ffmpeg.py [--sizes 1920x1080] [--repeats N] [--rounds N]
                            [--interpolation bilinear] [--filter REGEX]

What each side does per frame, input made once beforehand:

* vidmora: the named function on a NumPy array (or the frame's bytes), with
  one conversion thread (``vidmora.set_conversion_threads(1)``), Rec.709,
  the ranges given in the table; it allocates its output.
* FFmpeg: the input is an ``av.VideoFrame`` made beforehand (R'G'B' frames
  from the same NumPy array: rgb24, rgb48le or, for float samples, the
  planar gbrpf32le, which is swscale's float input); per frame one
  ``VideoReformatter.reformat`` (a cached swscale context, one thread,
  Rec.709, the same ranges), plus, for v210, libavcodec's v210 encoder or
  decoder on one thread, which packs or unpacks yuv422p10le. So:
    - R'G'B' -> v210: swscale to yuv422p10le, then the v210 encoder;
    - R'G'B' -> 2vuy: swscale to uyvy422 (2vuy's byte order);
    - v210 -> R'G'B': the v210 decoder to yuv422p10le, then swscale;
    - 2vuy -> R'G'B': swscale from uyvy422.
  swscale's chroma subsampling filters (``--interpolation``) and its
  fixed-point arithmetic are its own: its results are not those of vidmora,
  which are exact to the double-precision arithmetic.

Each time is the least of ``--rounds`` medians of ``--repeats`` calls, the
two sides alternating round by round so that a busy machine slows both
alike. The last column is FFmpeg's time over vidmora's.
"""

from __future__ import annotations

import argparse
import dataclasses
import pathlib
import platform
import re
import sys
from collections.abc import Callable
from typing import Any

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import harness  # noqa: E402


@dataclasses.dataclass
class Pair:
    name: str  # the vidmora function and its ranges
    ffmpeg: str  # what FFmpeg does
    ours: Callable[[], Any]
    theirs: Callable[[], Any]


def rgb_picture(dtype, width: int, height: int) -> np.ndarray:
    rng = np.random.default_rng(20260101)
    if dtype == np.float32:
        return rng.random((height, width, 3), dtype=np.float32)
    return rng.integers(0, np.iinfo(dtype).max + 1, (height, width, 3), dtype=dtype)


def make_pairs(width: int, height: int, interpolation: str) -> list[Pair]:
    import av
    from av.video.frame import VideoFrame
    from av.video.reformatter import ColorRange, Colorspace, Interpolation, VideoReformatter

    import vidmora

    w, h = width, height
    m = vidmora.Matrix.Rec709
    interp = Interpolation[interpolation.upper()]
    ITU709 = Colorspace.ITU709
    JPEG, MPEG = ColorRange.JPEG, ColorRange.MPEG  # full, narrow

    def scaler(src_range, dst_range, fmt):
        r = VideoReformatter()

        def run(frame):
            return r.reformat(frame, format=fmt, src_colorspace=ITU709, dst_colorspace=ITU709,
                              interpolation=interp, src_color_range=src_range, dst_color_range=dst_range,
                              threads=1)
        return run

    def v210_encoder():
        ctx = av.CodecContext.create("v210", "w")
        ctx.width, ctx.height, ctx.pix_fmt = w, h, "yuv422p10le"
        ctx.thread_count = 1
        ctx.open()
        return ctx

    def v210_decoder():
        ctx = av.CodecContext.create("v210", "r")
        ctx.width, ctx.height = w, h
        ctx.thread_count = 1
        ctx.open()
        return ctx

    def rgb_frame(a: np.ndarray) -> VideoFrame:
        fmt = {np.dtype(np.uint8): "rgb24", np.dtype(np.uint16): "rgb48le", np.dtype(np.float32): "gbrpf32le"}
        return VideoFrame.from_ndarray(a, format=fmt[a.dtype])

    def uyvy_frame(data: np.ndarray) -> VideoFrame:
        f = VideoFrame(w, h, "uyvy422")
        f.planes[0].update(data.tobytes())
        return f

    pairs = []

    # R'G'B' -> Y'CbCr: full-range R'G'B' to narrow-range codes.
    for dtype, kind in ((np.uint8, "uint8"), (np.uint16, "uint16"), (np.float32, "float")):
        a = rgb_picture(dtype, w, h)
        frame = rgb_frame(a)
        src = frame.format.name
        if dtype != np.uint8:
            enc = v210_encoder()
            to_yuv = scaler(JPEG, MPEG, "yuv422p10le")
            ours = getattr(vidmora, f"rgb_{kind}_to_yuv10")
            pairs.append(Pair(
                f"rgb_{kind}_to_yuv10", f"swscale {src} -> yuv422p10le, v210 encoder",
                lambda ours=ours, a=a: ours(a, w, h, m),
                lambda enc=enc, to_yuv=to_yuv, frame=frame: enc.encode(to_yuv(frame))))
        to_uyvy = scaler(JPEG, MPEG, "uyvy422")
        ours = getattr(vidmora, f"rgb_{kind}_to_yuv8")
        pairs.append(Pair(
            f"rgb_{kind}_to_yuv8", f"swscale {src} -> uyvy422",
            lambda ours=ours, a=a: ours(a, w, h, m),
            lambda to_uyvy=to_uyvy, frame=frame: to_uyvy(frame)))

    # Y'CbCr -> R'G'B': narrow-range codes to full-range samples.
    rng = np.random.default_rng(20260102)
    v210 = rng.integers(0, 256, (w + 5) // 6 * 16 * h, dtype=np.uint8)
    # v210 words with every code inside 0..1023 and the top two bits clear
    v210 = (v210.view("<u4") & np.uint32(0x3FFFFFFF)).view(np.uint8)
    packet = av.Packet(v210.tobytes())
    twovuy = rng.integers(0, 256, 2 * w * h, dtype=np.uint8)
    uyvy = uyvy_frame(twovuy)
    for kind, fmt in (("uint16", "rgb48le"), ("float", "gbrpf32le")):
        dec = v210_decoder()
        to_rgb = scaler(MPEG, JPEG, fmt)
        ours = getattr(vidmora, f"yuv10_to_rgb_{kind}")
        pairs.append(Pair(
            f"yuv10_to_rgb_{kind}", f"v210 decoder, swscale yuv422p10le -> {fmt}",
            lambda ours=ours, kind=kind: (ours(v210, w, h, m, True, False) if kind == "uint16"
                                          else ours(v210, w, h, m, True)),
            lambda dec=dec, to_rgb=to_rgb: [to_rgb(f) for f in dec.decode(packet)]))
        to_rgb8 = scaler(MPEG, JPEG, fmt)
        ours = getattr(vidmora, f"yuv8_to_rgb_{kind}")
        pairs.append(Pair(
            f"yuv8_to_rgb_{kind}", f"swscale uyvy422 -> {fmt}",
            lambda ours=ours, kind=kind: (ours(twovuy, w, h, m, True, False) if kind == "uint16"
                                          else ours(twovuy, w, h, m, True)),
            lambda to_rgb8=to_rgb8: to_rgb8(uyvy)))
    return pairs


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--sizes", default="1920x1080", help="comma-separated WxH list")
    p.add_argument("--repeats", type=int, default=9, help="timed calls per round (median)")
    p.add_argument("--rounds", type=int, default=3, help="rounds per side (least median)")
    p.add_argument("--interpolation", default="bilinear",
                   help="swscale's filter (point, fast_bilinear, bilinear, bicubic, ...)")
    p.add_argument("--filter", default="", help="regular expression on the function name")
    args = p.parse_args()

    import av

    import vidmora

    vidmora.set_conversion_threads(1)
    pattern = re.compile(args.filter) if args.filter else None
    print(f"vidmora {vidmora.__version__} (kernels {vidmora.get_cpu_tier()}, 1 conversion thread), "
          f"PyAV {av.__version__}, libswscale {'.'.join(map(str, av.library_versions['libswscale']))}, "
          f"libavcodec {'.'.join(map(str, av.library_versions['libavcodec']))}, {platform.machine()}, "
          f"swscale interpolation {args.interpolation}, one thread each, least of {args.rounds} medians "
          f"of {args.repeats}")
    print()
    rows = []
    for size in args.sizes.split(","):
        w, _, h = size.strip().lower().partition("x")
        for pair in make_pairs(int(w), int(h), args.interpolation):
            if pattern and not pattern.search(pair.name):
                continue
            ours = theirs = float("inf")
            for _ in range(args.rounds):
                ours = min(ours, harness.median_time(pair.ours, (), args.repeats))
                theirs = min(theirs, harness.median_time(pair.theirs, (), args.repeats))
            rows.append([pair.name, f"{w}x{h}", f"{ours * 1e3:.2f}", pair.ffmpeg, f"{theirs * 1e3:.2f}",
                         f"{theirs / ours:.1f}"])
    print(harness.markdown_table(["vidmora function", "size", "vidmora ms", "FFmpeg does", "FFmpeg ms",
                                  "FFmpeg / vidmora"], rows))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
