"""Embedded audio in: DeckLinkInput.enable_audio, the packet each captured
frame carries (CapturedFrame.audio and audio_time) from a generated signal's
sound, its refusals, and audio kept or turned off by the input's ways."""

import copy
import pickle

import numpy as np
import pytest
from audio_support import audio_devices, dtype_of, position, ramp, samples
from input_support import assert_released, open_input, sequence_of

import vidmora

CODE = "Hp29"


@pytest.fixture
def inp(card, capfd):
    """Input device 1 delivering as fast as frames are taken, its signal
    1080p29.97 with a looping ramp of 3 seconds in 2 channels of 16 bits."""
    audio_devices(card)
    card.set_delivery(1, fps=0)
    card.set_signal(1, mode=CODE, audio=ramp(0, 3 * 48000, 2, 16))
    i = open_input(capfd, 1)
    yield i
    i.cleanup()
    del i
    assert_released(card)


def capture(card, inp):
    frame = vidmora.CapturedFrame()
    assert inp.capture_frame(frame, 2000)
    return frame


def expected(k, channels, bits, loop=3 * 48000):
    """Frame k's span of the looping 16-bit stereo ramp, as the input delivers
    it: missing channels silent, 16-bit samples in the upper half of 32."""
    index = (position(CODE, k) + np.arange(samples(CODE, k))) % loop
    source = ramp(0, loop, 2, 16)[index].astype(np.int64)
    out = np.zeros((len(index), channels), np.int64)
    out[:, :2] = source if bits == 16 else source << 16
    return out.astype(dtype_of(bits))


@pytest.mark.parametrize("channels, bits", [(2, 16), (8, 32), (16, 16)])
def test_each_frame_carries_its_spans_samples(card, inp, channels, bits):
    assert inp.enable_audio(channels, bits)
    assert card.input_state(1)["audio_enabled"]
    assert inp.start_capture()
    seen = []
    # At least seven frames, and until both lengths of the cadence came: a
    # loaded machine may skip frames, so the frames taken need not be
    # consecutive.
    while len(seen) < 7 or len({samples(CODE, k) for k in seen}) < 2:
        assert len(seen) < 40
        frame = capture(card, inp)
        k = sequence_of(frame)
        seen.append(k)
        audio = frame.audio
        assert audio.dtype == dtype_of(bits) and audio.shape == (samples(CODE, k), channels)
        assert not audio.flags.writeable
        assert frame.audio_time == position(CODE, k)
        assert np.array_equal(audio, expected(k, channels, bits))
    assert {samples(CODE, k) for k in seen} == {1601, 1602}


def test_without_audio_enabled_frames_carry_none(card, inp):
    assert inp.start_capture()
    frame = capture(card, inp)
    assert frame.audio.shape == (0, 0) and frame.audio_time == -1


def test_a_packet_the_card_cannot_hand_out(card, inp, capfd):
    """A packet whose bytes the card refuses: the frame has no sound, with
    the input's channels."""
    # Failing before the streams start: no frame comes with its sound.
    card.fail("IDeckLinkAudioInputPacket.GetBytes")
    assert inp.enable_audio(8, 16) and inp.start_capture()
    frame = capture(card, inp)
    assert frame.audio.shape == (0, 8) and frame.audio_time == -1
    card.clear_failures()
    capture(card, inp)  # possibly one the card had delivered before
    frame = capture(card, inp)
    assert frame.audio.shape[0] > 0 and frame.audio_time == position(CODE, sequence_of(frame))


@pytest.mark.parametrize("channels, bits, message", [
    (6, 16, "Invalid audio channel count 6"),
    (2, 20, "Invalid audio sample size 20"),
])
def test_enable_audio_refuses_other_formats(card, inp, capfd, channels, bits, message):
    assert not inp.enable_audio(channels, bits)
    assert message in capfd.readouterr().err
    assert not card.input_state(1)["audio_enabled"]


def test_enable_audio_refuses_during_capture_and_without_a_device(card, inp, capfd):
    assert inp.start_capture()
    assert not inp.enable_audio()
    assert "before start_capture" in capfd.readouterr().err
    other = vidmora.DeckLinkInput()
    assert not other.enable_audio()
    assert "not initialized" in capfd.readouterr().err


