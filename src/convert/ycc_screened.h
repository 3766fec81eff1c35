// R'G'B' of 8- or 16-bit samples to 8- or 10-bit Y'CbCr codes computed in
// single precision and screened against a proven error bound, with the
// double-precision arithmetic of colour.h run only where the screen cannot
// decide.
//
// With integer samples every code is a rounding of an affine function of
// integers. The Y' code rounds Ly = off + 0.5 + S * (kr nr + kg ng + kb nb)
// and a pair's chroma code rounds Lc = mid + 0.5 + s * (d0 + d1), where
// n = (x - black) / div and d = (nb - y) / (1 - kb) (or (nr - y) / (1 - kr));
// d0 + d1 is linear in the pair's sums R0 + R1, G0 + G1, B0 + B1. So
//   Ly = y0 + yr R + yg G + yb B,   Lc = c0 + cr SR + cg SG + cb SB,
// whose real coefficients follow from the luma coefficients and the ranges.
// Samples and sums of two are integers below 2^17, exact in floats. The code
// is clamp(floor(L), 0, max) for the double arithmetic's value of L and for
// L itself alike, unless L lies within that arithmetic's error of a step (an
// integer from 1 to max).
//
// Here 2^u L (L in units of 2^-u of a code, so that the test below is one on
// the bits of an integer) is evaluated with the coefficients rounded to
// floats, in float arithmetic; scaling by a power of two changes no relative
// error. In units of a code, with M a power of two above the magnitude of
// every value involved (coefficients times samples or sums, partial sums),
// each of the six operations errs by at most M 2^-25 (half a float ulp below
// M) and each of the four rounded coefficients by at most M 2^-24 of its
// term: in all at most 14 M 2^-25. Evaluated as three fused multiply-adds
// (the AVX-512 kernels), only three roundings err: 11 M 2^-25, within the
// same bound. The double arithmetic errs by less than 1e-12.
//  - 8-bit codes: M = 512 (the narrow chroma terms of out-of-range narrow
//    samples stay below 200, the offsets and luma below 280), so the error
//    is below 14 * 2^-16 = 2.2e-4, and u = 12 (2^-12 = 2.44e-4).
//  - 10-bit codes: M = 2048 (the same values times four), so the error is
//    below 14 * 2^-14 = 8.6e-4, and u = 10 (2^-10 = 9.8e-4). 2^10 * 2048 is
//    far below 2^24, so the truncation of 2^u L is exact.
// Where the float value is at least 2^-u from every step, both lie between
// the same two steps and give the same code; elsewhere the pair of pixels is
// marked and its four codes are recomputed by the double arithmetic.
//
// Float samples (full range, used unscaled; AVX2 kernel) are screened the
// same way, with u as above, for pairs whose six samples all have a
// magnitude of at most 1.5 (NaN and infinities fail that test); every other
// pair is marked. Sums of two floats are not exact, so a chroma value is
// evaluated as six fused multiply-adds, one per sample, from its constant;
// L is then exactly the affine function of the samples the double
// arithmetic rounds. With |x| <= 1.5 the constant plus the magnitudes of all
// terms stays below M (10-bit codes: Y' at most 1023 * 1.5 + 0.5 = 1535; a
// chroma value at most 512.5 + 6 * 1023 / 4 = 2047, as kr + kg = 1 - kb and
// kg + kb = 1 - kr; 8-bit codes: at most 383 and 128.5 + 6 * 255 / 4 =
// 511): M = 2048 and 512.
// Each fused multiply-add rounds once, by at most M 2^-25; the rounded
// coefficients err by at most 2^-24 times the sum of the terms' magnitudes,
// below 2 M 2^-25 in all; the rounded constant by M 2^-25. So a chroma
// value errs by at most 9 M 2^-25 and Y' by 6 M 2^-25: below 9 * 2^-14 =
// 5.5e-4 < 2^-10 at 10 bits and below 9 * 2^-16 = 1.4e-4 < 2^-12 at 8.
// (The AVX2 kernel computes in units of 2^-16 of a code and marks a value
// only within a window fitted to these bounds: ycc_screened_float_avx2.cpp.)
//
// Shifted form (AVX2 one-pass kernels): the constant is taken one unit
// (2^-u of a code) higher, so the float value approximates 2^u L + 1 with
// the same error. The float constant plus 1.0f is exact (every constant
// here is below 2^21 in magnitude, so 1 is a multiple of its ulp and the sum
// has a float), and the magnitudes stay below M, so the bound above holds
// as it is. With t' the truncation of that value, screened_code's low bits
// (t + 1) & (2^u - 1) are below 2 exactly when t' & (2^u - 2) is zero; when
// it is not, t' lies 2 to 2^u - 1 above a multiple k 2^u, so 2^u L lies
// strictly between k 2^u and (k + 1) 2^u, and the code is t' >> u = k. The
// clamp's ends (0.5 and max + 0.5 units) are as far from the steps as
// before. The AVX2 one-pass kernels (2vuy and v210 words) compute in units
// of 2^-16 of a code with a screen unit of their own, finer where
// full-range samples give narrow-range codes (all values below 256 or 1024
// codes bound the error more tightly): screened_2vuy_avx2.h and
// v210_screened16_avx2.cpp give the bounds.
//
// About one pair in five hundred of a picture of random samples is marked at
// 8 bits, one in 130 at 10 bits (a quarter of that by the AVX2 one-pass
// kernels from full-range samples to narrow-range codes), besides those
// with an exact L on a step (the luma coefficients are decimal fractions,
// so some sample combinations have one). A chunk with many marks (a flat field of such a colour) is
// recomputed whole by the vectorised double arithmetic, so no picture costs
// much more than that arithmetic alone.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "convert/colour.h"
#include "convert/encode_common.h"

