// Vector kernels for the screened Y'CbCr codes (ycc_screened.h), reading
// interleaved R'G'B' samples straight from the picture's row: 8-bit samples
// to 2vuy words (AVX-512 with VBMI, or AVX2), 16-bit samples to 8- or
// 10-bit codes (AVX-512, or AVX2 in ycc_screened16_avx2.cpp) and, on the
// AVX2 tier, straight to 2vuy words (v210 words: v210_screened16.h).
#pragma once

#include <cstdint>

#include "convert/ycc_screened.h"

namespace vidmora::convert {

// Writes the 2vuy words of `pairs` pairs of pixels (6 * pairs bytes of
// contiguous R'G'B' at `rgb`) to `out` (4 * pairs bytes, little-endian
// words), computed as screened_2vuy_words does before its fix-ups. Bit i of
// marks[j / 16] is set when pair j = 16 * (j / 16) + i is marked and must be
// recomputed by the double arithmetic; marks has (pairs + 15) / 16 entries.
// Returns how many pairs are marked. Reads and writes no other bytes.
// `clamp` is false only where no code can leave 0 .. 255 (full-range
// samples, narrow-range codes), which lets the AVX2 kernels skip the clamp.
using Screened2vuyKernel = int (*)(const std::uint8_t* rgb, std::int64_t pairs, const ScreenedCoefficients& s,
                                   bool clamp, unsigned char* out, std::uint16_t* marks) noexcept;

// The kernel of the tier in use (cpu_tier.h) for coefficients `s`: AVX-512
// with VBMI, else AVX2 (on the AVX2 tier, and on the AVX-512 tier without
// VBMI; it needs the decimal form of `s`, which every matrix has); nullptr
// on the portable tier and in builds that keep only the portable code.
Screened2vuyKernel screened_2vuy_kernel(const ScreenedCoefficients& s) noexcept;

// The same for 16-bit samples (12 * pairs bytes at `rgb`), in one pass:
// AVX2 (ycc_screened_2vuy16_avx2.cpp), on the AVX2 tier only; nullptr on
// the others.
using Screened2vuy16Kernel = int (*)(const std::uint16_t* rgb, std::int64_t pairs, const ScreenedCoefficients& s,
                                     bool clamp, unsigned char* out, std::uint16_t* marks) noexcept;
Screened2vuy16Kernel screened_2vuy16_kernel() noexcept;
int screened_2vuy16_avx2(const std::uint16_t* rgb, std::int64_t pairs, const ScreenedCoefficients& s, bool clamp,
                         unsigned char* out, std::uint16_t* marks) noexcept;

// Writes the screened codes of `bits` bits (8 or 10) of `pairs` pairs of
// pixels of 6 * pairs contiguous 16-bit samples at `rgb`: the Y' codes of
// the 2 * pairs pixels to y, the chroma codes of each pair to cb and cr, as
// screened_ycc_chunk does before its fix-ups. Bit i of marks[j / 16] is set
// when pair j = 16 * (j / 16) + i is marked and must be recomputed by the
// double arithmetic; marks has (pairs + 15) / 16 entries. Returns how many
// pairs are marked. Reads and writes no other elements.
using ScreenedYcc16Kernel = int (*)(const std::uint16_t* rgb, std::int64_t pairs, const ScreenedCoefficients& s,
                                    int bits, std::int32_t* y, std::int32_t* cb, std::int32_t* cr,
                                    std::uint16_t* marks) noexcept;

// The kernel of the tier in use: AVX-512 or AVX2; nullptr on the portable
// tier and in builds that keep only the portable code.
ScreenedYcc16Kernel screened_ycc16_kernel() noexcept;

// The two variants (only for the tiers that have them).
int screened_ycc16_avx512(const std::uint16_t* rgb, std::int64_t pairs, const ScreenedCoefficients& s, int bits,
                          std::int32_t* y, std::int32_t* cb, std::int32_t* cr, std::uint16_t* marks) noexcept;
int screened_ycc16_avx2(const std::uint16_t* rgb, std::int64_t pairs, const ScreenedCoefficients& s, int bits,
                        std::int32_t* y, std::int32_t* cb, std::int32_t* cr, std::uint16_t* marks) noexcept;

// The same for `pairs` pairs of pixels of 6 * pairs contiguous float
// samples (finite or not), with the codes of pairs that have a sample of
// magnitude above 1.5 (or NaN) recomputed as well (ycc_screened.h): AVX2
// (ycc_screened_float_avx2.cpp), on the AVX2 and AVX-512 tiers.
using ScreenedYccFloatKernel = int (*)(const float* rgb, std::int64_t pairs, const ScreenedCoefficients& s,
                                       int bits, std::int32_t* y, std::int32_t* cb, std::int32_t* cr,
                                       std::uint16_t* marks) noexcept;
ScreenedYccFloatKernel screened_ycc_float_kernel() noexcept;
int screened_ycc_float_avx2(const float* rgb, std::int64_t pairs, const ScreenedCoefficients& s, int bits,
                            std::int32_t* y, std::int32_t* cb, std::int32_t* cr, std::uint16_t* marks) noexcept;

// The codes of the n pixels (at most kChunk) of row y of a picture of
// samples T (16-bit or float) with contiguous rows from pixel x0 into c, as
// screened_ycc_chunk or ycc_chunk compute them, by `kernel` (one of the
// above for T), its marked pairs recomputed by the double arithmetic; an
// odd last pixel is paired with a black one, and positions n .. padded - 1
// (padded even, at most kChunk) get the codes of black pixels. Returns
// false, leaving the chunk to the portable code, when more than kMaxFixups
// pairs are marked. Kept out of line: the encoders' variants of every tier
// call this one copy (the kernel is that of one tier).
template <class T, bool InNarrow, int Bits, bool OutNarrow, class Kernel>
__attribute__((noinline)) bool screened_ycc_chunk_from_row(Kernel kernel, const RgbView<T>& pic, std::int64_t y,
                                                           std::int64_t x0, std::int64_t n, std::int64_t padded,
                                                           const LumaCoefficients& k, const ScreenedCoefficients& s,
                                                           YccChunk& c) noexcept {
    using L = YccLevels<Bits, OutNarrow>;
    const Stored<T> black = static_cast<Stored<T>>(kBlackSample<T, InNarrow>);
    const T* row = pic.row(y) + 3 * x0;
    const std::int64_t pairs = n / 2;
    std::uint16_t marks[(kChunk / 2 + 15) / 16];
    if (kernel(row, pairs, s, Bits, c.y, c.cb, c.cr, marks) > kMaxFixups) return false;
    for_marked_bits(marks, pairs, [&](std::int64_t j) {
        const T* q = row + 6 * j;
        put_pair(c, j,
                 exact_pair_codes<T, InNarrow, Bits, OutNarrow>(stored(q[0]), stored(q[1]), stored(q[2]),
                                                                stored(q[3]), stored(q[4]), stored(q[5]), k));
    });
    if (n & 1) {
        const T* q = row + 6 * pairs;
        put_pair(c, pairs,
                 exact_pair_codes<T, InNarrow, Bits, OutNarrow>(stored(q[0]), stored(q[1]), stored(q[2]), black,
                                                                black, black, k));
    }
    for (std::int64_t j = (n + 1) / 2; j < padded / 2; ++j) {
        c.y[2 * j] = c.y[2 * j + 1] = L::black;
        c.cb[j] = c.cr[j] = 1 << (Bits - 1);  // the codes of zero colour difference
    }
    return true;
}

}  // namespace vidmora::convert
