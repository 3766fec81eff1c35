"""Timing helpers shared by the benchmark case modules.

A case module is a file ``bench/cases_<family>.py`` that defines
``make_cases(width, height) -> list[Case]``. ``bench/run.py`` imports every
such module, asks it for its cases at each requested size, and prints one
Markdown table.

Every case is timed as the median of repeated calls (one frame per call),
next to two references measured in the same process and run:

* the NumPy equivalent of the conversion (whole-array operations), and
* the copy floor: a plain copy of a byte buffer whose read plus written
  bytes equal the case's input plus output bytes (half the sum is read and
  half is written). Its destination is written again by every copy, as a
  program converting frame after frame gets its output memory back from
  the frame before (the decoders' outputs from the module's cache of large
  freed blocks, smaller ones from the C library's heap), so that no page
  faults enter the floor. It is the memory-bandwidth floor of the
  conversion.
"""

from __future__ import annotations

import dataclasses
import statistics
import time
from collections.abc import Callable, Sequence
from typing import Any

import numpy as np


@dataclasses.dataclass
class Case:
    """One conversion at one picture size."""

    name: str  # function name, as shown in the table
    width: int
    height: int
    make_inputs: Callable[[], tuple[Any, ...]]  # builds the arguments once
    call: Callable[..., Any]  # the vidmora call, taking make_inputs()'s tuple
    numpy: Callable[..., Any] | None  # the NumPy equivalent, or None
    in_bytes: int  # bytes read by one conversion
    out_bytes: int  # bytes written by one conversion

    @property
    def size(self) -> str:
        return f"{self.width}x{self.height}"

    @property
    def megapixels(self) -> float:
        return self.width * self.height / 1e6


@dataclasses.dataclass
class Result:
    case: Case
    median_s: float  # one thread
    numpy_s: float | None
    floor_s: float  # single-thread copy
    multi_s: float | None = None  # all the conversion threads

    def row(self) -> list[str]:
        c = self.case
        mps = c.megapixels / self.median_s if self.median_s > 0 else float("inf")
        np_ms = "-" if self.numpy_s is None else f"{self.numpy_s * 1e3:.2f}"
        speedup = "-" if self.numpy_s is None else f"{self.numpy_s / self.median_s:.1f}"
        return [
            c.name,
            c.size,
            f"{self.median_s * 1e3:.3f}",
            f"{mps:.0f}",
            np_ms,
            speedup,
            f"{self.floor_s * 1e3:.3f}",
            f"{self.median_s / self.floor_s:.2f}",
            "-" if self.multi_s is None else f"{self.multi_s * 1e3:.3f}",
            "-" if self.multi_s is None else f"{self.multi_s / self.floor_s:.2f}",
            "-" if self.multi_s is None else f"{self.median_s / self.multi_s:.2f}",
        ]


HEADER = ["function", "size", "1 thread ms", "MP/s", "NumPy ms", "NumPy speedup", "floor ms", "x floor",
          "all cores ms", "x floor", "speedup"]


# The clock of median_time: wall time by default; "cpu" takes this thread's
# CPU time instead, which a busy shared machine disturbs less (it leaves out
# the time the thread waits for a core, not the cost of page faults).
CLOCK = time.perf_counter


def use_clock(name: str) -> None:
    global CLOCK
    CLOCK = {"wall": time.perf_counter, "cpu": time.thread_time}[name]


def median_time(fn: Callable[..., Any], args: tuple[Any, ...], repeats: int, warmup: int = 1) -> float:
    """Median wall time in seconds of ``fn(*args)`` over ``repeats`` calls.

    The result of each call is dropped before the next call starts, so a
    conversion that allocates its output gets the freed block back exactly
    as a program converting frame after frame would.
    """
    for _ in range(warmup):
        fn(*args)
    times = []
    for _ in range(max(1, repeats)):
        t0 = CLOCK()
        out = fn(*args)
        t1 = CLOCK()
        del out
        times.append(t1 - t0)
    return statistics.median(times)


def copy_floor(in_bytes: int, out_bytes: int, repeats: int) -> float:
    """Median time of a plain copy moving in_bytes + out_bytes bytes, into
    the same destination each time."""
    n = max(1, (in_bytes + out_bytes) // 2)
    src = np.random.default_rng(1).integers(0, 256, n, dtype=np.uint8)
    return median_time(np.copyto, (np.empty_like(src), src), repeats)


def run_case(case: Case, repeats: int, numpy_repeats: int,
             set_threads: Callable[[int], None] | None = None) -> Result:
    """Times the case on one thread and, when ``set_threads`` is given (it
    sets the conversion threads; 0 restores the default, all cores), on all
    of them too."""
    args = case.make_inputs()
    if set_threads is not None:
        set_threads(1)
    median_s = median_time(case.call, args, repeats)
    multi_s = None
    if set_threads is not None:
        set_threads(0)
        multi_s = median_time(case.call, args, repeats)
    numpy_s = None
    if case.numpy is not None and numpy_repeats > 0:
        numpy_s = median_time(case.numpy, args, numpy_repeats)
    floor_s = copy_floor(case.in_bytes, case.out_bytes, repeats)
    return Result(case, median_s, numpy_s, floor_s, multi_s)


def markdown_table(header: Sequence[str], rows: Sequence[Sequence[str]]) -> str:
    widths = [max(len(str(x)) for x in col) for col in zip(header, *rows)]

    def line(cells: Sequence[str]) -> str:
        return "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"

    sep = "|" + "|".join("-" * (w + 2) for w in widths) + "|"
    return "\n".join([line(header), sep, *(line(r) for r in rows)])


def results_table(results: Sequence[Result]) -> str:
    return markdown_table(HEADER, [r.row() for r in results])


def scaling_table(results: Sequence[Result]) -> str:  # single-thread times
    """For each function measured at several sizes: its time at each larger
    size over its time at the smallest, next to the ratio of the pixel counts
    and the same ratio for the copy floor (a plain copy of the same bytes,
    whose own ratio shows what the memory costs once the larger frame no
    longer fits in the caches)."""
    by_name: dict[str, list[Result]] = {}
    for r in results:
        by_name.setdefault(r.case.name, []).append(r)
    rows = []
    for name, rs in by_name.items():
        if len(rs) < 2:
            continue
        rs = sorted(rs, key=lambda r: r.case.width * r.case.height)
        base = rs[0]
        for r in rs[1:]:
            rows.append([
                name,
                f"{r.case.size} / {base.case.size}",
                f"{r.median_s / base.median_s:.2f}",
                f"{(r.case.width * r.case.height) / (base.case.width * base.case.height):.2f}",
                f"{r.floor_s / base.floor_s:.2f}",
            ])
    if not rows:
        return ""
    return markdown_table(["function", "sizes", "time ratio", "pixel ratio", "floor ratio"], rows)
