// R12L bytes of float R'G'B' samples on the AVX2 tier: eight samples (one
// part of twelve bytes) at a time, coded by the screened float step
// (ScreenedCodes8) in the order they come and packed as the 16-bit
// kernel packs its codes (r12l_twelve_bytes).
#pragma once

#include <cstdint>

#include "convert/r12l_uint16_avx2.h"
#include "convert/rgb_screened_float_avx2.h"

#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)

namespace vidmora::convert {

// Parts 0 .. parts - 1 of the samples at `in` (eight each) into out, twelve
// bytes each, up to the first part with a marked sample; returns how many
// parts were done. Each part is stored as sixteen bytes, the last four in
// the next part, which must exist and be written after.
template <bool OutNarrow>
VIDMORA_AVX2_FMA std::int64_t r12l_parts_float_avx2(const float* in, std::int64_t parts,
                                                    unsigned char* out) noexcept {
    const ScreenedCodes8<12, OutNarrow> codes;
    std::int64_t k = 0;
    for (; k < parts; ++k) {
        const auto s = codes.step(_mm256_loadu_ps(in + 8 * k));
        if (!_mm256_testz_si256(s.marked, s.marked)) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12 * k),
                         r12l_twelve_bytes(_mm256_srli_epi32(s.t, ScreenedCodes8<12, OutNarrow>::u)));
    }
    return k;
}

}  // namespace vidmora::convert

#endif
