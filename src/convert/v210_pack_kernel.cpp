#include "convert/v210_pack_kernel.h"

#include "convert/cpu_tier.h"

// -DVIDMORA_NO_VARIANTS keeps only the portable code, so that the test suite
// can hold it to the reference on any machine.
#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
#include <immintrin.h>

namespace vidmora::convert {

#define VIDMORA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))
#define VIDMORA_AVX2 __attribute__((target("avx2")))

PackV210Kernel v210_pack_kernel() noexcept {
    switch (cpu_tier()) {
        case CpuTier::avx512: return pack_v210_groups_avx512;
        case CpuTier::avx2: return pack_v210_groups_avx2;
        default: return nullptr;
    }
}

// Four groups make sixteen words; word 4 g + k is low | mid << 10 | high << 20
// with, for k = 0 .. 3,
//   low   cb[3g]   y[6g+1]   cr[3g+1]  y[6g+4]
//   mid   y[6g]    cb[3g+1]  y[6g+3]   cr[3g+2]
//   high  cr[3g]   y[6g+2]   cb[3g+2]  y[6g+5]
// Each field takes its chroma lanes from cb (indices 0-15) and cr (16-31)
// and its luma lanes from y[0..15] (0-15) and y[8..23] (16-31, so y[j] for
// j >= 16 is index j + 8); lanes of the other kind are unused (0).
VIDMORA_AVX512
std::int64_t pack_v210_groups_avx512(const std::int32_t* y, const std::int32_t* cb, const std::int32_t* cr,
                                     std::int64_t groups, unsigned char* out) noexcept {
    const __m512i low_c = _mm512_setr_epi32(0, 0, 17, 0, 3, 0, 20, 0, 6, 0, 23, 0, 9, 0, 26, 0);
    const __m512i low_y = _mm512_setr_epi32(0, 1, 0, 4, 0, 7, 0, 10, 0, 13, 0, 24, 0, 27, 0, 30);
    const __m512i mid_c = _mm512_setr_epi32(0, 1, 0, 18, 0, 4, 0, 21, 0, 7, 0, 24, 0, 10, 0, 27);
    const __m512i mid_y = _mm512_setr_epi32(0, 0, 3, 0, 6, 0, 9, 0, 12, 0, 15, 0, 26, 0, 29, 0);
    const __m512i high_c = _mm512_setr_epi32(16, 0, 2, 0, 19, 0, 5, 0, 22, 0, 8, 0, 25, 0, 11, 0);
    const __m512i high_y = _mm512_setr_epi32(0, 2, 0, 5, 0, 8, 0, 11, 0, 14, 0, 25, 0, 28, 0, 31);
    constexpr __mmask16 odd = 0xaaaa;
    constexpr __mmask16 twelve = 0x0fff;
    const std::int64_t whole = groups / 4 * 4;
    for (std::int64_t g = 0; g < whole; g += 4) {
        const __m512i y0 = _mm512_loadu_si512(y + 6 * g);
        const __m512i y1 = _mm512_loadu_si512(y + 6 * g + 8);
        const __m512i b = _mm512_maskz_loadu_epi32(twelve, cb + 3 * g);
        const __m512i r = _mm512_maskz_loadu_epi32(twelve, cr + 3 * g);
        const __m512i low = _mm512_mask_blend_epi32(odd, _mm512_permutex2var_epi32(b, low_c, r),
                                                    _mm512_permutex2var_epi32(y0, low_y, y1));
        const __m512i mid = _mm512_mask_blend_epi32(odd, _mm512_permutex2var_epi32(y0, mid_y, y1),
                                                    _mm512_permutex2var_epi32(b, mid_c, r));
        const __m512i high = _mm512_mask_blend_epi32(odd, _mm512_permutex2var_epi32(b, high_c, r),
                                                     _mm512_permutex2var_epi32(y0, high_y, y1));
        // low | mid << 10 | high << 20 (the fields do not overlap)
        const __m512i words =
            _mm512_ternarylogic_epi32(low, _mm512_slli_epi32(mid, 10), _mm512_slli_epi32(high, 20), 0xfe);
        _mm512_storeu_si512(out + 16 * g, words);
    }
    return whole;
}

namespace {

// Byte indices (within a 128-bit lane, -1 for a zero byte) that place 16-bit
// codes into the four 32-bit words of a group: `y_at` from the lane's
// luma words, `c_at` from its chroma words, where word k of a group is
// A_k = low_k | mid_k << 16 and H_k = high_k << 16.
struct PackBytes {
    std::int8_t a_y[32], a_c[32], h_y[32], h_c[32];
};

// The word of a lane that holds a group's luma code j (0-5) and chroma code
// (cb j or cr j, j = 0-2). Luma: words 0-3 are y0-y3, 6-7 are y4-y5 (the
// lane is y[0..3], y[2..5] packed). Chroma: the low lane holds cb[0..3],
// cr[0..3]; the high one cb[2..5], cr[2..5], so its group's codes start
// one word later.
constexpr int luma_word(int j) { return j < 4 ? j : j + 2; }
constexpr int chroma_word(int lane, bool red, int j) { return (red ? 4 : 0) + lane + j; }

constexpr PackBytes pack_bytes() {
    PackBytes t{};
    for (int i = 0; i < 32; ++i) t.a_y[i] = t.a_c[i] = t.h_y[i] = t.h_c[i] = -1;
    // Per word k: (kind, index) of low, mid, high; kind 0 luma, 1 Cb, 2 Cr.
    constexpr int fields[4][3][2] = {{{1, 0}, {0, 0}, {2, 0}},
                                     {{0, 1}, {1, 1}, {0, 2}},
                                     {{2, 1}, {0, 3}, {1, 2}},
                                     {{0, 4}, {2, 2}, {0, 5}}};
    for (int lane = 0; lane < 2; ++lane) {
        for (int k = 0; k < 4; ++k) {
            for (int f = 0; f < 3; ++f) {
                const int kind = fields[k][f][0], j = fields[k][f][1];
                const int word = kind == 0 ? luma_word(j) : chroma_word(lane, kind == 2, j);
                // low into bytes 0-1 of A's word, mid into 2-3, high into 2-3 of H's
                std::int8_t* to = f == 2 ? (kind == 0 ? t.h_y : t.h_c) : (kind == 0 ? t.a_y : t.a_c);
                const int at = 16 * lane + 4 * k + (f == 0 ? 0 : 2);
                to[at] = static_cast<std::int8_t>(2 * word);
                to[at + 1] = static_cast<std::int8_t>(2 * word + 1);
            }
        }
    }
    return t;
}

VIDMORA_AVX2 inline __m256i load32(const std::int8_t* p) noexcept {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

VIDMORA_AVX2 inline __m256i load4x2(const std::int32_t* high, const std::int32_t* low) noexcept {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(high), reinterpret_cast<const __m128i*>(low));
}

}  // namespace

// Two groups make eight words, one group per 128-bit lane: the codes are
// packed to 16 bits with each lane holding its own group's, then placed by
// in-lane byte shuffles (no lane-crossing permute), and the words are
// (A & 0x3ff) | (A >> 6 & 0x3ff << 10) | H << 4.
VIDMORA_AVX2
std::int64_t pack_v210_groups_avx2(const std::int32_t* y, const std::int32_t* cb, const std::int32_t* cr,
                                   std::int64_t groups, unsigned char* out) noexcept {
    alignas(32) static constexpr PackBytes t = pack_bytes();
    const __m256i a_y = load32(t.a_y), a_c = load32(t.a_c), h_y = load32(t.h_y), h_c = load32(t.h_c);
    const __m256i low = _mm256_set1_epi32(0x3ff), mid = _mm256_set1_epi32(0x3ff << 10);
    const std::int64_t whole = groups / 2 * 2;
    for (std::int64_t g = 0; g < whole; g += 2) {
        const std::int32_t* yy = y + 6 * g;
        const std::int32_t* b = cb + 3 * g;
        const std::int32_t* r = cr + 3 * g;
        // Low lane y[0..3] y[2..5], high lane y[6..9] y[8..11]; low lane
        // cb[0..3] cr[0..3], high lane cb[2..5] cr[2..5]: nothing past the
        // two groups is read.
        const __m256i luma = _mm256_packus_epi32(load4x2(yy + 6, yy), load4x2(yy + 8, yy + 2));
        const __m256i chroma = _mm256_packus_epi32(load4x2(b + 2, b), load4x2(r + 2, r));
        const __m256i a = _mm256_or_si256(_mm256_shuffle_epi8(luma, a_y), _mm256_shuffle_epi8(chroma, a_c));
        const __m256i h = _mm256_or_si256(_mm256_shuffle_epi8(luma, h_y), _mm256_shuffle_epi8(chroma, h_c));
        const __m256i words = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(a, low), _mm256_and_si256(_mm256_srli_epi32(a, 6), mid)),
            _mm256_slli_epi32(h, 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * g), words);
    }
    return whole;
}

}  // namespace vidmora::convert

#else

namespace vidmora::convert {

PackV210Kernel v210_pack_kernel() noexcept { return nullptr; }

std::int64_t pack_v210_groups_avx2(const std::int32_t*, const std::int32_t*, const std::int32_t*, std::int64_t,
                                   unsigned char*) noexcept {
    return 0;
}

std::int64_t pack_v210_groups_avx512(const std::int32_t*, const std::int32_t*, const std::int32_t*, std::int64_t,
                                     unsigned char*) noexcept {
    return 0;
}

}  // namespace vidmora::convert

#endif
