// The arithmetic of the AVX2 kernels that write 2vuy words: from the
// samples of eight pairs of pixels as floats to their eight words, screened
// as ycc_screened.h says (in its shifted form), for 16-bit R'G'B'; the
// words and the screen test (`store`) also for 8-bit R'G'B', whose values
// come from exact integer sums instead (ycc_screened_kernel.cpp, which
// bounds their error).
//
// Every value is computed in units of 2^-16 of a code, 2^16 L plus one
// screen unit (the shifted form with u = 16), so that the truncation t of
// a value with L in 0 .. 256 holds the code in bits 16-23 (the high word)
// and its screen bits in the low word, nothing above them. The words are
// then assembled by word blends and two shifts, and the four values' screen
// tests are one unsigned minimum of their low words.
//
// The coefficients are those of ScreenedCoefficients times 2^4 (exact); the
// constant is the screened constant (a float) times 2^4 plus one screen
// unit, computed exactly in doubles and rounded to a float once more. In
// units of 2^-16 of a code (u), the float value x then differs from 2^16 L
// + one screen unit by at most the sum of: 2^-24 of each term's magnitude
// for the rounded coefficients (2^-8 u per code of the terms), one rounding
// of each of the three fused multiply-adds, two of the constant.
//
// The screen unit depends on the values' range:
//  - With `Clamp` (narrow-range samples or full-range codes), values reach
//    280 codes: ycc_screened.h's bound with M = 512 (eleven M 2^-25, 11 u)
//    holds, and the screen unit is 2^-12 of a code, 16 u.
//  - Without it the caller guarantees full-range samples to narrow-range
//    codes: every L and every partial sum lies between 16 and 241 codes,
//    below 2^24 u, so each rounding errs by at most 0.5 u; the terms of Y'
//    sum to at most 219 codes (the luma coefficients sum to one) and those
//    of Cb or Cr to at most 224 (56/255 of sums below 511, times (kr + kg +
//    1 - kb) / (1 - kb) = 2): 0.875 u. So e <= 0.875 + 5 * 0.5 < 3.4 u, and
//    the screen unit is 2^-14 of a code, 4 u.
// Either way the screen unit exceeds e by more than half a unit.
//
// The screen test is that of the shifted form: the low word of t at least
// two screen units. Then t = k 2^16 + f with f from two screen units to
// 2^16 - 1, and as truncation moves the positive x down by less than one
// unit, x lies from k 2^16 + 2 screen units to below (k + 1) 2^16. The value
// 2^16 L = x - 1 screen unit, within e, then lies above k 2^16 + (1 screen
// unit - e) and below (k + 1) 2^16 - (1 screen unit - e): strictly between
// k 2^16 and (k + 1) 2^16, with room for the double arithmetic's error, so
// the code is k.
//
// Without `Clamp` every L lies in 0.5 .. 255.5 as above, so that t is what
// the byte positions need. With `Clamp` the float values are first clamped
// to those of L = 0.5 and L = 255.5 (whole numbers of units, far from every
// step: screened_code's clamp, so the codes are 0 and 255 and the ends are
// not marked).
#pragma once

#include <cstdint>

#include "convert/screened_avx2.h"
#include "convert/ycc_screened.h"

#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
#include <immintrin.h>

namespace vidmora::convert {

// The 2vuy words of eight pairs of pixels.
template <bool Clamp>
struct Screened2vuyWords {
    // One screen unit in units of 2^-16 of a code.
    static constexpr int kScreen = Clamp ? 16 : 4;
    Affine16<8> luma, cb, cr;

    __attribute__((target("avx2,fma"))) explicit Screened2vuyWords(const ScreenedCoefficients& s) noexcept
        : luma(s.y0, s.yr, s.yg, s.yb, kScreen), cb(s.b0, s.br, s.bg, s.bb, kScreen),
          cr(s.r0, s.rr, s.rg, s.rb, kScreen) {}

    // The four values of eight pairs as floats, in units 2^-16.
    struct Values {
        __m256 y0, y1, u, v;
    };
    __attribute__((target("avx2,fma"))) Values values(const PairSamples8& p) const noexcept {
        const __m256 r0 = p.r0, g0 = p.g0, b0 = p.b0, r1 = p.r1, g1 = p.g1, b1 = p.b1;
        // Sums of two samples are integers below 2^17: exact in floats.
        const __m256 sr = _mm256_add_ps(r0, r1), sg = _mm256_add_ps(g0, g1), sb = _mm256_add_ps(b0, b1);
        return {luma(r0, g0, b0), luma(r1, g1, b1), cb(sr, sg, sb), cr(sr, sg, sb)};
    }

    // The words of values `x` to out (32 bytes); returns the marked pairs
    // as bits 0-7.
    __attribute__((target("avx2,fma"))) static unsigned store(const Values& x, unsigned char* out) noexcept {
        const __m256i y0 = truncated16<8, Clamp>(x.y0), y1 = truncated16<8, Clamp>(x.y1);
        const __m256i u = truncated16<8, Clamp>(x.u), v = truncated16<8, Clamp>(x.v);
        const unsigned near = low_word_marks(y0, y1, u, v, 2 * kScreen);
        // Cb | Cr << 16 and Y'0 | Y'1 << 16 by word blends, then Y' moved up
        // a byte.
        const __m256i chroma = _mm256_blend_epi16(_mm256_srli_epi32(u, 16), v, 0xaa);
        const __m256i lumas = _mm256_blend_epi16(_mm256_srli_epi32(y0, 16), y1, 0xaa);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_or_si256(chroma, _mm256_slli_epi32(lumas, 8)));
        return __builtin_expect(near == 0, 1) ? 0 : lanes_of_marks(near);
    }

    // The words of the pairs of `p` (pairs 0-3 in the low 128-bit lane) to
    // out (32 bytes); returns the marked pairs as bits 0-7.
    __attribute__((target("avx2,fma"))) unsigned operator()(const PairSamples8& p, unsigned char* out) const noexcept {
        return store(values(p), out);
    }
};

}  // namespace vidmora::convert

#endif
