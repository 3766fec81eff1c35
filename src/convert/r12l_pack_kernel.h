// A vector kernel for the AVX2 tier that packs 12-bit R'G'B' codes into
// R12L groups.
#pragma once

#include <cstdint>

namespace vidmora::convert {

// Packs the 24 codes of each of `groups` groups (codes[24 g .. 24 g + 23],
// each from 0 to 4095) into its 36 bytes at out + 36 g: every two codes
// c0, c1 make the three little-endian bytes of c0 | c1 << 12. No other
// element is read and no other byte written.
using PackR12lKernel = void (*)(const std::uint32_t* codes, std::int64_t groups, unsigned char* out) noexcept;

// The kernel of the tier in use (AVX2); nullptr on the other tiers, on
// big-endian processors and in builds that keep only the portable code.
PackR12lKernel r12l_pack_kernel() noexcept;

}  // namespace vidmora::convert
