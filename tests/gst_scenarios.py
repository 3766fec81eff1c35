"""GStreamer's card plugin and vidmora in one process, on the virtual card.

Run as a script, one scenario per process (GStreamer enumerates the card's
devices once per process and keeps them): ``python3 gst_scenarios.py NAME
[ARGS...]`` prints one JSON object with what the scenario saw. The tests in
test_gstreamer.py run these and judge the results.
"""

import ctypes
import json
import os
import re
import sys
import tempfile
import threading
import time

import numpy as np

import vidmora_virtual as vv  # first: makes the virtual card the process's card driver
import vidmora

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstVideo", "1.0")
from gi.repository import Gst, GstVideo  # noqa: E402

Gst.init(None)

# vidmora's pixel formats and GStreamer's names for them.
FORMATS = {
    "2vuy": (vidmora.PixelFormat.YUV8, "8bit-yuv", "UYVY"),
    "v210": (vidmora.PixelFormat.YUV10, "10bit-yuv", "v210"),
}

# GStreamer's mode names: vidmora's mode, the raster and the frame rate.
MODES = {
    "1080p25": (vidmora.DisplayMode.HD1080p25, 1920, 1080, 25),
    "720p50": (vidmora.DisplayMode.HD720p50, 1280, 720, 50),
    "pal": (vidmora.DisplayMode.PAL, 720, 576, 25),
}


# What GStreamer keeps of the card for the whole process once it enumerated
# the devices: each device with its input, output, attributes and
# configuration, and (on the card's side) a reference to its input callback
# per device.
KEPT_BY_GSTREAMER = {"device": 3, "input": 3, "output": 3, "attributes": 3, "configuration": 3}


def live_counters():
    return {"live": vv.live_objects(), "program_references": vv.program_references(),
            "live_references": vv.live_references()}


def devices():
    """What GStreamer's device provider lists."""
    monitor = Gst.DeviceMonitor.new()
    monitor.add_filter("Video/Source", None)
    monitor.add_filter("Video/Sink", None)
    monitor.start()
    names = sorted(d.get_display_name() + " | " + d.get_device_class() for d in monitor.get_devices())
    monitor.stop()
    return {"devices": names}


def _pull(sink, timeout_s):
    sample = sink.emit("try-pull-sample", int(timeout_s * Gst.SECOND))
    if sample is None:
        return None, None
    buf = sample.get_buffer()
    ok, info = buf.map(Gst.MapFlags.READ)
    assert ok
    data = bytes(info.data)
    buf.unmap(info)
    return data, _timecode(buf)


def _timecode(buf):
    """The buffer's GstVideoTimeCodeMeta as [hours, minutes, seconds,
    frames], or None. PyGObject hands the meta out only as a plain Gst.Meta,
    so its fields are read from the C struct (GstMeta, 16 bytes on 64-bit;
    then GstVideoTimeCode: its config, 24 bytes, then hours, minutes,
    seconds, frames as guint), located through the address PyGObject shows."""
    meta = buf.get_meta("GstVideoTimeCodeMetaAPI")
    if meta is None:
        return None
    match = re.search(r"at (0x[0-9a-f]+)\)>$", repr(meta))
    assert match, repr(meta)
    fields = (ctypes.c_uint * 4).from_address(int(match.group(1), 16) + 16 + 24)
    return list(fields)


