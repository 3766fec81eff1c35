// Vector kernels for the AVX-512 and AVX2 tiers that pack the Y'CbCr 4:2:2
// codes of whole v210 groups into their words.
#pragma once

#include <cstdint>

namespace vidmora::convert {

// Packs the first groups of 0 .. groups - 1 (all but fewer than four) into
// their little-endian words at out (16 bytes per group) and returns how many
// it packed. Group g has the codes y[6 g .. 6 g + 5], cb[3 g .. 3 g + 2] and
// cr[3 g .. 3 g + 2], each from 0 to 1023; no other element is read and no
// other byte written.
using PackV210Kernel = std::int64_t (*)(const std::int32_t* y, const std::int32_t* cb, const std::int32_t* cr,
                                        std::int64_t groups, unsigned char* out) noexcept;

// The kernel of the tier in use (cpu_tier.h); nullptr on the portable tier,
// on big-endian processors and in builds that keep only the portable code.
PackV210Kernel v210_pack_kernel() noexcept;

// Four groups at a time (AVX-512), two at a time (AVX2).
std::int64_t pack_v210_groups_avx512(const std::int32_t* y, const std::int32_t* cb, const std::int32_t* cr,
                                     std::int64_t groups, unsigned char* out) noexcept;
std::int64_t pack_v210_groups_avx2(const std::int32_t* y, const std::int32_t* cb, const std::int32_t* cr,
                                   std::int64_t groups, unsigned char* out) noexcept;

}  // namespace vidmora::convert
