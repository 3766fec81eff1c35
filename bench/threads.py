"""A playout thread and a capture thread in one Python program, with and
without vidmora.set_allow_threads(True).

Usage (inside the development root, with vidmora and vidmora_virtual on
PYTHONPATH; the ``bench/threads`` script builds the module and sets that up):

    python3 bench/threads.py [--mode HD1080p50] [--format v210] [--seconds 5]

The virtual card loops device 0's output into device 1's input, which
delivers at the mode's rate. One thread plays a cycle of distinct v210
frames with ``set_frame_data`` + ``display_frame``, one per frame period on
the wall clock (a frame whose slot has passed is counted late and played at
once); the other captures with ``capture_frame`` and decodes each frame to
float R'G'B' (the work a measuring program does). Reported for each
setting: frames played and late, frames captured, distinct pictures among
them, and both threads' rates next to the mode's. With the interpreter lock
held for every call, the capture thread's wait for the next frame keeps the
playout thread from running; with threads allowed, both keep the mode's
rate.
"""

from __future__ import annotations

import argparse
import os
import threading
import time

import numpy as np
import vidmora_virtual as vv

import vidmora

FORMATS = {"v210": vidmora.PixelFormat.YUV10, "2vuy": vidmora.PixelFormat.YUV8}


def run(mode, fmt, seconds, allow):
    vidmora.set_allow_threads(allow)
    vv.reset()
    vv.set_options(record_bytes=False, record_calls=False)
    link = vv.loopback(0, 1)
    vv.set_delivery(1, fps=-1)  # the mode's rate
    out, inp = vidmora.DeckLinkOutput(), vidmora.DeckLinkInput()
    assert out.initialize(0) and inp.initialize(1)
    settings = out.get_video_settings(mode)
    settings.format = FORMATS[fmt]
    assert out.setup_output(settings)
    width, height, rate = settings.width, settings.height, settings.framerate
    assert inp.start_capture(FORMATS[fmt])
    encode = vidmora.rgb_float_to_yuv10 if fmt == "v210" else vidmora.rgb_float_to_yuv8
    decode = vidmora.yuv10_to_rgb_float if fmt == "v210" else vidmora.yuv8_to_rgb_float
    cycle = []
    for n in range(8):
        rgb = np.full((height, width, 3), 0.1 + 0.1 * n, np.float32)
        cycle.append(encode(rgb, width, height))
    pictures = {bytes(c[: 4096]): n for n, c in enumerate(cycle)}
    total = round(seconds * rate)
    played = late = 0
    captured = []
    stop = threading.Event()

    def capture():
        frame = vidmora.CapturedFrame()
        while not stop.is_set():
            if inp.capture_frame(frame, 200):
                decode(frame.data, frame.width, frame.height)
                captured.append(pictures.get(bytes(frame.data[:4096])))

    capturer = threading.Thread(target=capture)
    period = 1.0 / rate
    capturer.start()
    start = time.monotonic()
    for n in range(total):
        slot = start + n * period
        now = time.monotonic()
        if now < slot:
            time.sleep(slot - now)
        elif now > slot + period:
            late += 1
        out.set_frame_data(cycle[n % len(cycle)])
        out.display_frame()
        played += 1
    play_end = time.monotonic()
    time.sleep(0.2)
    stop.set()
    capturer.join()
    elapsed = play_end - start
    out.cleanup()
    inp.cleanup()
    vv.remove_loopback(link)
    vidmora.set_allow_threads(False)
    shown = [c for c in captured if c is not None]
    return {
        "played": played, "late": late, "play_fps": played / elapsed, "captured": len(captured),
        "pictures": len(shown), "capture_fps": len(captured) / (elapsed + 0.2), "rate": rate,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mode", default="HD1080p50")
    parser.add_argument("--format", default="v210", choices=sorted(FORMATS))
    parser.add_argument("--seconds", type=float, default=5.0)
    args = parser.parse_args()
    mode = getattr(vidmora.DisplayMode, args.mode)
    print(f"vidmora {vidmora.__version__}, {os.cpu_count()} cores, load average "
          f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}, conversion threads {vidmora.get_conversion_threads()}")
    print(f"{args.mode} {args.format}, {args.seconds:g} s: a playout thread and a capture thread (+ decode)")
    print(f"{'setting':<20} {'played':>7} {'late':>5} {'play fps':>9} {'captured':>9} {'pictures':>9} "
          f"{'capture fps':>12} {'mode rate':>10}")
    for allow in (False, True):
        r = run(mode, args.format, args.seconds, allow)
        name = "threads allowed" if allow else "lock held (default)"
        print(f"{name:<20} {r['played']:>7} {r['late']:>5} {r['play_fps']:>9.2f} {r['captured']:>9} "
              f"{r['pictures']:>9} {r['capture_fps']:>12.2f} {r['rate']:>10.3f}")


if __name__ == "__main__":
    main()
