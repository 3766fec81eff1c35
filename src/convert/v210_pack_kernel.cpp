#include "convert/v210_pack_kernel.h"

#include "convert/cpu_tier.h"

// -DVIDMORA_NO_VARIANTS keeps only the portable code, so that the test suite
// can hold it to the reference on any machine.
#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
#include <immintrin.h>

namespace vidmora::convert {

#define VIDMORA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

bool have_v210_pack_kernel() noexcept { return cpu_tier() == CpuTier::avx512; }

// Four groups make sixteen words; word 4 g + k is low | mid << 10 | high << 20
// with, for k = 0 .. 3,
//   low   cb[3g]   y[6g+1]   cr[3g+1]  y[6g+4]
//   mid   y[6g]    cb[3g+1]  y[6g+3]   cr[3g+2]
//   high  cr[3g]   y[6g+2]   cb[3g+2]  y[6g+5]
// Each field takes its chroma lanes from cb (indices 0-15) and cr (16-31)
// and its luma lanes from y[0..15] (0-15) and y[8..23] (16-31, so y[j] for
// j >= 16 is index j + 8); lanes of the other kind are unused (0).
VIDMORA_AVX512
std::int64_t pack_v210_groups_avx512(const std::int32_t* y, const std::int32_t* cb, const std::int32_t* cr,
                                     std::int64_t groups, unsigned char* out) noexcept {
    const __m512i low_c = _mm512_setr_epi32(0, 0, 17, 0, 3, 0, 20, 0, 6, 0, 23, 0, 9, 0, 26, 0);
    const __m512i low_y = _mm512_setr_epi32(0, 1, 0, 4, 0, 7, 0, 10, 0, 13, 0, 24, 0, 27, 0, 30);
    const __m512i mid_c = _mm512_setr_epi32(0, 1, 0, 18, 0, 4, 0, 21, 0, 7, 0, 24, 0, 10, 0, 27);
    const __m512i mid_y = _mm512_setr_epi32(0, 0, 3, 0, 6, 0, 9, 0, 12, 0, 15, 0, 26, 0, 29, 0);
    const __m512i high_c = _mm512_setr_epi32(16, 0, 2, 0, 19, 0, 5, 0, 22, 0, 8, 0, 25, 0, 11, 0);
    const __m512i high_y = _mm512_setr_epi32(0, 2, 0, 5, 0, 8, 0, 11, 0, 14, 0, 25, 0, 28, 0, 31);
    constexpr __mmask16 odd = 0xaaaa;
    constexpr __mmask16 twelve = 0x0fff;
    const std::int64_t whole = groups / 4 * 4;
    for (std::int64_t g = 0; g < whole; g += 4) {
        const __m512i y0 = _mm512_loadu_si512(y + 6 * g);
        const __m512i y1 = _mm512_loadu_si512(y + 6 * g + 8);
        const __m512i b = _mm512_maskz_loadu_epi32(twelve, cb + 3 * g);
        const __m512i r = _mm512_maskz_loadu_epi32(twelve, cr + 3 * g);
        const __m512i low = _mm512_mask_blend_epi32(odd, _mm512_permutex2var_epi32(b, low_c, r),
                                                    _mm512_permutex2var_epi32(y0, low_y, y1));
        const __m512i mid = _mm512_mask_blend_epi32(odd, _mm512_permutex2var_epi32(y0, mid_y, y1),
                                                    _mm512_permutex2var_epi32(b, mid_c, r));
        const __m512i high = _mm512_mask_blend_epi32(odd, _mm512_permutex2var_epi32(b, high_c, r),
                                                     _mm512_permutex2var_epi32(y0, high_y, y1));
        // low | mid << 10 | high << 20 (the fields do not overlap)
        const __m512i words =
            _mm512_ternarylogic_epi32(low, _mm512_slli_epi32(mid, 10), _mm512_slli_epi32(high, 20), 0xfe);
        _mm512_storeu_si512(out + 16 * g, words);
    }
    return whole;
}

}  // namespace vidmora::convert

#else

namespace vidmora::convert {

bool have_v210_pack_kernel() noexcept { return false; }

std::int64_t pack_v210_groups_avx512(const std::int32_t*, const std::int32_t*, const std::int32_t*, std::int64_t,
                                     unsigned char*) noexcept {
    return 0;
}

}  // namespace vidmora::convert

#endif
