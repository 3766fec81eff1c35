// Sixteen pixels of interleaved 16-bit R'G'B' split into planes of pairs
// with in-lane shuffles only (no lane-crossing permute), for the AVX2
// kernels: each channel as eight 32-bit lanes, lane k holding pair k's two
// samples (the first pixel's in the low 16 bits).
#pragma once

#include <cstdint>

#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
#include <immintrin.h>

namespace vidmora::convert {

// In-lane byte order that turns a pair's words R0 G0 B0 R1 G1 B1 (from word
// `at` of the 128-bit lane on) into R0 R1 G0 G1 B0 B1.
__attribute__((target("avx2"))) inline __m256i rgb16_pair_order(int at_low, int at_high) noexcept {
    const auto lane = [](int at) {
        const int b = 2 * at;
        return _mm_setr_epi8(static_cast<char>(b + 0), static_cast<char>(b + 1), static_cast<char>(b + 6),
                             static_cast<char>(b + 7), static_cast<char>(b + 2), static_cast<char>(b + 3),
                             static_cast<char>(b + 8), static_cast<char>(b + 9), static_cast<char>(b + 4),
                             static_cast<char>(b + 5), static_cast<char>(b + 10), static_cast<char>(b + 11), 0, 0,
                             0, 0);
    };
    return _mm256_set_m128i(lane(at_high), lane(at_low));
}

struct Rgb16Pairs {
    __m256i rr, gg, bb;
};

// The shuffles: made once, used for every step.
struct Rgb16Split {
    __m256i order, order_last;

    __attribute__((target("avx2"))) Rgb16Split() noexcept
        : order(rgb16_pair_order(0, 0)), order_last(rgb16_pair_order(0, 2)) {}

    // The eight pairs of the 48 words at q (reads words 0-47 only).
    __attribute__((target("avx2"))) Rgb16Pairs operator()(const std::uint16_t* q) const noexcept {
        const auto at = [&](int word) { return reinterpret_cast<const __m128i*>(q + word); };
        // Pair k in the low lane, pair k + 4 in the high one; the last pair
        // is loaded two words early, so that no load runs past the 48 words.
        const __m256i p0 = _mm256_shuffle_epi8(_mm256_loadu2_m128i(at(24), at(0)), order);
        const __m256i p1 = _mm256_shuffle_epi8(_mm256_loadu2_m128i(at(30), at(6)), order);
        const __m256i p2 = _mm256_shuffle_epi8(_mm256_loadu2_m128i(at(36), at(12)), order);
        const __m256i p3 = _mm256_shuffle_epi8(_mm256_loadu2_m128i(at(40), at(18)), order_last);
        // 32-bit lanes: RR GG BB of pairs k (low lane) and k + 4 (high lane).
        const __m256i lo01 = _mm256_unpacklo_epi32(p0, p1), hi01 = _mm256_unpackhi_epi32(p0, p1);
        const __m256i lo23 = _mm256_unpacklo_epi32(p2, p3), hi23 = _mm256_unpackhi_epi32(p2, p3);
        return {_mm256_unpacklo_epi64(lo01, lo23), _mm256_unpackhi_epi64(lo01, lo23),
                _mm256_unpacklo_epi64(hi01, hi23)};
    }
};

}  // namespace vidmora::convert

#endif
