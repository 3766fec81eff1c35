// Exact affine forms of integer-to-integer conversions.
//
// Where a conversion's result depends on one integer input alone (a 16-bit
// sample becoming a 10- or 12-bit code, a code becoming a 16-bit sample) and
// rises with it, its double arithmetic (normalise, scale, round or truncate,
// clamp) can be replaced by clamp(floor((x * m + c) / 2^32), 0, top) for
// integers m and c. They are chosen here at compile time from the arithmetic
// itself: m is the slope rounded to a multiple of 2^-32, c lies inside the
// bounds that every result strictly between the clamps puts on it, and the
// map is then checked against the arithmetic for every input (a mismatch
// stops the build). At run time x * (m / 2^32) + c / 2^32 is exact in doubles
// (x * m + c needs fewer than 53 bits, which is checked too), so two
// operations and a truncation give exactly the result of the arithmetic.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vidmora::convert {

struct AffineMap {
    double scale;   // m / 2^32
    double offset;  // c / 2^32
};

// `ref(x)` is the result of the arithmetic for input x in 0 .. inputs - 1,
// clamped to 0 .. top; num / den is its slope.
template <class Ref>
consteval AffineMap exact_affine_map(std::int64_t inputs, std::int64_t num, std::int64_t den, std::int64_t top,
                                     Ref ref) {
    constexpr std::int64_t one = std::int64_t{1} << 32;
    const std::int64_t m = (2 * num * one + den) / (2 * den);
    std::int64_t lo = INT64_MIN, hi = INT64_MAX;
    for (std::int64_t x = 0; x < inputs; ++x) {
        const std::int64_t r = ref(x);
        if (r == 0 || r == top) continue;
        lo = std::max(lo, r * one - x * m);
        hi = std::min(hi, (r + 1) * one - x * m - 1);
    }
    if (lo > hi) throw "no affine map gives these results";
    const std::int64_t c = lo + (hi - lo) / 2;
    const std::int64_t c_abs = c < 0 ? -c : c;
    if ((inputs - 1) * m + c_abs >= (std::int64_t{1} << 53)) throw "the affine map is not exact in doubles";
    for (std::int64_t x = 0; x < inputs; ++x) {
        const std::int64_t t = x * m + c;
        const std::int64_t r = t < 0 ? 0 : std::min(t / one, top);
        if (r != ref(x)) throw "the affine map differs from the arithmetic";
    }
    return {static_cast<double>(m) / static_cast<double>(one), static_cast<double>(c) / static_cast<double>(one)};
}

// The map applied to one input: clamped to 0 .. top and truncated.
inline std::int32_t apply_affine_map(std::int32_t x, const AffineMap& a, double top) noexcept {
    double t = static_cast<double>(x) * a.scale + a.offset;
    t = t > 0.0 ? t : 0.0;
    t = t < top ? t : top;
    return static_cast<std::int32_t>(t);
}

}  // namespace vidmora::convert
