// One pass from 16-bit R'G'B' to v210 on the AVX2 tier. Each 128-bit lane
// holds one group: its three pairs of pixels in 32-bit lanes 0-2 (lane 3
// is spare), so that every shuffle stays within its 128-bit lane and a
// group's four words come out of the lane that computed its codes: two
// groups (72 bytes in, 32 out) per step.
#include "convert/v210_screened16.h"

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

namespace vidmora::convert {

#define VIDMORA_AVX2_FMA __attribute__((target("avx2,fma")))

namespace {

// In-lane byte order that turns a pair's words R0 G0 B0 R1 G1 B1 (from word
// `at` of each 128-bit lane on) into the 32-bit lanes R0 | R1 << 16,
// G0 | G1 << 16, B0 | B1 << 16 and a zero lane.
VIDMORA_AVX2_FMA inline __m256i pair_order(int at) noexcept {
    const char b = static_cast<char>(2 * at);
    const __m128i lane = _mm_setr_epi8(b, b + 1, b + 6, b + 7, b + 2, b + 3, b + 8, b + 9, b + 4, b + 5, b + 10,
                                       b + 11, -1, -1, -1, -1);
    return _mm256_broadcastsi128_si256(lane);
}

// ((c0 + cr r) + cg g) + cb b in three fused multiply-adds, with c0 one
// unit (2^-u of a code) above the constant of ycc_screened.h (see
// screened_t10 below).
struct Affine8 {
    __m256 c0, cr, cg, cb;
    VIDMORA_AVX2_FMA Affine8(float a, float r, float g, float b) noexcept
        : c0(_mm256_set1_ps(a + 1.0f)), cr(_mm256_set1_ps(r)), cg(_mm256_set1_ps(g)), cb(_mm256_set1_ps(b)) {}
    VIDMORA_AVX2_FMA __m256 operator()(__m256 r, __m256 g, __m256 b) const noexcept {
        return _mm256_fmadd_ps(cb, b, _mm256_fmadd_ps(cg, g, _mm256_fmadd_ps(cr, r, c0)));
    }
};

// t' = the truncation of 2^u L + 1 (as ycc_screened.h's shifted form: the
// constant plus one unit, exact in floats), clamped first to 0.5 .. 1023.5
// units when `Clamp`; `near` gets t' & (unit - 2), zero exactly when
// t' mod unit is 0 or 1, i.e. when screened_code would mark the value.
// Otherwise the code is t' >> u.
template <bool Clamp>
VIDMORA_AVX2_FMA inline __m256i screened_t10(__m256 scaled, __m256i& near) noexcept {
    constexpr int bits = kScreenBitsFor<10>;
    constexpr float unit = static_cast<float>(1 << bits);
    if constexpr (Clamp) {
        scaled = _mm256_min_ps(_mm256_max_ps(scaled, _mm256_set1_ps(0.5f * unit)), _mm256_set1_ps(1023.5f * unit));
    }
    const __m256i t = _mm256_cvttps_epi32(scaled);
    near = _mm256_and_si256(t, _mm256_set1_epi32((1 << bits) - 2));
    return _mm256_srli_epi32(t, bits);
}

// The first and the second sample of the pairs in 32-bit lanes, as floats.
VIDMORA_AVX2_FMA inline __m256 first(__m256i v) noexcept {
    return _mm256_cvtepi32_ps(_mm256_and_si256(v, _mm256_set1_epi32(0xffff)));
}
VIDMORA_AVX2_FMA inline __m256 second(__m256i v) noexcept { return _mm256_cvtepi32_ps(_mm256_srli_epi32(v, 16)); }

template <bool Clamp>
struct V210Step {
    Affine8 luma, cb, cr;
    __m256i order0, order2;

    VIDMORA_AVX2_FMA explicit V210Step(const ScreenedCoefficients& s) noexcept
        : luma(s.y0, s.yr, s.yg, s.yb), cb(s.b0, s.br, s.bg, s.bb), cr(s.r0, s.rr, s.rg, s.rb),
          order0(pair_order(0)), order2(pair_order(2)) {}