namespace vidmora::convert {

// The unit 2^-u of a code of `Bits` bits (8 or 10): the distance from a
// step below which the float value does not decide the code.
template <int Bits>
inline constexpr int kScreenBitsFor = Bits == 8 ? 12 : 10;
inline constexpr int kScreenBits = kScreenBitsFor<8>;
inline constexpr int kScreenScale = 1 << kScreenBits;

// The float coefficients of Ly and of the two chroma values.
struct ScreenedCoefficients {
    float y0, yr, yg, yb;
    float b0, br, bg, bb;  // Cb
    float r0, rr, rg, rb;  // Cr
    // 8-bit samples only: the luma coefficients in whole ten-thousandths
    // (every matrix's are such decimals; all 0 where they are not), so that
    // the integer sums D = dr R + dg G + db B (a pixel) and E = 10^4 S - D0 -
    // D1 (a pair, S the sum of its B' or R') are exact, and Ly = dy0 + dys D,
    // the chroma values dc0 + dbs Eb and dc0 + drs Er, in the same units.
    std::int32_t dr = 0, dg = 0, db = 0;
    float dy0 = 0, dys = 0, dc0 = 0, dbs = 0, drs = 0;
};

// Coefficients for samples T (8- or 16-bit, or float) of the given input range and
// codes of `Bits` bits of the given output range, in units of 2^-u of a
// code. Computed in doubles from the same luma coefficients as the double
// arithmetic, then rounded to floats.
template <class T, bool InNarrow, int Bits, bool OutNarrow>
ScreenedCoefficients screened_coefficients(const LumaCoefficients& k) noexcept {
    static_assert(std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
                  (std::is_same_v<T, float> && !InNarrow));
    constexpr bool wide = std::is_same_v<T, std::uint16_t>;
    constexpr bool real = std::is_same_v<T, float>;  // used unscaled
    const double div = real ? 1.0 : wide ? (InNarrow ? 56064.0 : 65535.0) : (InNarrow ? 219.0 : 255.0);
    const double black = real ? 0.0 : wide ? (InNarrow ? 4096.0 : 0.0) : (InNarrow ? 16.0 : 0.0);
    const double max_code = static_cast<double>((1 << Bits) - 1);
    const double luma_offset = (OutNarrow ? static_cast<double>(16 << (Bits - 8)) : 0.0) + 0.5;
    const double luma_scale = (OutNarrow ? static_cast<double>(219 << (Bits - 8)) : max_code) / div;
    const double chroma_offset = static_cast<double>(1 << (Bits - 1)) + 0.5;
    // YccLevels::chroma_of_sum: (56 << n) * sum, or sum * max_code / 4.
    const double chroma_scale = (OutNarrow ? static_cast<double>(56 << (Bits - 8)) : max_code / 4.0) / div;
    const double to_db = chroma_scale / (1.0 - k.kb);  // the double arithmetic's own divisors
    const double to_dr = chroma_scale / (1.0 - k.kr);

    const auto scaled = [](double x) { return static_cast<float>((1 << kScreenBitsFor<Bits>) * x); };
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
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        // (n0 + n1) - (y0 + y1) = E / (10^4 div): the blacks cancel.
        const double dr = std::nearbyint(k.kr * 1e4), db = std::nearbyint(k.kb * 1e4), dg = 1e4 - dr - db;
        if (std::fabs(k.kr * 1e4 - dr) < 1e-6 && std::fabs(k.kb * 1e4 - db) < 1e-6 &&
            std::fabs(k.kg * 1e4 - dg) < 1e-6) {
            c.dr = static_cast<std::int32_t>(dr);
            c.dg = static_cast<std::int32_t>(dg);
            c.db = static_cast<std::int32_t>(db);
            c.dy0 = scaled(luma_offset - luma_scale * black);
            c.dys = scaled(luma_scale / 1e4);
            c.dc0 = scaled(chroma_offset);
            c.dbs = scaled(to_db / 1e4);
            c.drs = scaled(to_dr / 1e4);
        }
    }
    return c;
}

