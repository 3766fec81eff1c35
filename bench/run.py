"""Run the conversion benchmarks and print Markdown tables.

Usage (inside the development root, with the module on PYTHONPATH; the
``bench/run`` script builds the module and sets that up):

    python3 bench/run.py [--sizes 1920x1080,3840x2160] [--filter REGEX]
                         [--repeats N] [--numpy-repeats N]
                         [--allocator current|default|reuse|both] [--clock wall|cpu]
                         [--tiers]

Every ``bench/cases_*.py`` module found next to this file is imported; each
defines ``make_cases(width, height)`` returning a list of ``harness.Case``.

``--allocator`` runs the benchmark in fresh child processes under glibc's
default malloc settings ("default") and/or with freed memory kept for reuse
("reuse": GLIBC_TUNABLES=glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=
68719476736), since the tunables are read when a process starts. "current"
(the default) measures in this process with whatever the environment set.

Each function is timed with one conversion thread and with all of them
(``vidmora.set_conversion_threads``; the default, the processors available
to the process), each as a ratio to the single-thread copy floor measured in
the same run. ``--tiers`` repeats the whole run once per kernel tier the
processor has (portable, avx2, avx512; VIDMORA_CPU_TIER in a child process)
and ends with one table of every tier side by side, each as ratios to the
floor measured in its own run.
"""

from __future__ import annotations

import argparse
import importlib.util
import json
import os
import pathlib
import platform
import re
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import harness  # noqa: E402

REUSE_TUNABLES = "glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=68719476736"


def parse_sizes(text: str) -> list[tuple[int, int]]:
    sizes = []
    for part in text.split(","):
        w, _, h = part.strip().lower().partition("x")
        sizes.append((int(w), int(h)))
    return sizes


def load_case_modules():
    modules = []
    for path in sorted(HERE.glob("cases_*.py")):
        spec = importlib.util.spec_from_file_location(path.stem, path)
        assert spec is not None and spec.loader is not None
        mod = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(mod)
        modules.append(mod)
    return modules


def allocator_name() -> str:
    tun = os.environ.get("GLIBC_TUNABLES", "")
    if not tun:
        return "glibc default malloc"
    if tun == REUSE_TUNABLES:
        return "glibc malloc with freed memory reused (GLIBC_TUNABLES=" + tun + ")"
    return "GLIBC_TUNABLES=" + tun


def run_here(args) -> int:
    import numpy as np
    import vidmora

    harness.use_clock(args.clock)
    pattern = re.compile(args.filter) if args.filter else None
    print(f"## {allocator_name()}")
    print()
    set_threads = getattr(vidmora, "set_conversion_threads", None)
    threads = "single thread"
    if set_threads is not None:
        set_threads(0)
        threads = f"1 and {vidmora.get_conversion_threads()} conversion threads, kernels {vidmora.get_cpu_tier()}"
    print(f"vidmora {vidmora.__version__}, NumPy {np.__version__}, Python {platform.python_version()}, "
          f"{platform.machine()}, repeats {args.repeats} (NumPy {args.numpy_repeats}), {threads}, "
          f"{args.clock} clock, load average {os.getloadavg()[0]:.1f}")
    print()
    results = []
    for mod in load_case_modules():
        # Each function is measured at all sizes back to back, so that the
        # ratio of its times at two sizes is not disturbed by the machine's
        # speed drifting while the other functions run.
        by_name: dict[str, list] = {}
        for w, h in parse_sizes(args.sizes):
            for case in mod.make_cases(w, h):
                if not pattern or pattern.search(case.name):
                    by_name.setdefault(case.name, []).append(case)
        for cases in by_name.values():
            for case in cases:
                r = harness.run_case(case, args.repeats, args.numpy_repeats, set_threads)
                results.append(r)
                if args.verbose:
                    print(" ", " | ".join(r.row()), file=sys.stderr, flush=True)
    results.sort(key=lambda r: r.case.width * r.case.height)  # stable: by size, cases in order
    if args.results_json:
        tier = vidmora.get_cpu_tier() if hasattr(vidmora, "get_cpu_tier") else "-"
        with open(args.results_json, "a") as f:
            for r in results:
                f.write(json.dumps({"name": r.case.name, "size": r.case.size, "tier": tier,
                                    "allocator": allocator_name(), "one": r.median_s, "all": r.multi_s,
                                    "floor": r.floor_s}) + "\n")
    print(harness.results_table(results))
    scaling = harness.scaling_table(results)
    if scaling:
        print()
        print(scaling)
    print(flush=True)
    return 0


