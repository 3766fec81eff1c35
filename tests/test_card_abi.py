"""The card interfaces as the module declares them, held to the card driver's
binary interface: every method in its vtable slot, every interface
identifier, the sizes of the value types, and the driver's library and
factory names. The slots are read from the compiler's layout of the
declarations (through the virtual card's control module, which is compiled
from the same header as vidmora), and compared with the driver's layout
written out here on its own."""

import ctypes
import os
import time

import pytest

import card_com as com
import vidmora_virtual as vv

# The driver's layout: each interface's methods from its first own slot on.
# Interfaces derived from IUnknown start at slot 3; most end in a destructor
# that takes two slots, which is why a derived frame interface's own methods
# start at 13 (IDeckLinkVideoFrame: 3-10, destructor 11-12).
DRIVER_LAYOUT = {
    "IUnknown": (0, ["QueryInterface", "AddRef", "Release"]),
    "IDeckLinkIterator": (3, ["Next"]),
    "IDeckLink": (3, ["GetModelName", "GetDisplayName"]),
    "IDeckLinkDisplayModeIterator": (3, ["Next"]),
    "IDeckLinkDisplayMode": (3, ["GetName", "GetDisplayMode", "GetWidth", "GetHeight", "GetFrameRate",
                                 "GetFieldDominance", "GetFlags"]),
    "IDeckLinkOutput": (3, [
        "DoesSupportVideoMode", "GetDisplayMode", "GetDisplayModeIterator", "SetScreenPreviewCallback",
        "EnableVideoOutput", "DisableVideoOutput", "SetVideoOutputFrameMemoryAllocator", "CreateVideoFrame",
        "CreateAncillaryData", "DisplayVideoFrameSync", "ScheduleVideoFrame", "SetScheduledFrameCompletionCallback",
        "GetBufferedVideoFrameCount", "EnableAudioOutput", "DisableAudioOutput", "WriteAudioSamplesSync",
        "BeginAudioPreroll", "EndAudioPreroll", "ScheduleAudioSamples", "GetBufferedAudioSampleFrameCount",
        "FlushBufferedAudioSamples", "SetAudioCallback", "StartScheduledPlayback", "StopScheduledPlayback",
        "IsScheduledPlaybackRunning", "GetScheduledStreamTime", "GetReferenceStatus", "GetHardwareReferenceClock",
        "GetFrameCompletionReferenceTimestamp"]),
    "IDeckLinkInput": (3, [
        "DoesSupportVideoMode", "GetDisplayMode", "GetDisplayModeIterator", "SetScreenPreviewCallback",
        "EnableVideoInput", "DisableVideoInput", "GetAvailableVideoFrameCount", "SetVideoInputFrameMemoryAllocator",
        "EnableAudioInput", "DisableAudioInput", "GetAvailableAudioSampleFrameCount", "StartStreams", "StopStreams",
        "PauseStreams", "FlushStreams", "SetCallback", "GetHardwareReferenceClock"]),
    "IDeckLinkConfiguration": (3, ["SetFlag", "GetFlag", "SetInt", "GetInt", "SetFloat", "GetFloat", "SetString",
                                   "GetString", "WriteConfigurationToPreferences"]),
    "IDeckLinkProfileAttributes": (3, ["GetFlag", "GetInt", "GetFloat", "GetString"]),
    "IDeckLinkHDMIInputEDID": (3, ["SetInt", "GetInt", "WriteToEDID"]),
    "IDeckLinkVideoFrame": (3, ["GetWidth", "GetHeight", "GetRowBytes", "GetPixelFormat", "GetFlags", "GetBytes",
                                "GetTimecode", "GetAncillaryData"]),
    "IDeckLinkMutableVideoFrame": (13, ["SetFlags", "SetTimecode", "SetTimecodeFromComponents", "SetAncillaryData",
                                        "SetTimecodeUserBits"]),
    "IDeckLinkVideoInputFrame": (13, ["GetStreamTime", "GetHardwareReferenceTimestamp"]),
    "IDeckLinkTimecode": (3, ["GetBCD", "GetComponents", "GetString", "GetFlags", "GetTimecodeUserBits"]),
    "IDeckLinkVideoFrameMetadataExtensions": (3, ["GetInt", "GetFloat", "GetFlag", "GetString", "GetBytes"]),
    "IDeckLinkInputCallback": (3, ["VideoInputFormatChanged", "VideoInputFrameArrived"]),
    "IDeckLinkVideoOutputCallback": (3, ["ScheduledFrameCompleted", "ScheduledPlaybackHasStopped"]),
    "IDeckLinkMemoryAllocator": (3, ["AllocateBuffer", "ReleaseBuffer", "Commit", "Decommit"]),
    "IDeckLinkAudioInputPacket": (3, ["GetSampleFrameCount", "GetBytes", "GetPacketTime"]),
    "IDeckLinkVideoFrameAncillary": (3, ["GetBufferForVerticalBlankingLine", "GetPixelFormat", "GetDisplayMode"]),
    "IDeckLinkScreenPreviewCallback": (3, ["DrawFrame"]),
    "IDeckLinkAudioOutputCallback": (3, ["RenderAudioSamples"]),
    "IDeckLinkAPIInformation": (3, ["GetFlag", "GetInt", "GetFloat", "GetString"]),
}

