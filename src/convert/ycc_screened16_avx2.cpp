// The screened Y'CbCr codes of 16-bit R'G'B' (ycc_screened.h) on the AVX2
// tier: eight pairs of pixels at a time, deinterleaved once into planes of
// pairs by in-lane shuffles (no lane-crossing permute on the way in), then
// the arithmetic of the AVX-512 kernel in eight float lanes.
#include "convert/ycc_screened_kernel.h"

#include "convert/screened_steps_avx2.h"

#include "convert/rgb16_split_avx2.h"


#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
#include <immintrin.h>

namespace vidmora::convert {

#define VIDMORA_AVX2_FMA __attribute__((target("avx2,fma")))

namespace {

// ((c0 + cr r) + cg g) + cb b in three fused multiply-adds: three roundings
// of values below M instead of ycc_screened.h's six, within its bound.
struct Affine8 {
    __m256 c0, cr, cg, cb;
    VIDMORA_AVX2_FMA Affine8(float a, float r, float g, float b) noexcept
        : c0(_mm256_set1_ps(a)), cr(_mm256_set1_ps(r)), cg(_mm256_set1_ps(g)), cb(_mm256_set1_ps(b)) {}
    VIDMORA_AVX2_FMA __m256 operator()(__m256 r, __m256 g, __m256 b) const noexcept {
        return _mm256_fmadd_ps(cb, b, _mm256_fmadd_ps(cg, g, _mm256_fmadd_ps(cr, r, c0)));
    }
};

// screened_code<Bits> for eight values; lanes too close to a step are set
// in `unsure` (all ones).
template <int Bits>
VIDMORA_AVX2_FMA inline __m256i screened_codes(__m256 scaled, __m256i& unsure) noexcept {
    constexpr int bits = kScreenBitsFor<Bits>;
    constexpr float unit = static_cast<float>(1 << bits);
    const __m256 v = _mm256_min_ps(_mm256_max_ps(scaled, _mm256_set1_ps(0.5f * unit)),
                                   _mm256_set1_ps((static_cast<float>((1 << Bits) - 1) + 0.5f) * unit));
    const __m256i t = _mm256_cvttps_epi32(v);
    const __m256i low_bits =
        _mm256_and_si256(_mm256_add_epi32(t, _mm256_set1_epi32(1)), _mm256_set1_epi32((1 << bits) - 1));
    unsure = _mm256_or_si256(unsure, _mm256_cmpgt_epi32(_mm256_set1_epi32(2), low_bits));
    return _mm256_srli_epi32(t, bits);
}

// The first and the second sample of the pairs in 32-bit lanes, as floats.
VIDMORA_AVX2_FMA inline __m256 first(__m256i v) noexcept {
    return _mm256_cvtepi32_ps(_mm256_and_si256(v, _mm256_set1_epi32(0xffff)));
}
VIDMORA_AVX2_FMA inline __m256 second(__m256i v) noexcept { return _mm256_cvtepi32_ps(_mm256_srli_epi32(v, 16)); }

template <int Bits>
struct Step8 {
    Affine8 luma, cb, cr;
    Rgb16Split split;

    VIDMORA_AVX2_FMA explicit Step8(const ScreenedCoefficients& s) noexcept
        : luma(s.y0, s.yr, s.yg, s.yb), cb(s.b0, s.br, s.bg, s.bb), cr(s.r0, s.rr, s.rg, s.rb) {}

    // The codes of the eight pairs of the 48 words at q: Y' of their sixteen
    // pixels to y, chroma to cb_codes and cr_codes; returns the marked pairs
    // as bits 0-7. Reads words 0-47 of q only.
    VIDMORA_AVX2_FMA unsigned operator()(const std::uint16_t* q, std::int32_t* y, std::int32_t* cb_codes,
                                         std::int32_t* cr_codes) const noexcept {
        const auto [rr, gg, bb] = split(q);
        const __m256 r0 = first(rr), g0 = first(gg), b0 = first(bb);
        const __m256 r1 = second(rr), g1 = second(gg), b1 = second(bb);
        // Sums of two samples are integers below 2^17: exact in floats.
        const __m256 sr = _mm256_add_ps(r0, r1), sg = _mm256_add_ps(g0, g1), sb = _mm256_add_ps(b0, b1);
        __m256i unsure = _mm256_setzero_si256();
        const __m256i y0 = screened_codes<Bits>(luma(r0, g0, b0), unsure);
        const __m256i y1 = screened_codes<Bits>(luma(r1, g1, b1), unsure);
        const __m256i u = screened_codes<Bits>(cb(sr, sg, sb), unsure);
        const __m256i v = screened_codes<Bits>(cr(sr, sg, sb), unsure);
        // Y' in pixel order: pixels 0-3 and 8-11 in `a`, 4-7 and 12-15 in `b`.
        const __m256i a = _mm256_unpacklo_epi32(y0, y1), b = _mm256_unpackhi_epi32(y0, y1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y), _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + 8), _mm256_permute2x128_si256(a, b, 0x31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb_codes), u);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr_codes), v);
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(unsure)));
    }
};

template <int Bits>
VIDMORA_AVX2_FMA int screened_ycc16(const std::uint16_t* rgb, std::int64_t pairs, const ScreenedCoefficients& s,
                                    std::int32_t* y, std::int32_t* cb, std::int32_t* cr,
                                    std::uint16_t* marks) noexcept {
    return screened_code_steps(Step8<Bits>(s), rgb, pairs, y, cb, cr, marks);
}

}  // namespace

int screened_ycc16_avx2(const std::uint16_t* rgb, std::int64_t pairs, const ScreenedCoefficients& s, int bits,
                        std::int32_t* y, std::int32_t* cb, std::int32_t* cr, std::uint16_t* marks) noexcept {
    return bits == 8 ? screened_ycc16<8>(rgb, pairs, s, y, cb, cr, marks)
                     : screened_ycc16<10>(rgb, pairs, s, y, cb, cr, marks);
}

}  // namespace vidmora::convert

#else

namespace vidmora::convert {

int screened_ycc16_avx2(const std::uint16_t*, std::int64_t, const ScreenedCoefficients&, int, std::int32_t*,
                        std::int32_t*, std::int32_t*, std::uint16_t*) noexcept {
    return 0;
}

}  // namespace vidmora::convert

#endif
