"""Convert an 8-bit R'G'B' test picture to the card's BGRA layout and describe the result."""

import numpy as np

import vidmora


def main() -> None:
    height, width = 1080, 1920
    # Horizontal ramps: red rises left to right, green top to bottom, blue constant.
    x = np.linspace(0, 255, width, dtype=np.float64)
    y = np.linspace(0, 255, height, dtype=np.float64)
    rgb = np.empty((height, width, 3), dtype=np.uint8)
    rgb[..., 0] = x[None, :].astype(np.uint8)
    rgb[..., 1] = y[:, None].astype(np.uint8)
    rgb[..., 2] = 64

    bgra = vidmora.rgb_to_bgra(rgb, width, height)
    print(f"vidmora {vidmora.__version__}")
    print(f"R'G'B' picture {rgb.shape} {rgb.dtype} -> BGRA frame {bgra.shape} {bgra.dtype}, {bgra.nbytes} bytes")
    print(f"first pixel R'G'B' {rgb[0, 0].tolist()} -> B,G,R,A {bgra[0, 0].tolist()}")
    print(f"last pixel  R'G'B' {rgb[-1, -1].tolist()} -> B,G,R,A {bgra[-1, -1].tolist()}")


if __name__ == "__main__":
    main()
