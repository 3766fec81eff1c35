"""The embedded-audio part of the playout benchmark (bench/playout.py).

Two v210 outputs in a 2160p60 mode on the virtual card (bytes and calls not
recorded), one without audio and one with 16 channels of 32-bit audio, play
``frames`` frames each with ``start_scheduled_playback`` and
``schedule_frame`` from one Python loop, which calls the two in turn (each
first in turn) so that both see the same machine load and cache. Each
frame's sound (``audio_samples_per_frame`` samples, 800 at 60 frames a
second, 51 kB) is made before the loop. Measured: the CPU time of each
``schedule_frame`` call (this thread's CPU clock) without and with audio,
and on the card's side whether every sample played (no underrun) and how
the frames completed.
"""

from __future__ import annotations

import statistics
import time

import numpy as np
import vidmora_virtual as vv

import vidmora

WIDTH, HEIGHT, FPS = 3840, 2160, 60
MODE = vidmora.DisplayMode.Mode4K2160p60
CHANNELS, BITS = 16, 32
WARM_UP = 10  # frames: buffers allocated, pages touched, the streams running


def percentile(values: list[float], p: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def open_output(device: int, audio: bool, preroll: int, queue_frames: int) -> vidmora.DeckLinkOutput:
    out = vidmora.DeckLinkOutput()
    s = vidmora.VideoSettings()
    s.mode, s.format, s.width, s.height = MODE, vidmora.PixelFormat.YUV10, WIDTH, HEIGHT
    if not (out.initialize(device) and out.setup_output(s)):
        raise SystemExit("could not set up the output")
    if audio and not out.enable_audio(CHANNELS, BITS):
        raise SystemExit("could not enable audio")
    if not out.start_scheduled_playback(preroll=preroll, queue_frames=queue_frames):
        raise SystemExit("could not start scheduled playback")
    return out


def measure(frames: int, preroll: int, queue_frames: int) -> dict:
    vv.reset()
    vv.set_options(record_bytes=False, record_calls=False, history_limit=16)
    total = frames + WARM_UP
    size = (WIDTH + 5) // 6 * 16 * HEIGHT
    frame = np.random.default_rng(1).integers(0, 256, size, dtype=np.uint8)
    rng = np.random.default_rng(2)
    sounds = [rng.integers(-2**31, 2**31, (vidmora.audio_samples_per_frame(MODE, n), CHANNELS), dtype=np.int32)
              for n in range(total)]
    plain = open_output(0, False, preroll, queue_frames)
    with_audio = open_output(1, True, preroll, queue_frames)
    times: dict[str, list[float]] = {"plain": [], "audio": []}
    wall_start = time.perf_counter()
    for i in range(total):
        # Pool frames are free before the calls, so that neither waits for
        # the card: the CPU time is the scheduling's alone.
        while plain.get_playback_stats().queued >= queue_frames or \
                with_audio.get_playback_stats().queued >= queue_frames:
            time.sleep(0.002)
        steps = [("plain", lambda: plain.schedule_frame(frame, timeout_ms=2000)),
                 ("audio", lambda: with_audio.schedule_frame(frame, timeout_ms=2000, audio=sounds[i]))]
        for n in range(2):
            name, step = steps[(i + n) % 2]
            t0 = time.thread_time()
            ok = step()
            t1 = time.thread_time()
            if not ok:
                raise SystemExit("scheduling failed")
            if i >= WARM_UP:
                times[name].append(t1 - t0)
    while plain.get_playback_stats().queued or with_audio.get_playback_stats().queued:
        time.sleep(0.005)
    wall = time.perf_counter() - wall_start
    stats = {"plain": plain.get_playback_stats(), "audio": with_audio.get_playback_stats()}
    audio_state = vv.audio_output_state(1)
    plain.cleanup()
    with_audio.cleanup()
    return {"times": times, "stats": stats, "audio_state": audio_state, "wall": wall, "frames": total,
            "samples": sum(len(s) for s in sounds)}


def report(frames: int, preroll: int = 3, queue_frames: int = 8) -> None:
    m = measure(frames, preroll, queue_frames)
    plain, audio = m["times"]["plain"], m["times"]["audio"]
    print(f"scheduled playback with embedded audio, {WIDTH}x{HEIGHT} v210 at {FPS} frames/s, {CHANNELS} channels "
          f"of {BITS}-bit audio (800 samples a frame), against the same without audio on a second device; "
          f"{frames} frames measured after {WARM_UP}")
    print()
    rows = [["schedule_frame (CPU time)", "median ms", "fastest ms", "99th percentile ms"],
            ["without audio", f"{statistics.median(plain) * 1e3:.3f}", f"{min(plain) * 1e3:.3f}",
             f"{percentile(plain, 99) * 1e3:.3f}"],
            ["with audio", f"{statistics.median(audio) * 1e3:.3f}", f"{min(audio) * 1e3:.3f}",
             f"{percentile(audio, 99) * 1e3:.3f}"]]
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for n, r in enumerate(rows):
        print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    print()
    med = (statistics.median(audio) - statistics.median(plain)) / statistics.median(plain) * 100
    fast = (min(audio) - min(plain)) / min(plain) * 100
    print(f"audio adds {med:+.1f} % (medians), {fast:+.1f} % (fastest); target under 5 %")
    a, st = m["audio_state"], m["stats"]["audio"]
    print(f"card: with audio completed {st.completed}, late {st.displayed_late}, dropped {st.dropped}; "
          f"samples scheduled {st.audio_scheduled} of {m['samples']}, played {a['played']}, underruns {a['underruns']}; "
          f"{m['frames']} frames in {m['wall']:.2f} s of wall time")
