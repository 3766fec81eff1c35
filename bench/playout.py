"""Playout benchmark on the virtual card.

Usage (inside the development root, with vidmora and vidmora_virtual on
PYTHONPATH; the ``bench/playout`` script builds the module and sets that up):

    python3 bench/playout.py [--sizes 1920x1080,3840x2160] [--frames 200]
                             [--display-thread caller|alternate|card]
                             [--clock cpu|wall] [--scheduled-frames 300]
                             [--audio-frames 300]

For each size, a v210 output is set up on the virtual card with its
recording of frame bytes and of calls switched off (it keeps only each
frame's geometry, flags and metadata), and a Python loop calls
``set_frame_data`` and ``display_frame`` back to back. Measured, interleaved
frame by frame so that both see the same machine load:

* the median time of one ``set_frame_data`` + ``display_frame``, unwrapped
  and with HDR signalling (the frame wrapper), and
* the median time of the two whole-frame copies that the design makes
  (host array into the object's buffer, buffer into the card's frame), done
  as two NumPy copies between buffers allocated beforehand.

The overhead columns give the per-frame cost beyond the two copies, relative
to them: (frame - copies) / copies, from the medians and from the fastest
frames (on a shared machine, other processes only ever add time, so the
minimum is the steadier figure).

A second table plays the same frames with a loopback from the output into
a second device's running capture (``vidmora_virtual.loopback(0, 1)`` and a
``DeckLinkInput`` capturing on device 1 at the mode's rate, copying every
frame it receives): the time of one ``set_frame_data`` + ``display_frame``
without the loopback and with it, interleaved frame by frame (the loopback
is attached for every second frame, the capture runs throughout), next to
the time of one whole-frame copy measured in the same loop. A loopback
should cost what a cable costs: one copy of the frame for the input side
and no wait for the input, so the last columns compare the frame with the
loopback to the frame without it plus one copy.

The clock is this thread's CPU time by default (``--clock cpu``), which the
waits for a core on a busy machine do not disturb; with the card reading
frames on its own thread, use ``--clock wall`` to include its work.

By default the card reads each frame on the calling thread. With
``--display-thread alternate`` (the card's default) or ``card`` it hands
frames to a thread of its own and waits for it, like a driver; on a loaded
machine that adds the thread's wake-up time, which is the card's cost, not
the module's.

Then, unless ``--scheduled-frames 0``, scheduled playback at 3840x2160 v210,
60 frames per second (see bench/playout_scheduled.py): the CPU time of
``schedule_frame`` against one whole-frame copy, and the spread of the
frames' completion times on the virtual card against the frame period; and
the same playout converting each frame first, from 16-bit R'G'B' to v210 on
all the conversion threads, against the frame period.

Then, unless ``--audio-frames 0``, the same scheduled playback with 16
channels of 32-bit embedded audio on one output and without audio on a
second, called in turn (see bench/playout_audio.py): the CPU time of
``schedule_frame`` with audio against without (target: audio adds under
5 %), and whether the card played every sample.
"""

from __future__ import annotations

import argparse
import os
import platform
import statistics
import time

import numpy as np
import vidmora_virtual as vv

import vidmora

MODES = {(1920, 1080): vidmora.DisplayMode.HD1080p25, (3840, 2160): vidmora.DisplayMode.Mode4K2160p25}


def parse_sizes(text: str) -> list[tuple[int, int]]:
    return [tuple(int(v) for v in part.lower().split("x")) for part in text.split(",")]  # type: ignore[misc]


def measure(width: int, height: int, frames: int, hdr: bool) -> tuple[list[float], list[float]]:
    """Seconds of each frame played out, and of each pair of copies."""
    vv.reset()
    vv.set_options(record_bytes=False, record_calls=False, history_limit=16, display_thread=ARGS.display_thread)
    out = vidmora.DeckLinkOutput()
    s = vidmora.VideoSettings()
    s.mode, s.format, s.width, s.height = MODES[(width, height)], vidmora.PixelFormat.YUV10, width, height
    if not (out.initialize(0) and out.setup_output(s)):
        raise SystemExit("could not set up the output")
    if hdr:
        out.set_eotf(vidmora.Eotf.PQ)
        out.set_matrix(vidmora.Matrix.Rec2020)
    size = (width + 5) // 6 * 16 * height
    frame = np.random.default_rng(1).integers(0, 256, size, dtype=np.uint8)
    buffer = np.empty_like(frame)
    card_frame = np.empty_like(frame)
    clock = time.thread_time if ARGS.clock == "cpu" else time.perf_counter
    play, copies = [], []
    for i in range(frames + 5):
        t0 = clock()
        ok = out.set_frame_data(frame) and out.display_frame()
        t1 = clock()
        np.copyto(buffer, frame)
        np.copyto(card_frame, buffer)
        t2 = clock()
        if not ok:
            raise SystemExit("playout failed")
        if i >= 5:  # warm-up: buffers allocated, pages touched
            play.append(t1 - t0)
            copies.append(t2 - t1)
    assert len(vv.frames()) == 16 and vv.frames()[-1].data is None
    out.cleanup()
    return play, copies


