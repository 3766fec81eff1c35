"""Scheduled playback of the virtual card, driven by GStreamer's card plugin.

Usage (inside the development root, with vidmora_virtual on PYTHONPATH; the
``bench/scheduled`` script builds and sets that up):

    python3 bench/scheduled.py [--mode 2160p60] [--format v210] [--frames 600]

GStreamer's ``decklinkvideosink`` plays ``--frames`` frames on device 0 of the
virtual card with scheduled playback, fed with the
same picture (made once by ``videotestsrc``, repeated by ``imagefreeze``)
with consecutive timestamps at the mode's rate, so that producing the frames
costs next to nothing and the figure is the card's. The card
keeps no bytes and logs no calls. Printed: how the card completed the frames
(completed, displayed late, dropped, flushed), the wall time against the
stream's length, and the intervals between completions (median, 99th
percentile and maximum) against the frame period.
"""

from __future__ import annotations

import argparse
import collections
import statistics
import sys
import time

import vidmora_virtual as vv  # the virtual card is the process's card driver

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

MODES = {"2160p60": (3840, 2160, 60), "2160p50": (3840, 2160, 50), "1080p60": (1920, 1080, 60),
         "1080p25": (1920, 1080, 25)}
ROW_BYTES = {"v210": lambda w: (w + 47) // 48 * 128, "UYVY": lambda w: w * 2}
SINK_FORMAT = {"v210": "10bit-yuv", "UYVY": "8bit-yuv"}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mode", default="2160p60", choices=sorted(MODES))
    parser.add_argument("--format", default="v210", choices=sorted(ROW_BYTES))
    parser.add_argument("--frames", type=int, default=600)
    args = parser.parse_args()

    Gst.init(None)
    vv.set_options(record_bytes=False, record_calls=False, history_limit=1)
    width, height, fps = MODES[args.mode]
    size = ROW_BYTES[args.format](width) * height

    pipeline = Gst.parse_launch(
        f"videotestsrc num-buffers=1 pattern=smpte "
        f"! video/x-raw,format={args.format},width={width},height={height} "
        f"! imagefreeze num-buffers={args.frames} ! video/x-raw,framerate={fps}/1 "
        f"! decklinkvideosink device-number=0 mode={args.mode} "
        f"video-format={SINK_FORMAT[args.format]}")
    start = time.monotonic()
    pipeline.set_state(Gst.State.PLAYING)
    message = pipeline.get_bus().timed_pop_filtered(120 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    elapsed = time.monotonic() - start
    if message and message.type == Gst.MessageType.ERROR:
        print("GStreamer error:", message.parse_error()[0].message, file=sys.stderr)
    pipeline.set_state(Gst.State.NULL)

    records = vv.scheduled(0)
    results = collections.Counter(r["result"] for r in records)
    # GStreamer schedules its preroll frame, then the same first frame again
    # when it starts playing: the card shows one of them.
    repeated = len(records) - len({r["display_time"] for r in records})
    done = sorted(r["completed_ns"] for r in records if r["result"] in ("completed", "displayed_late"))
    # From the fifth frame on: GStreamer prerolls the first frame, then waits
    # for the pipeline to start playing.
    steady = done[4:]
    gaps = [(b - a) / 1e6 for a, b in zip(steady, steady[1:])]
    period_ms = 1000 / fps
    print(f"scheduled playback, {args.mode} {args.format} ({width}x{height}, {size / 1e6:.1f} MB a frame), "
          f"driven by GStreamer's decklinkvideosink")
    print(f"frames scheduled {len(records)} (of which {repeated} at a time already scheduled); "
          + ", ".join(f"{k} {results.get(k, 0)}" for k in ("completed", "displayed_late", "dropped", "flushed")))
    print(f"wall time {elapsed:.2f} s for {args.frames / fps:.2f} s of stream")
    if gaps:
        q = statistics.quantiles(gaps, n=100)
        print(f"completion intervals from the fifth frame: median {statistics.median(gaps):.2f} ms, 99th percentile {q[98]:.2f} ms, "
              f"max {max(gaps):.2f} ms (frame period {period_ms:.2f} ms)")
    late = results.get("displayed_late", 0) + results.get("dropped", 0) - repeated
    print("result:", "no late or dropped frame" if late <= 0 else f"{late} late or dropped frames")
    return 0


if __name__ == "__main__":
    sys.exit(main())
