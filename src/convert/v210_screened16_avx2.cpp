// One pass from 16-bit R'G'B' to v210 on the AVX2 tier, eight groups (24
// pairs of pixels, 288 bytes in, 128 out) per step. The pairs are loaded
// into three vectors of eight 32-bit lanes so that the three pairs of every
// even group lie in low 128-bit lanes and those of the odd group after it
// at the same places of the high lanes (pair p + 3 where the low lane has
// pair p): every lane computes codes, and every shuffle after the loads,
// including the packing of each group's four words, stays within its
// 128-bit lane.
#include "convert/v210_screened16.h"

#include <array>
#include <cstring>

#include "convert/cpu_tier.h"

namespace vidmora::convert {

// Field 4 p + k (k: Cb, Y'0, Cr, Y'1 of pair p of a group) is bits
// 10 (f % 3) up of word f / 3: Cb0 Y'0 Cr0 | Y'1 Cb1 Y'2 | Cr1 Y'3 Cb2 | Y'4 Cr2 Y'5.
void put_v210_pair(unsigned char* out, std::int64_t j, const PairCodes& c) noexcept {
    unsigned char* group = out + 16 * (j / 3);
    const std::int32_t codes[4] = {c.cb, c.y0, c.cr, c.y1};
    for (int k = 0; k < 4; ++k) {
        const int f = 4 * static_cast<int>(j % 3) + k;
        unsigned char* at = group + 4 * (f / 3);
        const int shift = 10 * (f % 3);
        const std::uint32_t w = static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
                                static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
        store_le32(at, (w & ~(0x3ffu << shift)) | static_cast<std::uint32_t>(codes[k]) << shift);
    }
}

}  // namespace vidmora::convert

#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
#include <immintrin.h>

#include "convert/rgb16_split_avx2.h"
#include "convert/screened_avx2.h"

namespace vidmora::convert {

#define VIDMORA_AVX2_FMA __attribute__((target("avx2,fma")))

namespace {

// Every value is computed in units of 2^-16 of a code (Affine16), 2^16 L
// plus one screen unit (ycc_screened.h's shifted form with u = 16), and
// truncated to t: the code in bits 16-25, the screen bits in the low word.
// A value is marked when its low word is below two screen units; otherwise
// t = k 2^16 + f with f from two screen units to 2^16 - 1, x lies from
// t to below (k + 1) 2^16, and if the screen unit exceeds the float error e,
// 2^16 L = x - 1 screen unit lies strictly between k 2^16 and (k + 1) 2^16:
// the code is k = t >> 16. In units u = 2^-16 of a code, x differs from
// 2^16 L + one screen unit by at most 2^-24 of each term's magnitude (for
// the rounded coefficients: 2^-8 u per code), one rounding of each of the
// three fused multiply-adds and two of the constant, each at most half an
// ulp of a value below 2^26 u (1024 codes): 2 u.
//  - With `Clamp` values reach 1120 codes (ycc_screened.h: M = 2048, e <=
//    11 M 2^-25, 44 u): the screen unit is 2^-10 of a code, 64 u. The float
//    values are first clamped to those of L = 0.5 and 1023.5 (whole numbers
//    of units, far from every step: the codes are 0 and 1023, not marked).
//  - Without it (full-range samples to narrow-range codes) every L and every
//    partial sum lies between 64 and 961 codes, the terms of Y' sum to at
//    most 876 codes and those of Cb or Cr to at most 896 (224 times four,
//    as at 8 bits): e <= 3.5 + 5 * 2 = 13.5 u, and the screen unit is 2^-12
//    of a code, 16 u, a quarter of the other and so a quarter of the marks.
template <bool Clamp>
inline constexpr int kV210Screen = Clamp ? 64 : 16;

// The pairs (of 24) in the four slots of the low lanes of the three
// vectors; the high lanes hold pair + 3. Counting the twelve low-lane slots
// across the vectors, even group 2 k has its pairs in slots 3 k .. 3 k + 2
// (odd group 2 k + 1 in the same high-lane slots), so its codes are moved
// into lanes 0-2 by at most one in-lane byte alignment.
constexpr int kSlotPair[3][4] = {{0, 1, 2, 6}, {7, 8, 12, 13}, {14, 18, 19, 20}};

// Codes of the 24 pairs of one vector: Y' of the first and the second pixel,
// Cb, Cr (32-bit lanes), and the marked lanes (low_word_marks).
struct Codes {
    __m256i y0, y1, u, v;
    unsigned marked;
};

// The codes of a group pair's three pairs in lanes 0-2 of each 128-bit lane,
// packed into its four words: each code shifted to its field (a shift of 32
// clears lane 3), then moved to its word: Cb0 Y'0 Cr0 | Y'1 Cb1 Y'2 |
// Cr1 Y'3 Cb2 | Y'4 Cr2 Y'5 with Y'0, Y'2, Y'4 from y0 and Y'1, Y'3, Y'5
// from y1.
VIDMORA_AVX2_FMA inline __m256i v210_words(__m256i y0, __m256i y1, __m256i u, __m256i v) noexcept {
    const __m256i in_order = _mm256_setr_epi32(0, 10, 20, 32, 0, 10, 20, 32);
    const __m256i wu = _mm256_sllv_epi32(u, in_order);
    const __m256i wv = _mm256_shuffle_epi32(_mm256_sllv_epi32(v, _mm256_setr_epi32(20, 0, 10, 32, 20, 0, 10, 32)),
                                            _MM_SHUFFLE(2, 1, 3, 0));
    const __m256i wy0 = _mm256_shuffle_epi32(_mm256_sllv_epi32(y0, _mm256_setr_epi32(10, 20, 0, 32, 10, 20, 0, 32)),
                                             _MM_SHUFFLE(2, 3, 1, 0));
    const __m256i wy1 = _mm256_shuffle_epi32(_mm256_sllv_epi32(y1, in_order), _MM_SHUFFLE(2, 1, 0, 3));
    return _mm256_or_si256(_mm256_or_si256(wu, wv), _mm256_or_si256(wy0, wy1));
}

template <bool Clamp>
struct V210Step {
    Affine16<10> luma, cb, cr;
    __m256i order, order_last;

