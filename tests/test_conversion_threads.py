"""The conversions' worker threads: every conversion gives the same bytes
with any number of threads (frames split by rows, each thread writing only
its own rows), the pool starts no thread before a conversion needs one,
shuts down cleanly when the interpreter exits, and works again in a child
made by fork(); the setting and the kernel tier as the module reports them."""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import vidmora
from decode_cases import DECODERS, assert_same
from encode_funcs import ENCODERS, random_picture

TSAN = os.environ.get("VIDMORA_SANITIZER") == "thread"

# More threads than this machine may have, and counts that do not divide
# the rows evenly. Fewer under ThreadSanitizer, where every call is slow.
THREAD_COUNTS = [3] if TSAN else [2, 3, 7]

# Frames large enough to be split (at least 256 K pixels): odd widths that
# leave v210 and R12L groups unfilled, odd heights, and very short rows.
SHAPES = [(1001, 263), (3, 90001)]


@pytest.fixture
def threads():
    """Sets the conversion threads; the default is restored afterwards."""
    yield vidmora.set_conversion_threads
    vidmora.set_conversion_threads(0)


def with_threads(set_threads, counts, convert):
    """convert() on one thread, then with each of `counts` threads."""
    set_threads(1)
    one = convert()
    results = []
    for n in counts:
        set_threads(n)
        results.append((n, convert()))
    return one, results


def encoder_inputs(enc, width, height, view):
    if view == "contiguous":
        return random_picture(enc.dtype, height, width, seed=width)
    # Flipped rows and every other pixel: read through both strides.
    base = random_picture(enc.dtype, height, 2 * width, seed=width)
    return base[::-1, ::2]


@pytest.mark.parametrize("view", ["contiguous", "flipped and stepped"])
@pytest.mark.parametrize("width,height", SHAPES)
@pytest.mark.parametrize("enc", ENCODERS, ids=lambda e: e.name)
def test_encoders_same_bytes_with_any_thread_count(threads, enc, width, height, view):
    rgb = encoder_inputs(enc, width, height, view)
    one, results = with_threads(threads, THREAD_COUNTS, lambda: enc.call(rgb, width, height))
    assert one.nbytes == enc.row_bytes(width) * height
    for _, got in results:
        assert_same(got, one)


@pytest.mark.parametrize("width,height", SHAPES)
def test_rgb_to_bgra_same_bytes_with_any_thread_count(threads, width, height):
    rgb = random_picture(np.uint8, height, width, seed=5)
    one, results = with_threads(threads, THREAD_COUNTS, lambda: vidmora.rgb_to_bgra(rgb, width, height))
    for _, got in results:
        assert_same(got, one)


@pytest.mark.parametrize("pad", [0, 13])
@pytest.mark.parametrize("width,height", SHAPES)
@pytest.mark.parametrize("dec", DECODERS, ids=str)
def test_decoders_same_result_with_any_thread_count(threads, dec, width, height, pad):
    row_bytes = dec.min_row_bytes(width) + pad
    data = np.random.default_rng(width + pad).integers(0, 256, row_bytes * height, dtype=np.uint8)
    one, results = with_threads(threads, THREAD_COUNTS, lambda: dec.fn(data, width, height, row_bytes=row_bytes))
    for _, got in results:
        assert_same(got, one)


def test_split_frame_matches_reference(threads):
    """A frame converted by several threads against the reference itself."""
    width, height = 1001, 263
    threads(3)
    enc = ENCODERS[0]
    rgb = random_picture(enc.dtype, height, width, seed=2)
    np.testing.assert_array_equal(enc.call(rgb, width, height), enc.reference(rgb))
    dec = DECODERS[0]
    rb = dec.min_row_bytes(width)
    frame = np.random.default_rng(3).integers(0, 256, rb * height, dtype=np.uint8)
    assert_same(dec.fn(frame, width, height, row_bytes=rb), dec.ref(frame, width, height, row_bytes=rb))


def test_setting(threads):
    default = vidmora.get_conversion_threads()
    assert default >= 1
    threads(5)
    assert vidmora.get_conversion_threads() == 5
    threads(1)
    assert vidmora.get_conversion_threads() == 1
    threads(0)
    assert vidmora.get_conversion_threads() == default
    with pytest.raises(ValueError):
        vidmora.set_conversion_threads(-1)
    assert vidmora.get_conversion_threads() == default


def run_python(code: str, **env) -> subprocess.CompletedProcess:
    """Runs `code` in a fresh interpreter with this one's module path."""
    full_env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), **env)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=full_env, timeout=300)


def test_default_is_the_processors_of_the_process_or_the_environment():
    code = "import vidmora; print(vidmora.get_conversion_threads())"
    assert run_python(code).stdout.strip() == str(len(os.sched_getaffinity(0)))
    assert run_python(code, VIDMORA_CONVERSION_THREADS="3").stdout.strip() == "3"
    # Not a positive number: the processors again.
    assert run_python(code, VIDMORA_CONVERSION_THREADS="none").stdout.strip() == str(len(os.sched_getaffinity(0)))


