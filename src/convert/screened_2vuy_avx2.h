// The arithmetic shared by the AVX2 kernels that write 2vuy words (8- and
// 16-bit R'G'B'): from the samples of eight pairs of pixels as floats to
// their eight words, screened as ycc_screened.h says (in its shifted form).
//
// Each value is computed in the units that put its code where its word
// wants a byte, so that the words are assembled with masks and one shift
// instead of shifts and packs per value:
//  - Cb and Cr in units of 2^-16 of a code: 2^16 L + 2^4 (the shifted form
//    with u = 16, one screen unit 2^-12 of a code being 2^4 units), whose
//    truncation t holds the code in bits 16-23 and nothing above them when
//    L lies in 0 .. 256;
//  - Y' in units of 2^-24 of a code, less 128 codes: 2^24 (L - 128) + 2^12,
//    whose truncation t holds the code less 128 in bits 24-31 (the code
//    with its top bit flipped, as a byte) when L lies in 0 .. 256.
// Scaling by a power of two changes no relative error, and the bound of
// ycc_screened.h is one of values in units of a code below M = 512: the
// partial sums less 128 codes stay below it as well. The coefficients are
// those of ScreenedCoefficients times a power of two (exact); the constant
// is the screened constant (a float) times a power of two, plus one screen
// unit, less the offset, computed exactly in doubles and rounded to a float
// once more. Of ycc_screened.h's fourteen M 2^-25 this takes eleven: three
// roundings of the fused multiply-adds, 2^-24 of each of the three terms
// for the rounded coefficients, two roundings of the constant. So the
// float value x lies within e <= 11 * 2^-16 of a code (below 0.69 screen
// units, a screen unit being 2^-12 of a code) of 2^s (L - offset) + one
// screen unit.
//
// The screen test is that of the shifted form with u = s: t & (2^s - 2^(s -
// 11)) nonzero, so that t = k 2^s + f with f from two screen units to 2^s -
// 1. Truncation moves x by less than one unit (2^-s of a code) toward
// zero, so x lies above k 2^s + 2 screen units - 1 and below (k + 1) 2^s.
// The value 2^s (L - offset) = x - 1 screen unit, within e, then lies above
// k 2^s + (1 screen unit - e) - 1 and below (k + 1) 2^s - (1 screen unit -
// e); 1 screen unit - e is above 0.31 screen units, 5 units at s = 16 and
// more at s = 24, so it lies strictly between k 2^s and (k + 1) 2^s: the
// code (less the offset) is k.
//
// Without `Clamp` the caller guarantees that every value L lies in 0.5 ..
// 255.5 (full-range samples to narrow-range codes: Y' in 16.5 .. 235.5, Cb
// and Cr in 16.5 .. 240.5), so that t is what the byte positions need. With
// `Clamp` the float values are first clamped to those of L = 0.5 and L =
// 255.5 (whole numbers of units, far from every step: screened_code's
// clamp, so the codes are 0 and 255 and the ends are not marked).
#pragma once

#include <cstdint>

#include "convert/screened_avx2.h"
#include "convert/ycc_screened.h"

#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
#include <immintrin.h>

namespace vidmora::convert {

// ((c0 + cr r) + cg g) + cb b in three fused multiply-adds for the
// coefficients (a, r, g, b) of ScreenedCoefficients in units of 2^-(12 +
// shift) of a code, less `offset` codes, in the shifted form (one screen
// unit, 2^shift units, added to the constant).
struct ByteAffine8 {
    __m256 c0, cr, cg, cb;
    __attribute__((target("avx2,fma"))) ByteAffine8(float a, float r, float g, float b, int shift,
                                                    int offset) noexcept {
        const double unit = static_cast<double>(1 << shift);
        const double constant =
            static_cast<double>(a) * unit + unit - static_cast<double>(offset) * unit * (1 << kScreenBitsFor<8>);
        c0 = _mm256_set1_ps(static_cast<float>(constant));
        cr = _mm256_set1_ps(static_cast<float>(static_cast<double>(r) * unit));
        cg = _mm256_set1_ps(static_cast<float>(static_cast<double>(g) * unit));
        cb = _mm256_set1_ps(static_cast<float>(static_cast<double>(b) * unit));
    }
    __attribute__((target("avx2,fma"))) __m256 operator()(__m256 r, __m256 g, __m256 b) const noexcept {
        return _mm256_fmadd_ps(cb, b, _mm256_fmadd_ps(cg, g, _mm256_fmadd_ps(cr, r, c0)));
    }
};

// The 2vuy words of eight pairs of pixels.
template <bool Clamp>
struct Screened2vuyWords {
    ByteAffine8 luma, cb, cr;

