// R12L groups of 16-bit R'G'B' samples on the AVX2 tier in one pass: the
// codes are in the samples' own order, so sixteen samples at a time are
// read, coded in 16-bit lanes (RgbCodes16 of r10l_uint16_avx2.h) and packed
// into their 24 bytes; what remains, eight at a time in 32-bit lanes
// (RgbCodes8).
#pragma once

#include <cstdint>

#include "convert/r10l_uint16_avx2.h"

#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)

namespace vidmora::convert {

// The twelve bytes of eight codes (32-bit lanes below 4096) in the low 12
// bytes: each 64-bit lane's two codes become c0 | c1 << 12 in its low three
// bytes, gathered to bytes 0-5 of the low 128-bit lane and 6-11 of the high
// one (zeros elsewhere), then the two lanes are merged.
__attribute__((target("avx2"))) inline __m128i r12l_twelve_bytes(__m256i codes) noexcept {
    const __m256i gather = _mm256_setr_epi8(0, 1, 2, 8, 9, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                            -1, -1, -1, -1, -1, -1, 0, 1, 2, 8, 9, 10, -1, -1, -1, -1);
    const __m256i pairs = _mm256_shuffle_epi8(_mm256_or_si256(codes, _mm256_srli_epi64(codes, 20)), gather);
    return _mm_or_si128(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
}

// The 24 bytes of sixteen codes (16-bit lanes below 4096): each pair of
// codes becomes c0 | c1 << 12 in a 32-bit lane (one multiply-add), whose low
// three bytes are gathered to bytes 0-11 of its 128-bit lane.
__attribute__((target("avx2"))) inline __m256i r12l_twice_twelve_bytes(__m256i codes) noexcept {
    const __m256i pairs = _mm256_madd_epi16(codes, _mm256_set1_epi32(4096 << 16 | 1));
    return _mm256_shuffle_epi8(pairs, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                                       0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
}

// The groups of the n pixels at rgb (3 n samples) into out, 36 bytes per
// eight pixels; a last partial group is coded with zero codes after its
// samples, as the portable encoder does. Reads no sample and writes no
// byte beyond them.
template <bool InNarrow, bool OutNarrow>
__attribute__((target("avx2"), noinline)) void r12l_groups_avx2(const std::uint16_t* rgb, std::int64_t n,
                                                                unsigned char* out) noexcept {
    const RgbCodes8<InNarrow, OutNarrow, 12> code;
    const std::int64_t parts = 3 * ((n + 7) / 8);  // eight codes each
    const std::int64_t whole = 3 * n / 8;          // parts with eight samples
    const auto bytes = [&](const std::uint16_t* q) __attribute__((target("avx2"))) {
        return r12l_twelve_bytes(code(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)))));
    };
    std::int64_t k = 0;
    // Sixteen codes at a time in 16-bit lanes (RgbCodes16), their two
    // twelves of bytes stored sixteen bytes each (the next store writes the
    // last four), while a part follows them.
    const RgbCodes16<InNarrow, OutNarrow, 12> code16;
    for (; k + 2 <= whole && k + 2 < parts; k += 2) {
        const __m256i b = r12l_twice_twelve_bytes(code16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgb + 8 * k))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12 * k), _mm256_castsi256_si128(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12 * k + 12), _mm256_extracti128_si256(b, 1));
    }
    // Then eight at a time in 32-bit lanes, likewise.
    for (; k < whole && k + 1 < parts; ++k) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12 * k), bytes(rgb + 8 * k));
    }
    for (; k < parts; ++k) {
        // The last part, and parts with fewer than eight samples, through a
        // buffer; their missing codes are zero.
        alignas(16) std::uint16_t in[8] = {};
        const std::int64_t have = 3 * n - 8 * k;
        if (have > 0) __builtin_memcpy(in, rgb + 8 * k, static_cast<std::size_t>(2 * (have < 8 ? have : 8)));
        __m256i codes = code(_mm256_cvtepu16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(in))));
        // Zero codes where there is no sample (a code of sample 0 need not be 0).
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        codes = _mm256_and_si256(codes, _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(have)), lane));
        alignas(16) unsigned char b[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(b), r12l_twelve_bytes(codes));
        __builtin_memcpy(out + 12 * k, b, 12);
    }
}

}  // namespace vidmora::convert

#endif