// floor(L) clamped to 0..max from the float value of 2^u L, and the low u
// bits of that value plus one, which tell whether L lies within 2^-u of a
// step: 2^u L lies in [2^u n - 1, 2^u n + 1) exactly when they are below 2.
// Values below 1 or from max up clamp alike on both sides of their steps,
// so the clamped ends (0.5 and max + 0.5) are never close.
template <int Bits>
inline std::int32_t screened_code(float scaled, std::int32_t& low_bits) noexcept {
    constexpr int bits = kScreenBitsFor<Bits>;
    constexpr float unit = static_cast<float>(1 << bits);
    constexpr float low = 0.5f * unit, high = (static_cast<float>((1 << Bits) - 1) + 0.5f) * unit;
    float v = scaled > low ? scaled : low;
    v = v < high ? v : high;
    const std::int32_t t = static_cast<std::int32_t>(v);  // below 2^20: exact
    low_bits = (t + 1) & ((1 << bits) - 1);
    return t >> bits;
}

// The screened codes of one pair of pixels; returns -1 when the pair is
// marked (one of its codes is too close to a step), 0 otherwise.
template <int Bits>
inline std::int32_t screened_pair(const ScreenedCoefficients& s, float r0, float g0, float b0, float r1, float g1,
                                  float b1, std::int32_t& y0, std::int32_t& y1, std::int32_t& cb,
                                  std::int32_t& cr) noexcept {
    // Sums of two samples are integers below 2^17: exact in floats.
    const float sr = r0 + r1, sg = g0 + g1, sb = b0 + b1;
    std::int32_t l0, l1, l2, l3;
    y0 = screened_code<Bits>(((s.y0 + s.yr * r0) + s.yg * g0) + s.yb * b0, l0);
    y1 = screened_code<Bits>(((s.y0 + s.yr * r1) + s.yg * g1) + s.yb * b1, l1);
    cb = screened_code<Bits>(((s.b0 + s.br * sr) + s.bg * sg) + s.bb * sb, l2);
    cr = screened_code<Bits>(((s.r0 + s.rr * sr) + s.rg * sg) + s.rb * sb, l3);
    const std::int32_t a = l0 < l1 ? l0 : l1, b = l2 < l3 ? l2 : l3;
    // -1 when the least is below 2 (integer arithmetic only: vectorises where
    // a comparison's truth value would not)
    return ((a < b ? a : b) - 2) >> 31;
}

// Above this many marked pairs in a chunk the whole chunk is recomputed by
// the (vectorised) double arithmetic instead of pair by pair; the one-pass
// kernels that take a span of chunks in one call allow this many per chunk
// of the span, else go chunk by chunk.
inline constexpr int kMaxFixups = 16;

// The four codes of a pair of pixels.
struct PairCodes {
    std::int32_t y0, y1, cb, cr;
};

