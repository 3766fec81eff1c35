"""Play HDR colour bars (PQ, Rec.2020) with HDR static metadata on an output."""

from __future__ import annotations

import argparse
import time

import vidmora as vm
from support import FORMATS, encode, hdr_metadata, load_card, mode_by_name, test_pattern


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--virtual", action="store_true", help="use the virtual card")
    parser.add_argument("--device", type=int, default=0)
    parser.add_argument("--mode", default="HD1080p25")
    parser.add_argument("--format", default="v210", choices=sorted(FORMATS))
    parser.add_argument("--seconds", type=float, default=5.0)
    args = parser.parse_args(argv)
    card = load_card(args.virtual)

    out = vm.DeckLinkOutput()
    if not out.initialize(args.device):
        return 1
    settings = out.get_video_settings(mode_by_name(args.mode))
    settings.format = FORMATS[args.format][0]
    if not out.setup_output(settings):
        return 1
    out.set_matrix(vm.Matrix.Rec2020)
    out.set_eotf(vm.Eotf.PQ)
    out.set_static_metadata(hdr_metadata())

    frames = max(1, round(args.seconds * settings.framerate))
    cycle = [encode(test_pattern(settings.width, settings.height, n), args.format) for n in range(min(frames, 25))]
    period = 1.0 / settings.framerate
    start = time.monotonic()
    for n in range(frames):
        if not (out.set_frame_data(cycle[n % len(cycle)]) and out.display_frame()):
            return 1
        # display_frame returns when the card took the frame; pace to the mode's rate.
        delay = start + (n + 1) * period - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    elapsed = time.monotonic() - start
    info = out.get_current_output_info()
    print(f"played {frames} frames of {info.display_mode_name} {info.pixel_format_name} "
          f"in {elapsed:.2f} s ({frames / elapsed:.2f} fps), PQ / Rec.2020 with HDR static metadata")
    if card is not None:
        last = card.frames(args.device)[-1]
        print(f"the virtual card read from the last frame: colorspace '{card.fourcc_text(last.ints['cspc'])}', "
              f"EOTF {last.ints['eotf']}, MaxCLL {last.floats['mcll']}, MaxFALL {last.floats['fall']}")
    out.stop_output()
    out.cleanup()
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
