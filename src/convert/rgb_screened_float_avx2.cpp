// The screened R'G'B' codes of float samples (rgb_screened_float.h) in
// eight AVX2 lanes: one fused multiply-add per sample.
#include "convert/rgb_screened_float.h"

#include <cstring>

#include "convert/cpu_tier.h"

#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
#include <immintrin.h>

namespace vidmora::convert {

#define VIDMORA_AVX2_FMA __attribute__((target("avx2,fma")))

namespace {

template <int Bits, bool Narrow>
struct Codes8 {
    static constexpr int u = kRgbScreenBitsFor<Bits>;
    static constexpr float unit = static_cast<float>(1 << u);
    static constexpr float max_code = static_cast<float>((1 << Bits) - 1);
    __m256 scale, offset, low, high;
    __m256i one, low_mask, two, limit, abs;

    VIDMORA_AVX2_FMA Codes8() noexcept
        : scale(_mm256_set1_ps(unit * (Narrow ? static_cast<float>(219 << (Bits - 8)) : max_code))),
          offset(_mm256_set1_ps(unit * ((Narrow ? static_cast<float>(16 << (Bits - 8)) : 0.0f) + 0.5f))),
          low(_mm256_set1_ps(0.5f * unit)), high(_mm256_set1_ps((max_code + 0.5f) * unit)),
          one(_mm256_set1_epi32(1)), low_mask(_mm256_set1_epi32((1 << u) - 1)), two(_mm256_set1_epi32(2)),
          limit(_mm256_set1_epi32(0x3fc00000)),  // 1.5f
          abs(_mm256_set1_epi32(0x7fffffff)) {}

    // Codes of the eight samples at q to out; returns the marked ones as
    // bits 0-7.
    VIDMORA_AVX2_FMA unsigned operator()(const float* q, std::uint32_t* out) const noexcept {
        const __m256 x = _mm256_loadu_ps(q);
        // NaN (of samples that fail the magnitude test) gives the lower end.
        const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_fmadd_ps(scale, x, offset), low), high);
        const __m256i t = _mm256_cvttps_epi32(v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_srli_epi32(t, u));
        const __m256i near = _mm256_cmpgt_epi32(two, _mm256_and_si256(_mm256_add_epi32(t, one), low_mask));
        // For floats without their sign the integer order is that of the
        // values, with NaN above infinity.
        const __m256i large = _mm256_cmpgt_epi32(_mm256_and_si256(_mm256_castps_si256(x), abs), limit);
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(near, large))));
    }
};

template <int Bits, bool Narrow>
VIDMORA_AVX2_FMA int screened_codes(const float* in, std::int64_t count, std::uint32_t* codes,
                                    std::uint8_t* marks) noexcept {
    const Codes8<Bits, Narrow> step;
    int marked = 0;
    std::int64_t j = 0;
    for (; j + 8 <= count; j += 8) {
        const unsigned m = step(in + j, codes + j);
        marks[j / 8] = static_cast<std::uint8_t>(m);
        marked += __builtin_popcount(m);
    }
    if (j < count) {
        // The last, shorter step through buffers.
        const std::int64_t n = count - j;
        alignas(32) float buffer[8] = {};
        alignas(32) std::uint32_t out[8];
        std::memcpy(buffer, in + j, static_cast<std::size_t>(4 * n));
        const unsigned m = step(buffer, out) & ((1u << n) - 1);
        std::memcpy(codes + j, out, static_cast<std::size_t>(4 * n));
        marks[j / 8] = static_cast<std::uint8_t>(m);
        marked += __builtin_popcount(m);
    }
    return marked;
}

VIDMORA_AVX2_FMA int screened_rgb_float_avx2(const float* in, std::int64_t count, int bits, bool out_narrow,
                                             std::uint32_t* codes, std::uint8_t* marks) noexcept {
    if (bits == 10) {
        return out_narrow ? screened_codes<10, true>(in, count, codes, marks)
                          : screened_codes<10, false>(in, count, codes, marks);
    }
    return out_narrow ? screened_codes<12, true>(in, count, codes, marks)
                      : screened_codes<12, false>(in, count, codes, marks);
}

}  // namespace

ScreenedRgbFloatKernel screened_rgb_float_kernel() noexcept {
    return cpu_tier() >= CpuTier::avx2 ? screened_rgb_float_avx2 : nullptr;
}

}  // namespace vidmora::convert

#else

namespace vidmora::convert {

ScreenedRgbFloatKernel screened_rgb_float_kernel() noexcept { return nullptr; }

}  // namespace vidmora::convert

#endif
