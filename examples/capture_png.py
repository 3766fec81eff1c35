"""Capture frames from an input (with format detection) and save them as PNG files."""

from __future__ import annotations

import argparse
from pathlib import Path

import vidmora as vm
from support import FORMATS, decode_to_float, load_card, save_png

LAYOUT_OF = {fmt: layout for layout, (fmt, _) in FORMATS.items()}


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--virtual", action="store_true", help="use the virtual card (its input shows a test signal)")
    parser.add_argument("--device", default="1",
                        help="device index, persistent ID (0x...) or name (see list_devices.py)")
    parser.add_argument("--count", type=int, default=3, help="frames to capture")
    parser.add_argument("--out", type=Path, default=Path("captures"), help="folder for the PNG files")
    parser.add_argument("--timeout-ms", type=int, default=5000)
    args = parser.parse_args(argv)
    load_card(args.virtual)

    saved = 0
    # Leaving the with block cleans the input up, also on an error or Ctrl-C.
    with vm.DeckLinkInput() as inp:
        if not inp.initialize(device_index(args.device)) or not inp.start_capture():
            return 1
        frames = inp.frames(timeout_ms=args.timeout_ms)
        for n in range(args.count):
            try:
                frame = next(frames)
            except (StopIteration, TimeoutError) as e:
                print(f"frame {n}: none ({type(e).__name__})")
                break
            layout = LAYOUT_OF.get(frame.format)
            if layout is None:
                print(f"frame {n}: pixel format {int(frame.format)} is not one this example decodes")
                continue
            path = args.out / f"frame_{n:04d}.png"
            save_png(decode_to_float(frame, layout), path)
            saved += 1
            print(f"frame {n}: {frame.mode.name} {frame.width}x{frame.height} {layout}, "
                  f"matrix {frame.matrix.name}, EOTF {frame.eotf.name}, #{frame.sequence} "
                  f"({frame.dropped_before} skipped before), stream time {frame.stream_time}/{frame.time_scale} s "
                  f"-> {path}")
        detected = inp.get_detected_format()
        print(f"detected {detected.mode.name} {detected.width}x{detected.height} at {detected.framerate:.3f} fps, "
              f"{inp.get_detected_pixel_format().name}; saved {saved} of {args.count}")
    return 0 if saved == args.count else 1


def device_index(text: str) -> int:
    """An index as it is; anything else found by persistent ID or name."""
    if text.isdigit():
        return int(text)
    return vm.find_device(int(text, 16) if text.lower().startswith("0x") else text)


if __name__ == "__main__":
    raise SystemExit(main())