def gst_captures(fmt, frames=8, mode="1080p25", timecode=None):
    """vidmora plays `frames` distinct pictures on device 0, looped back into
    device 1, where decklinkvideosrc captures them into an appsink. Each
    picture is displayed once GStreamer has the one before it, with the
    output's RP188 timecode counting from `timecode` when given. The result
    has the pictures as vidmora packed them and as GStreamer received them
    (GStreamer's rows: v210 lines of whole 128-byte blocks)."""
    frames = int(frames)
    pixel_format, gst_format, caps_format = FORMATS[fmt]
    display_mode, width, height, _ = MODES[mode]
    vv.loopback(0, 1)
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0)
    settings = out.get_video_settings(display_mode)
    settings.format = pixel_format
    assert out.setup_output(settings)
    if timecode is not None:
        assert out.set_output_timecode(timecode)
    rng = np.random.default_rng(7)
    rgb = rng.integers(0, 256, (height, width, 3), dtype=np.uint8)

    def picture(i):
        # A different picture per frame: the random one, shifted.
        shifted = np.roll(rgb, i * 7, axis=1)
        if fmt == "2vuy":
            return vidmora.rgb_uint8_to_yuv8(shifted, width, height)
        return vidmora.rgb_uint16_to_yuv10(shifted.astype(np.uint16) * 257, width, height)

    def as_received(packed):
        # The packed rows at GStreamer's stride, the rest of each line zero.
        row = len(packed) // height
        stride = (width + 47) // 48 * 128 if fmt == "v210" else row
        lines = np.zeros((height, stride), np.uint8)
        lines[:, :row] = np.frombuffer(packed, np.uint8).reshape(height, row)
        return lines.tobytes()

    pipeline = Gst.parse_launch(
        f"decklinkvideosrc device-number=1 mode={mode} video-format={gst_format} "
        f"! appsink name=sink sync=false max-buffers=1 drop=true")
    sink = pipeline.get_by_name("sink")
    played, received, timecodes, caps = [], [], [], None
    # The input keeps delivering the last picture shown: the sink keeps only
    # the newest, and the next picture is shown once this one arrived.
    frame = picture(0)
    out.set_frame_data(frame)
    assert out.display_frame()
    played.append(as_received(frame.tobytes()))
    pipeline.set_state(Gst.State.PLAYING)
    deadline = time.monotonic() + 120
    i = 0
    while i < frames and time.monotonic() < deadline:
        data, tc = _pull(sink, 10)
        if data is None:
            break
        if received and data == received[-1]:
            continue  # the same picture again, before the next was displayed
        received.append(data)
        timecodes.append(tc)
        i += 1
        if i < frames:
            frame = picture(i)
            out.set_frame_data(frame)
            assert out.display_frame()
            played.append(as_received(frame.tobytes()))
    caps = sink.get_property("caps")
    pad_caps = sink.get_static_pad("sink").get_current_caps()
    # No frame arrives while the pipeline stops: a frame handed to the
    # source during its stop could stay in the plugin's queue, which is
    # GStreamer's business, not the card's.
    vv.set_delivery(1, manual=True)
    time.sleep(0.2)
    pipeline.set_state(Gst.State.NULL)
    out.cleanup()
    shown = vv.frames(0)
    result = {
        "played": len(played),
        "received": len(received),
        "same_bytes": [p == r for p, r in zip(played, received)],
        "sizes": [len(r) for r in received],
        "timecodes": timecodes,
        "card_timecodes": [list(f.timecode[:4]) if f.timecode else None for f in shown],
        "caps": pad_caps.to_string() if pad_caps else str(caps),
    }
    del pipeline, sink, out
    result.update(live_counters())
    return result


