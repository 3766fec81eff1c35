#include "convert/ycc_screened_kernel.h"

#include <cstring>

#include "convert/cpu_tier.h"
#include "convert/screened_2vuy_avx2.h"
#include "convert/screened_steps_avx2.h"

// -DVIDMORA_NO_VARIANTS keeps only the portable code, so that the test suite
// can hold it to the reference on any machine.
#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
#include <immintrin.h>

namespace vidmora::convert {

#define VIDMORA_AVX512_VBMI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
#define VIDMORA_AVX512_BW __attribute__((target("avx512f,avx512bw,avx512vl")))

ScreenedYcc16Kernel screened_ycc16_kernel() noexcept {
    switch (cpu_tier()) {
        case CpuTier::avx512: return screened_ycc16_avx512;
        case CpuTier::avx2: return screened_ycc16_avx2;
        default: return nullptr;
    }
}

namespace {

// Byte indices that put byte 6 j + c of 96 bytes (six bytes per pair of
// pixels) into the low byte of 32-bit lane j.
struct LaneBytes {
    std::uint8_t index[64];
};
constexpr LaneBytes pair_lane_byte_table(int c) {
    LaneBytes t{};
    for (int j = 0; j < 16; ++j) t.index[4 * j] = static_cast<std::uint8_t>(6 * j + c);
    return t;
}
template <int C>
VIDMORA_AVX512_VBMI inline __m512i pair_lane_bytes() noexcept {
    alignas(64) static constexpr LaneBytes t = pair_lane_byte_table(C);
    return _mm512_load_si512(t.index);
}

// The sixteen samples picked by `at` from the 128 bytes lo, hi, as floats.
VIDMORA_AVX512_VBMI inline __m512 samples(__m512i lo, __m512i hi, __m512i at) noexcept {
    constexpr __mmask64 low_byte_of_each_lane = 0x1111111111111111ULL;
    return _mm512_cvtepi32_ps(_mm512_maskz_permutex2var_epi8(low_byte_of_each_lane, lo, at, hi));
}

// Word indices that put word 6 i + c of 96 words (six words per pair of
// pixels, in three vectors a, b, c) into the low word of 32-bit lane i:
// `first` from the words 0-63 (a, b) for the lanes whose word lies there,
// `second` from the words 32-95 (b, c) for the others; the masks keep those
// low words and zero the rest.
struct PairLaneWords {
    __m512i first_at, second_at;
    __mmask32 first, second;
};

struct LaneWords {
    std::uint16_t first[32], second[32];
    std::uint32_t first_mask, second_mask;
};
constexpr LaneWords pair_lane_word_table(int c) {
    LaneWords t{};
    for (int i = 0; i < 16; ++i) {
        const int w = 6 * i + c;
        if (w < 64) {
            t.first[2 * i] = static_cast<std::uint16_t>(w);
            t.first_mask |= 1u << (2 * i);
        } else {
            t.second[2 * i] = static_cast<std::uint16_t>(w - 32);
            t.second_mask |= 1u << (2 * i);
        }
    }
    return t;
}
template <int C>
VIDMORA_AVX512_BW inline PairLaneWords pair_lane_words() noexcept {
    alignas(64) static constexpr LaneWords t = pair_lane_word_table(C);
    return {_mm512_load_si512(t.first), _mm512_load_si512(t.second), t.first_mask, t.second_mask};
}

// The sixteen samples picked by `at` from the 96 words a, b, c, as floats.
VIDMORA_AVX512_BW inline __m512 samples16(__m512i a, __m512i b, __m512i c, const PairLaneWords& at) noexcept {
    const __m512i lo = _mm512_maskz_permutex2var_epi16(at.first, a, at.first_at, b);
    const __m512i hi = _mm512_maskz_permutex2var_epi16(at.second, b, at.second_at, c);
    return _mm512_cvtepi32_ps(_mm512_or_si512(lo, hi));
}

// The mask of the first `n` of 32 words (n may lie outside 0..32).
inline __mmask32 first_words(std::int64_t n) noexcept {
    return n >= 32 ? ~__mmask32{0} : n <= 0 ? __mmask32{0} : static_cast<__mmask32>((1u << n) - 1);
}

// ((c0 + cr r) + cg g) + cb b in three fused multiply-adds: three
// roundings of values below M instead of ycc_screened.h's six, so the
// error stays within its bound.
VIDMORA_AVX512_BW inline __m512 affine(__m512 c0, __m512 cr, __m512 cg, __m512 cb, __m512 r, __m512 g,
                                       __m512 b) noexcept {
    return _mm512_fmadd_ps(cb, b, _mm512_fmadd_ps(cg, g, _mm512_fmadd_ps(cr, r, c0)));
}

// screened_code for sixteen values of codes of `Bits` bits; lanes too close
// to a step are added to `unsure`.
template <int Bits>
VIDMORA_AVX512_BW inline __m512i screened_codes(__m512 scaled, __mmask16& unsure) noexcept {
    constexpr int bits = kScreenBitsFor<Bits>;
    constexpr float unit = static_cast<float>(1 << bits);
    const __m512 v = _mm512_min_ps(_mm512_max_ps(scaled, _mm512_set1_ps(0.5f * unit)),
                                   _mm512_set1_ps((static_cast<float>((1 << Bits) - 1) + 0.5f) * unit));
    const __m512i t = _mm512_cvttps_epi32(v);
    const __m512i low_bits = _mm512_and_si512(_mm512_add_epi32(t, _mm512_set1_epi32(1)),
                                              _mm512_set1_epi32((1 << bits) - 1));
    unsure |= _mm512_cmplt_epu32_mask(low_bits, _mm512_set1_epi32(2));
    return _mm512_srli_epi32(t, bits);
}

struct Broadcast {
    __m512 c0, cr, cg, cb;
    VIDMORA_AVX512_BW Broadcast(float a, float r, float g, float b) noexcept
        : c0(_mm512_set1_ps(a)), cr(_mm512_set1_ps(r)), cg(_mm512_set1_ps(g)), cb(_mm512_set1_ps(b)) {}
    VIDMORA_AVX512_BW __m512 operator()(__m512 r, __m512 g, __m512 b) const noexcept {
        return affine(c0, cr, cg, cb, r, g, b);
    }
};

template <int Bits>
VIDMORA_AVX512_BW int screened_ycc16(const std::uint16_t* rgb, std::int64_t pairs, const ScreenedCoefficients& s,
                                     std::int32_t* y, std::int32_t* cb_codes, std::int32_t* cr_codes,
                                     std::uint16_t* marks) noexcept {
    const PairLaneWords r0_at = pair_lane_words<0>(), g0_at = pair_lane_words<1>(), b0_at = pair_lane_words<2>();
    const PairLaneWords r1_at = pair_lane_words<3>(), g1_at = pair_lane_words<4>(), b1_at = pair_lane_words<5>();
    const Broadcast luma(s.y0, s.yr, s.yg, s.yb), cb(s.b0, s.br, s.bg, s.bb), cr(s.r0, s.rr, s.rg, s.rb);
    // Y' codes of pixels 2 i (lane i of the first) and 2 i + 1 (of the second)
    // in pixel order.
    const __m512i pixels_lo = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i pixels_hi = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    int marked = 0;
    // Whole steps of 16 pairs load and store whole vectors; the last, shorter
    // step masks its loads and stores.
    const auto step = [&](std::int64_t j, std::int64_t n, bool whole) VIDMORA_AVX512_BW {
        const std::int64_t words = 6 * n;  // at most 96: masked loads touch no word beyond them
        const std::uint16_t* q = rgb + 6 * j;
        const auto load = [&](int at) VIDMORA_AVX512_BW {
            return whole ? _mm512_loadu_si512(q + at) : _mm512_maskz_loadu_epi16(first_words(words - at), q + at);
        };
        const __m512i a = load(0), b = load(32), c = load(64);
        const __m512 r0 = samples16(a, b, c, r0_at), g0 = samples16(a, b, c, g0_at), b0 = samples16(a, b, c, b0_at);
        const __m512 r1 = samples16(a, b, c, r1_at), g1 = samples16(a, b, c, g1_at), b1 = samples16(a, b, c, b1_at);
        // Sums of two samples are integers below 2^17: exact in floats.
        const __m512 sr = _mm512_add_ps(r0, r1), sg = _mm512_add_ps(g0, g1), sb = _mm512_add_ps(b0, b1);
        __mmask16 unsure = 0;
        const __m512i y0 = screened_codes<Bits>(luma(r0, g0, b0), unsure);
        const __m512i y1 = screened_codes<Bits>(luma(r1, g1, b1), unsure);
        const __m512i u = screened_codes<Bits>(cb(sr, sg, sb), unsure);
        const __m512i v = screened_codes<Bits>(cr(sr, sg, sb), unsure);
        const __mmask16 valid = static_cast<__mmask16>((1u << n) - 1);
        const std::int64_t pixels = 2 * n;
        const auto store = [&](std::int32_t* to, __mmask16 lanes, __m512i v) VIDMORA_AVX512_BW {
            if (whole) {
                _mm512_storeu_si512(to, v);
            } else {
                _mm512_mask_storeu_epi32(to, lanes, v);
            }
        };
        store(y + 2 * j, static_cast<__mmask16>(first_words(pixels)), _mm512_permutex2var_epi32(y0, pixels_lo, y1));
        store(y + 2 * j + 16, static_cast<__mmask16>(first_words(pixels - 16)),
              _mm512_permutex2var_epi32(y0, pixels_hi, y1));
        store(cb_codes + j, valid, u);
        store(cr_codes + j, valid, v);
        unsure &= valid;
        marks[j / 16] = unsure;
        marked += __builtin_popcount(unsure);
    };
    std::int64_t j = 0;
    for (; j + 16 <= pairs; j += 16) step(j, 16, true);
    if (j < pairs) step(j, pairs - j, false);
    return marked;
}

VIDMORA_AVX512_VBMI
int screened_2vuy_words_avx512(const std::uint8_t* rgb, std::int64_t pairs, const ScreenedCoefficients& s,
                               bool /* clamps always */, unsigned char* out, std::uint16_t* marks) noexcept {
    const __m512i r0_at = pair_lane_bytes<0>(), g0_at = pair_lane_bytes<1>(), b0_at = pair_lane_bytes<2>();
    const __m512i r1_at = pair_lane_bytes<3>(), g1_at = pair_lane_bytes<4>(), b1_at = pair_lane_bytes<5>();
    const Broadcast luma(s.y0, s.yr, s.yg, s.yb), cb(s.b0, s.br, s.bg, s.bb), cr(s.r0, s.rr, s.rg, s.rb);
    int marked = 0;
    // Whole steps of 16 pairs load and store whole vectors; the last, shorter
    // step masks its loads and stores.
    const auto step = [&](std::int64_t j, std::int64_t n, bool whole) VIDMORA_AVX512_VBMI {
        const std::int64_t bytes = 6 * n;  // at most 96: masked loads touch no byte beyond them
        const __m512i lo = whole ? _mm512_loadu_si512(rgb + 6 * j)
                                 : _mm512_maskz_loadu_epi8(bytes >= 64 ? ~__mmask64{0} : (__mmask64{1} << bytes) - 1,
                                                           rgb + 6 * j);
        const __m512i hi =
            whole ? _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgb + 6 * j + 64)))
                  : _mm512_maskz_loadu_epi8(bytes <= 64 ? __mmask64{0} : (__mmask64{1} << (bytes - 64)) - 1,
                                            rgb + 6 * j + 64);
        const __m512 r0 = samples(lo, hi, r0_at), g0 = samples(lo, hi, g0_at), b0 = samples(lo, hi, b0_at);
        const __m512 r1 = samples(lo, hi, r1_at), g1 = samples(lo, hi, g1_at), b1 = samples(lo, hi, b1_at);
        // Sums of two samples are integers below 2^9: exact in floats.
        const __m512 sr = _mm512_add_ps(r0, r1), sg = _mm512_add_ps(g0, g1), sb = _mm512_add_ps(b0, b1);
        __mmask16 unsure = 0;
        const __m512i y0 = screened_codes<8>(luma(r0, g0, b0), unsure);
        const __m512i y1 = screened_codes<8>(luma(r1, g1, b1), unsure);
        const __m512i u = screened_codes<8>(cb(sr, sg, sb), unsure);
        const __m512i v = screened_codes<8>(cr(sr, sg, sb), unsure);
        const __m512i words = _mm512_or_si512(_mm512_or_si512(u, _mm512_slli_epi32(y0, 8)),
                                              _mm512_or_si512(_mm512_slli_epi32(v, 16), _mm512_slli_epi32(y1, 24)));
        const __mmask16 valid = static_cast<__mmask16>((1u << n) - 1);
        if (whole) {
            _mm512_storeu_si512(out + 4 * j, words);
        } else {
            _mm512_mask_storeu_epi32(out + 4 * j, valid, words);
        }
        unsure &= valid;
        marks[j / 16] = unsure;
        marked += __builtin_popcount(unsure);
    };
    std::int64_t j = 0;
    for (; j + 16 <= pairs; j += 16) step(j, 16, true);
    if (j < pairs) step(j, pairs - j, false);
    return marked;
}

