// Pieces of the AVX2 screened kernels (ycc_screened.h): the affine function
// in its shifted form and the samples of planes of pairs as floats.
#pragma once

#include "convert/ycc_screened.h"

#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
#include <immintrin.h>

namespace vidmora::convert {

// A float of ScreenedCoefficients for `Bits`-bit codes (units 2^-u of a
// code) in units of 2^-16 of a code, in every lane: exact, the units being
// a power of two apart.
template <int Bits>
__attribute__((target("avx2"))) inline __m256 in_units16(float x) noexcept {
    return _mm256_set1_ps(static_cast<float>(static_cast<double>(x) * (1 << (16 - kScreenBitsFor<Bits>))));
}
// The same for a constant of the shifted form, `shift` units higher:
// computed exactly in doubles and rounded to a float once more.
template <int Bits>
__attribute__((target("avx2"))) inline __m256 shifted_in_units16(float x, int shift) noexcept {
    return _mm256_set1_ps(static_cast<float>(static_cast<double>(x) * (1 << (16 - kScreenBitsFor<Bits>)) + shift));
}

// ((c0 + cr r) + cg g) + cb b in three fused multiply-adds for the
// coefficients (a, r, g, b) of ScreenedCoefficients of `Bits`-bit codes in
// units of 2^-16 of a code, in the shifted form with `screen` units added
// to the constant.
template <int Bits>
struct Affine16 {
    __m256 c0, cr, cg, cb;
    __attribute__((target("avx2,fma"))) Affine16(float a, float r, float g, float b, int screen) noexcept
        : c0(shifted_in_units16<Bits>(a, screen)), cr(in_units16<Bits>(r)), cg(in_units16<Bits>(g)),
          cb(in_units16<Bits>(b)) {}
    __attribute__((target("avx2,fma"))) __m256 operator()(__m256 r, __m256 g, __m256 b) const noexcept {
        return _mm256_fmadd_ps(cb, b, _mm256_fmadd_ps(cg, g, _mm256_fmadd_ps(cr, r, c0)));
    }
};

// The truncation t of eight values in units of 2^-16 of a code of `Bits`
// bits, clamped first to those of 0.5 and max + 0.5 codes when `Clamp`
// (NaN gives the lower end): the code in bits 16 up, the screen bits in
// the low word.
template <int Bits, bool Clamp>
__attribute__((target("avx2"))) inline __m256i truncated16(__m256 x) noexcept {
    if constexpr (Clamp) {
        constexpr float high = (static_cast<float>((1 << Bits) - 1) + 0.5f) * 65536.0f;
        x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(0.5f * 65536.0f)), _mm256_set1_ps(high));
    }
    return _mm256_cvttps_epi32(x);
}

// The screen test of four vectors of truncations t of values in units of
// 2^-16 of a code (the code in bits 16 up, the screen bits in the low
// word): bit 4 i + 1 is set when lane i of any of them has a low word
// below `twice` (two screen units). The minimum's low word plus 2^15 -
// `twice` (saturating) lacks its top bit exactly then; the high words are
// not looked at.
__attribute__((target("avx2"))) inline unsigned low_word_marks(__m256i a, __m256i b, __m256i c, __m256i d,
                                                               int twice) noexcept {
    const __m256i low = _mm256_min_epu16(_mm256_min_epu16(a, b), _mm256_min_epu16(c, d));
    const __m256i top = _mm256_adds_epu16(low, _mm256_set1_epi16(static_cast<short>(0x8000 - twice)));
    return ~static_cast<unsigned>(_mm256_movemask_epi8(top)) & 0x22222222u;
}

// The lanes of low_word_marks as bits 0-7.
inline unsigned lanes_of_marks(unsigned marks) noexcept {
    unsigned bits = 0;
    for (int i = 0; i < 8; ++i) bits |= (marks >> (4 * i + 1) & 1u) << i;
    return bits;
}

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
