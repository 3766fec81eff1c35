"""The scheduled-playback part of the playout benchmark (bench/playout.py).

A v210 output in a 2160p60 mode on the virtual card (bytes and calls not
recorded) plays ``frames`` frames with ``start_scheduled_playback`` and
``schedule_frame`` from a Python loop that schedules as fast as the pool lets
it (it sleeps while every pool frame is queued). Measured, interleaved frame
by frame (each measurement first in turn) so that all see the same machine
load and cache:

* the CPU time of each ``schedule_frame`` call (this thread's CPU clock), and
* the CPU time of one whole-frame copy (NumPy, between buffers allocated
  beforehand): the least the call can cost, as it copies the array once;
  once into the same buffer every time, and once into one of as many buffers
  as the pool has frames, in turn, as the call does. On a processor whose
  last-level cache holds much of a frame, a buffer written on every frame
  stays partly in the cache, and the first copy is the cheaper one.

A second run converts every frame before scheduling it: a 3840x2160
picture of 16-bit R'G'B' (random samples) to v210 by
``rgb_uint16_to_yuv10`` on all the conversion threads (both cores of a
2-core machine), then ``schedule_frame``; the wall time of the conversion
and of the conversion plus the call, per frame, against the frame period,
and how the card completed the frames.

On the card's side, from its record of the scheduled frames: how each frame
completed, the intervals between successive completions, and each shown
frame's completion time against its slot on the stream (relative to the
first frame), all against the frame period.
"""

from __future__ import annotations

import statistics
import time

import numpy as np
import vidmora_virtual as vv

import vidmora

WIDTH, HEIGHT, FPS = 3840, 2160, 60
MODE = vidmora.DisplayMode.Mode4K2160p60
WARM_UP = 10  # frames: buffers allocated, pages touched, the stream running