#define VIDMORA_AVX2_FMA __attribute__((target("avx2,fma")))

// 8-bit samples to 2vuy words through exact integer sums: with the luma
// coefficients as whole ten-thousandths (ScreenedCoefficients::dr, dg,
// db), D = dr R + dg G + db B of a pixel and E = 10^4 S - D0 - D1 of a pair
// (S the sum of its B' or R') are integers (below 2^22 and 2^23), summed
// exactly by 16-bit multiply-adds, and every value is one fused
// multiply-add of a float of one of them: Ly = dy0 + dys D, Cb = dc0 + dbs
// Eb, Cr = dc0 + drs Er. The matrices' decimals are the doubles of
// luma_coefficients to within 2^-50 each, which moves L by less than 1e-12
// of a code, within the room the screen leaves (below).
//
// In units u = 2^-16 of a code (Screened2vuyWords, whose words and screen
// test these values go through), a value errs from 2^16 L + one screen unit
// by the rounding of its scale (2^-24 of the term: at most 219 codes for Y'
// and 112 for Cb or Cr from full-range samples to narrow-range codes, so
// 0.86 u; 280 codes, 1.1 u, otherwise), one rounding of the fused
// multiply-add and two of the constant (0.5 u each below 256 codes, 1 u
// below 512): at most 2.4 u, or 4.1 u, below the screen units of 4 u and 16
// u. The screen proof of screened_2vuy_avx2.h then holds as it stands.

