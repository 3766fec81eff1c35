// The numeric rules shared by every conversion that changes sample values:
// luma coefficients, normalisation of input samples, the forward transform of
// one pixel and the rounding and clamping of codes. All arithmetic is in
// double precision, in the order written here (the build disables fused
// multiply-add so the compiler keeps it).
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

#include "types/enums.h"

namespace vidmora::convert {

using DeckLink::Matrix;

struct LumaCoefficients {
    double kr;
    double kg;
    double kb;
};

// Rec.601 and Rec.2020 select their own rows; every other value, Rec.709 and
// integers that name no member included, selects Rec.709.
inline LumaCoefficients luma_coefficients(Matrix matrix) noexcept {
    double kr = 0.2126, kb = 0.0722;
    if (matrix == Matrix::Rec601) {
        kr = 0.299;
        kb = 0.114;
    } else if (matrix == Matrix::Rec2020) {
        kr = 0.2627;
        kb = 0.0593;
    }
    return {kr, (1.0 - kr) - kb, kb};
}

// Division of an integer numerator |x| < 2^16 by a constant integer divisor
// 1 < d < 2^16, giving exactly the correctly rounded double x / d without a
// division instruction: x / d = x * hi + x * lo, where hi is 1/d cut to 37
// significant bits and lo is 1/d - hi rounded to a double.
//  - x * hi is exact (16 + 37 bits); x * lo and the sum are rounded, which
//    puts the result within 2^-35 units in the last place (ulp) of x / d.
//  - x / d never lies that close to a point halfway between two doubles: x
//    and d * m are both multiples of ulp/2 for such a point m, and x = d * m
//    would make x / d a number of 54 significant bits, which a quotient of
//    two 16-bit integers is not. So |x / d - m| >= ulp / (2 d) > 2^-17 ulp.
// Hence rounding x * hi + x * lo gives the same double as rounding x / d.
class IntegerDivisor {
public:
    explicit constexpr IntegerDivisor(double d) noexcept
        : hi_(std::bit_cast<double>(std::bit_cast<std::uint64_t>(1.0 / d) & ~std::uint64_t{0xffff})),
          lo_((1.0 - d * hi_) / d) {}  // d * hi is exact, so is 1 - d * hi

    constexpr double divide(double x) const noexcept { return x * hi_ + x * lo_; }
    // The two parts, for vector code: a fused multiply-add of x * hi (exact)
    // and the rounded x * lo gives the same double as divide().
    constexpr double hi() const noexcept { return hi_; }
    constexpr double lo() const noexcept { return lo_; }

private:
    double hi_;
    double lo_;
};

inline constexpr IntegerDivisor kDivide219{219.0};
inline constexpr IntegerDivisor kDivide255{255.0};
inline constexpr IntegerDivisor kDivide56064{56064.0};
inline constexpr IntegerDivisor kDivide65535{65535.0};

// Normalised value of one input sample: 0.0 is nominal black, 1.0 nominal
// white; nothing is clipped. Integer samples of `Bits` bits (8 or 16) are
// (x - 16) / 219 or x / 255 (8 bits, narrow or full range), (x - 4096) /
// 56064 or x / 65535 (16 bits). A float sample is used unscaled once it is
// finite (finite_sample below).
template <int Bits>
constexpr double normalise_integer(std::int32_t x, bool narrow) noexcept {
    static_assert(Bits == 8 || Bits == 16);
    // The black level is taken off in integers, where it is exact too.
    if constexpr (Bits == 8) {
        return narrow ? kDivide219.divide(static_cast<double>(x - 16)) : kDivide255.divide(static_cast<double>(x));
    } else {
        return narrow ? kDivide56064.divide(static_cast<double>(x - 4096))
                      : kDivide65535.divide(static_cast<double>(x));
    }
}

// The first step of normalising a float sample, taken where the encoders
// load samples (encode_common.h): NaN counts as 0.0, so that no NaN reaches
// a code, and an infinite sample as the largest finite float of its sign,
// so that no inf - inf reaches a colour difference (+inf in any channel
// gives the codes of 3.4028235e38 there). Finite samples pass unchanged.
// The selects have the forms of the processor's min and max instructions,
// so the loops stay vectorised.
inline float finite_sample(float x) noexcept {
    constexpr float top = std::numeric_limits<float>::max();
    x = top < x ? top : x;
    x = -top > x ? -top : x;
    return x == x ? x : 0.0f;
}

// The normalised value of a float sample made finite by finite_sample.
inline double normalise_sample(float finite) noexcept { return static_cast<double>(finite); }

// Y' and the two colour differences Db = (B' - Y') / (1 - Kb) and
// Dr = (R' - Y') / (1 - Kr) of one pixel.
struct YDiff {
    double y;
    double db;
    double dr;
};

inline YDiff to_ycbcr(double r, double g, double b, const LumaCoefficients& k) noexcept {
    const double y = k.kb * b + (k.kr * r + k.kg * g);
    return {y, (b - y) / (1.0 - k.kb), (r - y) / (1.0 - k.kr)};
}

// Round half up and clamp to 0..max_code, for every double including
// infinities and NaN (which gives 0); never converts an out-of-range double.
// The two selects are the forms of the processor's max and min instructions
// (NaN in the first gives the second operand), so loops over samples
// vectorise with one instruction each.
constexpr int quantise(double scaled, int max_code) noexcept {
    const double top = static_cast<double>(max_code);
    double t = scaled + 0.5;
    t = t > 0.0 ? t : 0.0;  // negatives and NaN give 0; [0, 1) truncates to 0
    t = t < top ? t : top;
    return static_cast<int>(t);
}

}  // namespace vidmora::convert
