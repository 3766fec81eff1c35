// Deep R'G'B' codes (10-bit R10l, 12-bit R12L) back to 16-bit or float
// samples: the kernels shared by the two layouts' decoders. A layout reader
// fills a CodesRgb block with the codes of up to kDecodeBlock pixels of one row,
// interleaved R', G', B' per pixel as in the output.
#pragma once

#include <cstdint>

#include "affine_map.h"
#include "decode_ycbcr.h"

namespace vidmora::convert {

struct CodesRgb {
    std::int32_t k[3 * kDecodeBlock + 8];  // room for eight codes nothing uses, as Codes422
};

// v = (C - offset) / scale.
struct RgbLevels {
    double offset, scale;
};
constexpr RgbLevels rgb_levels(int bits, bool input_narrow) noexcept {
    if (bits == 10) return input_narrow ? RgbLevels{64.0, 876.0} : RgbLevels{0.0, 1023.0};
    return input_narrow ? RgbLevels{256.0, 3504.0} : RgbLevels{0.0, 4095.0};
}

// Equal narrow ranges: the code shifted to the top of 16 bits.
template <int Bits>
struct WidenShift {
    std::uint16_t operator()(std::int32_t c) const noexcept { return static_cast<std::uint16_t>(c << (16 - Bits)); }
};
// Equal full ranges: the code's top bits repeated below it.
template <int Bits>
struct WidenRepeat {
    std::uint16_t operator()(std::int32_t c) const noexcept {
        return static_cast<std::uint16_t>((c << (16 - Bits)) | (c >> (2 * Bits - 16)));
    }
};
// Different ranges: double arithmetic, clamped and truncated.
constexpr std::uint16_t widen_arithmetic(std::int32_t c, const RgbLevels& in, const Uint16Levels& out) noexcept {
    return to_uint16((c - in.offset) / in.scale, out);
}
// ... which, depending on the code alone, has an exact affine form
// (affine_map.h) for each width and input range (the output range is the
// other one).
template <int Bits, bool InputNarrow>
inline constexpr AffineMap kWidenMap = exact_affine_map(
    std::int64_t{1} << Bits, InputNarrow ? 65535 : 56064, static_cast<std::int64_t>(rgb_levels(Bits, InputNarrow).scale), 65535,
    [](std::int64_t c) -> std::int64_t {
        return widen_arithmetic(static_cast<std::int32_t>(c), rgb_levels(Bits, InputNarrow),
                                uint16_levels(!InputNarrow));
    });
struct WidenAffine {
    AffineMap map;
    std::uint16_t operator()(std::int32_t c) const noexcept {
        return static_cast<std::uint16_t>(apply_affine_map(c, map, 65535.0));
    }
};
struct NormaliseFloat {
    RgbLevels in;
    float operator()(std::int32_t c) const noexcept { return static_cast<float>((c - in.offset) / in.scale); }
};

template <class Sample, class F>
inline void convert_rgb_block(const CodesRgb& c, int n, F f, Sample* __restrict out) noexcept {
    for (int i = 0; i < 3 * n; ++i) out[i] = f(c.k[i]);
}

// Planes of codes from pixels from .. n - 1 of a block.
inline void split_rgb_block(const CodesRgb& c, int from, int n, std::uint16_t* __restrict r,
                            std::uint16_t* __restrict g, std::uint16_t* __restrict b) noexcept {
    for (int i = from; i < n; ++i) {
        r[i] = static_cast<std::uint16_t>(c.k[3 * i + 0]);
        g[i] = static_cast<std::uint16_t>(c.k[3 * i + 1]);
        b[i] = static_cast<std::uint16_t>(c.k[3 * i + 2]);
    }
}

}  // namespace vidmora::convert
