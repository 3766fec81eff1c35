"""A long run of scheduled playback with embedded audio on the virtual card.

Usage (inside the development root, with vidmora and vidmora_virtual on
PYTHONPATH; the ``bench/audio_soak`` script builds the module and sets that
up):

    python3 bench/audio_soak.py [--mode HD1080p50] [--seconds 600]
                                [--channels 16] [--bits 32]

A v210 output (bytes and calls not recorded) plays ``seconds`` of frames
with ``schedule_frame``, each with its own samples (a counter, so that the
card's record of what played can be checked), keeping a queue of 8 frames
topped up from a Python loop. Reported: how the card completed the frames
(late and dropped ones), the samples scheduled, played and played as
silence (underruns), and whether the most recent samples the card played
are exactly the ones scheduled for their place in the stream.
"""

from __future__ import annotations

import argparse
import os
import sys
import time

import numpy as np
import vidmora_virtual as vv

import vidmora


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mode", default="HD1080p50")
    parser.add_argument("--seconds", type=float, default=600.0)
    parser.add_argument("--channels", type=int, default=16, choices=[2, 8, 16])
    parser.add_argument("--bits", type=int, default=32, choices=[16, 32])
    args = parser.parse_args()
    mode = vidmora.DisplayMode.__members__[args.mode]
    dtype = np.int16 if args.bits == 16 else np.int32
    wrap = 1 << (args.bits - 1)

    vv.reset()
    vv.set_options(record_bytes=False, record_calls=False, history_limit=16)
    out = vidmora.DeckLinkOutput()
    settings = out.get_video_settings(mode) if out.initialize(0) else None
    if settings is None:
        return 1
    settings.format = vidmora.PixelFormat.YUV10
    if not (out.setup_output(settings) and out.enable_audio(args.channels, args.bits)):
        return 1
    size = (settings.width + 5) // 6 * 16 * settings.height
    picture = np.zeros(size, np.uint8)
    total = round(args.seconds * settings.framerate)
    queue = 8
    if not out.start_scheduled_playback(preroll=3, queue_frames=queue):
        return 1
    print(f"vidmora {vidmora.__version__}: {args.mode} v210 with {args.channels} channels of {args.bits}-bit audio, "
          f"{total} frames ({args.seconds:.0f} s), load average {os.getloadavg()[0]:.1f}", flush=True)
    position = 0
    start = time.monotonic()
    report_at = start + 60
    for n in range(total):
        count = vidmora.audio_samples_per_frame(mode, n)
        index = np.arange(position, position + count, dtype=np.int64)[:, None] * args.channels
        sound = ((index + np.arange(args.channels)) % wrap).astype(dtype)
        position += count
        while out.get_playback_stats().queued >= queue:
            time.sleep(0.002)
        if not out.schedule_frame(picture, timeout_ms=2000, audio=sound):
            return 1
        if time.monotonic() >= report_at:
            report_at += 60
            s, a = out.get_playback_stats(), vv.audio_output_state(0)
            print(f"  {time.monotonic() - start:6.0f} s: frames {s.completed}, late {s.displayed_late}, "
                  f"dropped {s.dropped}; samples played {a['played']}, underruns {a['underruns']}", flush=True)
    while out.get_playback_stats().queued:
        time.sleep(0.01)
    stats, audio = out.get_playback_stats(), vv.audio_output_state(0)
    first, played = vv.played_audio(0)
    index = np.arange(first, first + len(played), dtype=np.int64)[:, None] * args.channels
    exact = np.array_equal(played, ((index + np.arange(args.channels)) % wrap).astype(dtype))
    out.cleanup()
    print(f"frames    {stats.scheduled} scheduled: completed {stats.completed}, late {stats.displayed_late}, "
          f"dropped {stats.dropped}, in {time.monotonic() - start:.1f} s")
    print(f"samples   scheduled {stats.audio_scheduled}, played {audio['played']}, underruns {audio['underruns']}; "
          f"the last {len(played)} played exactly as scheduled: {'yes' if exact else 'NO'}")
    print(f"load average after the run {os.getloadavg()[0]:.1f}")
    ok = stats.displayed_late == 0 and stats.dropped == 0 and audio["underruns"] == 0 and exact
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
