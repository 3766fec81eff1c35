"""The module's messages in the program's log: besides the standard error
stream, each goes to the logger "vidmora" at WARNING when logging is
configured for it, on a program thread (a card thread's message waits for
the program's next call); a handler that raises does not fail the call;
nothing is handed on twice or across fork()."""

import logging
import os
import subprocess
import sys
import signal
import textwrap
import threading
import time

import pytest
from input_support import open_input, small_devices

import vidmora

NOT_INITIALIZED = "Warning: DeckLink input not initialized, using defaults"
DETECTED = "Could not enable video input in the detected format"


def records(caplog):
    return [(r.name, r.levelno, r.getMessage()) for r in caplog.records if r.name == "vidmora"]


def test_a_message_goes_to_the_logger_and_stays_on_stderr(card, caplog, capfd):
    caplog.set_level(logging.WARNING, logger="vidmora")
    settings = vidmora.DeckLinkInput().get_video_settings(vidmora.DisplayMode.HD720p50)
    assert settings.mode == vidmora.DisplayMode.HD720p50
    assert records(caplog) == [("vidmora", logging.WARNING, NOT_INITIALIZED)]
    assert caplog.records[-1].thread == threading.get_ident()
    assert capfd.readouterr().err == NOT_INITIALIZED + "\n"


def test_a_card_thread_message_waits_for_the_program(card, caplog, capfd):
    small_devices(card, count=1)
    card.set_delivery(0, manual=True)
    inp = open_input(capfd)
    assert inp.start_capture()
    caplog.set_level(logging.WARNING, logger="vidmora")
    card.fail("IDeckLinkInput.EnableVideoInput")
    card.set_signal(0, mode="Hp50")
    card.step(0)  # the change is announced and refused on the card's thread
    assert capfd.readouterr().err == DETECTED + "\n"
    assert records(caplog) == []  # not from the card's thread
    inp.get_detected_format()  # the program's next call hands it on
    assert records(caplog) == [("vidmora", logging.WARNING, DETECTED)]
    assert caplog.records[-1].thread == threading.get_ident()
    card.clear_failures()
    inp.cleanup()


class Raising(logging.Handler):
    def __init__(self, error):
        super().__init__()
        self.error = error
        self.emitted = []

    def emit(self, record):
        self.emitted.append((record.getMessage(), threading.get_ident()))
        raise self.error


@pytest.fixture
def raising_handler(request):
    handler = Raising(request.param)
    logger = logging.getLogger("vidmora")
    logger.addHandler(handler)
    yield handler
    logger.removeHandler(handler)


@pytest.mark.parametrize("raise_exceptions", [True, False])
@pytest.mark.parametrize("raising_handler", [ValueError("handler broke")], indirect=True)
def test_a_handler_that_raises_does_not_fail_the_call(card, raising_handler, capsys, monkeypatch, raise_exceptions):
    monkeypatch.setattr(logging, "raiseExceptions", raise_exceptions)
    settings = vidmora.DeckLinkInput().get_video_settings(vidmora.DisplayMode.HD720p50)
    assert settings.mode == vidmora.DisplayMode.HD720p50
    err = capsys.readouterr().err
    if raise_exceptions:
        assert "--- Logging error ---" in err and "ValueError: handler broke" in err
        assert f"Message: {NOT_INITIALIZED!r}" in err
    else:
        assert err == ""


@pytest.mark.parametrize("raising_handler", [KeyboardInterrupt()], indirect=True)
def test_a_keyboard_interrupt_from_a_handler_comes_after_the_call(card, raising_handler, capfd):
    # The call ends as it would without the handler (its own message once on
    # stderr, the object unchanged); the interrupt is raised at the program's
    # next instruction, as a Ctrl-C then would be. Python's own Ctrl-C handler
    # is set for it: a test run started in the background of a shell ignores
    # SIGINT, and then so does the interrupt.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        keyboard_interrupt_after_the_call(raising_handler, capfd)
    finally:
        signal.signal(signal.SIGINT, previous)