DRIVER_IIDS = {
    "IUnknown": "00000000-0000-0000-C000-000000000046",
    "IDeckLinkIterator": "50FB36CD-3063-4B73-BDBB-958087F2D8BA",
    "IDeckLink": "C418FBDD-0587-48ED-8FE5-640F0A14AF91",
    "IDeckLinkOutput": "BE2D9020-461E-442F-84B7-E949CB953B9D",
    "IDeckLinkInput": "C21CDB6E-F414-46E4-A636-80A566E0ED37",
    "IDeckLinkConfiguration": "912F634B-2D4E-40A4-8AAB-8D80B73F1289",
    "IDeckLinkProfileAttributes": "17D4BF8E-4911-473A-80A0-731CF6FF345B",
    "IDeckLinkHDMIInputEDID": "ABBBACBC-45BC-4665-9D92-ACE6E5A97902",
    "IDeckLinkDisplayModeIterator": "9C88499F-F601-4021-B80B-032E4EB41C35",
    "IDeckLinkDisplayMode": "3EB2C1AB-0A3D-4523-A3AD-F40D7FB14E78",
    "IDeckLinkVideoFrame": "3F716FE0-F023-4111-BE5D-EF4414C05B17",
    "IDeckLinkMutableVideoFrame": "69E2639F-40DA-4E19-B6F2-20ACE815C390",
    "IDeckLinkVideoInputFrame": "05CFE374-537C-4094-9A57-680525118F44",
    "IDeckLinkTimecode": "BC6CFBD3-8317-4325-AC1C-1216391E9340",
    "IDeckLinkVideoFrameMetadataExtensions": "E232A5B7-4DB4-44C9-9152-F47C12E5F051",
    "IDeckLinkInputCallback": "C6FCE4C9-C4E4-4047-82FB-5D238232A902",
    "IDeckLinkVideoOutputCallback": "20AA5225-1958-47CB-820B-80A8D521A6EE",
    "IDeckLinkMemoryAllocator": "B36EB6E7-9D29-4AA8-92EF-843B87A289E8",
    "IDeckLinkAudioInputPacket": "E43D5870-2894-11DE-8C30-0800200C9A66",
    "IDeckLinkVideoFrameAncillary": "732E723C-D1A4-4E29-9E8E-4A88797A0004",
    "IDeckLinkScreenPreviewCallback": "B1D3F49A-85FE-4C5D-95C8-0B5D5DCCD438",
    "IDeckLinkAudioOutputCallback": "403C681B-7F46-4A12-B993-2BB127084EE6",
    "IDeckLinkKeyer": "89AFCAF5-65F8-421E-98F7-96FE5F5BFBA3",
    "IDeckLinkAPIInformation": "7BEA3C68-730D-4322-AF34-8A7152B532A4",
}

