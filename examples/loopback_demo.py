"""Play an HDR test pattern out on one device and capture it back on another.

On the virtual card (the default) the first device's output is looped back
into the second device's input, so the whole road of a frame runs on one
machine: R'G'B' float picture -> v210 (or another layout) -> DeckLinkOutput
with PQ / Rec.2020 signalling -> card -> format detection on DeckLinkInput ->
CapturedFrame -> decoded back with vidmora. The report says what was played,
what arrived, and whether every captured frame holds exactly the codes that
were played. One captured frame is written as a PNG.

Frames are played with scheduled playback: the card shows them on its own
clock from a queue that this program keeps topped up, and counts the frames
it showed late or dropped. The same thread takes every frame the input
delivers from a frame iterator (inp.frames(), which queues them, and counts
any it had to let go in dropped_before) and checks it against the frame that
was played (its bytes, which hold the codes exactly; the codes of every
played frame were decoded with vidmora before playout began). `--display`
plays with display_frame instead, one frame after the other, and captures
the frame that arrives after each with capture_frame. Both devices are used
in a with block, which cleans them up however the program leaves it.

The test pattern approximates ITU-R BT.2111 PQ colour bars (narrow range,
Rec.2020), generated as float R'G'B' signal values:
  - top 7/12: 40% grey, then 75% bars at the PQ level of HDR reference white
    (signal 0.58, 203 cd/m2) in white, yellow, cyan, green, magenta, red,
    blue, then 40% grey;
  - next 1/12: 100% bars (signal 1.0) in the same order;
  - next 2/12: a ramp from signal 0.0 to 1.0;
  - bottom 2/12: black with a white marker that moves one step per frame, so
    that every frame differs from the one before it.
The PNG shows the PQ signal values as they are (no tone mapping).
"""

from __future__ import annotations

import argparse
import sys
import time
import zlib
from pathlib import Path
from types import SimpleNamespace

import numpy as np

import vidmora as vm
from support import FORMATS, decode_to_float, encode, hdr_metadata, load_card, mode_by_name, save_png, test_pattern

def code_digest(unpack, data, width: int, height: int, row_bytes: int) -> tuple[int, ...]:
    """A checksum of each plane of the frame's codes, decoded with vidmora."""
    planes = unpack(data, width, height, row_bytes=row_bytes)
    return tuple(zlib.crc32(np.ascontiguousarray(planes[k])) for k in sorted(planes))


HDR_FIELDS = [
    ("red primary", "display_primaries_red_x", "display_primaries_red_y", "has_display_primaries"),
    ("green primary", "display_primaries_green_x", "display_primaries_green_y", "has_display_primaries"),
    ("blue primary", "display_primaries_blue_x", "display_primaries_blue_y", "has_display_primaries"),
    ("white point", "white_point_x", "white_point_y", "has_white_point"),
    ("mastering luminance", "max_display_mastering_luminance", "min_display_mastering_luminance", "has_mastering_luminance"),
]


def fields_of(frame: vm.CapturedFrame) -> SimpleNamespace:
    """A captured frame's fields, without its bytes."""
    return SimpleNamespace(**{name: getattr(frame, name) for name in dir(frame)
                              if not name.startswith("_") and name != "data"})


def timecode(frame) -> str:
    separator = ";" if frame.timecode_is_drop_frame else ":"
    return (f"{frame.timecode_hours:02}:{frame.timecode_minutes:02}:"
            f"{frame.timecode_seconds:02}{separator}{frame.timecode_frames:02}")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mode", default="HD1080p25", help="display mode name (default HD1080p25)")
    parser.add_argument("--format", default="v210", choices=sorted(FORMATS), help="pixel format (default v210)")
    parser.add_argument("--seconds", type=float, default=3.0, help="how long to play (default 3)")
    parser.add_argument("--output-device", type=int, default=0)
    parser.add_argument("--input-device", type=int, default=1)
    parser.add_argument("--png", type=Path, default=Path("build/loopback_frame.png"), help="where to write the PNG")
    parser.add_argument("--display", action="store_true",
                        help="play with display_frame, one frame after the other, instead of scheduled playback")
    parser.add_argument("--no-virtual", action="store_true",
                        help="use the installed card driver (a real card, cabled output to input) instead of the virtual card")
    args = parser.parse_args(argv)

    use_virtual = not args.no_virtual
    card = load_card(use_virtual)
    if card is not None:
        card.reset()
        # The card's own records of every frame and call are for tests; a
        # demo at 4K does without them.
        card.set_options(record_bytes=False, record_calls=False)
        card.loopback(args.output_device, args.input_device)

    with vm.DeckLinkOutput() as out, vm.DeckLinkInput() as inp:
        return run(args, use_virtual, out, inp)


