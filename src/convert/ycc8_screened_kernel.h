// A vector kernel for the screened 8-bit 2vuy codes (ycc_screened.h), for
// processors with AVX-512 F, BW and VBMI, reading interleaved R'G'B' bytes
// straight from the picture's row.
#pragma once

#include <cstdint>

#include "convert/ycc_screened.h"

namespace vidmora::convert {

// True when the kernel below is to be used: the AVX-512 tier is in use and
// the processor has VBMI (cpu_tier.h); false otherwise and in builds that
// keep only the portable code.
bool have_screened_2vuy_kernel() noexcept;

// Writes the 2vuy words of `pairs` pairs of pixels (6 * pairs bytes of
// contiguous R'G'B' at `rgb`) to `out` (4 * pairs bytes, little-endian
// words), computed as screened_2vuy_words does before its fix-ups. Bit i of
// marks[j / 16] is set when pair j = 16 * (j / 16) + i is marked and must be
// recomputed by the double arithmetic; marks has (pairs + 15) / 16 entries.
// Returns how many pairs are marked. Reads and writes no other bytes.
int screened_2vuy_words_avx512(const std::uint8_t* rgb, std::int64_t pairs, const ScreenedCoefficients& s,
                               unsigned char* out, std::uint16_t* marks) noexcept;

}  // namespace vidmora::convert