# Result codes of the Linux driver.
DRIVER_RESULTS = {"S_OK": 0, "S_FALSE": 1, "E_NOTIMPL": 0x80000001, "E_OUTOFMEMORY": 0x80000002,
                  "E_INVALIDARG": 0x80000003, "E_NOINTERFACE": 0x80000004, "E_POINTER": 0x80000005,
                  "E_FAIL": 0x80000008, "E_ACCESSDENIED": 0x80000009}


def test_every_method_in_the_drivers_slot():
    declared = vv.abi_slots()
    expected = {f"{name}.{method}": first + i
                for name, (first, methods) in DRIVER_LAYOUT.items() for i, method in enumerate(methods)}
    assert declared == expected


def test_interface_identifiers_value_types_and_result_codes():
    assert vv.abi_iids() == DRIVER_IIDS
    # ULONG and the geometry getters' long are 64-bit on LP64 Linux; flags
    # are a one-byte bool; identifiers travel as 16 bytes by value.
    assert vv.abi_sizes() == {"IID": 16, "HRESULT": 4, "ULONG": 8, "long": 8, "bool": 1, "BMDTimeValue": 8,
                              "BMDDisplayMode": 4}
    assert {name: getattr(vv, name) for name in DRIVER_RESULTS} == DRIVER_RESULTS


def test_the_card_is_found_under_the_drivers_name():
    """The loaded virtual card answers to the driver's library name and
    exports the driver's factories (the iterator and the driver's
    information make objects); its own file has another name, so that
    searching the loader's path for the driver never finds it."""
    card = ctypes.CDLL("libDeckLinkAPI.so", mode=os.RTLD_NOLOAD | os.RTLD_NOW)
    assert card.CreateDeckLinkIteratorInstance_0004
    card.CreateDeckLinkAPIInformationInstance_0001.restype = ctypes.c_void_p
    information = com.Com(card.CreateDeckLinkAPIInformationInstance_0001())
    assert information.release() == 0
    for factory in ("CreateDeckLinkDiscoveryInstance_0003", "CreateVideoConversionInstance_0001",
                    "CreateVideoFrameAncillaryPacketsInstance_0001"):
        getattr(card, factory).restype = ctypes.c_void_p
        assert getattr(card, factory)() is None  # not modelled: no object
    assert vv.live_total() == 0
    assert not vv.library_path().endswith("libDeckLinkAPI.so")


def test_calls_by_raw_slot_reach_what_the_card_offers(card):
    """A program that knows only the driver's layout: the keyer is refused
    with a null out pointer, audio output is enabled and logged (writing
    samples synchronously, not modelled, answers E_NOTIMPL), the reference
    clock takes null out-parameters, and every reference goes back."""
    dev = com.device(0)
    result, keyer = dev.query("IDeckLinkKeyer")
    assert (result, keyer) == (vv.E_NOINTERFACE, None)
    result, output = dev.query("IDeckLinkOutput")
    assert result == vv.S_OK
    args = ((ctypes.c_uint32, 48000), (ctypes.c_uint32, 16), (ctypes.c_uint32, 2), (ctypes.c_uint32, 0))
    assert output.hr(com.Output.ENABLE_AUDIO, *args) == vv.S_OK
    written = ctypes.c_uint32(7)
    assert output.hr(com.Output.WRITE_AUDIO_SYNC, (ctypes.c_void_p, None), (ctypes.c_uint32, 0),
                     (ctypes.POINTER(ctypes.c_uint32), ctypes.byref(written))) == vv.E_NOTIMPL
    assert written.value == 0
    assert output.hr(com.Output.REFERENCE_STATUS, (ctypes.c_void_p, None)) == vv.E_NOTIMPL
    assert [c["result"] for c in card.calls(op="IDeckLinkOutput.EnableAudioOutput")] == [vv.S_OK]
    assert card.audio_output_state(0)["enabled"]

    assert output.hr(com.Output.ENABLE, (ctypes.c_uint32, card.fourcc("hp50")), (ctypes.c_uint32, 0)) == vv.S_OK
    result, first, _, _ = com.hardware_clock(output, 1_000_000_000, null_outs=True)
    assert result == vv.S_OK
    result, second, in_frame, per_frame = com.hardware_clock(output, 1_000_000_000)
    assert result == vv.S_OK and second >= first
    assert per_frame == 20_000_000 and 0 <= in_frame < per_frame  # 720p50
    output.release()
    dev.release()
    assert card.output_state(0)["enabled"] is False  # released by the program that enabled it
    assert card.audio_output_state(0)["enabled"] is False
    assert (card.live_total(), card.live_references(), card.program_references()) == (0, 0, 0)


