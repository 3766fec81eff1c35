"""How soon a signal ends a wait of DeckLinkInput.frames(), on the virtual card.

Usage (inside the development root, with vidmora and vidmora_virtual on
PYTHONPATH):

    python3 bench/frames_interrupt.py [--runs 20]

An input with a stepped delivery that never steps waits in next(); a timer
signal (SIGALRM, whose handler raises KeyboardInterrupt as Ctrl-C's does)
comes 50 ms into the wait. Reported: the time from the signal to the
KeyboardInterrupt leaving next(), with the interpreter lock held for the
wait (the default) and with vidmora.set_allow_threads(True). The target is
100 ms.
"""

from __future__ import annotations

import argparse
import signal
import statistics
import time

import vidmora_virtual as vv

import vidmora


def interrupt(signum, frame):
    raise KeyboardInterrupt


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args()
    vv.reset()
    vv.set_delivery(1, manual=True)
    signal.signal(signal.SIGALRM, interrupt)
    with vidmora.DeckLinkInput() as inp:
        assert inp.initialize(1) and inp.start_capture()
        for allow in (False, True):
            vidmora.set_allow_threads(allow)
            latencies = []
            for _ in range(args.runs):
                frames = inp.frames(timeout_ms=5000)
                due = time.monotonic() + 0.05
                signal.setitimer(signal.ITIMER_REAL, 0.05)
                try:
                    next(frames)
                except KeyboardInterrupt:
                    latencies.append((time.monotonic() - due) * 1000)
            print(f"allow_threads={allow}: KeyboardInterrupt out of next() {statistics.median(latencies):.1f} ms "
                  f"after the signal (median of {len(latencies)}), at most {max(latencies):.1f} ms")
    vidmora.set_allow_threads(False)


if __name__ == "__main__":
    main()
