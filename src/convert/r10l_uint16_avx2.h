// R10l words of 16-bit R'G'B' samples on the AVX2 tier: sixteen pixels at a
// time read straight from the row, split into planes of pairs
// (rgb16_split_avx2.h), coded in 32-bit integer lanes by the arithmetic of
// rgb_code (a shift, or the exact 32-bit affine map) and stored in pixel
// order.
#pragma once

#include <cstdint>

#include "convert/encode_common.h"
#include "convert/rgb16_split_avx2.h"

#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)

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

// The words of the first n / 16 * 16 of the n pixels at rgb into out (4
// bytes a pixel); returns how many pixels it did. Reads and writes nothing
// beyond them.
template <bool InNarrow, bool OutNarrow>
__attribute__((target("avx2"), noinline)) std::int64_t r10l_words_avx2(const std::uint16_t* rgb, std::int64_t n,
                                                                       unsigned char* out) noexcept {
    const Rgb16Split split;
    const RgbCodes8<InNarrow, OutNarrow, 10> code;
    const __m256i low = _mm256_set1_epi32(0xffff);
    const auto word = [&](__m256i r, __m256i g, __m256i b) __attribute__((target("avx2"))) {
        return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(code(r), 22), _mm256_slli_epi32(code(g), 12)),
                               _mm256_slli_epi32(code(b), 2));
    };
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const Rgb16Pairs p = split(rgb + 3 * i);
        const __m256i first = word(_mm256_and_si256(p.rr, low), _mm256_and_si256(p.gg, low), _mm256_and_si256(p.bb, low));
        const __m256i second = word(_mm256_srli_epi32(p.rr, 16), _mm256_srli_epi32(p.gg, 16), _mm256_srli_epi32(p.bb, 16));
        // Pixels 0-3 and 8-11 in `a`, 4-7 and 12-15 in `b`.
        const __m256i a = _mm256_unpacklo_epi32(first, second), b = _mm256_unpackhi_epi32(first, second);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i + 32), _mm256_permute2x128_si256(a, b, 0x31));
    }
    return i;
}

}  // namespace vidmora::convert

#endif