def keyboard_interrupt_after_the_call(raising_handler, capfd):
    out = vidmora.DeckLinkOutput()
    interrupted = False
    try:
        out.initialize(99)
        for _ in range(100):
            time.sleep(0.01)
    except KeyboardInterrupt:
        interrupted = True
    # What the handler was given, and on which thread, if the interrupt
    # never came.
    assert interrupted, (raising_handler.emitted, threading.get_ident(), signal.getsignal(signal.SIGINT))
    assert capfd.readouterr().err == "Could not find DeckLink device at index 99\n"
    logging.getLogger("vidmora").removeHandler(raising_handler)
    assert out.initialize(0)
    out.cleanup()


def test_a_handler_calling_the_module_gets_its_messages_later(card, caplog):
    caplog.set_level(logging.WARNING, logger="vidmora")
    inp = vidmora.DeckLinkInput()

    class Calling(logging.Handler):
        calls = 0

        def emit(self, record):
            Calling.calls += 1
            if Calling.calls == 1:
                inp.get_supported_display_modes()  # reports once more

    handler = Calling()
    logging.getLogger("vidmora").addHandler(handler)
    try:
        inp.get_video_settings(vidmora.DisplayMode.HD720p50)
        assert [m for _, _, m in records(caplog)] == [NOT_INITIALIZED]
        inp.get_detected_format()
        assert [m for _, _, m in records(caplog)] == [NOT_INITIALIZED, "DeckLink input not initialized"]
    finally:
        logging.getLogger("vidmora").removeHandler(handler)


PROGRAM = textwrap.dedent("""
    import os, sys
    import vidmora_virtual
    import vidmora
    setup = sys.argv[1]
    if setup == "basicConfig":
        import logging
        logging.basicConfig(format="LOG %(name)s %(levelname)s %(message)s")
    elif setup == "imported":
        import logging
    vidmora.DeckLinkInput().get_video_settings(vidmora.DisplayMode.HD720p50)
    vidmora.DeckLinkInput().get_detected_format()
""")


@pytest.mark.parametrize("setup, logged", [("none", False), ("imported", False), ("basicConfig", True)])
def test_only_a_configured_logging_gets_the_messages(setup, logged):
    result = subprocess.run([sys.executable, "-c", PROGRAM, setup], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    expected = NOT_INITIALIZED + "\n" + (f"LOG vidmora WARNING {NOT_INITIALIZED}\n" if logged else "")
    assert result.stderr == expected


FORK_PROGRAM = textwrap.dedent("""
    import logging, os, sys
    import vidmora_virtual as vv
    import vidmora
    sys.path.insert(0, sys.argv[1])
    from input_support import small_devices
    small_devices(vv, count=1)
    vv.set_delivery(0, manual=True)
    inp = vidmora.DeckLinkInput()
    assert inp.initialize(0) and inp.start_capture()
    logging.basicConfig(format="LOG %(process)d %(message)s", stream=sys.stdout)
    vv.fail("IDeckLinkInput.EnableVideoInput")
    vv.set_signal(0, mode="Hp50")
    vv.step(0)   # the change is refused on the card's thread: a message kept, not yet handed on
    pid = os.fork()
    if pid == 0:
        vidmora.DeckLinkOutput().get_device_list()   # the child's call: the parent's message is not its own
        sys.stdout.flush()
        os._exit(0)
    os.waitpid(pid, 0)
    inp.get_detected_format()
    print("parent", os.getpid())
    vv.clear_failures()
    inp.cleanup()
""")


def test_a_forked_child_does_not_hand_on_the_parents_messages():
    here = os.path.dirname(os.path.abspath(__file__))
    result = subprocess.run([sys.executable, "-c", FORK_PROGRAM, here], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    parent = lines[-1].split()[1]
    assert lines[:-1] == [f"LOG {parent} {DETECTED}"]