    __attribute__((target("avx2,fma"))) explicit Screened2vuyWords(const ScreenedCoefficients& s) noexcept
        : luma(s.y0, s.yr, s.yg, s.yb, 12, 128), cb(s.b0, s.br, s.bg, s.bb, 4, 0),
          cr(s.r0, s.rr, s.rg, s.rb, 4, 0) {}

    // t of eight Y' values (units 2^-24, less 128 codes) and `near`, its
    // screen bits: zero exactly when the value is marked.
    __attribute__((target("avx2,fma"))) static __m256i luma_t(__m256 x, __m256i& near) noexcept {
        if constexpr (Clamp) {
            constexpr float end = 127.5f * (1 << 24);  // L = 0.5 and L = 255.5, less 128
            x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-end)), _mm256_set1_ps(end));
        }
        const __m256i t = _mm256_cvttps_epi32(x);
        near = _mm256_and_si256(t, _mm256_set1_epi32(0x00ffe000));
        return t;
    }
    // The same for chroma values (units 2^-16).
    __attribute__((target("avx2,fma"))) static __m256i chroma_t(__m256 x, __m256i& near) noexcept {
        if constexpr (Clamp) {
            x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(0.5f * (1 << 16))),
                              _mm256_set1_ps(255.5f * (1 << 16)));
        }
        const __m256i t = _mm256_cvttps_epi32(x);
        near = _mm256_and_si256(t, _mm256_set1_epi32(0xffe0));
        return t;
    }

    // The words of the pairs of `p` (pairs 0-3 in the low 128-bit lane) to
    // out (32 bytes); returns the marked pairs as bits 0-7.
    __attribute__((target("avx2,fma"))) unsigned operator()(const PairSamples8& p, unsigned char* out) const noexcept {
        const __m256 r0 = p.r0, g0 = p.g0, b0 = p.b0, r1 = p.r1, g1 = p.g1, b1 = p.b1;
        // Sums of two samples are integers below 2^17: exact in floats.
        const __m256 sr = _mm256_add_ps(r0, r1), sg = _mm256_add_ps(g0, g1), sb = _mm256_add_ps(b0, b1);
        __m256i n0, n1, n2, n3;
        const __m256i y0 = luma_t(luma(r0, g0, b0), n0);
        const __m256i y1 = luma_t(luma(r1, g1, b1), n1);
        const __m256i u = chroma_t(cb(sr, sg, sb), n2);
        const __m256i v = chroma_t(cr(sr, sg, sb), n3);
        // The near values are not negative: a zero minimum is a zero among them.
        const __m256i unsure = _mm256_cmpeq_epi32(
            _mm256_min_epi32(_mm256_min_epi32(n0, n1), _mm256_min_epi32(n2, n3)), _mm256_setzero_si256());
        // Cb in byte 2 of u (byte 3 zero) and Y'0 in byte 3 of y0 moved down
        // to bytes 0 and 1; Cr in byte 2 of v and Y'1 in byte 3 of y1 kept;
        // then the top bits of both Y' bytes flipped back.
        const __m256i top = _mm256_set1_epi32(static_cast<int>(0xff000000u));
        const __m256i low = _mm256_srli_epi32(_mm256_or_si256(u, _mm256_and_si256(y0, top)), 16);
        const __m256i high =
            _mm256_or_si256(_mm256_and_si256(v, _mm256_set1_epi32(0x00ff0000)), _mm256_and_si256(y1, top));
        const __m256i words = _mm256_xor_si256(_mm256_or_si256(low, high), _mm256_set1_epi32(0x80008000));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), words);
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(unsure)));
    }
};

}  // namespace vidmora::convert

#endif
