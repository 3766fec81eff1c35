"""A program that forks while its card is busy, run by tests/test_fork.py.

    python3 fork_exit_program.py input|output

The parent captures as fast as the virtual card delivers (input), or plays
out with the card reading each frame on its own thread (output), then forks.
The child ends with a plain sys.exit(0): the interpreter's shutdown destroys
the device objects it inherited, with whatever locks the card's threads held
at the fork. The parent waits for the child (killing it after a time guard),
then uses its device again. Prints "child exited 0; parent went on" and exits
0 when all went well; otherwise says what went wrong and exits 1.
"""

import os
import signal
import sys
import time
import warnings

import vidmora_virtual  # the virtual card: imported before vidmora's first device call
from input_support import SMALL_HEIGHT, SMALL_WIDTH, sequence_of, small_devices

import vidmora

CHILD_TIMEOUT = 60.0  # seconds; a hang guard only

# The card's threads are running at the fork: that is the case under test.
warnings.filterwarnings("ignore", message=r"This process .* is multi-threaded", category=DeprecationWarning)


def fail(message):
    print(message)
    sys.exit(1)


def wait_for_child(pid):
    deadline = time.monotonic() + CHILD_TIMEOUT
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            fail(f"the child did not end within {CHILD_TIMEOUT} s")
        time.sleep(0.01)


def v210_settings():
    s = vidmora.VideoSettings()
    s.mode, s.format = vidmora.DisplayMode.HD1080p25, vidmora.PixelFormat.YUV10
    s.width, s.height = SMALL_WIDTH, SMALL_HEIGHT
    return s


small_devices(vidmora_virtual)
kind = sys.argv[1]
frame = vidmora.CapturedFrame()
if kind == "input":
    vidmora_virtual.set_delivery(0, fps=0)
    device = vidmora.DeckLinkInput()
    if not (device.initialize(0) and device.start_capture() and device.capture_frame(frame)):
        fail("could not start capturing")
elif kind == "output":
    vidmora_virtual.set_options(display_thread="card")
    device = vidmora.DeckLinkOutput()
    if not (device.initialize(0) and device.setup_output(v210_settings()) and device.display_frame()):
        fail("could not start playing out")
else:
    fail(f"unknown device kind {kind!r}")

sys.stdout.flush()
sys.stderr.flush()
pid = os.fork()
if pid == 0:
    sys.exit(0)

status = wait_for_child(pid)
if status != 0:
    fail(f"child exited {status}")
if kind == "input":
    before = sequence_of(frame)
    if not device.capture_frame(frame) or sequence_of(frame) <= before:
        fail("the parent's capture stopped")
elif not device.display_frame():
    fail("the parent's output stopped")
device.cleanup()
print("child exited 0; parent went on")
