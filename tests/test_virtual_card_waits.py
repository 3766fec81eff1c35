"""No wait of the virtual card holds a program up for longer than a driver
would: a stop while a delivery is held ends the hold, and the playback thread
of a mode faster than it can go still lets the program's calls in. Each case
runs in a fresh interpreter with a generous time-out, so that a regression
fails instead of hanging the suite."""

import os
import subprocess
import sys
import textwrap

import pytest

# The time-out of a case: far beyond what it takes, far below the waits a
# regression would make (an hour's hold, or for ever).
TIMEOUT_S = 120


def run_python(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env,
                          timeout=TIMEOUT_S)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    return proc.stdout.split()


HELD_DELIVERY = """
    import threading, time
    import vidmora_virtual as vv
    import vidmora

    vidmora.set_allow_threads(True)
    vv.set_delivery(1, manual=True)
    inp = vidmora.DeckLinkInput()
    assert inp.initialize(1) and inp.start_capture()
    # A frame taken and held in front of the program's callback for an hour;
    # only another Python thread could let it go.
    vv.hold_delivery(1, 3600)
    stepped = []
    stepper = threading.Thread(target=lambda: stepped.append(vv.step(1, 1, 3600)))
    stepper.start()
    while not vv.input_state(1)["holding"]:
        time.sleep(0.001)
    {call}
    stepper.join()
    state = vv.input_state(1)
    print(stepped[0], state["holding"], state["frames_delivered"])
    inp.cleanup()
"""


@pytest.mark.parametrize("call", ["inp.cleanup()", "inp.stop_capture()", "inp.start_capture()"])
def test_stopping_an_input_ends_a_held_delivery(call):
    # The module stops the streams holding the interpreter lock: the card
    # drops the held frame instead of waiting for it (none is delivered).
    assert run_python(HELD_DELIVERY.format(call=call)) == ["0", "False", "0"]


FASTEST_MODE = """
    import numpy as np
    import vidmora_virtual as vv
    import vidmora

    # A frame period of one nanosecond: far shorter than one turn of the
    # card's playback thread.
    vv.configure([vv.DeviceConfig(modes=[vv.ModeConfig("ns01", "1 ns", 48, 4, 1, 1_000_000_000)])])
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0)
    s = vidmora.VideoSettings()
    s.mode, s.format = vidmora.DisplayMode(vv.fourcc("ns01")), vidmora.PixelFormat.YUV10
    s.width, s.height = 48, 4
    assert out.setup_output(s)
    # The stream starts at once, on an empty queue.
    assert out.start_scheduled_playback(preroll=0, queue_frames=2)
    print(sum(out.schedule_frame(np.full(128, n, np.uint8), timeout_ms=10_000) for n in range(20)))
    out.cleanup()
    print(len(vv.frames(0)) > 0)
"""


def test_a_mode_faster_than_the_playback_thread_still_plays():
    assert run_python(FASTEST_MODE) == ["20", "True"]
