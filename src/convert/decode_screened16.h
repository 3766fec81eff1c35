// Screened integer arithmetic for the Y'CbCr decoders' 16-bit samples: a
// vector kernel computes every sample in int32 lanes and marks the few it
// cannot be sure of, which the double arithmetic then computes.
//
// The double arithmetic (from_ycbcr, then to_uint16) gives a sample as
// clamp(trunc(x_d)) to 0..65535, x_d the double value of v * gain + lift.
// Clamping first or truncating first give the same code, and so does
// floor in place of trunc (they differ only below zero, which clamps to 0),
// so the sample is clamp(floor(x_d)). Its real counterpart is
//   x = a Y' + b1 C1' + b2 C2' + lift
// with Y' = Y - y_offset, C' = c_factor (C - c_offset), a = gain / y_scale
// and b = gain k / c_scale for the double coefficients k (ar, gcr, gcb, ab)
// that a channel uses (R' and B' one, G' two).
//
// How far x_d is from x: the quotients Y' / y_scale and C' / c_scale are
// correctly rounded, |quotient| < 1.2; a product k c has |k| < 1, a sum of
// at most three such terms is below 3.6, and each of the at most six
// rounded operations before the level adds at most u = 2^-53 times its
// value: |v_d - v| < 16 u. The level multiplies that by gain <= 65535 and
// adds two roundings of values below 2^18: |x_d - x| < 2^20 * 16 u + 2^19 u
// < 2^-28.
//
// The kernel multiplies the codes as read (0 .. max_code), the offsets
// going into per-channel constants. With the chroma factor taken into the
// chroma multipliers (b c_factor in place of b), the real value is
//   x = sum m (code - offset) + lift
// over the sample's luma term and its one or two chroma terms. Each
// multiplier m is held as two parts, m_hi = floor(m_d 2^13) and m_lo =
// round((m_d 2^13 - m_hi) 2^15) (when that is 2^15, m_hi one more and m_lo
// 0, so that 0 <= m_lo < 2^15), m_d being m in double: m_hi + m_lo 2^-15
// is m_d 2^13 to within 2^-16, and m_d is m to within two roundings (|m| <
// 2^10, 2 u |m| < 2^-42). Let x~ be x with the multipliers as held and E =
// x~ 2^13, in units of 2^-13:
//   E = sum code m_hi + sum t - Q,  t = code m_lo 2^-15,
//   Q = sum offset (m_hi + m_lo 2^-15) - lift 2^13.
// The kernel computes, in int32 lanes,
//   S = sum code m_hi + sum floor(t) + K,  K = floor(-Q - 1/16),
// with one floor for the luma term, one for an R' or B' chroma term and
// one for the two chroma terms of G' together (t summed first): two floors
// in every sample, each of them at most 1 below its value, so S - E lies
// in (K + Q - 2, K + Q]. The floor of the luma and of a lone chroma term
// is a 16-bit multiply-high of the code by 2 m_lo (exact: both below
// 2^16). The sums may wrap in int32 as they go, but S itself is below 2^31
// (screened_levels16 checks every code of the ranges), so the lanes end
// with S exactly. With d = -K - Q in [1/16, 17/16), E - S is in [d, d + 2).
// With |code - offset| <= 1024 in at most three terms, |x~ - x| < 3 * 1024
// (2^-29 + 2^-42) < 2^-17.41, hence |x_d - x~| < 2^-17.41 + 2^-28 < 2^-17.4
// and |x_d 2^13 - E| < 2^-4.4 < 1/16: S < x_d 2^13 < S + d + 2 + 1/16, which
// is at most S + w + 1 for a window w of 3 units, or of 2 where every
// channel's d is at most 15/16. So floor(x_d) is one of floor(S 2^-13) ..
// floor((S + w) 2^-13), and where those two clamp to the same code every
// value between does too (clamp and floor are monotonic), so that code is
// the sample. The kernel writes the clamp of floor(S 2^-13), unless S >= 0
// and S mod 2^13 >= 2^13 - w, when it marks the sample. For S >= 0 the two
// codes differ exactly then; for S < 0 the first is negative and the second
// at most 0, so both clamp to 0. Every sample whose two codes differ is thus
// marked (and a few more, whose two codes both clamp to 65535). Only values
// within 2^-11 of an integer from 1 to 65535 are marked: about 1 sample in
// 2000 of noise (3000 with a window of 2), and the exact levels of flat
// colours (white, mid greys) whose x is such an integer; black and the
// clamped ends are not.
#pragma once

#include <cmath>
#include <cstdint>

#include "decode_ycbcr.h"

