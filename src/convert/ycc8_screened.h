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
// Here 2^11 L (L in units of 2^-11, so that the test below is one on the
// bits of an integer) is evaluated with the coefficients rounded to floats,
// in float arithmetic; scaling by a power of two changes no relative error.
// In units of a code: every value involved (coefficients times samples or
// sums, partial sums) has a magnitude below 512, so each of the six
// operations errs by at most 2^-16 (half a float ulp below 512) and each of
// the four rounded coefficients by at most 2^-24 of its term, below 2^-15:
// in all at most 6 * 2^-16 + 4 * 2^-15 < 2.2e-4. The double arithmetic errs
// by less than 1e-12. Where the float value is at least 2^-11 (4.9e-4) from
// every step, both lie between the same two steps and give the same code;
// elsewhere the pixel (Y') or the pair (chroma) is marked and recomputed by
// the double arithmetic.
//
// About one value in a thousand of a picture of random samples is marked,
// plus those whose real L falls on a half-integer step (the luma
// coefficients are decimal fractions, so some sample combinations do). A
// chunk with many marks (a flat field of such a colour) is recomputed whole
// by the vectorised double arithmetic, so no picture costs much more than
// that arithmetic alone.
#pragma once

#include <cstdint>
#include <cstring>

#include "convert/colour.h"
#include "convert/encode_common.h"

namespace vidmora::convert {

// Distance from a step, 2^-11 of a code, below which the float value does
// not decide the code; also the unit of the float arithmetic.
inline constexpr int kScreenBits = 11;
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

    // In units of 2^-11 of a code.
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

// floor(L) clamped to 0..255 from the float value of 2^11 L, and whether L
// lies within 2^-11 of a step, too close for that to be certain (1), or not
// (0). In units of 2^-11 the test looks at the truncated value's low bits:
// 2^11 L lies in [2^11 n - 1, 2^11 n + 1) exactly when they are all ones or
// all zeros. Values below 1 or from 255 up clamp alike on both sides of
// their steps, so the clamped ends (0.5 and 255.5) are never marked.
inline std::int32_t screened_code(float scaled, std::int32_t& unsure) noexcept {
    constexpr float low = 0.5f * kScreenScale, high = 255.5f * kScreenScale;
    float v = scaled > low ? scaled : low;
    v = v < high ? v : high;
    const std::int32_t t = static_cast<std::int32_t>(v);  // below 2^20: exact
    unsure = ((t + 1) & (kScreenScale - 1)) < 2;
    return t >> kScreenBits;
}

// Calls f(i) for each nonzero marks[i], i < n, where the array holds zeros
// from n up to the next multiple of 8: tested eight at a time, as nearly
// all are zero.
template <class F>
inline void for_each_mark(const std::int32_t* marks, std::int64_t n, F&& f) {
    for (std::int64_t i = 0; i < n; i += 8) {
        std::int32_t any = 0;
        for (int j = 0; j < 8; ++j) any |= marks[i + j];
        if (any == 0) continue;
        for (int j = 0; j < 8; ++j) {
            if (marks[i + j] != 0) f(i + j);
        }
    }
}

inline int count_marks(const std::int32_t* marks, std::int64_t n) noexcept {
    int count = 0;
    for (std::int64_t i = 0; i < n; ++i) count += marks[i];
    return count;
}

// Above this many marks in a chunk the whole chunk is recomputed by the
// vectorised double arithmetic instead of value by value.
inline constexpr int kMaxFixups = 24;

// Y' codes and chroma codes of `padded` pixels of 8-bit samples (a multiple
// of 2, at most kChunk; a row's odd last pixel is paired with a black one),
// exactly as ycc_chunk computes them.
template <bool InNarrow, bool OutNarrow>
inline void ycc8_chunk_screened(const Planes<std::uint8_t>& p, std::int64_t padded, const LumaCoefficients k,
                                const ScreenedCoefficients& s, YccChunk& c) noexcept {
    using L = YccLevels<8, OutNarrow>;
    const Normaliser<std::uint8_t, InNarrow> norm;
    alignas(64) std::int32_t mark_y[kChunk];
    alignas(64) std::int32_t mark_cb[kChunk / 2];
    alignas(64) std::int32_t mark_cr[kChunk / 2];
    const std::int64_t pairs = padded / 2;

    for (std::int64_t i = 0; i < padded; ++i) {
        const float l = ((s.y0 + s.yr * static_cast<float>(p.r[i])) + s.yg * static_cast<float>(p.g[i])) +
                        s.yb * static_cast<float>(p.b[i]);
        c.y[i] = screened_code(l, mark_y[i]);
    }
    for (std::int64_t j = 0; j < pairs; ++j) {
        const float sr = static_cast<float>(p.r[2 * j] + p.r[2 * j + 1]);
        const float sg = static_cast<float>(p.g[2 * j] + p.g[2 * j + 1]);
        const float sb = static_cast<float>(p.b[2 * j] + p.b[2 * j + 1]);
        c.cb[j] = screened_code(((s.b0 + s.br * sr) + s.bg * sg) + s.bb * sb, mark_cb[j]);
        c.cr[j] = screened_code(((s.r0 + s.rr * sr) + s.rg * sg) + s.rb * sb, mark_cr[j]);
    }

    const int marks = count_marks(mark_y, padded) + count_marks(mark_cb, pairs) + count_marks(mark_cr, pairs);
    if (marks == 0) return;
    if (marks > kMaxFixups) {
        ycc_chunk<std::uint8_t, InNarrow, 8, OutNarrow>(p, padded, padded, k, norm, c);
        return;
    }
    for (std::int64_t i = padded; i % 8 != 0; ++i) mark_y[i] = 0;
    for (std::int64_t j = pairs; j % 8 != 0; ++j) mark_cb[j] = mark_cr[j] = 0;
    const auto pixel = [&](std::int64_t i) { return to_ycbcr(norm(p.r[i]), norm(p.g[i]), norm(p.b[i]), k); };
    for_each_mark(mark_y, padded, [&](std::int64_t i) { c.y[i] = L::luma(pixel(i).y); });
    for_each_mark(mark_cb, pairs, [&](std::int64_t j) {
        c.cb[j] = L::chroma_of_sum(pixel(2 * j).db + pixel(2 * j + 1).db);
    });
    for_each_mark(mark_cr, pairs, [&](std::int64_t j) {
        c.cr[j] = L::chroma_of_sum(pixel(2 * j).dr + pixel(2 * j + 1).dr);
    });
}

}  // namespace vidmora::convert
