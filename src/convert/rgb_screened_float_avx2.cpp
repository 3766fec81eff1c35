// The screened R'G'B' codes of float samples (rgb_screened_float.h) in
// eight AVX2 lanes (ScreenedCodes8).
#include "convert/rgb_screened_float.h"
#include "convert/rgb_screened_float_avx2.h"

#include <cstring>

#include "convert/cpu_tier.h"

#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
#include <immintrin.h>

namespace vidmora::convert {

namespace {

// Writes one code per sample and one mark byte per eight samples, bit i of marks[k] standing for
// sample 8 k + i, and returns how many samples are marked. `marks` needs room for (count + 7) / 8
// bytes; a count of 0 writes nothing and returns 0.
template <int Bits, bool Narrow>
VIDMORA_AVX2_FMA int screened_codes(const float* in, std::int64_t count, std::uint32_t* codes,
                                    std::uint8_t* marks) noexcept {
    const ScreenedCodes8<Bits, Narrow> step;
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
        // The zero-filled lanes are computed too, so their marks are cut off before they are
        // stored or counted: with count = 11, j is 8, n is 3 and the mask 7 keeps lanes 0-2.
        const unsigned m = step(buffer, out) & ((1u << n) - 1);
        std::memcpy(codes + j, out, static_cast<std::size_t>(4 * n));
        marks[j / 8] = static_cast<std::uint8_t>(m);
        marked += __builtin_popcount(m);
    }
    return marked;
}

VIDMORA_AVX2_FMA int screened_rgb_float_avx2(const float* in, std::int64_t count, int bits, bool out_narrow,
                                             std::uint32_t* codes, std::uint8_t* marks) noexcept {
    // Every depth other than 10 takes the 12-bit path below, so `bits` must be 10 or 12.
    if (bits == 10) {
        return out_narrow ? screened_codes<10, true>(in, count, codes, marks)
                          : screened_codes<10, false>(in, count, codes, marks);
    }
    return out_narrow ? screened_codes<12, true>(in, count, codes, marks)
                      : screened_codes<12, false>(in, count, codes, marks);
}

}  // namespace

ScreenedRgbFloatKernel screened_rgb_float_kernel() noexcept {
    // The kernel is compiled for AVX2 and FMA whatever the build's target, so the processor is
    // asked at run time; callers must test for null.
    return cpu_tier() >= CpuTier::avx2 ? screened_rgb_float_avx2 : nullptr;
}

}  // namespace vidmora::convert

#else

namespace vidmora::convert {

ScreenedRgbFloatKernel screened_rgb_float_kernel() noexcept { return nullptr; }

}  // namespace vidmora::convert

#endif
