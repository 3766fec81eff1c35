// Float R'G'B' samples to 10- or 12-bit R'G'B' codes computed in single
// precision and screened against a proven error bound, with the double
// arithmetic of rgb_code (encode_common.h) run only where the screen cannot
// decide.
//
// The code of a float sample x (used unscaled) is clamp(floor(L), 0, max)
// with L = off + 0.5 + s x (narrow: off = 16 << n, s = 219 << n; full:
// off = 0, s = max), an affine function of the float x whose coefficients
// are small integers. The double arithmetic computes s x exactly (24 + 12
// significant bits) and errs by less than 1e-12 in the sums. Here 2^u L is
// evaluated as one fused multiply-add with the coefficients 2^u s and
// 2^u (off + 0.5), exact in floats: a single rounding. For |x| <= 1.5,
// |L| < M (10 bits: 1023 * 1.5 + 0.5 < 2048; 12 bits: 4095 * 1.5 + 0.5 <
// 8192), and u is chosen so that 2^u M = 2^24 (u = 13 and 11): |2^u L| <
// 2^24, whose float ulp is at most 1, so the rounding errs by at most 1/2,
// 2^-(u+1) of a code. Where the float value is at least 2^-u from every
// step (an integer from 1 to max), both it and the double value lie between
// the same two steps and give the same code; elsewhere, and for samples of
// magnitude above 1.5 (NaN and infinities included), the sample is marked
// and its code recomputed by the double arithmetic.
#pragma once

#include <cstdint>
#include <type_traits>

#include "convert/encode_common.h"

namespace vidmora::convert {

// u of the codes of `Bits` bits.
template <int Bits>
inline constexpr int kRgbScreenBitsFor = Bits == 10 ? 13 : 11;

// The codes of `count` float samples at `in` (any alignment) into codes; bit
// i of marks[j / 8] is set when sample j = 8 * (j / 8) + i is marked and
// must be recomputed by the double arithmetic; marks has (count + 7) / 8
// entries. Returns how many samples are marked. Reads and writes no other
// elements. `bits` is 10 or 12.
using ScreenedRgbFloatKernel = int (*)(const float* in, std::int64_t count, int bits, bool out_narrow,
                                       std::uint32_t* codes, std::uint8_t* marks) noexcept;

// The AVX2 kernel on the AVX2 and AVX-512 tiers; nullptr on the portable
// tier and in builds that keep only the portable code.
ScreenedRgbFloatKernel screened_rgb_float_kernel() noexcept;

// Calls fix(j) for every sample j whose bit is set in marks among `count`.
template <class Fix>
inline void for_marked_samples(const std::uint8_t* marks, std::int64_t count, Fix fix) noexcept {
    for (std::int64_t b = 0; 8 * b < count; ++b) {
        for (unsigned m = marks[b]; m != 0; m &= m - 1) fix(8 * b + __builtin_ctz(m));
    }
}

// The codes of the 3 n samples of the n pixels (at most kChunk) of row y of
// a picture with contiguous rows from pixel x0 into codes, by `kernel`, its
// marked samples recomputed by `code` (the double arithmetic). Returns
// false, leaving the chunk to the caller, when the picture's samples are
// not floats (then nothing is done).
template <int Bits, class T, class Coder>
inline bool screened_float_codes(ScreenedRgbFloatKernel kernel, const RgbView<T>& pic, std::int64_t y,
                                 std::int64_t x0, std::int64_t n, const Coder& code,
                                 std::uint32_t* codes) noexcept {
    if constexpr (std::is_same_v<T, float>) {
        const float* row = pic.row(y) + 3 * x0;
        std::uint8_t marks[(3 * kChunk + 7) / 8];
        if (kernel(row, 3 * n, Bits, Coder::out_narrow, codes, marks) != 0) {
            for_marked_samples(marks, 3 * n, [&](std::int64_t j) { codes[j] = code(stored(row[j])); });
        }
        return true;
    } else {
        (void)kernel, (void)pic, (void)y, (void)x0, (void)n, (void)code, (void)codes;
        return false;
    }
}

}  // namespace vidmora::convert