    VIDMORA_AVX2_FMA explicit V210Step(const ScreenedCoefficients& s) noexcept
        : luma(s.y0, s.yr, s.yg, s.yb, kV210Screen<Clamp>), cb(s.b0, s.br, s.bg, s.bb, kV210Screen<Clamp>),
          cr(s.r0, s.rr, s.rg, s.rb, kV210Screen<Clamp>),
          order(rgb16_pair_order(0, 0)), order_last(rgb16_pair_order(2, 2)) {}

    // The samples of vector i of the 144 words at q, as pairs RR GG BB (X0 |
    // X1 << 16). Reads words 0-143 only: the load of the last pair starts
    // two words early.
    template <int I>
    VIDMORA_AVX2_FMA __attribute__((always_inline)) Rgb16Pairs samples(const std::uint16_t* q) const noexcept {
        const auto pair = [&](int slot) VIDMORA_AVX2_FMA {
            const bool last = I == 2 && slot == 3;
            const int p = kSlotPair[I][slot], back = last ? 2 : 0;
            return _mm256_shuffle_epi8(_mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(q + 6 * (p + 3) - back),
                                                           reinterpret_cast<const __m128i*>(q + 6 * p - back)),
                                       last ? order_last : order);
        };
        const __m256i p0 = pair(0), p1 = pair(1), p2 = pair(2), p3 = pair(3);
        // 32-bit lanes: RR GG BB of the slots' pairs, then in slot order.
        const __m256i lo01 = _mm256_unpacklo_epi32(p0, p1), hi01 = _mm256_unpackhi_epi32(p0, p1);
        const __m256i lo23 = _mm256_unpacklo_epi32(p2, p3), hi23 = _mm256_unpackhi_epi32(p2, p3);
        const __m256i rr = _mm256_unpacklo_epi64(lo01, lo23), gg = _mm256_unpackhi_epi64(lo01, lo23);
        const __m256i bb = _mm256_unpacklo_epi64(hi01, hi23);
        return {rr, gg, bb};
    }

    // The codes of one vector's samples.
    VIDMORA_AVX2_FMA __attribute__((always_inline)) Codes codes(const Rgb16Pairs& pairs) const noexcept {
        const PairSamples8 p = pair_samples(pairs.rr, pairs.gg, pairs.bb);
        const __m256 r0 = p.r0, g0 = p.g0, b0 = p.b0, r1 = p.r1, g1 = p.g1, b1 = p.b1;
        // Sums of two samples are integers below 2^17: exact in floats.
        const __m256 sr = _mm256_add_ps(r0, r1), sg = _mm256_add_ps(g0, g1), sb = _mm256_add_ps(b0, b1);
        const __m256i y0 = truncated16<10, Clamp>(luma(r0, g0, b0));
        const __m256i y1 = truncated16<10, Clamp>(luma(r1, g1, b1));
        const __m256i u = truncated16<10, Clamp>(cb(sr, sg, sb));
        const __m256i v = truncated16<10, Clamp>(cr(sr, sg, sb));
        Codes c;
        c.marked = low_word_marks(y0, y1, u, v, 2 * kV210Screen<Clamp>);
        c.y0 = _mm256_srli_epi32(y0, 16);
        c.y1 = _mm256_srli_epi32(y1, 16);
        c.u = _mm256_srli_epi32(u, 16);
        c.v = _mm256_srli_epi32(v, 16);
        return c;
    }

