// R10l words of 16-bit R'G'B' samples on the AVX2 tier: sixteen pixels at a
// time read straight from the row, coded in their own order, sixteen
// samples per operation in 16-bit lanes (RgbCodes16: a shift, or the exact
// 16-bit affine map), then gathered into the words of their pixels by
// in-lane byte shuffles and one multiply-add.
#pragma once

#include <cstdint>

#include "convert/encode_common.h"

#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
#include <immintrin.h>

namespace vidmora::convert {

// rgb_code<std::uint16_t, InNarrow, OutNarrow, Bits> of eight samples (the
// low 16 bits of 32-bit lanes, the rest zero).
template <bool InNarrow, bool OutNarrow, int Bits>
struct RgbCodes8 {
    static constexpr AffineMap32 map = kAffineCode<InNarrow, OutNarrow, Bits>;
    __attribute__((target("avx2"))) __m256i operator()(__m256i x) const noexcept {
        if constexpr (InNarrow == OutNarrow) {
            return _mm256_srli_epi32(x, 16 - Bits);
        } else {
            const __m256i low = _mm256_add_epi32(_mm256_mullo_epi32(x, _mm256_set1_epi32(static_cast<int>(map.ml))),
                                                 _mm256_set1_epi32(static_cast<int>(map.cl)));
            const __m256i t = _mm256_srai_epi32(
                _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(x, _mm256_set1_epi32(map.mh)),
                                                  _mm256_set1_epi32(map.ch)),
                                 _mm256_srli_epi32(low, 16)),
                16);
            return _mm256_min_epi32(_mm256_max_epi32(t, _mm256_setzero_si256()), _mm256_set1_epi32((1 << Bits) - 1));
        }
    }
};

// rgb_code<std::uint16_t, InNarrow, OutNarrow, Bits> of sixteen samples in
// 16-bit lanes, by the steps of affine_map16.h.
template <bool InNarrow, bool OutNarrow, int Bits>
struct RgbCodes16 {
    static constexpr AffineMap16 map = kAffineCode16<InNarrow, OutNarrow, Bits>;
    __attribute__((target("avx2"))) __m256i operator()(__m256i x) const noexcept {
        if constexpr (InNarrow == OutNarrow) {
            return _mm256_srli_epi16(x, 16 - Bits);
        } else {
            const __m256i a = _mm256_mullo_epi16(x, _mm256_set1_epi16(static_cast<short>(map.mh)));
            const __m256i b = _mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(map.mh)));
            const __m256i h = _mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(map.ml)));
            const __m256i carry = _mm256_srli_epi16(
                _mm256_avg_epu16(a, _mm256_add_epi16(h, _mm256_set1_epi16(static_cast<short>(map.bias)))), 15);
            __m256i t = _mm256_add_epi16(_mm256_add_epi16(b, _mm256_set1_epi16(map.base)), carry);
            if constexpr (map.shift != 0) t = _mm256_srai_epi16(t, map.shift);
            if constexpr (map.clamps) {
                t = _mm256_min_epi16(_mm256_max_epi16(t, _mm256_setzero_si256()), _mm256_set1_epi16((1 << Bits) - 1));
            }
            return t;
        }
    }
};

// Byte shuffles that gather the codes of four pixels (twelve 16-bit codes,
// R' G' B' each) from two 128-bit lanes s (codes k .. k + 7) and t (codes
// k + 8 .. k + 15), the pixels' first code being code k + at: `bg` puts B'
// and G' into the low and high halves of each 32-bit word, `r` puts R' into
// the high half; bytes of the other source are zero.
struct R10lGather {
    std::int8_t bg_s[32], bg_t[32], r_s[32], r_t[32];
};
constexpr R10lGather r10l_gather() {
    R10lGather g{};
    for (int i = 0; i < 32; ++i) g.bg_s[i] = g.bg_t[i] = g.r_s[i] = g.r_t[i] = -1;
    for (int lane = 0; lane < 2; ++lane) {
        const int at = lane == 0 ? 0 : 4;  // where the lane's first pixel starts (see r10l_words_avx2)
        for (int p = 0; p < 4; ++p) {
            // (source bytes, destination bytes) of B' to 0-1, G' to 2-3, R' to 2-3
            const int b = at + 3 * p + 2, gr = at + 3 * p + 1, r = at + 3 * p;
            const auto put = [&](std::int8_t* s, std::int8_t* t, int code, int to) {
                std::int8_t* into = code < 8 ? s : t;
                const int from = 2 * (code & 7);
                into[16 * lane + 4 * p + to] = static_cast<std::int8_t>(from);
                into[16 * lane + 4 * p + to + 1] = static_cast<std::int8_t>(from + 1);
            };
            put(g.bg_s, g.bg_t, b, 0);
            put(g.bg_s, g.bg_t, gr, 2);
            put(g.r_s, g.r_t, r, 2);
        }
    }
    return g;
}

// The words of the first n / 16 * 16 of the n pixels at rgb into out (4
// bytes a pixel); returns how many pixels it did. Reads and writes nothing
// beyond them.
template <bool InNarrow, bool OutNarrow>
__attribute__((target("avx2"), noinline)) std::int64_t r10l_words_avx2(const std::uint16_t* rgb, std::int64_t n,
                                                                       unsigned char* out) noexcept {
    alignas(32) static constexpr R10lGather g = r10l_gather();
    const __m256i bg_s = _mm256_load_si256(reinterpret_cast<const __m256i*>(g.bg_s));
    const __m256i bg_t = _mm256_load_si256(reinterpret_cast<const __m256i*>(g.bg_t));
    const __m256i r_s = _mm256_load_si256(reinterpret_cast<const __m256i*>(g.r_s));
    const __m256i r_t = _mm256_load_si256(reinterpret_cast<const __m256i*>(g.r_t));
    // B' << 2 | G' << 12 from the words (B', G'); R' << 22 from (0, R').
    const __m256i bg_scale = _mm256_set1_epi32(4096 << 16 | 4);
    const RgbCodes16<InNarrow, OutNarrow, 10> code;
    // Eight pixels from s and t whose low lanes hold codes 0-7 and 8-15 of
    // pixels 0-3 and whose high lanes hold codes 8-15 and 16-23 of pixels 4-7
    // (pixel 4 starting at code 12: 4 into the lane).
    const auto words = [&](__m256i s, __m256i t) __attribute__((target("avx2"))) {
        const __m256i bg = _mm256_or_si256(_mm256_shuffle_epi8(s, bg_s), _mm256_shuffle_epi8(t, bg_t));
        const __m256i r = _mm256_or_si256(_mm256_shuffle_epi8(s, r_s), _mm256_shuffle_epi8(t, r_t));
        return _mm256_or_si256(_mm256_madd_epi16(bg, bg_scale), _mm256_slli_epi32(r, 6));
    };
    const auto load = [&](const std::uint16_t* q) __attribute__((target("avx2"))) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    };
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const std::uint16_t* q = rgb + 3 * i;
        // Codes 0-15, 16-31, 32-47 of the sixteen pixels.
        const __m256i c0 = code(load(q)), c1 = code(load(q + 16)), c2 = code(load(q + 32));
        // Pixels 0-7: codes 0-7 | 8-15 and 8-15 | 16-23; pixels 8-15: codes
        // 24-31 | 32-39 and 32-39 | 40-47.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i),
                            words(c0, _mm256_permute2x128_si256(c0, c1, 0x21)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i + 32),
                            words(_mm256_permute2x128_si256(c1, c2, 0x21), c2));
    }
    return i;
}

}  // namespace vidmora::convert

#endif
