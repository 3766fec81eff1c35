// Pieces of the AVX2 screened kernels (ycc_screened.h): the affine function
// in its shifted form and the samples of planes of pairs as floats.
#pragma once

#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
#include <immintrin.h>

namespace vidmora::convert {

// ((c0 + cr r) + cg g) + cb b in three fused multiply-adds (within the bound
// of ycc_screened.h), c0 one unit above the screened constant: the shifted
// form of ycc_screened.h.
struct ShiftedAffine8 {
    __m256 c0, cr, cg, cb;
    __attribute__((target("avx2,fma"))) ShiftedAffine8(float a, float r, float g, float b) noexcept
        : c0(_mm256_set1_ps(a + 1.0f)), cr(_mm256_set1_ps(r)), cg(_mm256_set1_ps(g)), cb(_mm256_set1_ps(b)) {}
    __attribute__((target("avx2,fma"))) __m256 operator()(__m256 r, __m256 g, __m256 b) const noexcept {
        return _mm256_fmadd_ps(cb, b, _mm256_fmadd_ps(cg, g, _mm256_fmadd_ps(cr, r, c0)));
    }
};

// 16 bytes from `low` in the low 128-bit lane and 16 from `high` in the
// high one: two broadcast loads and a dword blend, which unlike an insert
// need no shuffle unit.
__attribute__((target("avx2"))) inline __m256i load_lanes(const void* high, const void* low) noexcept {
    return _mm256_blend_epi32(_mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(low))),
                              _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(high))), 0xf0);
}

// The first and the second sample of pairs held as X0 | X1 << 16 in 32-bit
// lanes, as floats.
__attribute__((target("avx2"))) inline __m256 first_of_pairs(__m256i v) noexcept {
    return _mm256_cvtepi32_ps(_mm256_blend_epi16(v, _mm256_setzero_si256(), 0xaa));
}
__attribute__((target("avx2"))) inline __m256 second_of_pairs(__m256i v) noexcept {
    return _mm256_cvtepi32_ps(_mm256_srli_epi32(v, 16));
}

// The six samples of eight pairs of pixels as floats, lane k for pair k.
struct PairSamples8 {
    __m256 r0, g0, b0, r1, g1, b1;
};

// The same from the channels' pairs held as X0 | X1 << 16.
__attribute__((target("avx2"))) inline PairSamples8 pair_samples(__m256i rr, __m256i gg, __m256i bb) noexcept {
    return {first_of_pairs(rr), first_of_pairs(gg), first_of_pairs(bb),
            second_of_pairs(rr), second_of_pairs(gg), second_of_pairs(bb)};
}

}  // namespace vidmora::convert

#endif