    // The words of the eight groups of the 144 words at q to out (128
    // bytes); returns the marked pairs as bits 0-23. `first` holds the
    // samples of vector 0 (read by the step before, so that their loads
    // overlap its arithmetic; as integer pairs, converted here: fewer
    // registers held across steps than their floats, and faster so); `next`
    // gets those of the step after when it is not null.
    VIDMORA_AVX2_FMA __attribute__((always_inline)) std::uint32_t operator()(const std::uint16_t* q,
                                                                              const Rgb16Pairs& first,
                                                                              Rgb16Pairs* next,
                                                                              unsigned char* out) const noexcept {
        const auto store = [&](int k, __m256i words) VIDMORA_AVX2_FMA {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * k), words);
        };
        // Each vector's words as soon as its codes are there (fewer live
        // registers), the samples of the following vector read first.
        const Rgb16Pairs second = samples<1>(q);
        const Codes a = codes(first);
        store(0, v210_words(a.y0, a.y1, a.u, a.v));
        const Rgb16Pairs third = samples<2>(q);
        const Codes b = codes(second);
        store(1, v210_words(_mm256_alignr_epi8(b.y0, a.y0, 12), _mm256_alignr_epi8(b.y1, a.y1, 12),
                            _mm256_alignr_epi8(b.u, a.u, 12), _mm256_alignr_epi8(b.v, a.v, 12)));
        if (next) *next = samples<0>(q + 144);
        const Codes c = codes(third);
        store(2, v210_words(_mm256_alignr_epi8(c.y0, b.y0, 8), _mm256_alignr_epi8(c.y1, b.y1, 8),
                            _mm256_alignr_epi8(c.u, b.u, 8), _mm256_alignr_epi8(c.v, b.v, 8)));
        store(3, v210_words(_mm256_bsrli_epi128(c.y0, 4), _mm256_bsrli_epi128(c.y1, 4), _mm256_bsrli_epi128(c.u, 4),
                            _mm256_bsrli_epi128(c.v, 4)));
        if (__builtin_expect((a.marked | b.marked | c.marked) == 0, 1)) return 0;
        return lanes_of_marks(a.marked) | lanes_of_marks(b.marked) << 8 | lanes_of_marks(c.marked) << 16;
    }
};

// Pair of bit 8 i + 4 h + s of the marks: slot s of vector i, lane h.
constexpr std::array<std::int8_t, 24> kPairOfMark = [] {
    std::array<std::int8_t, 24> t{};
    for (int i = 0; i < 3; ++i) {
        for (int h = 0; h < 2; ++h) {
            for (int s = 0; s < 4; ++s) t[8 * i + 4 * h + s] = static_cast<std::int8_t>(kSlotPair[i][s] + 3 * h);
        }
    }
    return t;
}();

template <bool Clamp>
VIDMORA_AVX2_FMA int screened_v210(const std::uint16_t* rgb, std::int64_t groups, const ScreenedCoefficients& s,
                                   unsigned char* out, std::int32_t* marked, int max_marked) noexcept {
    const V210Step<Clamp> step(s);
    int count = 0;
    const auto note = [&](std::int64_t g, std::uint32_t bits) {
        for (; bits != 0; bits &= bits - 1) {
            if (count < max_marked) marked[count] = static_cast<std::int32_t>(3 * g + kPairOfMark[__builtin_ctz(bits)]);
            ++count;
        }
    };
    std::int64_t g = 0;
    if (groups >= 8) {
        Rgb16Pairs first = step.template samples<0>(rgb);
        for (; g + 16 <= groups; g += 8) {
            Rgb16Pairs next;
            const std::uint32_t bits = step(rgb + 18 * g, first, &next, out + 16 * g);
            if (__builtin_expect(bits != 0, 0)) note(g, bits);
            first = next;
        }
        const std::uint32_t bits = step(rgb + 18 * g, first, nullptr, out + 16 * g);
        if (__builtin_expect(bits != 0, 0)) note(g, bits);
        g += 8;
    }
    if (g < groups) {
        // The last, shorter step through buffers; the marks of the pairs
        // beyond the groups are dropped.
        const std::int64_t n = groups - g;
        alignas(32) std::uint16_t in[144] = {};
        alignas(32) unsigned char words[128];
        std::memcpy(in, rgb + 18 * g, static_cast<std::size_t>(36 * n));
        std::uint32_t bits = step(in, step.template samples<0>(in), nullptr, words);
        for (std::uint32_t rest = bits; rest != 0; rest &= rest - 1) {
            const int b = __builtin_ctz(rest);
            if (kPairOfMark[b] >= 3 * n) bits &= ~(1u << b);
        }
        std::memcpy(out + 16 * g, words, static_cast<std::size_t>(16 * n));
        note(g, bits);
    }
    return count;
}

}  // namespace

int screened_v210_avx2(const std::uint16_t* rgb, std::int64_t groups, const ScreenedCoefficients& s, bool clamp,
                       unsigned char* out, std::int32_t* marked, int max_marked) noexcept {
    return clamp ? screened_v210<true>(rgb, groups, s, out, marked, max_marked)
                 : screened_v210<false>(rgb, groups, s, out, marked, max_marked);
}

ScreenedV210Kernel screened_v210_kernel16() noexcept {
    return cpu_tier() == CpuTier::avx2 ? screened_v210_avx2 : nullptr;
}

}  // namespace vidmora::convert

#else

namespace vidmora::convert {

int screened_v210_avx2(const std::uint16_t*, std::int64_t, const ScreenedCoefficients&, bool, unsigned char*,
                       std::int32_t*, int) noexcept {
    return 0;
}

ScreenedV210Kernel screened_v210_kernel16() noexcept { return nullptr; }

}  // namespace vidmora::convert

#endif
