// R10l words of float R'G'B' samples on the AVX2 tier: eight pixels (24
// samples, three registers) at a time, coded by the screened float step
// (ScreenedCodes8) in the order they come, then each channel's codes put
// into the lanes of their pixels by word blends and one permutation,
// shifted into their fields and or-ed into the words.
#pragma once

#include <cstdint>

#include "convert/rgb_screened_float_avx2.h"

#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)

namespace vidmora::convert {

// Sample j = 3 p + c of eight pixels is channel c of pixel p, in register
// j / 8, lane j % 8. For channel c, lane s of every register holds pixel
// 3 (s - c) mod 8 (3 is its own inverse mod 8) where it holds that channel
// at all, so a blend of the three registers takes each of the channel's
// samples from the one that has it, in lane s = (3 p + c) mod 8, and a
// permutation then moves it to lane p.
struct R10lFloatLanes {
    int from_second[3], from_third[3];  // blend masks, per channel
    alignas(32) std::int32_t lane[3][8];
};
constexpr R10lFloatLanes r10l_float_lanes() {
    R10lFloatLanes t{};
    for (int c = 0; c < 3; ++c) {
        for (int p = 0; p < 8; ++p) {
            const int j = 3 * p + c;
            if (j / 8 == 1) t.from_second[c] |= 1 << (j % 8);
            if (j / 8 == 2) t.from_third[c] |= 1 << (j % 8);
            t.lane[c][p] = j % 8;
        }
    }
    return t;
}

template <bool OutNarrow>
struct R10lFloatWords {
    static constexpr R10lFloatLanes lanes = r10l_float_lanes();
    ScreenedCodes8<10, OutNarrow> codes;

    template <int C>
    VIDMORA_AVX2_FMA __m256i channel(const __m256i (&v)[3]) const noexcept {
        const __m256i mixed = _mm256_blend_epi32(_mm256_blend_epi32(v[0], v[1], lanes.from_second[C]), v[2],
                                                 lanes.from_third[C]);
        return _mm256_permutevar8x32_epi32(mixed,
                                           _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.lane[C])));
    }

    // The words of the eight pixels at q to out, unless a sample is marked:
    // then nothing is written and false is returned.
    VIDMORA_AVX2_FMA bool operator()(const float* q, unsigned char* out) const noexcept {
        using Step = typename ScreenedCodes8<10, OutNarrow>::Step;
        const Step s0 = codes.step(_mm256_loadu_ps(q)), s1 = codes.step(_mm256_loadu_ps(q + 8)),
                   s2 = codes.step(_mm256_loadu_ps(q + 16));
        const __m256i marked = _mm256_or_si256(_mm256_or_si256(s0.marked, s1.marked), s2.marked);
        if (!_mm256_testz_si256(marked, marked)) return false;
        constexpr int u = ScreenedCodes8<10, OutNarrow>::u;
        const __m256i v[3] = {_mm256_srli_epi32(s0.t, u), _mm256_srli_epi32(s1.t, u), _mm256_srli_epi32(s2.t, u)};
        const __m256i words = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi32(channel<0>(v), 22), _mm256_slli_epi32(channel<1>(v), 12)),
            _mm256_slli_epi32(channel<2>(v), 2));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), words);
        return true;
    }
};

// The words of the whole eights of the n pixels at `in` (3 n floats) up to
// the first eight with a marked sample; returns how many pixels were done.
template <bool OutNarrow>
VIDMORA_AVX2_FMA std::int64_t r10l_words_float_avx2(const float* in, std::int64_t n, unsigned char* out) noexcept {
    const R10lFloatWords<OutNarrow> words;
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (!words(in + 3 * i, out + 4 * i)) break;
    }
    return i;
}

}  // namespace vidmora::convert

#endif
