// The arithmetic shared by the AVX2 kernels that write 2vuy words (8- and
// 16-bit R'G'B'): from the samples of eight pairs of pixels as floats to
// their eight words, screened as ycc_screened.h says (in its shifted form).
#pragma once

#include <cstdint>

#include "convert/screened_avx2.h"
#include "convert/ycc_screened.h"

#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
#include <immintrin.h>

namespace vidmora::convert {

// The 2vuy words of eight pairs of pixels.
struct Screened2vuyWords {
    ShiftedAffine8 luma, cb, cr;

    __attribute__((target("avx2,fma"))) explicit Screened2vuyWords(const ScreenedCoefficients& s) noexcept
        : luma(s.y0, s.yr, s.yg, s.yb), cb(s.b0, s.br, s.bg, s.bb), cr(s.r0, s.rr, s.rg, s.rb) {}

    // t' of screened_code<8> (the truncation of the shifted value) for eight
    // values, less its clamping, which the saturating packs below do
    // instead: clamping the value to 0.5 .. 255.5 units first (the
    // truncation is monotonic, the ends whole numbers) gives the code 0 to
    // every t' below 1 unit and 255 to every t' from 255 units on; t' >> u
    // (an arithmetic shift) packed with unsigned saturation gives the same.
    // The scaled values lie below 2^21 in magnitude, so t' >> u fits the
    // signed 16-bit words of the second pack. `near` gets t' & (unit - 2):
    // zero exactly when the value is marked, or, outside the clamp's ends,
    // when t' is within one of a step there, which only marks a pair to be
    // recomputed by the double arithmetic.
    __attribute__((target("avx2,fma"))) static __m256i code(__m256 scaled, __m256i& near) noexcept {
        constexpr int bits = kScreenBitsFor<8>;
        const __m256i t = _mm256_cvttps_epi32(scaled);
        near = _mm256_and_si256(t, _mm256_set1_epi32((1 << bits) - 2));
        return _mm256_srai_epi32(t, bits);
    }

    // The words of the pairs (R'0 G'0 B'0, R'1 G'1 B'1) in lane k for pair k
    // (pairs 0-3 in the low 128-bit lane) to out (32 bytes); returns the
    // marked pairs as bits 0-7.
    __attribute__((target("avx2,fma"))) unsigned operator()(__m256 r0, __m256 g0, __m256 b0, __m256 r1, __m256 g1,
                                                            __m256 b1, unsigned char* out) const noexcept {
        // Sums of two samples are integers below 2^17: exact in floats.
        const __m256 sr = _mm256_add_ps(r0, r1), sg = _mm256_add_ps(g0, g1), sb = _mm256_add_ps(b0, b1);
        __m256i n0, n1, n2, n3;
        const __m256i y0 = code(luma(r0, g0, b0), n0);
        const __m256i y1 = code(luma(r1, g1, b1), n1);
        const __m256i u = code(cb(sr, sg, sb), n2);
        const __m256i v = code(cr(sr, sg, sb), n3);
        // The near values are not negative: a zero minimum is a zero among them.
        const __m256i unsure = _mm256_cmpeq_epi32(
            _mm256_min_epi32(_mm256_min_epi32(n0, n1), _mm256_min_epi32(n2, n3)), _mm256_setzero_si256());
        // Per 128-bit lane (four pairs): Cb Cr as 16-bit words, Y'0 Y'1 the
        // same, then all as bytes (both packs saturating to 0..255), then
        // Cb Y'0 Cr Y'1 of each pair.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(u, v), _mm256_packus_epi32(y0, y1));
        const __m256i words = _mm256_shuffle_epi8(
            bytes, _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 8, 4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), words);
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(unsure)));
    }
};

}  // namespace vidmora::convert

#endif
