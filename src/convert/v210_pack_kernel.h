// A vector kernel for the AVX-512 tier that packs the Y'CbCr 4:2:2 codes of
// whole v210 groups into their words.
#pragma once

#include <cstdint>

namespace vidmora::convert {

// True when pack_v210_groups_avx512 is to be used: the AVX-512 tier is in
// use (cpu_tier.h); false otherwise and in builds that keep only the
// portable code.
bool have_v210_pack_kernel() noexcept;

// Packs the groups 0 .. 4 * (groups / 4) - 1, four at a time, into their
// little-endian words at out (16 bytes per group) and returns how many it
// packed. Group g has the codes y[6 g .. 6 g + 5], cb[3 g .. 3 g + 2] and
// cr[3 g .. 3 g + 2]; no other element is read and no other byte written.
std::int64_t pack_v210_groups_avx512(const std::int32_t* y, const std::int32_t* cb, const std::int32_t* cr,
                                     std::int64_t groups, unsigned char* out) noexcept;

}  // namespace vidmora::convert