// Byte shuffles that widen the samples of the two pairs of pixels of a
// 128-bit lane (six bytes each, from byte `at` and `at` + 6 on) to 16-bit
// words: `rg` gives R'G' of the first pixel of the first pair, of the
// first pixel of the second pair, then of the second pixels (32-bit lanes
// R' | G' << 16); `b` gives B'0 | B'1 << 16 of the first pair and of the
// second (then zeros).
struct PixelWords8 {
    std::int8_t rg[32], b[32];
};
constexpr PixelWords8 pixel_words8(int at_low, int at_high) {
    PixelWords8 t{};
    for (int k = 0; k < 32; ++k) t.rg[k] = t.b[k] = -1;
    for (int lane = 0; lane < 2; ++lane) {
        const int at = lane == 0 ? at_low : at_high;
        for (int pair = 0; pair < 2; ++pair) {
            for (int pixel = 0; pixel < 2; ++pixel) {
                const int from = at + 6 * pair + 3 * pixel;  // R' of the pixel
                const int rg = 16 * lane + 8 * pixel + 4 * pair;
                t.rg[rg] = static_cast<std::int8_t>(from);
                t.rg[rg + 2] = static_cast<std::int8_t>(from + 1);
                t.b[16 * lane + 4 * pair + 2 * pixel] = static_cast<std::int8_t>(from + 2);
            }
        }
    }
    return t;
}