def measure_loopback(width: int, height: int, frames: int) -> tuple[list[float], list[float], list[float]]:
    """Seconds of each frame played out without and with a loopback into a
    running capture, and of each single frame copy."""
    vv.reset()
    vv.set_options(record_bytes=False, record_calls=False, history_limit=16, display_thread=ARGS.display_thread)
    out, inp = vidmora.DeckLinkOutput(), vidmora.DeckLinkInput()
    s = vidmora.VideoSettings()
    s.mode, s.format, s.width, s.height = MODES[(width, height)], vidmora.PixelFormat.YUV10, width, height
    if not (out.initialize(0) and out.setup_output(s) and inp.initialize(1) and inp.start_capture()):
        raise SystemExit("could not set up the output and the capture")
    size = (width + 5) // 6 * 16 * height
    pictures = [np.random.default_rng(n).integers(0, 256, size, dtype=np.uint8) for n in range(2)]
    buffer = np.empty_like(pictures[0])
    clock = time.thread_time if ARGS.clock == "cpu" else time.perf_counter
    plain, looped, copies = [], [], []
    link = vv.loopback(0, 1)
    # The capture follows the looped picture's mode before timing starts.
    captured = vidmora.CapturedFrame()
    for _ in range(100):
        if not (out.set_frame_data(pictures[0]) and out.display_frame()):
            raise SystemExit("playout failed")
        if inp.capture_frame(captured, 2000) and captured.width == width:
            break
    else:
        raise SystemExit("the capture did not take the looped picture")
    for i in range(2 * (frames + 5)):
        with_loopback = i % 2 == 0
        if with_loopback and link is None:
            link = vv.loopback(0, 1)
        elif not with_loopback and link is not None:
            vv.remove_loopback(link)
            link = None
        t0 = clock()
        ok = out.set_frame_data(pictures[i // 2 % 2]) and out.display_frame()
        t1 = clock()
        np.copyto(buffer, pictures[i // 2 % 2])
        t2 = clock()
        if not ok:
            raise SystemExit("playout failed")
        if i >= 10:  # warm-up: buffers allocated, pages touched
            (looped if with_loopback else plain).append(t1 - t0)
            copies.append(t2 - t1)
    delivered = vv.input_state(1)["frames_delivered"]
    if link is not None:
        vv.remove_loopback(link)
    out.cleanup()
    inp.cleanup()
    if delivered == 0:
        raise SystemExit("the capture received no frame")
    return plain, looped, copies


def main() -> None:
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="1920x1080,3840x2160")
    parser.add_argument("--frames", type=int, default=200)
    parser.add_argument("--display-thread", default="caller", choices=["alternate", "caller", "card"])
    parser.add_argument("--clock", default="cpu", choices=["cpu", "wall"])
    parser.add_argument("--scheduled-frames", type=int, default=300,
                        help="frames of the scheduled-playback part (bench/playout_scheduled.py); 0 skips it")
    parser.add_argument("--audio-frames", type=int, default=300,
                        help="frames of the embedded-audio part (bench/playout_audio.py); 0 skips it")
    ARGS = parser.parse_args()

    print(f"vidmora {vidmora.__version__}, NumPy {np.__version__}, Python {platform.python_version()}, "
          f"{platform.machine()}, {ARGS.frames} frames per row, card reads frames on: {ARGS.display_thread}, "
          f"{ARGS.clock} clock, "
          f"load average {os.getloadavg()[0]:.1f}")
    print()
    rows = [["size", "signalling", "frame ms", "frames/s", "two copies ms", "overhead (median)", "fastest frame ms",
             "fastest copies ms", "overhead (fastest)"]]
    for width, height in parse_sizes(ARGS.sizes):
        for hdr in (False, True):
            play, copies = measure(width, height, ARGS.frames, hdr)
            p, c = statistics.median(play), statistics.median(copies)
            pf, cf = min(play), min(copies)
            rows.append([f"{width}x{height} v210", "HDR wrapper" if hdr else "none", f"{p * 1e3:.3f}",
                         f"{1 / p:.0f}", f"{c * 1e3:.3f}", f"{(p - c) / c * 100:+.1f} %", f"{pf * 1e3:.3f}",
                         f"{cf * 1e3:.3f}", f"{(pf - cf) / cf * 100:+.1f} %"])
    print_table(rows)
    print()
    print("Loopback from device 0 into device 1's running capture:")
    print()
    rows = [["size", "frame ms", "with loopback ms", "one copy ms", "with / (frame + copy)", "fastest frame ms",
             "fastest with loopback ms", "fastest copy ms", "with / (frame + copy), fastest"]]
    for width, height in parse_sizes(ARGS.sizes):
        plain, looped, copies = measure_loopback(width, height, ARGS.frames)
        p, lp, c = statistics.median(plain), statistics.median(looped), statistics.median(copies)
        pf, lf, cf = min(plain), min(looped), min(copies)
        rows.append([f"{width}x{height} v210", f"{p * 1e3:.3f}", f"{lp * 1e3:.3f}", f"{c * 1e3:.3f}",
                     f"{lp / (p + c):.2f}", f"{pf * 1e3:.3f}", f"{lf * 1e3:.3f}", f"{cf * 1e3:.3f}",
                     f"{lf / (pf + cf):.2f}"])
    print_table(rows)
    if ARGS.scheduled_frames > 0:
        import playout_scheduled

        print()
        playout_scheduled.report(ARGS.scheduled_frames)
        print()
        playout_scheduled.report_converted(ARGS.scheduled_frames)
    if ARGS.audio_frames > 0:
        import playout_audio

        print()
        playout_audio.report(ARGS.audio_frames)
    print()
    print(f"load average after the run {os.getloadavg()[0]:.1f}")


def print_table(rows: list[list[str]]) -> None:
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for n, r in enumerate(rows):
        print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")


if __name__ == "__main__":
    main()
