"""A signal during capture_frame's waits: the wait checks for signals (with
the interpreter lock held, or taken for the check when threads are
allowed), so the handler runs and what it raises comes out
of capture_frame long before the time-out, with the caller's record untouched
and the input ready for the next capture."""

import os
import signal
import subprocess
import sys
import threading
import time

import pytest
from input_support import open_input

import vidmora


class Stop(Exception):
    pass


def raise_stop(signum, frame):
    raise Stop(signum)


@pytest.fixture
def inp(manual, capfd):
    """The input opened, not capturing."""
    obj = open_input(capfd)
    yield obj
    obj.cleanup()


def send_sigint(after_s):
    """SIGINT to this process after `after_s`, from another process: no thread
    of this one runs Python code while a call holds the interpreter lock.
    Returns once the other process has started (an interpreter's start may
    take longer than the wait under the sanitizers on a busy machine), so
    that the signal comes `after_s` after the return."""
    code = (f"import os, signal, sys, time; sys.stdout.write('r'); sys.stdout.flush(); "
            f"time.sleep({after_s}); os.kill({os.getpid()}, signal.SIGINT)")
    sender = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE)
    assert sender.stdout.read(1) == b"r"
    return sender


def interrupted_capture(inp, frame, handler, after_s):
    """capture_frame(frame, 4000) with SIGINT sent after `after_s`; what it
    raised and how long it took."""
    previous = signal.signal(signal.SIGINT, handler)
    error = None
    try:
        sender = send_sigint(after_s)
        start = time.monotonic()
        try:
            inp.capture_frame(frame, 4000)
            time.sleep(0.05)  # a signal still pending is handled here
        except BaseException as e:  # noqa: BLE001 - the handler's exception is the result
            error = e
        return error, time.monotonic() - start
    finally:
        sender.wait()
        sender.stdout.close()
        signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("handler, raised", [(signal.default_int_handler, KeyboardInterrupt), (raise_stop, Stop)])
@pytest.mark.parametrize("wait", ["format detection", "frame"])
def test_signal_interrupts_the_wait(manual, inp, capfd, allowed, wait, handler, raised):
    assert inp.start_capture()
    if wait == "frame":
        assert manual.step(0) == 1  # format detected; no further frame comes
    frame = vidmora.CapturedFrame()
    error, elapsed = interrupted_capture(inp, frame, handler, 0.3)
    assert type(error) is raised
    assert elapsed < 2.0  # the time-out is 4 s; the check runs every few ms
    assert capfd.readouterr().err == ""  # no time-out reported
    assert not frame.valid and len(frame.data) == 0

    # The input is as it was: the next capture works.
    manual.set_delivery(0, fps=0)
    assert inp.capture_frame(frame, 5000) is True
    assert frame.valid


def test_handler_that_returns_lets_the_wait_go_on(manual, inp, capfd):
    ran_at = []
    assert inp.start_capture()
    frame = vidmora.CapturedFrame()
    previous = signal.signal(signal.SIGINT, lambda signum, f: ran_at.append(time.monotonic()))
    try:
        sender = send_sigint(0.1)
        start = time.monotonic()
        assert inp.capture_frame(frame, 3000) is False
        end = time.monotonic()
        sender.wait()
        sender.stdout.close()
    finally:
        signal.signal(signal.SIGINT, previous)
    assert len(ran_at) == 1 and ran_at[0] - start < 2.0  # the handler ran while the call waited
    assert end - start >= 2.9  # and the call waited out its time
    assert capfd.readouterr().err == "Timeout waiting for format detection\n"


# --- The capture stopped while capture_frame waits ------------------------------

# The calls that end a capture, and what they return.
STOPS = {
    "stop_capture": (lambda inp: inp.stop_capture(), True),
    "cleanup": (lambda inp: inp.cleanup(), None),
    "start_capture": (lambda inp: inp.start_capture(), True),  # a restart stops the running capture first
}


def stopped_capture(inp, frame, stop, by):
    """capture_frame(frame, 10000) with the capture stopped 0.2 s into the
    wait by `stop`, called from a SIGALRM handler or from another thread;
    what capture_frame returned, how long it took and what `stop` returned."""
    stopped = []
    if by == "signal handler":
        previous = signal.signal(signal.SIGALRM, lambda signum, f: stopped.append(STOPS[stop][0](inp)))
        signal.setitimer(signal.ITIMER_REAL, 0.2)
    else:
        stopper = threading.Timer(0.2, lambda: stopped.append(STOPS[stop][0](inp)))
        stopper.start()
    try:
        start = time.monotonic()
        captured = inp.capture_frame(frame, 10_000)
        elapsed = time.monotonic() - start
    finally:
        if by == "signal handler":
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
        else:
            stopper.join()
    return captured, elapsed, stopped


@pytest.mark.parametrize("by, allow", [("signal handler", False), ("signal handler", True), ("another thread", True)],
                         ids=["handler-lock-held", "handler-threads-allowed", "thread"])
@pytest.mark.parametrize("stop", list(STOPS))
@pytest.mark.parametrize("wait", ["format detection", "frame"])
def test_a_capture_stopped_during_the_wait_ends_it(manual, inp, capfd, wait, stop, by, allow):
    """A handler, or another thread (when threads are allowed: the wait lets
    the object go), that stops the capture ends the wait at once, without a
    frame; the input then captures again as usual."""
    vidmora.set_allow_threads(allow)
    try:
        assert inp.start_capture()
        if wait == "frame":
            assert manual.step(0) == 1  # format detected; no further frame comes
        frame = vidmora.CapturedFrame()
        captured, elapsed, stopped = stopped_capture(inp, frame, stop, by)
    finally:
        vidmora.set_allow_threads(False)
    assert captured is False
    assert elapsed < 3.0  # the time-out is 10 s
    assert stopped == [STOPS[stop][1]]
    assert capfd.readouterr().err == "Capture stopped while waiting for frame\n"
    assert not frame.valid and len(frame.data) == 0

    if stop == "cleanup":
        assert inp.initialize(0)
    manual.set_delivery(0, fps=0)
    assert inp.start_capture()
    assert inp.capture_frame(frame, 5000) is True
    assert frame.valid