VIDMORA_AVX2_FMA inline __m256i load_bytes32(const std::int8_t* p) noexcept {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

// The 2vuy words of eight pairs (48 bytes at q) to out (32 bytes); returns
// the marked pairs as bits 0-7.
template <bool Clamp>
struct Screened2vuy8 {
    using Words = Screened2vuyWords<Clamp>;
    __m256i x_rg, x_b, y_rg, y_b;
    __m256i k_rg, k_b0, k_b1, ten_k_first, ten_k_both;
    __m256 ys, y0, bs, rs, c0;

    VIDMORA_AVX2_FMA explicit Screened2vuy8(const ScreenedCoefficients& s) noexcept {
        // x = q[0..15] | q[24..39] holds pairs 0, 1 | 4, 5 from byte 0;
        // y = q[12..27] | q[32..47] holds pairs 2, 3 from byte 0 | 6, 7 from byte 4.
        alignas(32) static constexpr PixelWords8 x = pixel_words8(0, 0), y = pixel_words8(0, 4);
        x_rg = load_bytes32(x.rg);
        x_b = load_bytes32(x.b);
        y_rg = load_bytes32(y.rg);
        y_b = load_bytes32(y.b);
        const auto words = [&](std::int32_t low, std::int32_t high) VIDMORA_AVX2_FMA {
            return _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(low) |
                                                      static_cast<std::uint32_t>(high) << 16));
        };
        k_rg = words(s.dr, s.dg);
        k_b0 = words(s.db, 0);
        k_b1 = words(0, s.db);
        ten_k_first = words(10000, 0);
        ten_k_both = words(10000, 10000);
        // The constants one screen unit up (the shifted form).
        ys = in_units16<8>(s.dys);
        bs = in_units16<8>(s.dbs);
        rs = in_units16<8>(s.drs);
        y0 = shifted_in_units16<8>(s.dy0, Words::kScreen);
        c0 = shifted_in_units16<8>(s.dc0, Words::kScreen);
    }

    // R'G' of the first and of the second pixels and B'0 | B'1 << 16 of
    // the eight pairs (pairs 0-3 in the low lane, 4-7 in the high one).
    struct Pairs {
        __m256i rg0, rg1, bb;
    };
    VIDMORA_AVX2_FMA Pairs pairs(const std::uint8_t* q) const noexcept {
        const __m256i x = load_lanes(q + 24, q);
        const __m256i y = load_lanes(q + 32, q + 12);
        const __m256i a = _mm256_shuffle_epi8(x, x_rg), c = _mm256_shuffle_epi8(y, y_rg);
        return {_mm256_unpacklo_epi64(a, c), _mm256_unpackhi_epi64(a, c),
                _mm256_unpacklo_epi64(_mm256_shuffle_epi8(x, x_b), _mm256_shuffle_epi8(y, y_b))};
    }

    VIDMORA_AVX2_FMA unsigned words(const Pairs& p, unsigned char* out) const noexcept {
        const __m256i d0 = _mm256_add_epi32(_mm256_madd_epi16(p.rg0, k_rg), _mm256_madd_epi16(p.bb, k_b0));
        const __m256i d1 = _mm256_add_epi32(_mm256_madd_epi16(p.rg1, k_rg), _mm256_madd_epi16(p.bb, k_b1));
        const __m256i d = _mm256_add_epi32(d0, d1);
        // R'0 + R'1 in the low words (sums below 2^9).
        const __m256i rg = _mm256_add_epi16(p.rg0, p.rg1);
        const __m256i er = _mm256_sub_epi32(_mm256_madd_epi16(rg, ten_k_first), d);
        const __m256i eb = _mm256_sub_epi32(_mm256_madd_epi16(p.bb, ten_k_both), d);
        const typename Words::Values v{_mm256_fmadd_ps(ys, _mm256_cvtepi32_ps(d0), y0),
                                       _mm256_fmadd_ps(ys, _mm256_cvtepi32_ps(d1), y0),
                                       _mm256_fmadd_ps(bs, _mm256_cvtepi32_ps(eb), c0),
                                       _mm256_fmadd_ps(rs, _mm256_cvtepi32_ps(er), c0)};
        return Words::store(v, out);
    }

    VIDMORA_AVX2_FMA unsigned operator()(const std::uint8_t* q, unsigned char* out) const noexcept {
        return words(pairs(q), out);
    }
};

