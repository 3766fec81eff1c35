"""Sound and picture through the card's loopback: scheduled playback with
audio on one device, capture with audio on the other. Each picture arrives
with exactly the samples scheduled with it, bit for bit, starting at its
own place in the stream."""

import numpy as np
import pytest
from audio_support import audio_devices, dtype_of, mode_of, picture, picture_number, position, ramp, samples, settings
from input_support import assert_released, open_input

import vidmora

FRAMES = 6
CASES = [(code, channels, bits) for code in ("Hp25", "Hp29") for channels in (2, 8, 16) for bits in (16, 32)]
CASES.append(("Hp60", 16, 32))


def is_played_picture(frame):
    """Pictures of the run hold their number, then zeros; the input's own
    test pattern does not."""
    return frame.valid and not any(bytes(frame.data[4:64]))


@pytest.mark.parametrize("code, channels, bits", CASES)
def test_scheduled_sound_arrives_with_its_picture(card, capfd, code, channels, bits):
    audio_devices(card)
    link = card.loopback(0, 1)
    inp = open_input(capfd, 1)
    assert inp.enable_audio(channels, bits) and inp.start_capture()
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0) and out.setup_output(settings(card, code))
    assert out.enable_audio(channels, bits)
    assert out.start_scheduled_playback(preroll=3, queue_frames=8)
    for n in range(FRAMES):
        assert out.schedule_frame(picture(n), 1000, audio=ramp(position(code, n), samples(code, n), channels, bits))

    checked, last, times = [], -1, []
    frame = vidmora.CapturedFrame()
    for _ in range(120):
        assert inp.capture_frame(frame, 2000)
        audio = frame.audio
        assert audio.dtype == dtype_of(bits) and audio.shape[1] == channels
        if not is_played_picture(frame):
            assert last < 0, "the input's own pattern after the run's pictures"
            assert not audio.any()  # no source of sound yet
            continue
        n = picture_number(frame)
        assert frame.mode == mode_of(card, code)
        assert n >= last, "pictures arrive in the order played"
        last = n
        times.append(frame.audio_time)
        if not audio.any():
            # A picture delivered again (its first delivery may have gone
            # uncaptured) carries no sound: its sound went out once.
            continue
        assert n not in checked, "a picture's sound arrived twice"
        checked.append(n)
        # The picture's own samples, bit for bit, from its stream position on.
        assert np.array_equal(audio, ramp(position(code, n), samples(code, n), channels, bits)), n
        if n == FRAMES - 1:
            break
    assert checked and last == FRAMES - 1
    assert times == sorted(set(times)) and times[0] >= 0  # the input's packet times run on
    out.cleanup()
    inp.cleanup()
    card.remove_loopback(link)
    del out, inp
    assert card.audio_output_state(0)["underruns"] == 0
    assert_released(card)
