"""Capture under load: the card delivers large frames faster than real time
while the program captures a fixed number of them."""

from __future__ import annotations

import gc
import os

import numpy as np
import pytest
import vidmora_virtual as vv

import vidmora
from input_support import assert_released, sequence_of
from sanitized import UNDER_SANITIZER

# Sanitizer runs instrument every byte copied: they get HD instead of UHD.
MODE, WIDTH, HEIGHT = ("Hp25", 1920, 1080) if UNDER_SANITIZER else ("4k25", 3840, 2160)
OTHER_MODE = "Hp50" if UNDER_SANITIZER else "4k50"
FRAMES = 40 if UNDER_SANITIZER else 150
ROW_BYTES = (WIDTH + 5) // 6 * 16  # v210, groups of six pixels


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.fixture
def flood(card):
    """Device 1's input sees a UHD (HD under the sanitizers) v210 signal of the
    card's own numbered frames, delivered as fast as they are taken."""
    card.set_signal(1, mode=MODE, flags=vv.signal_flags("v210"))
    card.set_delivery(1, fps=0)
    yield card
    card.set_delivery(1, fps=-1)


def expected_tail(mode_width=WIDTH, mode_height=HEIGHT):
    """The frame bytes after the sequence number, the same in every frame."""
    return np.frombuffer(vv.test_pattern("v210", mode_width, mode_height, 0, 0), np.uint8)[8:]


def test_every_frame_intact_in_order_with_flat_memory(flood, capfd):
    inp = vidmora.DeckLinkInput()
    assert inp.initialize(1) and inp.start_capture(vidmora.PixelFormat.YUV10)
    frame = vidmora.CapturedFrame()
    tail = expected_tail()
    sequences = []
    for n in range(FRAMES):
        assert inp.capture_frame(frame, 5000)
        if n == 10:  # the frame pool and the allocator have settled
            gc.collect()
            baseline = resident_bytes()
        assert (frame.width, frame.height, frame.row_bytes) == (WIDTH, HEIGHT, ROW_BYTES)
        data = np.frombuffer(frame.data, np.uint8)
        assert data.size == ROW_BYTES * HEIGHT
        assert np.array_equal(data[8:], tail), f"frame {n} was corrupted"
        sequences.append(sequence_of(frame))
    gc.collect()
    growth = resident_bytes() - baseline
    inp.cleanup()
    assert capfd.readouterr().err == ""
    assert all(b > a for a, b in zip(sequences, sequences[1:])), sequences
    # The card delivered many more frames than were taken: most were dropped
    # by overwriting, none handed out twice.
    assert vv.input_state(1)["frames_delivered"] > sequences[-1] >= FRAMES - 1
    # The sanitizers keep memory of their own (AddressSanitizer's quarantine of
    # freed blocks, ThreadSanitizer's shadow of every address a block used).
    if not UNDER_SANITIZER:
        assert growth < 2 * ROW_BYTES * HEIGHT, f"resident memory grew by {growth} bytes"
    del inp, frame
    assert_released(flood)


def test_format_change_while_waiting(flood, capfd):
    inp = vidmora.DeckLinkInput()
    assert inp.initialize(1) and inp.start_capture()
    frame = vidmora.CapturedFrame()
    assert inp.capture_frame(frame)
    assert frame.mode.name == vidmora.DisplayMode(vv.fourcc(MODE)).name
    for mode in [OTHER_MODE, MODE, OTHER_MODE]:
        # The change is announced on the card's thread at its next tick, while
        # capture_frame below waits; the input restarts in the new mode.
        flood.set_signal(1, mode=mode, flags=vv.signal_flags("v210"))
        for _ in range(3):
            assert inp.capture_frame(frame)
        assert frame.mode == vidmora.DisplayMode(vv.fourcc(mode))
        assert inp.get_detected_format().mode == vidmora.DisplayMode(vv.fourcc(mode))
        assert np.array_equal(np.frombuffer(frame.data, np.uint8)[8:], expected_tail())
    assert vv.input_state(1)["format_changes"] >= 4
    inp.cleanup()
    assert capfd.readouterr().err == ""
    del inp
    assert_released(flood)


def test_cleanup_while_frames_arrive(flood, capfd):
    views = []
    for _ in range(5):
        inp = vidmora.DeckLinkInput()
        assert inp.initialize(1) and inp.start_capture()
        frame = vidmora.CapturedFrame()
        assert inp.capture_frame(frame)
        views.append((sequence_of(frame), frame.data))
        inp.cleanup()  # frames are still being delivered
        delivered = vv.input_state(1)["frames_delivered"]
        assert not vv.input_state(1)["has_callback"]
        assert vv.input_state(1)["frames_delivered"] == delivered
        del inp, frame
    assert capfd.readouterr().err == ""
    # The views keep their frames' bytes after the objects are gone.
    tail = expected_tail()
    for sequence, view in views:
        assert int.from_bytes(bytes(view[:8]), "little") == sequence
        assert np.array_equal(np.frombuffer(view, np.uint8)[8:], tail)
    del views
    assert_released(flood)


def test_restarts_while_format_changes_are_announced(flood, capfd):
    """start_capture and stop_capture on the program's thread while the
    card's thread announces format changes (each start enables the input in
    the starting mode, which the signal is not in): the restart in the
    callback and the program's calls take turns, and every frame captured
    after a start carries the signal's mode."""
    inp = vidmora.DeckLinkInput()
    assert inp.initialize(1)
    frame = vidmora.CapturedFrame()
    signal_mode = vidmora.DisplayMode(vv.fourcc(MODE))
    for n in range(30):
        assert inp.start_capture(), n
        if n % 3 == 2:
            assert inp.stop_capture()
            continue
        assert inp.capture_frame(frame, 5000), n
        assert (n, frame.mode) == (n, signal_mode)
    inp.cleanup()
    assert capfd.readouterr().err == ""
    assert not vv.input_state(1)["enabled"]
    del inp, frame
    assert_released(flood)