def supported_tiers() -> list[str]:
    tiers = []
    for tier in ("portable", "avx2", "avx512"):
        env = dict(os.environ, VIDMORA_CPU_TIER=tier)
        got = subprocess.run([sys.executable, "-c", "import vidmora; print(vidmora.get_cpu_tier())"], env=env,
                             capture_output=True, text=True, check=True).stdout.strip()
        if got == tier:
            tiers.append(tier)
    return tiers


def run_tiers(args) -> int:
    rc = 0
    argv = [a for a in sys.argv[1:] if a != "--tiers"]
    tiers = supported_tiers()
    with tempfile.TemporaryDirectory() as tmp:
        results = os.path.join(tmp, "results.jsonl")
        for tier in tiers:
            print(f"# kernels: {tier}")
            print(flush=True)
            env = dict(os.environ, VIDMORA_CPU_TIER=tier)
            rc |= subprocess.call([sys.executable, str(HERE / "run.py"), *argv, "--results-json", results], env=env)
        if os.path.exists(results):
            with open(results) as f:
                rows = [json.loads(line) for line in f]
            print(tiers_table(rows, tiers))
    return rc


def tiers_table(rows: list[dict], tiers: list[str]) -> str:
    """Every tier side by side: each function's time on one thread and on all
    the conversion threads as a ratio to the copy floor measured next to it
    (in the same run of its tier), and the time on all threads."""
    by_key: dict[tuple, dict] = {}
    allocators = sorted({r["allocator"] for r in rows})
    for r in rows:
        by_key.setdefault((r["allocator"], r["size"], r["name"]), {})[r["tier"]] = r
    header = ["function", "size"] + (["allocator"] if len(allocators) > 1 else [])
    for t in tiers:
        header += [f"{t} 1 thread x floor", f"{t} all cores ms", f"{t} all cores x floor"]
    table = []
    for (alloc, size, name), per_tier in by_key.items():
        line = [name, size] + ([alloc] if len(allocators) > 1 else [])
        for t in tiers:
            r = per_tier.get(t)
            if r is None:
                line += ["-", "-", "-"]
                continue
            line.append(f"{r['one'] / r['floor']:.2f}")
            line.append("-" if r["all"] is None else f"{r['all'] * 1e3:.3f}")
            line.append("-" if r["all"] is None else f"{r['all'] / r['floor']:.2f}")
        table.append(line)
    return "# every tier side by side\n\n" + harness.markdown_table(header, table)


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--sizes", default="1920x1080,3840x2160", help="comma-separated WxH list")
    p.add_argument("--filter", default="", help="regular expression on the function name")
    p.add_argument("--repeats", type=int, default=15, help="timed calls per case (median)")
    p.add_argument("--numpy-repeats", type=int, default=3, help="timed calls of the NumPy version (0: skip)")
    p.add_argument("--allocator", choices=["current", "default", "reuse", "both"], default="current")
    p.add_argument("--clock", choices=["wall", "cpu"], default="wall",
                   help="wall time, or the thread's CPU time (steadier on a busy machine)")
    p.add_argument("--tiers", action="store_true",
                   help="run once per kernel tier this processor has (VIDMORA_CPU_TIER)")
    p.add_argument("-v", "--verbose", action="store_true", help="print each row on stderr as it is measured")
    p.add_argument("--results-json", default="", help="also append each result to this file, one JSON object a line")
    args = p.parse_args()

    if args.tiers:
        return run_tiers(args)
    if args.allocator == "current":
        return run_here(args)
    settings = {"default": [""], "reuse": [REUSE_TUNABLES], "both": ["", REUSE_TUNABLES]}[args.allocator]
    child_args = ["--sizes", args.sizes, "--repeats", str(args.repeats),
                  "--numpy-repeats", str(args.numpy_repeats)]
    if args.filter:
        child_args += ["--filter", args.filter]
    if args.verbose:
        child_args.append("--verbose")
    if args.results_json:
        child_args += ["--results-json", args.results_json]
    child_args += ["--clock", args.clock]
    rc = 0
    for tun in settings:
        env = dict(os.environ)
        if tun:
            env["GLIBC_TUNABLES"] = tun
        else:
            env.pop("GLIBC_TUNABLES", None)
        rc |= subprocess.call([sys.executable, str(HERE / "run.py"), *child_args, "--allocator", "current"], env=env)
    return rc


if __name__ == "__main__":
    sys.exit(main())
