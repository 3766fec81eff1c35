// 8-bit R'G'B' to 8-bit Y'CbCr codes computed in single precision and
// screened against a proven error bound, with the double-precision
// arithmetic of colour.h run only where the screen cannot decide.
//
// With 8-bit samples every code is a rounding of an affine function of
// integers. The Y' code rounds Ly = off + 0.5 + S * (kr nr + kg ng + kb nb)
// and a pair's chroma code rounds Lc = mid + 0.5 + s * (d0 + d1), where
// n = (x - black) / div and d = (nb - y) / (1 - kb) (or (nr - y) / (1 - kr));
// d0 + d1 is linear in the pair's sums R0 + R1, G0 + G1, B0 + B1. So
//   Ly = y0 + yr R + yg G + yb B,   Lc = c0 + cr SR + cg SG + cb SB,
// whose real coefficients follow from the luma coefficients and the ranges.
// The code is clamp(floor(L), 0, max) for the double arithmetic's value of L
// and for L itself alike, unless L lies within that arithmetic's error of a
// step (an integer from 1 to max).
//
// Here 2^12 L (L in units of 2^-12, so that the test below is one on the
// bits of an integer) is evaluated with the coefficients rounded to floats,
// in float arithmetic; scaling by a power of two changes no relative error.
// In units of a code: every value involved (coefficients times samples or
// sums, partial sums) has a magnitude below 512, so each of the six
// operations errs by at most 2^-16 (half a float ulp below 512) and each of
// the four rounded coefficients by at most 2^-24 of its term, below 2^-15:
// in all at most 6 * 2^-16 + 4 * 2^-15 < 2.2e-4. The double arithmetic errs
// by less than 1e-12. Where the float value is at least 2^-12 (2.44e-4) from
// every step, both lie between the same two steps and give the same code;
// elsewhere the pair of pixels is marked and its four codes are recomputed
// by the double arithmetic.
//
// About one pair in five hundred of a picture of random samples is marked,
// besides those with an exact L on a step (the luma coefficients are
// decimal fractions, so some sample combinations have one). A chunk with
// many marks (a flat field of such a colour) is recomputed whole by the
// vectorised double arithmetic, so no picture costs much more than that
// arithmetic alone.
#pragma once

#include <cstdint>

#include "convert/colour.h"
#include "convert/encode_common.h"