def run(args: argparse.Namespace, use_virtual: bool, out: vm.DeckLinkOutput, inp: vm.DeckLinkInput) -> int:
    mode = mode_by_name(args.mode)
    pixel_format, unpack = FORMATS[args.format]
    print(f"vidmora {vm.__version__}" + (" on the virtual card (output looped back into input)" if use_virtual else ""))
    print("devices:", ", ".join(f"[{i}] {name}" for i, name in enumerate(out.get_device_list())) or "none")
    if not out.initialize(args.output_device) or not inp.initialize(args.input_device):
        print("could not open the devices", file=sys.stderr)
        return 1

    settings = out.get_video_settings(mode)
    settings.format = pixel_format
    settings.matrix = vm.Matrix.Rec2020
    settings.eotf = vm.Eotf.PQ
    if not out.is_pixel_format_supported(mode=mode, format=pixel_format):
        print(f"the output device does not offer {args.mode} in {args.format}", file=sys.stderr)
        return 1
    if not out.setup_output(settings):
        return 1
    out.set_matrix(vm.Matrix.Rec2020)
    out.set_eotf(vm.Eotf.PQ)
    sent = hdr_metadata()
    out.set_static_metadata(sent)
    info = out.get_current_output_info()
    width, height, rate = settings.width, settings.height, settings.framerate
    print(f"playing   {info.display_mode_name} ({width}x{height} at {rate:.3f} fps), {info.pixel_format_name}, PQ, Rec.2020")

    if not inp.start_capture(pixel_format):
        return 1

    total = max(1, round(args.seconds * rate))
    # A cycle of distinct frames, encoded before playout starts so that the
    # loop below only moves frames: consecutive frames always differ. A row
    # through the moving marker tells the frames apart; the codes of each
    # were decoded with vidmora to check captured frames against at the end.
    cycle = [encode(test_pattern(width, height, n), args.format) for n in range(min(total, 25))]
    row_bytes = cycle[0].size // height
    key_row = height * 11 // 12
    keys = {cycle_frame[key_row * row_bytes : (key_row + 1) * row_bytes].tobytes(): n
            for n, cycle_frame in enumerate(cycle)}
    digests = [code_digest(unpack, f, width, height, row_bytes) for f in cycle]

    def rows_of(frame) -> np.ndarray | None:
        """A captured frame's rows as played: the card's lines (v210: whole
        128-byte blocks, longer than the packed rows at widths such as 1280)
        cut to the packed row size; None for a frame of another raster."""
        data = np.frombuffer(frame.data, np.uint8)
        if frame.row_bytes < row_bytes or frame.height != height or data.size < frame.row_bytes * height:
            return None
        if frame.row_bytes == row_bytes:
            return data[: row_bytes * height]
        return data[: frame.row_bytes * height].reshape(height, frame.row_bytes)[:, :row_bytes]

    def played_index(frame: vm.CapturedFrame) -> int | None:
        """The position in the cycle of the frame whose bytes (and so codes)
        the captured frame holds exactly; None for any other picture."""
        rows = rows_of(frame)
        if rows is None:
            return None
        if rows.ndim == 1:
            index = keys.get(rows[key_row * row_bytes : (key_row + 1) * row_bytes].tobytes())
            played, got = (cycle[index], rows) if index is not None else (None, None)
            # Compared eight bytes at a time (frames are whole 8-byte words).
            if index is not None and played.size % 8 == 0:
                played, got = played.view(np.uint64), got.view(np.uint64)
        else:
            index = keys.get(rows[key_row].tobytes())
            played, got = (cycle[index].reshape(height, row_bytes), rows) if index is not None else (None, None)
        return index if index is not None and np.array_equal(got, played) else None

    captured, matching, in_order, lost = 0, 0, 0, 0
    # What the report needs of captured frames is kept without holding on to
    # their bytes (a frame held back would make the input find fresh memory
    # for a later one mid-stream): the first frame's fields, and a copy of
    # one frame's bytes into a buffer made ready beforehand.
    first = last = None
    png_frame = None
    png_bytes = None  # made ready once the input runs in the mode played
    previous = None
    times: list[float] = []

    def take(frame: vm.CapturedFrame) -> None:
        nonlocal captured, matching, in_order, lost, first, last, png_frame, previous
        index = played_index(frame)
        if index is None and captured == 0:
            return  # the input's own picture, before the first frame played arrives
        times.append(time.monotonic())
        captured += 1
        lost += frame.dropped_before if captured > 1 else 0
        if captured == 1:
            first = fields_of(frame)
        last = frame
        if index is not None:
            matching += 1
            in_order += previous is None or index == (previous + 1) % len(cycle)
            previous = index
        if captured == total // 2 + 1:
            png_bytes[:] = np.frombuffer(frame.data, np.uint8)[: png_bytes.size]
            png_frame = SimpleNamespace(data=png_bytes, width=frame.width, height=frame.height,
                                        row_bytes=frame.row_bytes)

    def progress(done: int, force: bool = False) -> None:
        nonlocal last_progress
        now = time.monotonic()
        if force or now - last_progress >= 0.5:
            last_progress = now
            print(f"\r  frame {done}/{total}  captured {captured}  matching {matching}", end="", flush=True)

    frame = vm.CapturedFrame()  # one record, refilled by every capture
    # The input locks to the signal before the measured frames: a black frame
    # shown first lets it detect the format (and restart its streams in it).
    black = np.zeros_like(cycle[0])
    if not (out.set_frame_data(black) and out.display_frame()):
        return 1
    for _ in range(25):
        if inp.capture_frame(frame, 2000) and (rows := rows_of(frame)) is not None and not rows.any():
            break
    png_bytes = np.ones(len(frame.data), np.uint8)
    start = last_progress = time.monotonic()
    if args.display:
        # One frame after the other: display_frame returns once the card has
        # the frame; the loopback input delivers it at its next frame.
        for n in range(total):
            if not (out.set_frame_data(cycle[n % len(cycle)]) and out.display_frame()):
                return 1
            if inp.capture_frame(frame, 2000):
                take(frame)
            progress(n + 1, n + 1 == total)
        stats = None
    else:
        # The card shows the queued frames on its own clock; this thread keeps
        # the queue topped up and captures every frame the input delivers.
        queue_frames = 8
        # Every frame the input delivers from now on, in order.
        frames = inp.frames(timeout_ms=2000)

        def next_frame() -> vm.CapturedFrame | None:
            try:
                return next(frames)
            except TimeoutError:
                return None

        if not out.start_scheduled_playback(preroll=3, queue_frames=queue_frames):
            return 1
        scheduled = 0
        after_end = 0
        while True:
            while scheduled < total and out.get_playback_stats().queued < queue_frames:
                if not out.schedule_frame(cycle[scheduled % len(cycle)]):
                    return 1
                scheduled += 1
            done = scheduled == total and out.get_playback_stats().queued == 0
            if done and (previous == (total - 1) % len(cycle) or after_end >= 5):
                break  # the last frame played has been captured
            after_end += done
            if (arrived := next_frame()) is not None:
                take(arrived)
            elif scheduled == total:
                break
            progress(out.get_playback_stats().completed)
        stats = out.get_playback_stats()
        progress(stats.completed, True)
        out.stop_scheduled_playback()
    print()
    inp.stop_capture()
    out.stop_output()

    detected = inp.get_detected_format()
    print(f"detected  {detected.mode.name} ({detected.width}x{detected.height} at {detected.framerate:.3f} fps), "
          f"{inp.get_detected_pixel_format().name}")
    elapsed = times[-1] - times[0] if len(times) > 1 else 0.0
    fps = (len(times) - 1) / elapsed if elapsed > 0 else 0.0
    if stats is None:
        played = f"played {total} with display_frame"
    else:
        played = (f"played {stats.completed} with scheduled playback (late {stats.displayed_late}, "
                  f"dropped {stats.dropped})")
    print(f"frames    {played}, captured {captured} in {elapsed:.2f} s: {fps:.2f} fps (mode rate {rate:.3f}); "
          f"{lost} delivered but let go before they were taken")
    if first is not None:
        print(f"colorimetry received: matrix {first.matrix.name}, EOTF {first.eotf.name} (sent Rec2020, PQ)"
              + ("" if first.has_metadata else " [no colorimetry metadata]"))
        for label, a, b, flag in HDR_FIELDS:
            got = f"{getattr(first, a):.4f}, {getattr(first, b):.4f}" if getattr(first, flag) else "not received"
            print(f"  {label:<20} received {got:<18} sent {getattr(sent, a):.4f}, {getattr(sent, b):.4f}")
        cll = f"{first.max_content_light_level:.0f}" if first.has_max_cll else "not received"
        fall = f"{first.max_frame_average_light_level:.0f}" if first.has_max_fall else "not received"
        print(f"  {'MaxCLL / MaxFALL':<20} received {cll} / {fall} cd/m2, sent {sent.max_content_light_level:.0f} / "
              f"{sent.max_frame_average_light_level:.0f}")
        if first.has_timecode and last is not None and last.has_timecode:
            print(f"timecode  first captured frame {timecode(first)}, last {timecode(last)}")
        else:
            print("timecode  none received")
    # Decoded in full: the middle and the last captured frame against the
    # codes of the frames played.
    decoded_back = all(
        played_index(f) is not None
        and code_digest(unpack, f.data, f.width, f.height, f.row_bytes) == digests[played_index(f)]
        for f in (png_frame, last) if f is not None and captured
    )
    verdict = "yes" if captured and matching == captured and decoded_back else "NO"
    print(f"every captured frame decoded back to exactly the codes played: {verdict} "
          f"({matching} of {captured} hold a played frame exactly, {in_order} in the order played)")
    # On a loaded machine the input may have kept fewer frames than half of
    # those played (each capture takes the newest): the last one then.
    if png_frame is None and last is not None:
        png_frame = last
    if png_frame is not None:
        save_png(decode_to_float(png_frame, args.format), args.png)
        print(f"PNG of a captured frame (PQ signal values, no tone mapping): {args.png.resolve()}")
    # Frames missed by a loaded machine show in the counts above; the exit
    # status tells whether what arrived was right.
    return 0 if verdict == "yes" else 1


if __name__ == "__main__":
    sys.exit(main())
