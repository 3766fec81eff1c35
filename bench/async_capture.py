"""Two inputs in one asyncio event loop, on the virtual card.

Usage (inside the development root, with vidmora and vidmora_virtual on
PYTHONPATH; the ``bench/async_capture`` script builds the module and sets
that up):

    python3 bench/async_capture.py [--mode Hp50] [--seconds 10] [--inputs 2]
                                   [--latest]

Each input gets the card's signal in the mode at the mode's own rate (the
card's timed delivery, full raster, v210) and one task reads it with
``async for frame in inp.aframes()``. Reported per input: frames received,
frames the card delivered that the program never received (the sum of
``dropped_before``, and the gaps in ``sequence``), and the latency from the
frame's hardware timestamp (when the card's thread took it) to the task
that received it, on the same monotonic clock: median, 99th percentile and
maximum; and the process's CPU time per frame.
"""

from __future__ import annotations

import argparse
import asyncio
import platform
import resource
import statistics
import time

import vidmora_virtual as vv

import vidmora


async def read(inp: vidmora.DeckLinkInput, seconds: float, latest: bool) -> dict:
    frames, dropped, gaps, latencies = 0, 0, 0, []
    previous = None
    end = time.monotonic() + seconds
    async for frame in inp.aframes(timeout_ms=2000, latest=latest):
        latencies.append((time.monotonic_ns() - frame.hardware_time_ns) / 1e6)
        frames += 1
        dropped += frame.dropped_before
        if previous is not None:
            gaps += frame.sequence - previous - 1
        previous = frame.sequence
        if time.monotonic() >= end:
            break
    latencies.sort()
    return {
        "frames": frames,
        "dropped": dropped,
        "gaps": gaps,
        "median_ms": statistics.median(latencies),
        "p99_ms": latencies[int(0.99 * (len(latencies) - 1))],
        "max_ms": latencies[-1],
    }


async def main_async(args) -> list[dict]:
    inputs = [vidmora.DeckLinkInput() for _ in range(args.inputs)]
    try:
        for device, inp in enumerate(inputs):
            assert inp.initialize(device) and inp.start_capture()
        # Locked to the signal before the measured run.
        for inp in inputs:
            frame = vidmora.CapturedFrame()
            while not (inp.capture_frame(frame, 2000) and frame.mode == vidmora.DisplayMode(vv.fourcc(args.mode))):
                pass
        return await asyncio.gather(*(read(inp, args.seconds, args.latest) for inp in inputs))
    finally:
        for inp in inputs:
            inp.cleanup()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mode", default="Hp50", help="the signal's mode as a FourCC (default Hp50, 1080p50)")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--inputs", type=int, default=2)
    parser.add_argument("--latest", action="store_true", help="aframes(latest=True)")
    args = parser.parse_args()
    vv.reset()
    vv.configure([vv.DeviceConfig(name=f"Virtual Card {i + 1}") for i in range(max(args.inputs, 1))])
    vv.set_options(record_calls=False)
    for device in range(args.inputs):
        vv.set_signal(device, mode=args.mode)
    cpu = resource.getrusage(resource.RUSAGE_SELF)
    start = time.monotonic()
    results = asyncio.run(main_async(args))
    wall = time.monotonic() - start
    used = resource.getrusage(resource.RUSAGE_SELF)
    cpu_s = used.ru_utime + used.ru_stime - cpu.ru_utime - cpu.ru_stime
    total = sum(r["frames"] for r in results)
    print(f"{platform.node()}: {args.inputs} inputs, {args.mode}, {args.seconds:.0f} s, "
          f"aframes(latest={args.latest}), v210")
    for device, r in enumerate(results):
        print(f"  input {device}: {r['frames']} frames, {r['dropped']} dropped (sequence gaps {r['gaps']}), "
              f"latency median {r['median_ms']:.2f} ms, p99 {r['p99_ms']:.2f} ms, max {r['max_ms']:.2f} ms")
    print(f"  CPU {cpu_s:.2f} s in {wall:.2f} s: {1000 * cpu_s / max(total, 1):.2f} ms per frame")


if __name__ == "__main__":
    main()
