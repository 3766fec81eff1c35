// Exact affine maps of 16-bit inputs evaluated in 16-bit vector lanes, with
// 16-bit multiplications only (sixteen inputs per AVX2 operation instead of
// the eight of AffineMap32).
//
// The map is floor((x m + c) / 2^(32 + j)), clamped to 0 .. top. Write
// m = mh 2^16 + ml and c = base 2^32 + (bias + 1) 2^16 (0 <= mh, ml,
// bias < 2^16), and split the products x mh = B 2^16 + A and
// x ml = H 2^16 + L into their 16-bit halves (what the vector instructions
// give). Then
//   x m + c = 2^32 (base + B) + 2^16 (A + H + bias + 1) + L,
// and as L < 2^16 does not reach the next multiple of 2^16,
//   floor((x m + c) / 2^32) = base + B + floor((A + H + bias + 1) / 2^16).
// When H + bias < 2^16 for every input (H <= floor(65535 ml / 2^16)), the
// last term is 0 or 1: the top bit of the rounded average
// (A + (H + bias) + 1) >> 1 of two 16-bit words, which the vector
// instruction forms without losing the carry. So
//   t = base + B + (avg(A, H + bias) >> 15),   code = clamp(t >> j, 0, top)
// with t in signed 16-bit lanes (its range is checked).
//
// m and c are chosen at compile time from the arithmetic itself, as in
// exact_affine_map: for j = 0, 1, ... the slope rounded to a multiple of
// 2^-(32 + j), the bounds that every input's result puts on c, and inside
// them a c of the form above. The chosen map is then run, exactly as the
// vector code runs it, on every input and compared with the arithmetic's
// result; the build stops when no j up to kMaxShift gives one.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace vidmora::convert {

struct AffineMap16 {
    std::uint16_t mh, ml, bias;
    std::int16_t base;
    int shift;    // j
    bool clamps;  // whether any input needs the clamp to 0 .. top
};

namespace affine16_detail {

inline constexpr int kMaxShift = 4;

// The map's value before the clamp, as the 16-bit lanes compute it, or a
// value outside the signed 16-bit range when a lane would wrap.
consteval std::int64_t unclamped(const AffineMap16& a, std::int64_t x) {
    const std::int64_t p = x * a.mh, a_lo = p & 0xffff, b_hi = p >> 16;
    const std::int64_t h = (x * a.ml) >> 16;
    if (h + a.bias >= 65536) return INT64_MIN;
    const std::int64_t carry = ((a_lo + h + a.bias + 1) >> 1) >> 15;
    const std::int64_t t = a.base + b_hi + carry;
    if (t < -32768 || t > 32767) return INT64_MIN;
    return t >> a.shift;  // floor, as the arithmetic shift of the lanes
}

}  // namespace affine16_detail

// `ref(x)` is the result of the arithmetic for input x in 0 .. 65535,
// clamped to 0 .. top (below 2^15); num / den is its slope (below 1).
template <class Ref>
consteval AffineMap16 exact_affine_map16(std::int64_t num, std::int64_t den, std::int64_t top, Ref ref) {
    using namespace affine16_detail;
    std::array<std::int64_t, 65536> r{};
    for (std::int64_t x = 0; x < 65536; ++x) {
        r[x] = ref(x);
        if (r[x] < 0 || r[x] > top) throw "the arithmetic's result lies outside 0 .. top";
    }
    for (int j = 0; j <= kMaxShift; ++j) {
        const std::int64_t one = std::int64_t{1} << (32 + j);
        const std::int64_t m = (2 * num * one + den) / (2 * den);
        if (m >= (std::int64_t{1} << 32)) break;
        // As in exact_affine_map: t = x m + c gives r(x) exactly when
        // r one <= t (r > 0) and t < (r + 1) one (r < top).
        std::int64_t lo = INT64_MIN, hi = INT64_MAX;
        for (std::int64_t x = 0; x < 65536; ++x) {
            if (r[x] > 0) lo = std::max(lo, r[x] * one - x * m);
            if (r[x] < top) hi = std::min(hi, (r[x] + 1) * one - x * m - 1);
        }
        if (lo > hi) continue;
        const std::int64_t ml = m & 0xffff;
        const std::int64_t h_most = (65535 * ml) >> 16;
        // The multiples of 2^16 in lo .. hi whose bits 16-31 are bias + 1.
        for (std::int64_t c = (lo + 0xffff) >> 16 << 16; c <= hi; c += 65536) {
            const std::int64_t base = c >> 32;  // floor
            const std::int64_t bias = ((c & 0xffffffff) >> 16) - 1;
            if (bias < 0 || h_most + bias >= 65536 || base < -32768 || base > 32767) continue;
            AffineMap16 a{static_cast<std::uint16_t>(m >> 16), static_cast<std::uint16_t>(ml),
                          static_cast<std::uint16_t>(bias), static_cast<std::int16_t>(base), j, false};
            bool exact = true;
            for (std::int64_t x = 0; x < 65536 && exact; ++x) {
                const std::int64_t t = unclamped(a, x);
                if (t == INT64_MIN) {
                    exact = false;
                } else {
                    if (t < 0 || t > top) a.clamps = true;
                    exact = std::clamp<std::int64_t>(t, 0, top) == r[x];
                }
            }
            if (exact) return a;
        }
    }
    throw "no 16-bit affine map gives these results";
}

}  // namespace vidmora::convert
