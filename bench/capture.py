"""Capture benchmark on the virtual card.

Usage (inside the development root, with vidmora and vidmora_virtual on
PYTHONPATH; the ``bench/capture`` script builds the module and sets that up):

    python3 bench/capture.py [--mode 4k12] [--format v210] [--frames 300]
                             [--latency-frames 120]

Throughput: the card delivers frames of the given mode as fast as it can
(faster than real time); the program's callback makes its one copy of each
frame on the card's thread, and the Python loop calls ``capture_frame`` back
to back. Reported: frames captured per second by the loop, frames the
callback took per second, the callback's median time per frame (the copy),
the process's CPU time per frame (steady on a busy machine, where the wall
clock figures depend on how much CPU the process gets), and for comparison
the cost of one plain copy of a frame into new memory (NumPy).

Latency: the card delivers at the mode's own rate; for each captured frame,
the time from the card's call of VideoInputFrameArrived (the frame's
arrival) to the return of ``capture_frame`` in Python, on the same monotonic
clock: once with the full raster (the callback's copy of the frame is part
of it) and once with a 96x4 raster of the same rate, where the copy is
negligible and what remains is the wake-up of the waiting ``capture_frame``.
"""

from __future__ import annotations

import argparse
import platform
import resource
import statistics
import sys
import time

import numpy as np
import vidmora_virtual as vv

import vidmora

FORMATS = {"v210": vidmora.PixelFormat.YUV10, "2vuy": vidmora.PixelFormat.YUV8, "R12L": vidmora.PixelFormat.RGB12}
FLAGS = {
    "v210": vv.DETECTED_YCBCR422 | vv.DETECTED_10BIT,
    "2vuy": vv.DETECTED_YCBCR422 | vv.DETECTED_8BIT,
    "R12L": vv.DETECTED_RGB444 | vv.DETECTED_12BIT,
}


def sequence_of(frame) -> int:
    return int.from_bytes(bytes(frame.data[:8]), "little")


def open_capture(mode: str, fmt: str, small: bool = False):
    vv.reset()
    if small:
        # The signal's mode and the one capture starts in, with a tiny raster.
        modes = [m for m in vv.standard_modes() if m.mode in (vv.fourcc(mode), vv.fourcc("Hp29"))]
        vv.configure([vv.DeviceConfig(modes=[vv.ModeConfig(m.mode, m.name, 96, 4, m.frame_duration, m.time_scale)
                                             for m in modes])])
    vv.set_options(record_calls=False)
    vv.set_signal(0, mode=mode, flags=FLAGS[fmt])
    inp = vidmora.DeckLinkInput()
    if not inp.initialize(0) or not inp.start_capture(FORMATS[fmt]):
        raise SystemExit("could not start the capture")
    return inp


def throughput(mode: str, fmt: str, frames: int) -> dict:
    inp = open_capture(mode, fmt)
    vv.set_delivery(0, fps=0)
    frame = vidmora.CapturedFrame()
    for _ in range(10):  # detection, first allocations
        assert inp.capture_frame(frame)
    size = len(frame.data)
    delivered0 = vv.input_state(0)["frames_delivered"]
    r0 = resource.getrusage(resource.RUSAGE_SELF)
    t0 = time.perf_counter()
    for _ in range(frames):
        if not inp.capture_frame(frame):
            raise SystemExit("capture failed")
    elapsed = time.perf_counter() - t0
    r1 = resource.getrusage(resource.RUSAGE_SELF)
    delivered = vv.input_state(0)["frames_delivered"] - delivered0
    cpu = (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)
    callback = [end - start for _, start, end, _ in vv.deliveries(0)[-frames:]]
    inp.cleanup()
    src = np.frombuffer(frame.data, dtype=np.uint8)
    copies = []
    for _ in range(15):
        t = time.perf_counter()
        dst = np.empty_like(src)
        np.copyto(dst, src)
        copies.append(time.perf_counter() - t)
        del dst
    return {
        "size": size,
        "geometry": f"{frame.width}x{frame.height}",
        "captured_fps": frames / elapsed,
        "delivered_fps": delivered / elapsed,
        "callback_ms": statistics.median(callback) / 1e6,
        "cpu_ms": cpu / max(delivered, 1) * 1e3,
        "copy_ms": statistics.median(copies) * 1e3,
    }


def latency(mode: str, fmt: str, frames: int, small: bool) -> dict:
    inp = open_capture(mode, fmt, small)
    vv.set_delivery(0, fps=-1)
    frame = vidmora.CapturedFrame()
    for _ in range(5):
        assert inp.capture_frame(frame)
    returned = {}
    for _ in range(frames):
        if not inp.capture_frame(frame):
            raise SystemExit("capture failed")
        returned[sequence_of(frame)] = time.monotonic_ns()
    arrivals = {seq: start for seq, start, _, _ in vv.deliveries(0)}
    inp.cleanup()
    waits = sorted((t - arrivals[seq]) / 1e3 for seq, t in returned.items() if seq in arrivals)
    return {
        "median_us": statistics.median(waits),
        "p95_us": waits[int(0.95 * (len(waits) - 1))],
        "max_us": waits[-1],
        "n": len(waits),
    }


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--mode", default="4k12", help="display mode FourCC of the signal (default 2160p120)")
    p.add_argument("--format", default="v210", choices=sorted(FORMATS))
    p.add_argument("--frames", type=int, default=300, help="frames captured for the throughput")
    p.add_argument("--latency-frames", type=int, default=120, help="frames captured for the wake-up latency")
    args = p.parse_args()

    print(f"vidmora {vidmora.__version__}, Python {platform.python_version()}, {platform.machine()}, "
          f"virtual card, signal '{args.mode}' in {args.format}")
    print()
    t = throughput(args.mode, args.format, args.frames)
    mb = t["size"] / 1e6
    print(f"| Capture, {t['geometry']} {args.format} ({mb:.1f} MB/frame), card faster than real time | |")
    print("|---|---|")
    print(f"| frames captured per second (Python loop of capture_frame) | {t['captured_fps']:.1f} |")
    print(f"| frames taken by the callback per second | {t['delivered_fps']:.1f} |")
    print(f"| callback per frame, median (its one copy) | {t['callback_ms']:.2f} ms |")
    print(f"| CPU time of the process per frame taken (all threads) | {t['cpu_ms']:.2f} ms |")
    print(f"| one plain copy into new memory (NumPy), median | {t['copy_ms']:.2f} ms |")
    print()
    print("| From a frame's arrival to the return of capture_frame (card at the mode's rate) | median | 95th pct | max |")
    print("|---|---|---|---|")
    for small, label in ((False, f"{t['geometry']}, with the callback's copy"), (True, "96x4: the wake-up alone")):
        lat = latency(args.mode, args.format, args.latency_frames, small)
        print(f"| {label} ({lat['n']} frames) | {lat['median_us']:.0f} us | {lat['p95_us']:.0f} us "
              f"| {lat['max_us']:.0f} us |")
    vv.reset()
    return 0


if __name__ == "__main__":
    sys.exit(main())
