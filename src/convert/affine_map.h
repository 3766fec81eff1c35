// Exact affine forms of integer-to-integer conversions.
//
// Where a conversion's result depends on one integer input alone (a 16-bit
// sample becoming a 10- or 12-bit code, a code becoming a 16-bit sample) and
// rises with it, its double arithmetic (normalise, scale, round or truncate,
// clamp) can be replaced by clamp(floor((x * m + c) / 2^32), 0, top) for
// integers m and c. They are chosen here at compile time from the arithmetic
// itself: m is the slope rounded to a multiple of 2^-32, and c lies inside
// the bounds that every input's result puts on it. Each input's bounds are
// exactly the condition for the map to give its result, so a c inside all of
// them gives the arithmetic's result for every input; if there is none, the
// build stops. At run time x * (m / 2^32) + c / 2^32 is exact in doubles
// (x * m + c needs fewer than 53 bits, which is checked too), so two
// operations and a truncation give exactly the result of the arithmetic.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vidmora::convert {

struct AffineMap {
    double scale;   // m / 2^32
    double offset;  // c / 2^32
    std::int64_t m;
    std::int64_t c;
};

// `ref(x)` is the result of the arithmetic for input x in 0 .. inputs - 1,
// clamped to 0 .. top; num / den is its slope.
template <class Ref>
consteval AffineMap exact_affine_map(std::int64_t inputs, std::int64_t num, std::int64_t den, std::int64_t top,
                                     Ref ref) {
    constexpr std::int64_t one = std::int64_t{1} << 32;
    const std::int64_t m = (2 * num * one + den) / (2 * den);
    // With t = x m + c, the map gives r = ref(x) exactly when
    //   t < 2^32                     (r = 0: t negative or below one step),
    //   top 2^32 <= t                (r = top: clamped from above),
    //   r 2^32 <= t < (r + 1) 2^32   (otherwise),
    // a lower bound on c for r > 0 and an upper one for r < top.
    std::int64_t lo = INT64_MIN, hi = INT64_MAX;
    for (std::int64_t x = 0; x < inputs; ++x) {
        const std::int64_t r = ref(x);
        if (r < 0 || r > top) throw "the arithmetic's result lies outside 0 .. top";
        if (r > 0) lo = std::max(lo, r * one - x * m);
        if (r < top) hi = std::min(hi, (r + 1) * one - x * m - 1);
    }
    if (lo > hi) throw "no affine map gives these results";
    const std::int64_t c = lo + (hi - lo) / 2;
    const std::int64_t c_abs = c < 0 ? -c : c;
    if ((inputs - 1) * m + c_abs >= (std::int64_t{1} << 53)) throw "the affine map is not exact in doubles";
    return {static_cast<double>(m) / static_cast<double>(one), static_cast<double>(c) / static_cast<double>(one), m,
            c};
}

// The map applied to one input: clamped to 0 .. top and truncated.
inline std::int32_t apply_affine_map(std::int32_t x, const AffineMap& a, double top) noexcept {
    double t = static_cast<double>(x) * a.scale + a.offset;
    t = t > 0.0 ? t : 0.0;
    t = t < top ? t : top;
    return static_cast<std::int32_t>(t);
}

// The same map for inputs below 2^16 in 32-bit integer arithmetic, where
// its slope is below 2^15: with m = mh 2^16 + ml and c = ch 2^16 + cl
// (0 <= ml, cl < 2^16),
//   floor((x m + c) / 2^32) = floor((x mh + ch + floor((x ml + cl) / 2^16)) / 2^16),
// where x ml + cl < 2^32 and the outer sum fits in 32 signed bits (both
// checked when the map is built).
struct AffineMap32 {
    std::int32_t mh;
    std::uint32_t ml;
    std::int32_t ch;
    std::uint32_t cl;
};

consteval AffineMap32 affine_map_32(const AffineMap& a, std::int64_t inputs) {
    if (inputs > 65536 || a.m < 0) throw "the inputs of a 32-bit affine map are 16-bit";
    const std::int64_t mh = a.m >> 16, ml = a.m & 0xffff;
    const std::int64_t ch = a.c >> 16, cl = a.c & 0xffff;  // floor, so cl >= 0
    const std::int64_t most = (inputs - 1) * mh + (ch > 0 ? ch : 0) + 0xffff;
    const std::int64_t least = ch < 0 ? ch : 0;
    if (most >= (std::int64_t{1} << 31) || least < -(std::int64_t{1} << 31)) throw "the map needs more than 32 bits";
    return {static_cast<std::int32_t>(mh), static_cast<std::uint32_t>(ml), static_cast<std::int32_t>(ch),
            static_cast<std::uint32_t>(cl)};
}

// The map applied to one input below 2^16: clamped to 0 .. top.
inline std::int32_t apply_affine_map(std::int32_t x, const AffineMap32& a, std::int32_t top) noexcept {
    const std::uint32_t low = static_cast<std::uint32_t>(x) * a.ml + a.cl;
    std::int32_t t = (x * a.mh + a.ch + static_cast<std::int32_t>(low >> 16)) >> 16;  // arithmetic shift: floor
    t = t > 0 ? t : 0;
    t = t < top ? t : top;
    return t;
}

}  // namespace vidmora::convert
