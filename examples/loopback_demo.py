"""Play an HDR test pattern out on one device and capture it back on another.

On the virtual card (the default) the first device's output is looped back
into the second device's input, so the whole road of a frame runs on one
machine: R'G'B' float picture -> v210 (or another layout) -> DeckLinkOutput
with PQ / Rec.2020 signalling -> card -> format detection on DeckLinkInput ->
CapturedFrame -> decoded back with vidmora. The report says what was played,
what arrived, and whether every captured frame holds exactly the codes that
were played. One captured frame is written as a PNG.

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
import zlib
import sys
import time
from pathlib import Path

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


def timecode(frame: vm.CapturedFrame) -> str:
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
    parser.add_argument("--no-virtual", action="store_true",
                        help="use the installed card driver (a real card, cabled output to input) instead of the virtual card")
    args = parser.parse_args(argv)

    use_virtual = not args.no_virtual
    card = load_card(use_virtual)
    if card is not None:
        card.reset()
        card.loopback(args.output_device, args.input_device)

    mode = mode_by_name(args.mode)
    pixel_format, unpack = FORMATS[args.format]
    out, inp = vm.DeckLinkOutput(), vm.DeckLinkInput()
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
    # loop below only moves frames: consecutive frames always differ.
    cycle = []
    played: dict[tuple[int, ...], int] = {}  # code checksums -> position in the cycle
    for n in range(min(total, 25)):
        frame_bytes = encode(test_pattern(width, height, n), args.format)
        cycle.append(frame_bytes)
        played[code_digest(unpack, frame_bytes, width, height, frame_bytes.size // height)] = n
    captured, matching, latest = 0, 0, 0
    first = last = vm.CapturedFrame()
    png_frame = None
    start = last_progress = time.monotonic()
    for n in range(total):
        if not (out.set_frame_data(cycle[n % len(cycle)]) and out.display_frame()):
            return 1
        frame = vm.CapturedFrame()
        if not inp.capture_frame(frame, 2000):
            continue
        captured += 1
        if captured == 1:
            first = frame
        last = frame
        index = played.get(code_digest(unpack, frame.data, frame.width, frame.height, frame.row_bytes))
        if index is not None:
            matching += 1
            # A frame the card was already sending when the new one was
            # displayed arrives with the previous picture.
            latest += index == n % len(cycle)
        if n == total // 2:
            png_frame = frame
        now = time.monotonic()
        if now - last_progress >= 0.5 or n + 1 == total:
            last_progress = now
            print(f"\r  frame {n + 1}/{total}  captured {captured}  matching {matching}  "
                  f"{captured / (now - start):6.2f} fps", end="", flush=True)
    elapsed = time.monotonic() - start
    print()
    inp.stop_capture()
    out.stop_output()

    detected = inp.get_detected_format()
    print(f"detected  {detected.mode.name} ({detected.width}x{detected.height} at {detected.framerate:.3f} fps), "
          f"{inp.get_detected_pixel_format().name}")
    print(f"frames    played {total}, captured {captured} in {elapsed:.2f} s: {captured / elapsed:.2f} fps "
          f"(mode rate {rate:.3f})")
    if captured:
        print(f"colorimetry received: matrix {first.matrix.name}, EOTF {first.eotf.name} (sent Rec2020, PQ)"
              + ("" if first.has_metadata else " [no colorimetry metadata]"))
        for label, a, b, flag in HDR_FIELDS:
            got = f"{getattr(first, a):.4f}, {getattr(first, b):.4f}" if getattr(first, flag) else "not received"
            print(f"  {label:<20} received {got:<18} sent {getattr(sent, a):.4f}, {getattr(sent, b):.4f}")
        cll = f"{first.max_content_light_level:.0f}" if first.has_max_cll else "not received"
        fall = f"{first.max_frame_average_light_level:.0f}" if first.has_max_fall else "not received"
        print(f"  {'MaxCLL / MaxFALL':<20} received {cll} / {fall} cd/m2, sent {sent.max_content_light_level:.0f} / "
              f"{sent.max_frame_average_light_level:.0f}")
        if first.has_timecode and last.has_timecode:
            print(f"timecode  first captured frame {timecode(first)}, last {timecode(last)}")
        else:
            print("timecode  none received")
    verdict = "yes" if captured and matching == captured else "NO"
    print(f"every captured frame decoded back to exactly the codes played: {verdict} "
          f"({matching} of {captured} match a played frame; {latest} were the frame just played)")
    if png_frame is not None:
        save_png(decode_to_float(png_frame, args.format), args.png)
        print(f"PNG of a captured frame (PQ signal values, no tone mapping): {args.png.resolve()}")
    out.cleanup()
    inp.cleanup()
    return 0 if verdict == "yes" and captured == total else 1


if __name__ == "__main__":
    sys.exit(main())