THREADS_WARNING = "Warning: VIDMORA_CONVERSION_THREADS must be a number of threads from 1 to 256; ignored\n"


@pytest.mark.parametrize("value, threads", [
    ("", None), ("1", 1), ("3", 3), ("03", 3), ("256", 256),
    (" 4", None), ("+3", None), ("4 ", None), ("3\n", None), ("0", None), ("-2", None), ("257", None),
    ("99999999999999999999999", None), ("3.0", None), ("1e2", None), ("0x10", None), ("none", None),
])
def test_conversion_threads_from_the_environment(value, threads):
    """Decimal digits alone, from 1 to 256, as VIDMORA_CPU_TIER takes its
    names exactly; anything else but nothing is ignored with a warning."""
    got = run_python("import vidmora; print(vidmora.get_conversion_threads())", VIDMORA_CONVERSION_THREADS=value)
    processors = min(len(os.sched_getaffinity(0)), 256)
    assert got.stdout.strip() == str(threads or processors)
    assert got.stderr == ("" if threads or value == "" else THREADS_WARNING)


POOL_LIFE = """
    import os, atexit
    import numpy as np

    def tasks():
        return len(os.listdir("/proc/self/task"))

    big = np.random.default_rng(1).integers(0, 65536, (600, 601, 3), dtype=np.uint16)
    before_import = tasks()
    import vidmora
    vidmora.set_conversion_threads(4)
    small = vidmora.rgb_uint16_to_yuv10(big[:100, :100], 100, 100)
    print("after import and a small frame:", tasks() - before_import)
    want = vidmora.rgb_uint16_to_yuv10(big, 601, 600)
    print("after a large frame:", tasks() - before_import)
"""


def test_pool_starts_at_first_large_conversion_and_exits_cleanly():
    out = run_python(POOL_LIFE)
    assert out.returncode == 0, out.stderr
    # ThreadSanitizer starts a thread of its own with the first new thread.
    workers = 4 if TSAN else 3
    assert out.stdout.splitlines() == ["after import and a small frame: 0", f"after a large frame: {workers}"]


def test_conversion_after_the_pool_was_shut_down_at_exit():
    # Handlers registered before the import run after vidmora's own one,
    # which joined the workers: the pool starts again and is joined at the
    # very end.
    code = """
        import atexit
        import numpy as np

        def late():
            big = np.zeros((600, 601, 3), np.uint16)
            print("late conversion:", vidmora.rgb_uint16_to_yuv10(big, 601, 600).nbytes, flush=True)

        atexit.register(late)
        import vidmora
        vidmora.set_conversion_threads(3)
        vidmora.rgb_uint16_to_yuv10(np.zeros((600, 601, 3), np.uint16), 601, 600)
    """
    out = run_python(code)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "late conversion: " + str(101 * 16 * 600)


@pytest.mark.skipif(TSAN, reason="ThreadSanitizer stops a child that starts threads after fork()")
def test_fork_child_gets_a_new_pool(threads):
    threads(3)
    width, height = 1001, 263
    rgb = random_picture(np.uint16, height, width, seed=9)
    want = vidmora.rgb_uint16_to_yuv10(rgb, width, height)  # the parent's workers are running
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: only this thread; convert on a pool of its own
        status = 1
        try:
            os.close(read_end)
            got = vidmora.rgb_uint16_to_yuv10(rgb, width, height)
            workers = len(os.listdir("/proc/self/task")) - 1
            os.write(write_end, f"{int(np.array_equal(got, want))} {workers}".encode())
            status = 0
        finally:
            os._exit(status)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        report = f.read()
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    assert report.split()[0] == "1"
    assert int(report.split()[1]) >= 2  # the child started its own workers
    # The parent's pool still works.
    assert_same(vidmora.rgb_uint16_to_yuv10(rgb, width, height), want)


@pytest.mark.parametrize("cap", ["portable", "avx2", "avx512"])
def test_tier_cap(cap):
    code = "import vidmora; print(vidmora.get_cpu_tier())"
    best = run_python(code, VIDMORA_CPU_TIER="").stdout.strip()
    order = ["portable", "avx2", "avx512"]
    got = run_python(code, VIDMORA_CPU_TIER=cap)
    # Never above what the processor has.
    assert got.stdout.strip() == order[min(order.index(cap), order.index(best))]
    assert got.stderr == ""


def test_tier_cap_unknown_value_is_ignored_with_a_warning():
    code = "import vidmora, numpy as np; vidmora.unpack_2vuy(np.zeros(4, np.uint8), 2, 1); print(vidmora.get_cpu_tier())"
    best = run_python("import vidmora; print(vidmora.get_cpu_tier())", VIDMORA_CPU_TIER="").stdout.strip()
    got = run_python(code, VIDMORA_CPU_TIER="sse9")
    assert got.stdout.strip() == best
    assert got.stderr == "Warning: VIDMORA_CPU_TIER must be portable, avx2 or avx512; ignored\n"