def vidmora_captures(mode="1080p25", frames=50, fmt="2vuy"):
    """decklinkvideosink plays videotestsrc frames on device 0 (scheduled
    playback), looped back into device 1, where vidmora.DeckLinkInput
    captures them."""
    frames = int(frames)
    pixel_format, gst_format, caps_format = FORMATS[fmt]
    rate = MODES[mode][3]
    vv.set_options(bytes_limit=frames + 10)  # every shown frame keeps its bytes, to compare
    vv.loopback(0, 1)
    pipeline = Gst.parse_launch(
        f"videotestsrc num-buffers={frames} pattern=ball ! video/x-raw,format={caps_format},framerate={rate}/1 "
        f"! decklinkvideosink name=sink device-number=0 mode={mode} video-format={gst_format}")
    # Opening the sink makes GStreamer enumerate the devices, which sets its
    # own callback on every device's input (a device's input has one
    # callback, on a driver too): vidmora's input takes device 1 after that.
    pipeline.set_state(Gst.State.READY)
    inp = vidmora.DeckLinkInput()
    assert inp.initialize(1)
    assert inp.start_capture(pixel_format)
    t0 = time.monotonic()
    pipeline.set_state(Gst.State.PLAYING)
    captured, geometry = [], []
    frame = vidmora.CapturedFrame()
    bus = pipeline.get_bus()
    msg = None
    # Capture until GStreamer has played everything, then a few frames more:
    # the input keeps the last picture shown.
    after_end = 0
    while after_end < 10 and time.monotonic() - t0 < 90:
        if not inp.capture_frame(frame, 2000):
            break
        captured.append(bytes(frame.data))
        geometry.append([frame.width, frame.height, frame.row_bytes, int(frame.mode)])
        if msg is None:
            msg = bus.pop_filtered(Gst.MessageType.EOS | Gst.MessageType.ERROR)
        else:
            after_end += 1
    if msg is None:
        msg = bus.timed_pop_filtered(30 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    elapsed = time.monotonic() - t0
    error = msg.parse_error()[0].message if msg and msg.type == Gst.MessageType.ERROR else None
    pipeline.set_state(Gst.State.NULL)
    inp.cleanup()
    shown = vv.frames(0)
    shown_bytes = [f.data for f in shown]
    index = {}
    for n, b in enumerate(shown_bytes):
        index.setdefault(b, n)
    scheduled = vv.scheduled(0)
    result = {
        "error": error,
        "eos": bool(msg and msg.type == Gst.MessageType.EOS),
        "elapsed": elapsed,
        "scheduled": len(scheduled),
        "results": [r["result"] for r in scheduled],
        "display_times": [r["display_time"] for r in scheduled],
        "shown": len(shown),
        "shown_scheduled": all(f.scheduled for f in shown),
        "shown_distinct": len(set(shown_bytes)),
        "captured": len(captured),
        # Each captured frame's [width, height, row bytes, mode].
        "geometry": geometry,
        "shown_row_bytes": sorted({f.row_bytes for f in shown}),
        # Where each captured frame is among the frames the card showed
        # (None: not one of them).
        "captured_as": [index.get(c) for c in captured],
    }
    del pipeline, inp, frame
    result.update(live_counters())
    return result


def source_opens_while_delivering():
    """vidmora captures on device 1 with stepped delivery; GStreamer
    enumerates the devices after that, so its callback takes device 1's
    frames. A frame is on its way to GStreamer's callback (held in front of
    it, then let go by another thread) while decklinkvideosrc opens device 1:
    GStreamer sets its frame allocator holding the lock its callback takes."""
    vv.set_delivery(1, manual=True)
    inp = vidmora.DeckLinkInput()
    assert inp.initialize(1) and inp.start_capture()
    devices()
    vv.hold_delivery(1, 3600)
    stepped = []
    stepper = threading.Thread(target=lambda: stepped.append(vv.step(1, 1, 3600)))
    stepper.start()
    while not vv.input_state(1)["holding"]:
        time.sleep(0.001)
    releaser = threading.Timer(0.5, vv.release_delivery, (1,))
    releaser.start()
    pipeline = Gst.parse_launch("decklinkvideosrc device-number=1 ! fakesink")
    opened = pipeline.set_state(Gst.State.READY)
    releaser.join()
    stepper.join()
    pipeline.set_state(Gst.State.NULL)
    inp.cleanup()
    del pipeline, inp
    return {"opened": opened == Gst.StateChangeReturn.SUCCESS, "stepped": stepped[0]}


def sink_takes_completions():
    """vidmora plays scheduled frames on device 0; decklinkvideosink starts
    on device 0 too (and fails: the output is vidmora's). The card keeps one
    completion callback per device output, and the sink's is the last one
    set: vidmora's pool gets no frame back."""
    out = vidmora.DeckLinkOutput()
    assert out.initialize(0)
    settings = out.get_video_settings(vidmora.DisplayMode.HD1080p25)
    settings.format = vidmora.PixelFormat.YUV8
    assert out.setup_output(settings)
    assert out.start_scheduled_playback(0, 2)
    frame = np.zeros(settings.width * 2 * settings.height, np.uint8)
    pipeline = Gst.parse_launch("videotestsrc ! decklinkvideosink device-number=0 mode=720p50")
    pipeline.set_state(Gst.State.PLAYING)
    pipeline.get_state(5 * Gst.SECOND)
    msg = pipeline.get_bus().timed_pop_filtered(5 * Gst.SECOND, Gst.MessageType.ERROR)
    results = []
    with tempfile.TemporaryFile() as err:  # vidmora's messages, on the C standard error stream
        saved = os.dup(2)
        os.dup2(err.fileno(), 2)
        try:
            results = [out.schedule_frame(frame, 2000) for _ in range(3)]
            results.append(out.stop_scheduled_playback())
        finally:
            os.dup2(saved, 2)
            os.close(saved)
        err.seek(0)
        messages = err.read().decode()
    pipeline.set_state(Gst.State.NULL)
    out.cleanup()
    del pipeline, out
    return {"sink_error": msg is not None, "results": results,
            "messages": [line for line in messages.splitlines() if line.startswith("Scheduled")]}


SCENARIOS = {"devices": devices, "gst_captures": gst_captures, "vidmora_captures": vidmora_captures,
             "source_opens_while_delivering": source_opens_while_delivering,
             "sink_takes_completions": sink_takes_completions}

if __name__ == "__main__":
    name, *args = sys.argv[1:]
    outcome = SCENARIOS[name](*args)
    import gc

    gc.collect()
    # GStreamer's threads may let go of their last card objects just after
    # the pipeline stopped, later on a loaded machine: a leak is what remains
    # after fifteen seconds.
    deadline = time.monotonic() + 15
    while (any(n and kind not in KEPT_BY_GSTREAMER for kind, n in vv.live_objects().items())
           and time.monotonic() < deadline):
        time.sleep(0.05)
        gc.collect()
    outcome.update({"final": live_counters()})
    print("RESULT " + json.dumps(outcome))