// The codes of the pixels (r0, g0, b0) and (r1, g1, b1) of samples T by the
// double arithmetic, exactly as ycc_chunk and the other encoders compute
// them.
template <class T, bool InNarrow, int Bits, bool OutNarrow>
inline PairCodes exact_pair_codes(Stored<T> r0, Stored<T> g0, Stored<T> b0, Stored<T> r1, Stored<T> g1,
                                  Stored<T> b1, const LumaCoefficients& k) noexcept {
    using L = YccLevels<Bits, OutNarrow>;
    const Normaliser<T, InNarrow> norm;
    const YDiff d0 = to_ycbcr(norm(r0), norm(g0), norm(b0), k);
    const YDiff d1 = to_ycbcr(norm(r1), norm(g1), norm(b1), k);
    return {L::luma(d0.y), L::luma(d1.y), L::chroma_of_sum(d0.db + d1.db), L::chroma_of_sum(d0.dr + d1.dr)};
}

// The 2vuy word (Cb, Y'0, Cr, Y'1 from the low byte up) of a pair of pixels
// of 8-bit (or T) samples by the double arithmetic.
template <bool InNarrow, bool OutNarrow, class T = std::uint8_t>
inline std::uint32_t exact_2vuy_word(std::int32_t r0, std::int32_t g0, std::int32_t b0, std::int32_t r1,
                                     std::int32_t g1, std::int32_t b1, const LumaCoefficients& k) noexcept {
    const PairCodes c = exact_pair_codes<T, InNarrow, 8, OutNarrow>(r0, g0, b0, r1, g1, b1, k);
    return static_cast<std::uint32_t>(c.cb) | static_cast<std::uint32_t>(c.y0) << 8 |
           static_cast<std::uint32_t>(c.cr) << 16 | static_cast<std::uint32_t>(c.y1) << 24;
}

// The same for pair j of a chunk's planes.
template <bool InNarrow, bool OutNarrow>
inline std::uint32_t exact_2vuy_word(const Planes<std::uint8_t>& p, std::int64_t j,
                                     const LumaCoefficients& k) noexcept {
    return exact_2vuy_word<InNarrow, OutNarrow>(p.r[2 * j], p.g[2 * j], p.b[2 * j], p.r[2 * j + 1], p.g[2 * j + 1],
                                                p.b[2 * j + 1], k);
}

// The input sample of nominal black: what pads a row's missing pixels.
template <class T, bool InNarrow>
inline constexpr std::int32_t kBlackSample = !InNarrow ? 0 : std::is_same_v<T, std::uint8_t> ? 16 : 4096;

// Stores the codes of pair j into a chunk's codes.
inline void put_pair(YccChunk& c, std::int64_t j, const PairCodes& e) noexcept {
    c.y[2 * j] = e.y0;
    c.y[2 * j + 1] = e.y1;
    c.cb[j] = e.cb;
    c.cr[j] = e.cr;
}

// Calls fix(j) for every pair j whose bit is set in the kernels' marks (bit i
// of marks[b] for pair 16 b + i) among `pairs` pairs.
// Nearly all bits are clear, so the marks are read four words at a time.
template <class Fix>
inline void for_marked_bits(const std::uint16_t* marks, std::int64_t pairs, Fix fix) noexcept {
    const std::int64_t words = (pairs + 15) / 16;
    std::int64_t b = 0;
    for (; b + 4 <= words; b += 4) {
        std::uint64_t m;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&m, marks + b, sizeof m);
        } else {
            m = std::uint64_t{marks[b]} | std::uint64_t{marks[b + 1]} << 16 | std::uint64_t{marks[b + 2]} << 32 |
                std::uint64_t{marks[b + 3]} << 48;
        }
        for (; m != 0; m &= m - 1) fix(16 * b + __builtin_ctzll(m));
    }
    for (; b < words; ++b) {
        for (unsigned m = marks[b]; m != 0; m &= m - 1) fix(16 * b + __builtin_ctz(m));
    }
}