template <bool Clamp>
VIDMORA_AVX2_FMA int screened_2vuy_words_avx2(const std::uint8_t* rgb, std::int64_t pairs,
                                              const ScreenedCoefficients& s, unsigned char* out,
                                              std::uint16_t* marks) noexcept {
    const Screened2vuy8<Clamp> step(s);
    // The next step's pairs are read ahead, their arithmetic done with the
    // step itself: fewer registers held across steps.
    return screened_steps_overlapped(
        rgb, pairs, marks, [&](const std::uint8_t* q) VIDMORA_AVX2_FMA { return step.pairs(q); },
        [&](std::int64_t j, const typename Screened2vuy8<Clamp>::Pairs& p)
            VIDMORA_AVX2_FMA { return step.words(p, out + 4 * j); },
        [&](std::int64_t j, std::int64_t n, const std::uint8_t* q) VIDMORA_AVX2_FMA {
            alignas(32) unsigned char words[32];
            const unsigned bits = step(q, words);
            std::memcpy(out + 4 * j, words, static_cast<std::size_t>(4 * n));
            return bits;
        });
}

int screened_2vuy_words_avx2(const std::uint8_t* rgb, std::int64_t pairs, const ScreenedCoefficients& s, bool clamp,
                             unsigned char* out, std::uint16_t* marks) noexcept {
    return clamp ? screened_2vuy_words_avx2<true>(rgb, pairs, s, out, marks)
                 : screened_2vuy_words_avx2<false>(rgb, pairs, s, out, marks);
}

}  // namespace

