// The screened step of rgb_screened_float.h in eight AVX2 lanes: one fused
// multiply-add per sample, and the marks of the samples whose code the
// double arithmetic must give.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
#include <immintrin.h>

#include "convert/rgb_screened_float.h"

#define VIDMORA_AVX2_FMA __attribute__((target("avx2,fma")))

namespace vidmora::convert {

template <int Bits, bool Narrow>
struct ScreenedCodes8 {
    static constexpr int u = kRgbScreenBitsFor<Bits>;
    static constexpr float unit = static_cast<float>(1 << u);
    static constexpr float max_code = static_cast<float>((1 << Bits) - 1);
    __m256 scale, offset, low, high;
    __m256i one, low_mask, two, limit, abs;

    VIDMORA_AVX2_FMA ScreenedCodes8() noexcept
        : scale(_mm256_set1_ps(unit * (Narrow ? static_cast<float>(219 << (Bits - 8)) : max_code))),
          offset(_mm256_set1_ps(unit * ((Narrow ? static_cast<float>(16 << (Bits - 8)) : 0.0f) + 0.5f))),
          low(_mm256_set1_ps(0.5f * unit)), high(_mm256_set1_ps((max_code + 0.5f) * unit)),
          one(_mm256_set1_epi32(1)), low_mask(_mm256_set1_epi32((1 << u) - 1)), two(_mm256_set1_epi32(2)),
          limit(_mm256_set1_epi32(0x3fc00000)),  // 1.5f
          abs(_mm256_set1_epi32(0x7fffffff)) {}

    // The truncated 2^u L of eight samples x (their codes are t >> u),
    // and the lanes whose code must be recomputed (all bits set).
    struct Step {
        __m256i t, marked;
    };
    VIDMORA_AVX2_FMA Step step(__m256 x) const noexcept {
        // NaN (of samples that fail the magnitude test) gives the lower end.
        const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_fmadd_ps(scale, x, offset), low), high);
        const __m256i t = _mm256_cvttps_epi32(v);
        const __m256i near = _mm256_cmpgt_epi32(two, _mm256_and_si256(_mm256_add_epi32(t, one), low_mask));
        // For floats without their sign the integer order is that of the
        // values, with NaN above infinity.
        const __m256i large = _mm256_cmpgt_epi32(_mm256_and_si256(_mm256_castps_si256(x), abs), limit);
        return {t, _mm256_or_si256(near, large)};
    }

    // Codes of the eight samples at q to out; returns the marked ones as
    // bits 0-7.
    VIDMORA_AVX2_FMA unsigned operator()(const float* q, std::uint32_t* out) const noexcept {
        const Step s = step(_mm256_loadu_ps(q));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_srli_epi32(s.t, u));
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(s.marked)));
    }
};

}  // namespace vidmora::convert

#endif