namespace vidmora::convert {

// Distance from a step, 2^-12 of a code, below which the float value does
// not decide the code; also the unit of the float arithmetic.
inline constexpr int kScreenBits = 12;
inline constexpr int kScreenScale = 1 << kScreenBits;

// The float coefficients of Ly and of the two chroma values.
struct ScreenedCoefficients {
    float y0, yr, yg, yb;
    float b0, br, bg, bb;  // Cb
    float r0, rr, rg, rb;  // Cr
};

// Coefficients for 8-bit samples of the given input range and 8-bit codes of
// the given output range. Computed in doubles from the same luma
// coefficients as the double arithmetic, then rounded to floats.
template <bool InNarrow, bool OutNarrow>
ScreenedCoefficients screened_coefficients(const LumaCoefficients& k) noexcept {
    const double div = InNarrow ? 219.0 : 255.0;
    const double black = InNarrow ? 16.0 : 0.0;
    const double luma_offset = (OutNarrow ? 16.0 : 0.0) + 0.5;
    const double luma_scale = (OutNarrow ? 219.0 : 255.0) / div;
    const double chroma_offset = 128.0 + 0.5;
    const double chroma_scale = (OutNarrow ? 56.0 : 63.75) / div;
    const double to_db = chroma_scale / (1.0 - k.kb);  // the double arithmetic's own divisors
    const double to_dr = chroma_scale / (1.0 - k.kr);

    // In units of 2^-12 of a code.
    const auto scaled = [](double x) { return static_cast<float>(kScreenScale * x); };
    const double yr = luma_scale * k.kr, yg = luma_scale * k.kg, yb = luma_scale * k.kb;
    // Sums of two samples: black counts twice.
    const double br = -to_db * k.kr, bg = -to_db * k.kg, bb = to_db * (1.0 - k.kb);
    const double rr = to_dr * (1.0 - k.kr), rg = -to_dr * k.kg, rb = -to_dr * k.kb;
    ScreenedCoefficients c{};
    c.y0 = scaled(luma_offset - black * (yr + yg + yb));
    c.yr = scaled(yr);
    c.yg = scaled(yg);
    c.yb = scaled(yb);
    c.b0 = scaled(chroma_offset - 2.0 * black * (br + bg + bb));
    c.br = scaled(br);
    c.bg = scaled(bg);
    c.bb = scaled(bb);
    c.r0 = scaled(chroma_offset - 2.0 * black * (rr + rg + rb));
    c.rr = scaled(rr);
    c.rg = scaled(rg);
    c.rb = scaled(rb);
    return c;
}

// floor(L) clamped to 0..255 from the float value of 2^12 L, and whether L
// lies within 2^-12 of a step, too close for that to be certain (-1), or not
// (0). In units of 2^-12 the test looks at the truncated value's low bits:
// 2^12 L lies in [2^12 n - 1, 2^12 n + 1) exactly when they are all ones or
// all zeros. Values below 1 or from 255 up clamp alike on both sides of
// their steps, so the clamped ends (0.5 and 255.5) are never marked.
inline std::int32_t screened_code(float scaled, std::int32_t& unsure) noexcept {
    constexpr float low = 0.5f * kScreenScale, high = 255.5f * kScreenScale;
    float v = scaled > low ? scaled : low;
    v = v < high ? v : high;
    const std::int32_t t = static_cast<std::int32_t>(v);  // below 2^20: exact
    unsure = (((t + 1) & (kScreenScale - 1)) - 2) >> 31;  // -1 when below 2 (integer arithmetic only: vectorises
                                                         // where a comparison's truth value would not)
    return t >> kScreenBits;
}

// Above this many marked pairs in a chunk the whole chunk is recomputed by
// the (vectorised) double arithmetic instead of pair by pair.
inline constexpr int kMaxFixups = 16;

// The 2vuy word (Cb, Y'0, Cr, Y'1 from the low byte up) of the pixels
// (r0, g0, b0) and (r1, g1, b1) of 8-bit samples by the double arithmetic,
// exactly as ycc_chunk and the other encoders compute it.
template <bool InNarrow, bool OutNarrow>
inline std::uint32_t exact_2vuy_word(std::int32_t r0, std::int32_t g0, std::int32_t b0, std::int32_t r1,
                                     std::int32_t g1, std::int32_t b1, const LumaCoefficients& k) noexcept {
    using L = YccLevels<8, OutNarrow>;
    const Normaliser<std::uint8_t, InNarrow> norm;
    const YDiff d0 = to_ycbcr(norm(r0), norm(g0), norm(b0), k);
    const YDiff d1 = to_ycbcr(norm(r1), norm(g1), norm(b1), k);
    return static_cast<std::uint32_t>(L::chroma_of_sum(d0.db + d1.db)) |
           static_cast<std::uint32_t>(L::luma(d0.y)) << 8 |
           static_cast<std::uint32_t>(L::chroma_of_sum(d0.dr + d1.dr)) << 16 |
           static_cast<std::uint32_t>(L::luma(d1.y)) << 24;
}

// The same for pair j of a chunk's planes.
template <bool InNarrow, bool OutNarrow>
inline std::uint32_t exact_2vuy_word(const Planes<std::uint8_t>& p, std::int64_t j,
                                     const LumaCoefficients& k) noexcept {
    return exact_2vuy_word<InNarrow, OutNarrow>(p.r[2 * j], p.g[2 * j], p.b[2 * j], p.r[2 * j + 1], p.g[2 * j + 1],
                                                p.b[2 * j + 1], k);
}

// The 2vuy words of `pairs` pairs of pixels of 8-bit samples (at most
// kChunk / 2; a row's odd last pixel is paired with a black one).
template <bool InNarrow, bool OutNarrow>
inline void screened_2vuy_words(const Planes<std::uint8_t>& p, std::int64_t pairs, const LumaCoefficients& k,
                                const ScreenedCoefficients& s, std::uint32_t* __restrict words) noexcept {
    alignas(64) std::int32_t marks[kChunk / 2];
    std::int32_t marked = 0;
    for (std::int64_t j = 0; j < pairs; ++j) {
        const float r0 = static_cast<float>(p.r[2 * j]), r1 = static_cast<float>(p.r[2 * j + 1]);
        const float g0 = static_cast<float>(p.g[2 * j]), g1 = static_cast<float>(p.g[2 * j + 1]);
        const float b0 = static_cast<float>(p.b[2 * j]), b1 = static_cast<float>(p.b[2 * j + 1]);
        // Sums of two samples are integers below 2^9: exact in floats.
        const float sr = r0 + r1, sg = g0 + g1, sb = b0 + b1;
        std::int32_t u0, u1, u2, u3;
        const std::int32_t y0 = screened_code(((s.y0 + s.yr * r0) + s.yg * g0) + s.yb * b0, u0);
        const std::int32_t y1 = screened_code(((s.y0 + s.yr * r1) + s.yg * g1) + s.yb * b1, u1);
        const std::int32_t cb = screened_code(((s.b0 + s.br * sr) + s.bg * sg) + s.bb * sb, u2);
        const std::int32_t cr = screened_code(((s.r0 + s.rr * sr) + s.rg * sg) + s.rb * sb, u3);
        words[j] = static_cast<std::uint32_t>(cb | y0 << 8 | cr << 16) | static_cast<std::uint32_t>(y1) << 24;
        const std::int32_t unsure = u0 | u1 | u2 | u3;
        marks[j] = unsure;
        marked -= unsure;
    }
    if (marked == 0) return;
    if (marked > kMaxFixups) {
        for (std::int64_t j = 0; j < pairs; ++j) words[j] = exact_2vuy_word<InNarrow, OutNarrow>(p, j, k);
        return;
    }
    for (std::int64_t j = 0; j < pairs; j += 8) {  // nearly all are zero: tested eight at a time
        std::int32_t any = 0;
        for (std::int64_t i = j; i < j + 8 && i < pairs; ++i) any |= marks[i];
        if (any == 0) continue;
        for (std::int64_t i = j; i < j + 8 && i < pairs; ++i) {
            if (marks[i] != 0) words[i] = exact_2vuy_word<InNarrow, OutNarrow>(p, i, k);
        }
    }
}

}  // namespace vidmora::convert