    // The words of the two groups of the 36 words at q to out (32 bytes);
    // returns the marked pairs as bits 0-2 (first group) and 4-6 (second).
    // Reads words 0-35 of q only.
    VIDMORA_AVX2_FMA unsigned operator()(const std::uint16_t* q, unsigned char* out) const noexcept {
        const auto at = [&](int word) { return reinterpret_cast<const __m128i*>(q + word); };
        // Per lane (group at word 0 or 18): pair 0 from words 0-7, pair 1
        // from words 6-13, pair 2 from words 10-17 (starting at word 2 of
        // the load), each as RR GG BB 0.
        const __m256i p0 = _mm256_shuffle_epi8(_mm256_loadu2_m128i(at(18), at(0)), order0);
        const __m256i p1 = _mm256_shuffle_epi8(_mm256_loadu2_m128i(at(24), at(6)), order0);
        const __m256i p2 = _mm256_shuffle_epi8(_mm256_loadu2_m128i(at(28), at(10)), order2);
        // RR0 RR1 GG0 GG1 and BB0 BB1 0 0, then the channels of pairs 0-2
        // (lane 3: anything, its codes are dropped below).
        const __m256i t0 = _mm256_unpacklo_epi32(p0, p1), t1 = _mm256_unpackhi_epi32(p0, p1);
        const __m256i rr = _mm256_unpacklo_epi64(t0, p2);
        const __m256i gg = _mm256_castps_si256(
            _mm256_shuffle_ps(_mm256_castsi256_ps(t0), _mm256_castsi256_ps(p2), _MM_SHUFFLE(3, 1, 3, 2)));
        const __m256i bb = _mm256_blend_epi32(t1, p2, 0x44);
        const __m256 r0 = first(rr), g0 = first(gg), b0 = first(bb);
        const __m256 r1 = second(rr), g1 = second(gg), b1 = second(bb);
        // Sums of two samples are integers below 2^17: exact in floats.
        const __m256 sr = _mm256_add_ps(r0, r1), sg = _mm256_add_ps(g0, g1), sb = _mm256_add_ps(b0, b1);
        __m256i n0, n1, n2, n3;
        const __m256i y0 = screened_t10<Clamp>(luma(r0, g0, b0), n0);
        const __m256i y1 = screened_t10<Clamp>(luma(r1, g1, b1), n1);
        const __m256i u = screened_t10<Clamp>(cb(sr, sg, sb), n2);
        const __m256i v = screened_t10<Clamp>(cr(sr, sg, sb), n3);
        // The near values are not negative: a zero minimum is a zero among them.
        const __m256i unsure = _mm256_cmpeq_epi32(
            _mm256_min_epi32(_mm256_min_epi32(n0, n1), _mm256_min_epi32(n2, n3)), _mm256_setzero_si256());
        // Each code shifted to its field (a shift of 32 clears lane 3), then
        // moved to its word: Cb0 Y'0 Cr0 | Y'1 Cb1 Y'2 | Cr1 Y'3 Cb2 | Y'4 Cr2 Y'5
        // with Y'0, Y'2, Y'4 from y0 and Y'1, Y'3, Y'5 from y1.
        const __m256i in_order = _mm256_setr_epi32(0, 10, 20, 32, 0, 10, 20, 32);
        const __m256i wu = _mm256_sllv_epi32(u, in_order);
        const __m256i wv = _mm256_shuffle_epi32(_mm256_sllv_epi32(v, _mm256_setr_epi32(20, 0, 10, 32, 20, 0, 10, 32)),
                                                _MM_SHUFFLE(2, 1, 3, 0));
        const __m256i wy0 = _mm256_shuffle_epi32(
            _mm256_sllv_epi32(y0, _mm256_setr_epi32(10, 20, 0, 32, 10, 20, 0, 32)), _MM_SHUFFLE(2, 3, 1, 0));
        const __m256i wy1 = _mm256_shuffle_epi32(_mm256_sllv_epi32(y1, in_order), _MM_SHUFFLE(2, 1, 0, 3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_or_si256(_mm256_or_si256(wu, wv), _mm256_or_si256(wy0, wy1)));
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(unsure))) & 0x77u;
    }
};

template <bool Clamp>
VIDMORA_AVX2_FMA int screened_v210(const std::uint16_t* rgb, std::int64_t groups, const ScreenedCoefficients& s,
                                   unsigned char* out, std::int32_t* marked) noexcept {
    const V210Step<Clamp> step(s);
    int count = 0;
    // Pairs 3 g + 0..2 for bits 0-2, 3 g + 3..5 for bits 4-6.
    const auto note = [&](std::int64_t g, unsigned bits) {
        for (; bits != 0; bits &= bits - 1) {
            const int b = __builtin_ctz(bits);
            if (count < kMaxFixups) marked[count] = static_cast<std::int32_t>(3 * g + b - (b >> 2));
            ++count;
        }
    };
    std::int64_t g = 0;
    for (; g + 2 <= groups; g += 2) {
        const unsigned bits = step(rgb + 18 * g, out + 16 * g);
        if (__builtin_expect(bits != 0, 0)) note(g, bits);
    }
    if (g < groups) {
        // The last, single group through buffers.
        alignas(32) std::uint16_t in[36] = {};
        alignas(32) unsigned char words[32];
        std::memcpy(in, rgb + 18 * g, 36);
        const unsigned bits = step(in, words) & 0x7u;
        std::memcpy(out + 16 * g, words, 16);
        note(g, bits);
    }
    return count;
}

}  // namespace

int screened_v210_avx2(const std::uint16_t* rgb, std::int64_t groups, const ScreenedCoefficients& s, bool clamp,
                       unsigned char* out, std::int32_t* marked) noexcept {
    return clamp ? screened_v210<true>(rgb, groups, s, out, marked)
                 : screened_v210<false>(rgb, groups, s, out, marked);
}

ScreenedV210Kernel screened_v210_kernel16() noexcept {
    return cpu_tier() == CpuTier::avx2 ? screened_v210_avx2 : nullptr;
}

}  // namespace vidmora::convert

#else

namespace vidmora::convert {

int screened_v210_avx2(const std::uint16_t*, std::int64_t, const ScreenedCoefficients&, bool, unsigned char*,
                       std::int32_t*) noexcept {
    return 0;
}

ScreenedV210Kernel screened_v210_kernel16() noexcept { return nullptr; }

}  // namespace vidmora::convert

#endif