SLOW = 100_000_000  # ns: the frame period of the slow mode below


@pytest.fixture
def slow_output(card):
    """An enabled output (device 0) in a 10 frames per second mode, whose
    ticks are far enough apart that a busy machine does not blur them."""
    card.configure([card.DeviceConfig(modes=[card.ModeConfig("sl10", "slow", 64, 4, 1000, 10000)])])
    dev = com.device(0)
    _, output = dev.query("IDeckLinkOutput")
    assert output.hr(com.Output.ENABLE, (ctypes.c_uint32, card.fourcc("sl10")), (ctypes.c_uint32, 0)) == vv.S_OK
    frames = []

    def make(n):
        for _ in range(n):
            result, frame = com.create_frame(output, 64, 4, 128, card.fourcc("2vuy"))
            assert result == vv.S_OK
            ctypes.memset(com.frame_bytes(frame), len(frames), 128 * 4)
            frames.append(frame)
        return frames[-n:]

    yield output, make
    for frame in frames:
        frame.release()
    output.release()
    dev.release()
    assert (card.live_total(), card.live_references(), card.program_references()) == (0, 0, 0)


def wait_for(condition, seconds=10.0):
    end = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < end, "timed out"
        time.sleep(0.01)


def test_scheduled_frames_play_in_order_at_their_times(card, slow_output):
    output, make = slow_output
    frames = make(5)
    # Scheduled out of order: the card orders them by time.
    for k in (0, 2, 1, 4, 3):
        assert com.schedule(output, frames[k], k * 10, 10, 100) == vv.S_OK  # times in 1/100 s
    buffered = ctypes.c_uint32()
    assert output.hr(com.Output.BUFFERED, (ctypes.POINTER(ctypes.c_uint32), ctypes.byref(buffered))) == vv.S_OK
    assert buffered.value == 5
    assert output.hr(com.Output.START, (com.TIME, 0), (com.TIME, 100), (ctypes.c_double, 1.0)) == vv.S_OK
    wait_for(lambda: all(r["result"] for r in card.scheduled(0)))
    records = card.scheduled(0)
    assert [(r["display_time"], r["result"]) for r in records] == [
        (k * 10, "completed") for k in (0, 2, 1, 4, 3)]
    shown = card.frames(0)
    assert [f.data[0] for f in shown] == [0, 1, 2, 3, 4]
    assert all(f.scheduled and f.time_scale == 100 for f in shown)
    assert sorted(r["shown_as"] for r in records) == [0, 1, 2, 3, 4]
    # The completion times follow the card's clock: one frame period apart on
    # average (a loaded machine may report any one of them late).
    completed = sorted(r["completed_ns"] for r in records)
    span = completed[-1] - completed[0]
    assert 3 * SLOW < span < 5 * SLOW, completed


