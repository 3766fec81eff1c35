// The screened Y'CbCr codes of float R'G'B' (ycc_screened.h) in eight AVX2
// lanes: sixteen pixels (eight pairs) at a time, split into planes by the
// in-lane shuffles of a three-channel deinterleave, each code then computed
// in float fused multiply-adds and kept where it is provably the code of
// the double arithmetic.
#include "convert/ycc_screened_kernel.h"

#include "convert/screened_steps_avx2.h"

#include <initializer_list>

#include "convert/cpu_tier.h"
#include "convert/screened_avx2.h"

#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
#include <immintrin.h>

namespace vidmora::convert {

#define VIDMORA_AVX2_FMA __attribute__((target("avx2,fma")))

namespace {

// R', G', B' of eight pixels (24 floats at q): pixels 0-3 in the low
// lanes, 4-7 in the high ones.
struct Planes8 {
    __m256 r, g, b;
};
// `magnitude` gathers the largest magnitude of the samples as the bits of a
// float: for floats without their sign the integer order is the order of
// the values, with NaN above infinity.
VIDMORA_AVX2_FMA inline Planes8 split8(const float* q, __m256i& magnitude) noexcept {
    const auto half = [&](int at) VIDMORA_AVX2_FMA { return _mm256_castps128_ps256(_mm_loadu_ps(q + at)); };
    const __m256 m03 = _mm256_insertf128_ps(half(0), _mm_loadu_ps(q + 12), 1);   // R0 G0 B0 R1
    const __m256 m14 = _mm256_insertf128_ps(half(4), _mm_loadu_ps(q + 16), 1);   // G1 B1 R2 G2
    const __m256 m25 = _mm256_insertf128_ps(half(8), _mm_loadu_ps(q + 20), 1);   // B2 R3 G3 B3
    const __m256i abs = _mm256_set1_epi32(0x7fffffff);
    for (const __m256 m : {m03, m14, m25}) {
        magnitude = _mm256_max_epi32(magnitude, _mm256_and_si256(_mm256_castps_si256(m), abs));
    }
    const __m256 rg = _mm256_shuffle_ps(m14, m25, _MM_SHUFFLE(2, 1, 3, 2));  // R2 G2 R3 G3
    const __m256 gb = _mm256_shuffle_ps(m03, m14, _MM_SHUFFLE(1, 0, 2, 1));  // G0 B0 G1 B1
    return {_mm256_shuffle_ps(m03, rg, _MM_SHUFFLE(2, 0, 3, 0)), _mm256_shuffle_ps(gb, rg, _MM_SHUFFLE(3, 1, 2, 0)),
            _mm256_shuffle_ps(gb, m25, _MM_SHUFFLE(3, 0, 3, 1))};
}

// Every value is computed in units u = 2^-16 of a code: the coefficients of
// ScreenedCoefficients times 2^(16 - u) (exact), the constant the same plus
// a shift of kShift units (exact too: the scaled constant is a multiple of
// its own ulp, at most 4 below 2^26, and kShift a multiple of 4), then
// clamped to 0.5 .. max + 0.5 codes and truncated to t: the code in bits 16
// up, the screen bits in the low word. ycc_screened.h bounds the float
// value's error e by 9 M 2^-25 (M = 512 at 8 bits, 2048 at 10): 9 u and 36
// u. A value is marked when its low word is below kWindow. Otherwise t = k
// 2^16 + f with f from kWindow to 2^16 - 1, x (positive) lies from t to
// below t + 1, so from k 2^16 + kWindow to below (k + 1) 2^16, and 2^16 L =
// x - kShift, within e, lies above k 2^16 + (kWindow - kShift - e) and
// below (k + 1) 2^16 - (kShift - e): with kShift > e and kWindow > kShift +
// e (by a unit or more, far above the double arithmetic's error), strictly
// between k 2^16 and (k + 1) 2^16, so the code is k. The clamped ends (0.5
// and max + 0.5 codes) have a low word of 2^15, never marked.
template <int Bits>
inline constexpr int kShift = Bits == 8 ? 10 : 40;
template <int Bits>
inline constexpr int kWindow = Bits == 8 ? 20 : 80;

template <int Bits>
struct StepFloat8 {
    Affine16<Bits> luma, cb, cr;

    VIDMORA_AVX2_FMA explicit StepFloat8(const ScreenedCoefficients& s) noexcept
        : luma(s.y0, s.yr, s.yg, s.yb, kShift<Bits>), cb(s.b0, s.br, s.bg, s.bb, kShift<Bits>),
          cr(s.r0, s.rr, s.rg, s.rb, kShift<Bits>) {}