// Calls fix(j) for every marked pair j of `pairs` (marks[j] nonzero).
template <class Fix>
inline void for_marked_pairs(const std::int32_t* marks, std::int64_t pairs, Fix fix) noexcept {
    for (std::int64_t j = 0; j < pairs; j += 16) {  // nearly all are zero: tested sixteen at a time
        const std::int64_t end = j + 16 < pairs ? j + 16 : pairs;
        std::int32_t any = 0;
        for (std::int64_t i = j; i < end; ++i) any |= marks[i];
        if (any == 0) continue;
        for (std::int64_t i = j; i < end; ++i) {
            if (marks[i] != 0) fix(i);
        }
    }
}

// The 2vuy words of `pairs` pairs of pixels of 8-bit samples (at most
// kChunk / 2; a row's odd last pixel is paired with a black one).
template <bool InNarrow, bool OutNarrow>
inline void screened_2vuy_words(const Planes<std::uint8_t>& p, std::int64_t pairs, const LumaCoefficients& k,
                                const ScreenedCoefficients& s, std::uint32_t* __restrict words) noexcept {
    alignas(64) std::int32_t marks[kChunk / 2];
    std::int32_t marked = 0;
    for (std::int64_t j = 0; j < pairs; ++j) {
        std::int32_t y0, y1, cb, cr;
        const std::int32_t unsure = screened_pair<8>(
            s, static_cast<float>(p.r[2 * j]), static_cast<float>(p.g[2 * j]), static_cast<float>(p.b[2 * j]),
            static_cast<float>(p.r[2 * j + 1]), static_cast<float>(p.g[2 * j + 1]),
            static_cast<float>(p.b[2 * j + 1]), y0, y1, cb, cr);
        words[j] = static_cast<std::uint32_t>(cb | y0 << 8 | cr << 16) | static_cast<std::uint32_t>(y1) << 24;
        marks[j] = unsure;
        marked -= unsure;
    }
    if (marked == 0) return;
    if (marked > kMaxFixups) {
        for (std::int64_t j = 0; j < pairs; ++j) words[j] = exact_2vuy_word<InNarrow, OutNarrow>(p, j, k);
        return;
    }
    for_marked_pairs(marks, pairs, [&](std::int64_t j) { words[j] = exact_2vuy_word<InNarrow, OutNarrow>(p, j, k); });
}

// The Y' codes and the chroma codes of `pairs` pairs of pixels of a chunk's
// planes of 16-bit samples (at most kChunk / 2) into c.y, c.cb and c.cr, as
// ycc_chunk computes them. The planes hold 2 * pairs pixels: positions past
// the row's end hold black samples, which give the black code and no colour
// difference, as ycc_chunk's padding does.
template <bool InNarrow, int Bits, bool OutNarrow>
inline void screened_ycc_chunk(const Planes<std::uint16_t>& p, std::int64_t pairs, const LumaCoefficients& k,
                               const ScreenedCoefficients& s, YccChunk& c) noexcept {
    alignas(64) std::int32_t marks[kChunk / 2];
    std::int32_t marked = 0;
    for (std::int64_t j = 0; j < pairs; ++j) {
        std::int32_t y0, y1, cb, cr;
        const std::int32_t unsure = screened_pair<Bits>(
            s, static_cast<float>(p.r[2 * j]), static_cast<float>(p.g[2 * j]), static_cast<float>(p.b[2 * j]),
            static_cast<float>(p.r[2 * j + 1]), static_cast<float>(p.g[2 * j + 1]),
            static_cast<float>(p.b[2 * j + 1]), y0, y1, cb, cr);
        c.y[2 * j] = y0;
        c.y[2 * j + 1] = y1;
        c.cb[j] = cb;
        c.cr[j] = cr;
        marks[j] = unsure;
        marked -= unsure;
    }
    if (marked == 0) return;
    if (marked > kMaxFixups) {
        ycc_chunk<std::uint16_t, InNarrow, Bits, OutNarrow>(p, 2 * pairs, 2 * pairs, k,
                                                            Normaliser<std::uint16_t, InNarrow>{}, c);
        return;
    }
    for_marked_pairs(marks, pairs, [&](std::int64_t j) {
        put_pair(c, j, exact_pair_codes<std::uint16_t, InNarrow, Bits, OutNarrow>(
                           p.r[2 * j], p.g[2 * j], p.b[2 * j], p.r[2 * j + 1], p.g[2 * j + 1], p.b[2 * j + 1], k));
    });
}

}  // namespace vidmora::convert