def test_frames_that_miss_their_time_are_dropped_or_shown_late(card, slow_output):
    output, make = slow_output
    early, later = make(2)
    assert output.hr(com.Output.START, (com.TIME, 0), (com.TIME, 100), (ctypes.c_double, 1.0)) == vv.S_OK
    time.sleep(0.35)  # the stream is past both frames' times now
    assert com.schedule(output, early, 0, 10, 100) == vv.S_OK
    assert com.schedule(output, later, 10, 10, 100) == vv.S_OK
    wait_for(lambda: all(r["result"] for r in card.scheduled(0)))
    assert [r["result"] for r in card.scheduled(0)] == ["dropped", "displayed_late"]
    assert [f.data[0] for f in card.frames(0)] == [1]


def test_stopping_flushes_what_is_queued(card, slow_output):
    output, make = slow_output
    frames = make(3)
    for k, frame in enumerate(frames):
        assert com.schedule(output, frame, 1000 + k * 10, 10, 100) == vv.S_OK  # ten seconds ahead
    assert output.hr(com.Output.START, (com.TIME, 0), (com.TIME, 100), (ctypes.c_double, 1.0)) == vv.S_OK
    running = ctypes.c_bool()
    assert output.hr(com.Output.IS_RUNNING, (ctypes.POINTER(ctypes.c_bool), ctypes.byref(running))) == vv.S_OK
    assert running.value
    actual = com.TIME()
    assert output.hr(com.Output.STOP, (com.TIME, 0), (ctypes.POINTER(com.TIME), ctypes.byref(actual)),
                     (com.TIME, 100)) == vv.S_OK
    wait_for(lambda: all(r["result"] for r in card.scheduled(0)))
    assert [r["result"] for r in card.scheduled(0)] == ["flushed"] * 3
    assert output.hr(com.Output.IS_RUNNING, (ctypes.POINTER(ctypes.c_bool), ctypes.byref(running))) == vv.S_OK
    assert not running.value
    assert card.frames(0) == []


def test_releasing_the_output_stops_playback_and_lets_frames_go(card):
    """A driver turns a program's output off when the program lets go of it:
    queued frames are flushed and the card's references to them go."""
    card.configure([card.DeviceConfig(modes=[card.ModeConfig("sl10", "slow", 64, 4, 1000, 10000)])])
    dev = com.device(0)
    _, output = dev.query("IDeckLinkOutput")
    assert output.hr(com.Output.ENABLE, (ctypes.c_uint32, card.fourcc("sl10")), (ctypes.c_uint32, 0)) == vv.S_OK
    _, frame = com.create_frame(output, 64, 4, 128, card.fourcc("2vuy"))
    assert com.schedule(output, frame, 1000, 10, 100) == vv.S_OK
    assert output.hr(com.Output.START, (com.TIME, 0), (com.TIME, 100), (ctypes.c_double, 1.0)) == vv.S_OK
    frame.release()
    assert card.program_references() == 1  # the card's reference to the queued frame
    output.release()
    assert card.output_state(0)["enabled"] is False
    assert [r["result"] for r in card.scheduled(0)] == ["flushed"]
    dev.release()
    assert (card.live_total(), card.live_references(), card.program_references()) == (0, 0, 0)


@pytest.mark.parametrize("op, slot, args", [
    ("IDeckLinkOutput.StartScheduledPlayback", com.Output.START,
     ((com.TIME, 0), (com.TIME, 100), (ctypes.c_double, 1.0))),
    ("IDeckLinkOutput.GetHardwareReferenceClock", com.Output.CLOCK,
     ((com.TIME, 100), (ctypes.c_void_p, None), (ctypes.c_void_p, None), (ctypes.c_void_p, None))),
])
def test_new_operations_fail_on_demand(card, slow_output, op, slot, args):
    output, _ = slow_output
    card.fail(op, times=1, code=card.E_ACCESSDENIED)
    assert output.hr(slot, *args) == vv.E_ACCESSDENIED
    assert output.hr(slot, *args) == vv.S_OK
    assert [c["result"] for c in card.calls(op=op)] == [vv.E_ACCESSDENIED, vv.S_OK]