    // The codes of the eight pairs of the 48 floats at q, as Step8 of the
    // 16-bit kernel; returns the marked pairs as bits 0-7. A pair is marked
    // when a code is too close to a step, and all eight are when any of the
    // 48 samples has a magnitude above 1.5 or is NaN.
    VIDMORA_AVX2_FMA unsigned operator()(const float* q, std::int32_t* y, std::int32_t* cb_codes,
                                         std::int32_t* cr_codes) const noexcept {
        __m256i magnitude = _mm256_setzero_si256();
        const Planes8 a = split8(q, magnitude), b = split8(q + 24, magnitude);
        // The first and the second pixel of each pair, pairs in the order
        // 0, 1, 4, 5 (low lanes), 2, 3, 6, 7 (high lanes).
        const auto first = [&](__m256 u, __m256 v) VIDMORA_AVX2_FMA {
            return _mm256_shuffle_ps(u, v, _MM_SHUFFLE(2, 0, 2, 0));
        };
        const auto second = [&](__m256 u, __m256 v) VIDMORA_AVX2_FMA {
            return _mm256_shuffle_ps(u, v, _MM_SHUFFLE(3, 1, 3, 1));
        };
        const __m256 re = first(a.r, b.r), ge = first(a.g, b.g), be = first(a.b, b.b);
        const __m256 ro = second(a.r, b.r), go = second(a.g, b.g), bo = second(a.b, b.b);
        // c0 + cr r0 + cr r1 + cg g0 + cg g1 + cb b0 + cb b1, one rounding each
        const auto chroma = [&](const Affine16<Bits>& c) VIDMORA_AVX2_FMA {
            __m256 v = _mm256_fmadd_ps(c.cr, re, c.c0);
            v = _mm256_fmadd_ps(c.cr, ro, v);
            v = _mm256_fmadd_ps(c.cg, ge, v);
            v = _mm256_fmadd_ps(c.cg, go, v);
            v = _mm256_fmadd_ps(c.cb, be, v);
            return _mm256_fmadd_ps(c.cb, bo, v);
        };
        const __m256i ye = truncated16<Bits, true>(luma(re, ge, be));
        const __m256i yo = truncated16<Bits, true>(luma(ro, go, bo));
        const __m256i u = truncated16<Bits, true>(chroma(cb)), v = truncated16<Bits, true>(chroma(cr));
        const unsigned near = low_word_marks(ye, yo, u, v, kWindow<Bits>);
        const __m256i y_even = _mm256_srli_epi32(ye, 16), y_odd = _mm256_srli_epi32(yo, 16);
        // Y' in pixel order: pairs 0, 1, 2, 3, then 4, 5, 6, 7.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y), _mm256_unpacklo_epi32(y_even, y_odd));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + 8), _mm256_unpackhi_epi32(y_even, y_odd));
        // Chroma back in pair order (64-bit halves 0, 2, 1, 3).
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb_codes),
                            _mm256_permute4x64_epi64(_mm256_srli_epi32(u, 16), 0xd8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr_codes),
                            _mm256_permute4x64_epi64(_mm256_srli_epi32(v, 16), 0xd8));
        const __m256i limit = _mm256_set1_epi32(0x3fc00000);  // 1.5f
        const __m256i large = _mm256_cmpgt_epi32(magnitude, limit);
        const bool small = _mm256_testz_si256(large, large);
        if (!small) return 0xffu;
        if (__builtin_expect(near == 0, 1)) return 0;
        // Lanes 2, 3 hold pairs 4, 5 and lanes 4, 5 pairs 2, 3.
        const unsigned lanes = lanes_of_marks(near);
        return (lanes & 0xc3u) | (lanes >> 2 & 0x0cu) | (lanes << 2 & 0x30u);
    }
};

template <int Bits>
VIDMORA_AVX2_FMA int screened_ycc_float(const float* rgb, std::int64_t pairs, const ScreenedCoefficients& s,
                                        std::int32_t* y, std::int32_t* cb, std::int32_t* cr,
                                        std::uint16_t* marks) noexcept {
    return screened_code_steps(StepFloat8<Bits>(s), rgb, pairs, y, cb, cr, marks);
}

}  // namespace

int screened_ycc_float_avx2(const float* rgb, std::int64_t pairs, const ScreenedCoefficients& s, int bits,
                            std::int32_t* y, std::int32_t* cb, std::int32_t* cr, std::uint16_t* marks) noexcept {
    return bits == 8 ? screened_ycc_float<8>(rgb, pairs, s, y, cb, cr, marks)
                     : screened_ycc_float<10>(rgb, pairs, s, y, cb, cr, marks);
}

ScreenedYccFloatKernel screened_ycc_float_kernel() noexcept {
    return cpu_tier() >= CpuTier::avx2 ? screened_ycc_float_avx2 : nullptr;
}

}  // namespace vidmora::convert

#else

namespace vidmora::convert {

int screened_ycc_float_avx2(const float*, std::int64_t, const ScreenedCoefficients&, int, std::int32_t*,
                            std::int32_t*, std::int32_t*, std::uint16_t*) noexcept {
    return 0;
}

ScreenedYccFloatKernel screened_ycc_float_kernel() noexcept { return nullptr; }

}  // namespace vidmora::convert

#endif
