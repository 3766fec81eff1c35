"""The virtual card's embedded audio, as any program built against the
driver's binary interface sees it (card_com.py: raw vtable slots through
ctypes): the formats it takes, the calls it refuses in the wrong state, and
the samples it buffers and plays."""

import ctypes

import numpy as np
import pytest

import card_com as com
import vidmora_virtual as vv

U32 = ctypes.c_uint32
TIMESTAMPED, CONTINUOUS = 2, 0


@pytest.fixture
def output(card):
    dev = com.device(0)
    result, out = dev.query("IDeckLinkOutput")
    assert result == vv.S_OK
    yield out
    out.release()
    dev.release()
    assert (card.live_total(), card.live_references(), card.program_references()) == (0, 0, 0)


@pytest.fixture
def input_(card):
    dev = com.device(1)
    result, inp = dev.query("IDeckLinkInput")
    assert result == vv.S_OK
    yield inp
    inp.release()
    dev.release()
    assert (card.live_total(), card.live_references(), card.program_references()) == (0, 0, 0)


def enable(out, rate=48000, bits=16, channels=2, stream=TIMESTAMPED):
    return out.hr(com.Output.ENABLE_AUDIO, (U32, rate), (U32, bits), (U32, channels), (U32, stream))


def schedule(out, samples, time, scale=48000):
    written = U32(12345)
    data = np.ascontiguousarray(samples)
    result = out.hr(com.Output.SCHEDULE_AUDIO, (ctypes.c_void_p, data.ctypes.data), (U32, len(data)),
                    (com.TIME, time), (com.TIME, scale), (ctypes.POINTER(U32), ctypes.byref(written)))
    return result, written.value


def buffered(out):
    count = U32(7)
    result = out.hr(com.Output.BUFFERED_AUDIO, (ctypes.POINTER(U32), ctypes.byref(count)))
    return result, count.value


@pytest.mark.parametrize("rate, bits, channels, stream", [
    (44100, 16, 2, TIMESTAMPED), (96000, 16, 2, TIMESTAMPED),
    (48000, 24, 2, TIMESTAMPED), (48000, 8, 2, TIMESTAMPED),
    (48000, 16, 1, TIMESTAMPED), (48000, 16, 6, TIMESTAMPED), (48000, 16, 32, TIMESTAMPED),
    (48000, 16, 2, 3),
])
def test_audio_output_takes_only_the_drivers_formats(output, card, rate, bits, channels, stream):
    assert enable(output, rate, bits, channels, stream) == vv.E_INVALIDARG
    assert not card.audio_output_state(0)["enabled"]


def test_audio_output_channels_up_to_the_devices_maximum(card):
    card.configure([vv.DeviceConfig(max_audio_channels=8)])
    dev = com.device(0)
    _, out = dev.query("IDeckLinkOutput")
    assert enable(out, channels=16) == vv.E_INVALIDARG
    assert enable(out, channels=8, bits=32) == vv.S_OK
    out.release()
    dev.release()
    assert not card.audio_output_state(0)["enabled"]  # released by the interface that enabled it


def test_audio_output_calls_in_the_wrong_state_are_refused(output, card):
    stereo = np.zeros((10, 2), np.int16)
    assert schedule(output, stereo, 0) == (vv.E_ACCESSDENIED, 0)
    assert output.hr(com.Output.BEGIN_PREROLL) == vv.E_ACCESSDENIED
    assert output.hr(com.Output.END_PREROLL) == vv.E_ACCESSDENIED
    assert output.hr(com.Output.FLUSH_AUDIO) == vv.E_ACCESSDENIED
    assert enable(output) == vv.S_OK
    assert enable(output) == vv.E_ACCESSDENIED  # disable first
    assert schedule(output, stereo, 0, scale=0)[0] == vv.E_INVALIDARG
    assert output.hr(com.Output.DISABLE_AUDIO) == vv.S_OK
    card.set_in_use(0)
    assert enable(output) == vv.E_ACCESSDENIED


def test_samples_are_buffered_at_their_stream_times(output, card):
    assert enable(output, bits=32, channels=8) == vv.S_OK
    block = np.arange(100 * 8, dtype=np.int32).reshape(100, 8)
    assert schedule(output, block, 0) == (vv.S_OK, 100)
    assert schedule(output, block, 10**9 // 240, scale=10**9 // 1000) == (vv.S_OK, 100)  # any time scale
    assert buffered(output) == (vv.S_OK, 200)
    assert card.audio_output_state(0)["scheduled"] == 200
    assert output.hr(com.Output.FLUSH_AUDIO) == vv.S_OK
    assert buffered(output) == (vv.S_OK, 0)


def test_the_buffer_holds_ten_seconds(output, card):
    assert enable(output) == vv.S_OK
    block = np.zeros((48000 * 4, 2), np.int16)
    assert schedule(output, block, 0) == (vv.S_OK, 48000 * 4)
    assert schedule(output, block, 48000 * 4) == (vv.S_OK, 48000 * 4)
    assert schedule(output, block, 48000 * 8) == (vv.S_OK, 48000 * 2)  # takes what fits
    assert schedule(output, block, 48000 * 10) == (vv.S_OK, 0)
    assert buffered(output) == (vv.S_OK, 480000)


def test_audio_input_formats_and_its_running_streams(input_, card):
    def enable_in(rate=48000, bits=16, channels=2):
        return input_.hr(com.Input.ENABLE_AUDIO, (U32, rate), (U32, bits), (U32, channels))

    assert enable_in(rate=44100) == vv.E_INVALIDARG
    assert enable_in(bits=24) == vv.E_INVALIDARG
    assert enable_in(channels=4) == vv.E_INVALIDARG
    assert enable_in(channels=16, bits=32) == vv.S_OK
    state = card.input_state(1)
    assert (state["audio_enabled"], state["audio_channels"], state["audio_sample_bits"]) == (True, 16, 32)
    available = U32(9)
    assert input_.hr(com.Input.AVAILABLE_AUDIO, (ctypes.POINTER(U32), ctypes.byref(available))) == vv.S_OK
    assert available.value == 0  # sound comes with the frames
    hp29 = vv.fourcc("Hp29")
    assert input_.hr(com.Input.ENABLE, (U32, hp29), (U32, vv.fourcc("2vuy")), (U32, 0)) == vv.S_OK
    assert input_.hr(com.Input.START) == vv.S_OK
    assert enable_in() == vv.E_ACCESSDENIED
    assert input_.hr(com.Input.DISABLE_AUDIO) == vv.E_ACCESSDENIED
    assert input_.hr(com.Input.PAUSE) == vv.S_OK
    assert enable_in(channels=8) == vv.S_OK  # paused: the input may change
    assert input_.hr(com.Input.STOP) == vv.S_OK
    assert input_.hr(com.Input.DISABLE_AUDIO) == vv.S_OK
    assert not card.input_state(1)["audio_enabled"]