def test_enable_audio_refuses_more_channels_than_the_device_carries(card, capfd):
    audio_devices(card, max_audio_channels=2)
    i = open_input(capfd, 1)
    assert not i.enable_audio(8, 16)
    assert "at most 2" in capfd.readouterr().err
    assert i.enable_audio(2, 32)
    i.cleanup()


def test_a_card_refusing_audio_input(card, inp, capfd):
    card.fail("IDeckLinkInput.EnableAudioInput", times=1)
    assert not inp.enable_audio()
    assert "Could not enable audio input" in capfd.readouterr().err
    assert inp.start_capture()
    assert capture(card, inp).audio.shape == (0, 0)


def test_audio_is_kept_across_restarts_and_format_changes(card, inp):
    assert inp.enable_audio(2, 32)
    assert inp.start_capture()
    assert capture(card, inp).audio.shape[1] == 2
    assert inp.stop_capture() and inp.start_capture()
    assert capture(card, inp).audio.dtype == np.int32
    # A new signal: the input follows it and keeps its audio.
    card.set_signal(1, mode="Hp25", audio=ramp(0, 48000, 2, 16))
    for _ in range(50):
        frame = capture(card, inp)
        if frame.mode == vidmora.DisplayMode.HD1080p25:
            break
    assert frame.mode == vidmora.DisplayMode.HD1080p25
    assert frame.audio.shape == (1920, 2) and frame.audio.dtype == np.int32
    assert card.input_state(1)["audio_enabled"]


@pytest.mark.parametrize("way", ["cleanup", "destruction"])
def test_cleanup_and_destruction_turn_audio_off(card, capfd, way):
    audio_devices(card)
    i = open_input(capfd, 1)
    assert i.enable_audio(16, 32) and i.start_capture()
    if way == "cleanup":
        i.cleanup()
        assert not card.input_state(1)["audio_enabled"]
    del i
    assert not card.input_state(1)["audio_enabled"]
    assert_released(card)


def test_a_frames_sound_outlives_the_next_capture(card, inp):
    """The array shares the record's samples: a later capture into the same
    record leaves it as it was."""
    assert inp.enable_audio(2, 16) and inp.start_capture()
    frame = capture(card, inp)
    sound, kept = frame.audio, np.array(frame.audio)
    assert inp.capture_frame(frame, 2000)
    assert not np.array_equal(frame.audio, kept)
    del frame
    assert np.array_equal(sound, kept)


def test_a_captured_frame_with_sound_is_a_value(card, inp):
    assert inp.enable_audio(8, 16) and inp.start_capture()
    frame = capture(card, inp)
    assert frame.audio.shape[0] > 0
    for duplicate in [copy.copy(frame), copy.deepcopy(frame)] + [
            pickle.loads(pickle.dumps(frame, p)) for p in range(pickle.HIGHEST_PROTOCOL + 1)]:
        assert duplicate == frame
        assert np.array_equal(duplicate.audio, frame.audio) and duplicate.audio_time == frame.audio_time
    assert f"audio=<{frame.audio.shape[0]} samples x 8 channels, 16 bits>, audio_time={frame.audio_time})" in repr(frame)
    state = list(frame.__getstate__())
    samples_at = len(state) - 4
    changed = list(state)
    changed[samples_at] = b"\x01" + state[samples_at][1:]
    other = vidmora.CapturedFrame.__new__(vidmora.CapturedFrame)
    other.__setstate__(tuple(changed))
    assert other != frame and other.data == frame.data
    for bad in [(b"\x00" * 3, 8, 16, 0), (b"", 5, 16, 0), (b"", 2, 24, 0), (b"", 2, 16, -2)]:
        with pytest.raises(ValueError):
            vidmora.CapturedFrame.__new__(vidmora.CapturedFrame).__setstate__(tuple(state[:samples_at]) + bad)
    with pytest.raises(TypeError):
        vidmora.CapturedFrame.__new__(vidmora.CapturedFrame).__setstate__(
            tuple(state[:samples_at]) + ("text", 8, 16, 0))