namespace vidmora::convert {

// One multiplier in its two parts.
struct SplitMultiplier {
    std::int32_t hi, lo;
};

// The multipliers and constants of the screened kernel for one call's
// constants, and whether the kernel may be used for them (`usable`: the
// lift is a whole number and every sample's S fits in int32).
struct ScreenedLevels16 {
    static constexpr int kHiBits = 13;  // the parts count units of 2^-13
    static constexpr int kLoBits = 15;  // the low parts units of 2^-28
    SplitMultiplier a, r, g_cr, g_cb, b;
    std::int32_t k_r, k_g, k_b;  // each channel's K, as int32 (it may wrap)
    std::int32_t unmarked_top;    // 2^13 - 1 - w: the largest unmarked S mod 2^13
    bool usable = false;
};

inline SplitMultiplier split_multiplier(double m) noexcept {
    const double scaled = std::ldexp(m, ScreenedLevels16::kHiBits);
    double hi = std::floor(scaled);
    double lo = std::nearbyint(std::ldexp(scaled - hi, ScreenedLevels16::kLoBits));
    if (lo == std::ldexp(1.0, ScreenedLevels16::kLoBits)) hi += 1.0, lo = 0.0;
    return {static_cast<std::int32_t>(hi), static_cast<std::int32_t>(lo)};
}

// `max_code` is 1023 (v210) or 255 (2vuy).
inline ScreenedLevels16 screened_levels16(const YCbCrInverse& inv, const Uint16Levels& lv, int max_code) noexcept {
    ScreenedLevels16 s;
    const double a = lv.gain / inv.y_scale, c = lv.gain / inv.c_scale * inv.c_factor;
    const double ms[5] = {a, c * inv.ar, c * inv.gcr, c * inv.gcb, c * inv.ab};
    for (double m : ms) {
        if (!(std::fabs(m) < 1024.0)) return s;
    }
    if (lv.lift != std::floor(lv.lift) || !(std::fabs(lv.lift) < 65536.0)) return s;
    s.a = split_multiplier(ms[0]);
    s.r = split_multiplier(ms[1]);
    s.g_cr = split_multiplier(ms[2]);
    s.g_cb = split_multiplier(ms[3]);
    s.b = split_multiplier(ms[4]);
    // The largest magnitudes the codes less their offsets reach.
    const double y_max = std::fmax(inv.y_offset, max_code - inv.y_offset);
    const double c_max = std::fmax(inv.c_offset, max_code - inv.c_offset);
    if (y_max > 1024.0 || c_max > 1024.0) return s;
    // |S| below 2^31 for every code: |E| is at most the sum of the terms'
    // magnitudes and the lift, and S is within 2 + 17/16 of it.
    const auto mag = [](SplitMultiplier m, double code) {
        return code * (std::fabs(static_cast<double>(m.hi)) + 1.0);
    };
    const double worst = mag(s.a, y_max) + std::ldexp(std::fabs(lv.lift), ScreenedLevels16::kHiBits) + 8192.0 +
                         std::fmax(std::fmax(mag(s.r, c_max), mag(s.b, c_max)), mag(s.g_cr, c_max) + mag(s.g_cb, c_max));
    // The two low products of G' summed in int32 before their floor.
    const double lo_worst = 2.0 * max_code * 32768.0;
    if (!(worst < 2147483648.0 && lo_worst < 2147483648.0)) return s;
    // K = floor(-Q - 1/16), Q counted exactly in units of 2^-15 (below
    // 2^50), and whether d = -K - Q is at most 15/16.
    const auto q15 = [](SplitMultiplier m, double offset) {
        return static_cast<std::int64_t>(offset) * (static_cast<std::int64_t>(m.hi) * 32768 + m.lo);
    };
    const std::int64_t lift28 = static_cast<std::int64_t>(lv.lift) << (ScreenedLevels16::kHiBits + 15);
    bool narrow = true;
    const auto k_of = [&](std::int64_t chroma_q15) {
        const std::int64_t q = q15(s.a, inv.y_offset) + chroma_q15 - lift28;
        const std::int64_t num = -q - 2048;  // (-Q - 1/16) 2^15
        const std::int64_t k = num >= 0 ? num / 32768 : -((-num + 32767) / 32768);
        narrow = narrow && -k * 32768 - q <= 30720;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(k)));
    };
    s.k_r = k_of(q15(s.r, inv.c_offset));
    s.k_g = k_of(q15(s.g_cr, inv.c_offset) + q15(s.g_cb, inv.c_offset));
    s.k_b = k_of(q15(s.b, inv.c_offset));
    s.unmarked_top = (1 << ScreenedLevels16::kHiBits) - 1 - (narrow ? 2 : 3);
    s.usable = true;
    return s;
}

}  // namespace vidmora::convert
