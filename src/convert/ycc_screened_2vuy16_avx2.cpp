// 2vuy words of 16-bit R'G'B' on the AVX2 tier in one pass: eight pairs of
// pixels at a time split into planes of pairs (rgb16_split_avx2.h) and
// screened and packed straight into their words (screened_2vuy_avx2.h).
#include "convert/ycc_screened_kernel.h"

#include <cstring>

#include "convert/cpu_tier.h"
#include "convert/rgb16_split_avx2.h"
#include "convert/screened_2vuy_avx2.h"
#include "convert/screened_steps_avx2.h"

#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
#include <immintrin.h>

namespace vidmora::convert {

#define VIDMORA_AVX2_FMA __attribute__((target("avx2,fma")))

namespace {

// The words of the eight pairs of the 48 words at q to out (32 bytes);
// returns the marked pairs as bits 0-7. Reads words 0-47 of q only.
template <bool Clamp>
struct Screened2vuy16 {
    Rgb16Split split;
    Screened2vuyWords<Clamp> words;
    VIDMORA_AVX2_FMA explicit Screened2vuy16(const ScreenedCoefficients& s) noexcept : words(s) {}

    VIDMORA_AVX2_FMA PairSamples8 samples(const std::uint16_t* q) const noexcept {
        const auto [rr, gg, bb] = split(q);
        return pair_samples(rr, gg, bb);
    }

    VIDMORA_AVX2_FMA unsigned operator()(const std::uint16_t* q, unsigned char* out) const noexcept {
        return words(samples(q), out);
    }
};

template <bool Clamp>
VIDMORA_AVX2_FMA int screened_2vuy16(const std::uint16_t* rgb, std::int64_t pairs, const ScreenedCoefficients& s,
                                     unsigned char* out, std::uint16_t* marks) noexcept {
    const Screened2vuy16<Clamp> step(s);
    return screened_steps_overlapped(
        rgb, pairs, marks, [&](const std::uint16_t* q) VIDMORA_AVX2_FMA { return step.samples(q); },
        [&](std::int64_t j, const PairSamples8& v) VIDMORA_AVX2_FMA { return step.words(v, out + 4 * j); },
        [&](std::int64_t j, std::int64_t n, const std::uint16_t* q) VIDMORA_AVX2_FMA {
            alignas(32) unsigned char words[32];
            const unsigned bits = step(q, words);
            std::memcpy(out + 4 * j, words, static_cast<std::size_t>(4 * n));
            return bits;
        });
}

}  // namespace

int screened_2vuy16_avx2(const std::uint16_t* rgb, std::int64_t pairs, const ScreenedCoefficients& s, bool clamp,
                         unsigned char* out, std::uint16_t* marks) noexcept {
    return clamp ? screened_2vuy16<true>(rgb, pairs, s, out, marks) : screened_2vuy16<false>(rgb, pairs, s, out, marks);
}

Screened2vuy16Kernel screened_2vuy16_kernel() noexcept {
    return cpu_tier() == CpuTier::avx2 ? screened_2vuy16_avx2 : nullptr;
}

}  // namespace vidmora::convert

#else

namespace vidmora::convert {

int screened_2vuy16_avx2(const std::uint16_t*, std::int64_t, const ScreenedCoefficients&, bool, unsigned char*,
                         std::uint16_t*) noexcept {
    return 0;
}

Screened2vuy16Kernel screened_2vuy16_kernel() noexcept { return nullptr; }

}  // namespace vidmora::convert

#endif
