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
// Each multiplier m (a, each b) is held as two int32 parts, m_hi =
// floor(m_d 2^13) and m_lo = round((m_d 2^13 - m_hi) 2^15), m_d being m in
// double: m_hi + m_lo 2^-15 is m_d 2^13 to within 2^-16, and m_d is m to
// within two roundings (|m| < 2^10, 2 u |m| < 2^-42). The luma part of a
// sample (with the lift) and each channel's chroma part (its one or two
// terms) are each brought to one int32 in units of 2^-13,
//   P = sum code m_hi + floor(sum code m_lo 2^-15)   (+ lift 2^13 for luma)
// (int32 throughout: screened_levels16 checks every code of the ranges),
// which is at most one unit below the part's exact value, so for their sum
// S = L + C, S <= x~ 2^13 < S + 2, x~ being x with the multipliers as held.
// With |code| <= 1024 in at most three terms, |x~ - x| < 3 * 1024 (2^-29 +
// 2^-42) < 2^-17, hence |x_d - x~| < 2^-16 and x_d 2^13 lies strictly
// between S - 1 and S + 3: floor(x_d) is one of floor((S - 1) 2^-13) ..
// floor((S + 2) 2^-13), and where those two clamp to the same code every
// value between does too (clamp and floor are monotonic), so that code is
// the sample. The kernel holds v = S - 1 (the lift it adds is lift 2^13 -
// 1) and writes the clamp of floor(v 2^-13), unless v >= 0 and v mod 2^13
// >= 2^13 - 3, when it marks the sample. For v >= 0 the two codes
// floor(v 2^-13) and floor((v + 3) 2^-13) differ exactly then; for v < 0
// the first is negative and the second at most 0, so both clamp to 0.
// Every sample whose two codes differ is thus marked (and a few more, whose
// two codes both clamp to 65535). Only values within 2^-11 of an integer
// from 1 to 65535 are marked: about 1 sample in 2000 of noise, and the
// exact levels of flat colours (white, mid greys) whose x is such an
// integer; black and the clamped ends are not.
#pragma once

#include <cmath>
#include <cstdint>

#include "decode_ycbcr.h"

namespace vidmora::convert {

// One multiplier in its two parts.
struct SplitMultiplier {
    std::int32_t hi, lo;
};

// The multipliers and lift of the screened kernel for one call's
// constants, and whether the kernel may be used for them (`usable`: the
// lift is a whole number and every sum fits in int32).
struct ScreenedLevels16 {
    static constexpr int kHiBits = 13;  // the parts count units of 2^-13
    static constexpr int kLoBits = 15;  // the low sums units of 2^-28
    SplitMultiplier a, r, g_cr, g_cb, b;
    std::int32_t lift;  // lift 2^13 - 1: the kernel's S - 1
    bool usable = false;
};

inline SplitMultiplier split_multiplier(double m) noexcept {
    const double scaled = std::ldexp(m, ScreenedLevels16::kHiBits);
    const double hi = std::floor(scaled);
    const double lo = std::nearbyint(std::ldexp(scaled - hi, ScreenedLevels16::kLoBits));
    return {static_cast<std::int32_t>(hi), static_cast<std::int32_t>(lo)};
}

// `max_code` is 1023 (v210) or 255 (2vuy).
inline ScreenedLevels16 screened_levels16(const YCbCrInverse& inv, const Uint16Levels& lv, int max_code) noexcept {
    ScreenedLevels16 s;
    const double a = lv.gain / inv.y_scale, c = lv.gain / inv.c_scale;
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
    s.lift = static_cast<std::int32_t>(std::ldexp(lv.lift, ScreenedLevels16::kHiBits)) - 1;
    // The largest magnitudes the codes less their offsets reach.
    const double y_max = std::fmax(inv.y_offset, max_code - inv.y_offset);
    const double c_max = inv.c_factor * std::fmax(inv.c_offset, max_code - inv.c_offset);
    if (y_max > 1024.0 || c_max > 1024.0) return s;
    // Every partial sum of the kernel, bounded with a margin for the
    // carried low parts.
    const auto mag = [](SplitMultiplier m, double code) {
        return code * (std::fabs(static_cast<double>(m.hi)) + 1.0);
    };
    const double lift = std::fabs(static_cast<double>(s.lift));
    const double worst = mag(s.a, y_max) + lift + 8192.0 +
                         std::fmax(std::fmax(mag(s.r, c_max), mag(s.b, c_max)), mag(s.g_cr, c_max) + mag(s.g_cb, c_max));
    const double lo_worst = (y_max + 2.0 * c_max) * 32768.0;
    s.usable = worst < 2147483648.0 && lo_worst < 2147483648.0;
    return s;
}

}  // namespace vidmora::convert
