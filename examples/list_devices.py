"""List the card's devices with their capabilities, connections and display modes."""

from __future__ import annotations

import argparse

import vidmora as vm
from support import load_card


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--virtual", action="store_true", help="use the virtual card")
    parser.add_argument("--modes", action="store_true", help="also list every display mode of each device")
    args = parser.parse_args(argv)
    load_card(args.virtual)

    names = vm.DeckLinkOutput().get_device_list()
    if not names:
        print("no devices (no card driver, or no card)")
        return 1
    probe = vm.DeckLinkInput()
    for index, name in enumerate(names):
        caps = vm.get_device_capabilities(index)
        connections = ", ".join(c.name for c in probe.get_available_input_connections(index)) or "none"
        print(f"[{index}] {caps.name}: input {'yes' if caps.supports_input else 'no'}, "
              f"output {'yes' if caps.supports_output else 'no'}; input connections: {connections}")
        if caps.supports_output:
            out = vm.DeckLinkOutput()
            if out.initialize(index):
                modes = out.get_supported_display_modes()
                print(f"    {len(modes)} output modes")
                if args.modes:
                    for m in modes:
                        formats = [f.name for f in vm.PixelFormat.__members__.values()
                                   if out.is_pixel_format_supported(mode=m.display_mode, format=f)]
                        print(f"      {m.display_mode.name:<18} {m.name:<14} {m.width}x{m.height} "
                              f"{m.framerate:8.3f} fps  {' '.join(formats)}")
            out.cleanup()
        if caps.supports_input:
            inp = vm.DeckLinkInput()
            if inp.initialize(index):
                print(f"    {len(inp.get_supported_display_modes())} input modes")
            inp.cleanup()
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
