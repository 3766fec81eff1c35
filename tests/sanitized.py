"""What the tests do differently in a sanitizer build of the module
(VIDMORA_SANITIZER names the sanitizer).

Under the sanitizers every large picture is still converted whole, so that
their checks of memory and undefined behaviour see every row, but only some
rows are compared with the NumPy reference: the release build's runs (once
per kernel tier) compare them all, and the reference's large temporaries are
most of what these tests cost in a sanitizer build."""

from __future__ import annotations

import os

UNDER_SANITIZER = bool(os.environ.get("VIDMORA_SANITIZER"))

# Rows compared at each place below, under the sanitizers.
BAND = 8


def compared_rows(height: int) -> list[slice]:
    """The rows of a picture of `height` rows to compare with the reference:
    all of them, or under the sanitizers bands at its first and last rows
    and where two, three or four worker threads would split it."""
    if not UNDER_SANITIZER or height <= 8 * BAND:
        return [slice(0, height)]
    starts = sorted({0, height - BAND} | {height * k // n - BAND // 2 for n in (2, 3, 4) for k in range(1, n)})
    return [slice(s, s + BAND) for s in starts]
