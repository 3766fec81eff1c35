// The numeric rules shared by every conversion that changes sample values:
// luma coefficients, normalisation of input samples, the forward transform of
// one pixel and the rounding and clamping of codes. All arithmetic is in
// double precision, in the order written here (the build disables fused
// multiply-add so the compiler keeps it).
#pragma once

#include <cstdint>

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

// Normalised value of one input sample: 0.0 is nominal black, 1.0 nominal
// white; nothing is clipped. A float sample is used unscaled, except that NaN
// counts as 0.0 so that no NaN reaches a code.
inline double normalise_sample(std::uint8_t x, bool narrow) noexcept {
    return narrow ? (static_cast<double>(x) - 16.0) / 219.0 : static_cast<double>(x) / 255.0;
}
inline double normalise_sample(std::uint16_t x, bool narrow) noexcept {
    return narrow ? (static_cast<double>(x) - 4096.0) / 56064.0 : static_cast<double>(x) / 65535.0;
}
inline double normalise_sample(float x, bool /*narrow*/) noexcept {
    return x == x ? static_cast<double>(x) : 0.0;
}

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
// Written as two selects so that loops over samples vectorise.
inline int quantise(double scaled, int max_code) noexcept {
    const double top = static_cast<double>(max_code);
    double t = scaled + 0.5;
    t = t >= top ? top : t;
    t = t >= 1.0 ? t : 0.0;
    return static_cast<int>(t);
}

}  // namespace vidmora::convert