def percentile(values: list[float], p: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def open_output() -> vidmora.DeckLinkOutput:
    """Device 0 of a fresh virtual card, set up for the benchmark's mode in v210."""
    vv.reset()
    vv.set_options(record_bytes=False, record_calls=False, history_limit=16)
    out = vidmora.DeckLinkOutput()
    s = vidmora.VideoSettings()
    s.mode, s.format, s.width, s.height = MODE, vidmora.PixelFormat.YUV10, WIDTH, HEIGHT
    if not (out.initialize(0) and out.setup_output(s)):
        raise SystemExit("could not set up the output")
    return out


def measure(frames: int, preroll: int, queue_frames: int) -> dict:
    out = open_output()
    size = (WIDTH + 5) // 6 * 16 * HEIGHT
    frame = np.random.default_rng(1).integers(0, 256, size, dtype=np.uint8)
    target = np.empty_like(frame)
    targets = [np.empty_like(frame) for _ in range(queue_frames)]
    for t in targets:
        t.fill(0)
    if not out.start_scheduled_playback(preroll=preroll, queue_frames=queue_frames):
        raise SystemExit("could not start scheduled playback")
    calls, copies, rotating = [], [], []
    wall_start = time.perf_counter()
    def schedule() -> None:
        if not out.schedule_frame(frame, timeout_ms=2000):
            raise SystemExit("scheduling failed")

    for i in range(frames + WARM_UP):
        # A pool frame is free before the call, so that the call never waits
        # for the card: its CPU time is the scheduling's alone (a wait would
        # add the cost of being woken).
        while out.get_playback_stats().queued >= queue_frames:
            time.sleep(0.002)
        steps = [(calls, schedule), (copies, lambda: np.copyto(target, frame)),
                 (rotating, lambda: np.copyto(targets[i % queue_frames], frame))]
        # Each in turn goes first: the first one after the wait for a pool
        # frame finds the source array least in the cache.
        for n in range(3):
            into, step = steps[(i + n) % 3]
            t0 = time.thread_time()
            step()
            t1 = time.thread_time()
            if i >= WARM_UP:
                into.append(t1 - t0)
    # Every frame played before the stop.
    while out.get_playback_stats().queued:
        time.sleep(0.005)
    wall = time.perf_counter() - wall_start
    stats = out.get_playback_stats()
    out.stop_scheduled_playback()
    records = vv.scheduled(0)
    out.cleanup()

    period = 1e9 / FPS
    shown = sorted((r for r in records if r["result"] in ("completed", "displayed_late")),
                   key=lambda r: r["display_time"])[WARM_UP:]
    done = [r["completed_ns"] for r in shown]
    intervals = [(b - a) / 1e6 for a, b in zip(done, done[1:])]
    first = shown[0]
    # How far each completion is from its slot, the first frame's taken as on time.
    offsets = [abs((r["completed_ns"] - first["completed_ns"])
                   - (r["display_time"] - first["display_time"]) * 1e9 / r["time_scale"]) / 1e6 for r in shown]
    return {"calls": calls, "copies": copies, "rotating": rotating, "stats": stats, "intervals": intervals, "offsets": offsets,
            "period_ms": period / 1e6, "wall": wall, "frames": frames + WARM_UP, "size": size}


def measure_converted(frames: int, preroll: int, queue_frames: int) -> dict:
    out = open_output()
    rgb = np.random.default_rng(2).integers(0, 65536, (HEIGHT, WIDTH, 3), dtype=np.uint16)
    if not out.start_scheduled_playback(preroll=preroll, queue_frames=queue_frames):
        raise SystemExit("could not start scheduled playback")
    converts, totals = [], []
    for i in range(frames + WARM_UP):
        while out.get_playback_stats().queued >= queue_frames:
            time.sleep(0.002)
        t0 = time.perf_counter()
        frame = vidmora.rgb_uint16_to_yuv10(rgb, WIDTH, HEIGHT, vidmora.Matrix.Rec709)
        t1 = time.perf_counter()
        if not out.schedule_frame(frame, timeout_ms=2000):
            raise SystemExit("scheduling failed")
        t2 = time.perf_counter()
        del frame
        if i >= WARM_UP:
            converts.append(t1 - t0)
            totals.append(t2 - t0)
    while out.get_playback_stats().queued:
        time.sleep(0.005)
    stats = out.get_playback_stats()
    out.stop_scheduled_playback()
    out.cleanup()
    return {"converts": converts, "totals": totals, "stats": stats}


def report_converted(frames: int, preroll: int = 3, queue_frames: int = 8) -> None:
    m = measure_converted(frames, preroll, queue_frames)
    period = 1e3 / FPS
    print(f"converted playout, {WIDTH}x{HEIGHT} 16-bit R'G'B' to v210 (rgb_uint16_to_yuv10, "
          f"{vidmora.get_conversion_threads()} conversion threads, kernels {vidmora.get_cpu_tier()}) and "
          f"schedule_frame, {frames} frames measured after {WARM_UP}, wall time")
    print()
    rows = [["per frame", "median ms", "fastest ms", "99th percentile ms", "median / period", "within a period"]]
    for name, values in (("rgb_uint16_to_yuv10", m["converts"]), ("conversion + schedule_frame", m["totals"])):
        rows.append([name, f"{statistics.median(values) * 1e3:.3f}", f"{min(values) * 1e3:.3f}",
                     f"{percentile(values, 99) * 1e3:.3f}", f"{statistics.median(values) * 1e3 / period:.2f}",
                     f"{sum(v * 1e3 <= period for v in values) / len(values) * 100:.0f} %"])
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for n, r in enumerate(rows):
        print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    st = m["stats"]
    print()
    print(f"frame period {period:.3f} ms; card: completed {st.completed}, displayed late {st.displayed_late}, "
          f"dropped {st.dropped}, flushed {st.flushed} of {st.scheduled}")


def report(frames: int, preroll: int = 3, queue_frames: int = 8) -> None:
    m = measure(frames, preroll, queue_frames)
    calls, copies, st = m["calls"], m["copies"], m["stats"]
    call, copy = statistics.median(calls), statistics.median(copies)
    print(f"scheduled playback, {WIDTH}x{HEIGHT} v210 at {FPS} frames/s ({m['size'] / 1e6:.1f} MB a frame), "
          f"preroll {preroll}, pool of {queue_frames} frames, {frames} frames measured after {WARM_UP}")
    print()
    rows = [["", "median ms", "fastest ms", "99th percentile ms"],
            ["schedule_frame (CPU time)", f"{call * 1e3:.3f}", f"{min(calls) * 1e3:.3f}",
             f"{percentile(calls, 99) * 1e3:.3f}"],
            ["one whole-frame copy (CPU time)", f"{copy * 1e3:.3f}", f"{min(copies) * 1e3:.3f}",
             f"{percentile(copies, 99) * 1e3:.3f}"],
            [f"one copy, into {queue_frames} buffers in turn", f"{statistics.median(m['rotating']) * 1e3:.3f}",
             f"{min(m['rotating']) * 1e3:.3f}", f"{percentile(m['rotating'], 99) * 1e3:.3f}"]]
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for n, r in enumerate(rows):
        print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    print()
    rot = m["rotating"]
    print(f"schedule_frame beyond one copy: {(call - copy) / copy * 100:+.1f} % (medians), "
          f"{(min(calls) - min(copies)) / min(copies) * 100:+.1f} % (fastest); beyond a copy into buffers in turn: "
          f"{(call - statistics.median(rot)) / statistics.median(rot) * 100:+.1f} % (medians), "
          f"{(min(calls) - min(rot)) / min(rot) * 100:+.1f} % (fastest); target at most +5 %")
    p = m["period_ms"]
    iv, off = m["intervals"], m["offsets"]
    print(f"card: completed {st.completed}, displayed late {st.displayed_late}, dropped {st.dropped}, "
          f"flushed {st.flushed} of {st.scheduled}; {m['frames']} frames in {m['wall']:.2f} s of wall time "
          f"({m['frames'] / FPS:.2f} s of stream)")
    print(f"completion intervals: median {statistics.median(iv):.3f} ms, 99th percentile {percentile(iv, 99):.3f} ms, "
          f"max {max(iv):.3f} ms (frame period {p:.3f} ms)")
    print(f"completion against the frame's slot: median {statistics.median(off):.3f} ms, "
          f"99th percentile {percentile(off, 99):.3f} ms, max {max(off):.3f} ms "
          f"({statistics.median(off) / p * 100:.1f} % and {percentile(off, 99) / p * 100:.1f} % of a period)")