Screened2vuyKernel screened_2vuy_kernel(const ScreenedCoefficients& s) noexcept {
    if (cpu_tier_has_vbmi()) return screened_2vuy_words_avx512;
    if (cpu_tier() >= CpuTier::avx2 && s.dr + s.dg + s.db == 10000) return screened_2vuy_words_avx2;
    return nullptr;
}

int screened_ycc16_avx512(const std::uint16_t* rgb, std::int64_t pairs, const ScreenedCoefficients& s, int bits,
                          std::int32_t* y, std::int32_t* cb, std::int32_t* cr, std::uint16_t* marks) noexcept {
    return bits == 8 ? screened_ycc16<8>(rgb, pairs, s, y, cb, cr, marks)
                     : screened_ycc16<10>(rgb, pairs, s, y, cb, cr, marks);
}

}  // namespace vidmora::convert

#else

namespace vidmora::convert {

Screened2vuyKernel screened_2vuy_kernel(const ScreenedCoefficients&) noexcept { return nullptr; }

ScreenedYcc16Kernel screened_ycc16_kernel() noexcept { return nullptr; }

int screened_ycc16_avx512(const std::uint16_t*, std::int64_t, const ScreenedCoefficients&, int, std::int32_t*,
                          std::int32_t*, std::int32_t*, std::uint16_t*) noexcept {
    return 0;
}

}  // namespace vidmora::convert

#endif
