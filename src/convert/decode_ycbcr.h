// Y'CbCr 4:2:2 codes back to R'G'B': the inverse of to_ycbcr and the
// quantisation in colour.h, shared by the v210 and 2vuy decoders.
//
// A layout reader fills a Codes422 block with the codes of up to kDecodeBlock
// pixels of one row (one Cb and Cr per pair of pixels); the kernels below
// turn such a block into R'G'B' samples. All arithmetic is in double
// precision in the order written (the build disables fused multiply-add).
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour.h"
#include "decode_frame.h"

namespace vidmora::convert {

// Pixels per block: 32 v210 groups, 96 2vuy pairs, 24 R12L groups.
inline constexpr int kDecodeBlock = 192;

// The arrays have room for eight more codes, which vector readers may fill
// with values that nothing uses.
struct Codes422 {
    std::int32_t y[kDecodeBlock + 8];
    std::int32_t cb[kDecodeBlock / 2 + 8];  // of pair k, that is of pixels 2k and 2k + 1
    std::int32_t cr[kDecodeBlock / 2 + 8];
};

// Per-call constants of the inverse transform.
//   y = (Y - y_offset) / y_scale
//   c = (c_factor * (C - c_offset)) / c_scale        (c_factor 1 or 2)
//   R' = y + ar * cr
//   G' = y + gcr * cr + gcb * cb                     (left to right)
//   B' = y + ab * cb
//
// The vector kernels divide by y_scale and c_scale through the split
// reciprocals y_divisor and c_divisor (colour.h), made once per call.
struct YCbCrInverse {
    double y_offset, y_scale;
    double c_factor, c_offset, c_scale;
    double ar, gcr, gcb, ab;
    IntegerDivisor y_divisor{1023.0}, c_divisor{1023.0};
};

// `bits` is 8 (2vuy) or 10 (v210).
inline YCbCrInverse ycbcr_inverse(Matrix matrix, int bits, bool input_narrow) noexcept {
    const LumaCoefficients k = luma_coefficients(matrix);
    YCbCrInverse inv{};
    if (bits == 10) {
        inv.c_offset = 512.0;
        if (input_narrow) {
            inv.y_offset = 64.0, inv.y_scale = 876.0, inv.c_factor = 1.0, inv.c_scale = 448.0;
        } else {
            inv.y_offset = 0.0, inv.y_scale = 1023.0, inv.c_factor = 2.0, inv.c_scale = 1023.0;
        }
    } else {
        inv.c_offset = 128.0;
        if (input_narrow) {
            inv.y_offset = 16.0, inv.y_scale = 219.0, inv.c_factor = 1.0, inv.c_scale = 112.0;
        } else {
            inv.y_offset = 0.0, inv.y_scale = 255.0, inv.c_factor = 2.0, inv.c_scale = 255.0;
        }
    }
    inv.ar = 1.0 - k.kr;
    inv.ab = 1.0 - k.kb;
    inv.gcr = -k.kr * (1.0 - k.kr) / k.kg;
    inv.gcb = -k.kb * (1.0 - k.kb) / k.kg;
    inv.y_divisor = IntegerDivisor{inv.y_scale};
    inv.c_divisor = IntegerDivisor{inv.c_scale};
    return inv;
}

struct Rgb {
    double r, g, b;
};

// The inverse of to_ycbcr for one pixel's codes.
inline Rgb from_ycbcr(std::int32_t y_code, std::int32_t cb_code, std::int32_t cr_code,
                      const YCbCrInverse& inv) noexcept {
    const double y = (y_code - inv.y_offset) / inv.y_scale;
    const double cb = (inv.c_factor * (cb_code - inv.c_offset)) / inv.c_scale;
    const double cr = (inv.c_factor * (cr_code - inv.c_offset)) / inv.c_scale;
    return {y + inv.ar * cr, y + inv.gcr * cr + inv.gcb * cb, y + inv.ab * cb};
}

// 16-bit output levels: v * gain + lift, clamped to 0..65535, truncated.
struct Uint16Levels {
    double gain, lift;
};
constexpr Uint16Levels uint16_levels(bool output_narrow) noexcept {
    return output_narrow ? Uint16Levels{56064.0, 4096.0} : Uint16Levels{65535.0, 0.0};
}

// Written with plain comparisons so that loops of it vectorise into min/max.
constexpr std::uint16_t to_uint16(double v, const Uint16Levels& lv) noexcept {
    double t = v * lv.gain + lv.lift;
    t = t > 0.0 ? t : 0.0;
    t = t < 65535.0 ? t : 65535.0;
    return static_cast<std::uint16_t>(static_cast<std::int32_t>(t));
}

struct StoreUint16 {
    Uint16Levels lv;
    std::uint16_t operator()(double v) const noexcept { return to_uint16(v, lv); }
};
struct StoreFloat {
    float operator()(double v) const noexcept { return static_cast<float>(v); }
};

// R'G'B' of the n pixels of a block, interleaved into out[0 .. 3n).
template <class Sample, class Store>
inline void convert_block(const Codes422& c, int n, const YCbCrInverse& inv, Store store,
                          Sample* __restrict out) noexcept {
    // Colour-difference terms, computed once per pair and spread to both pixels.
    double rc[kDecodeBlock], g1[kDecodeBlock], g2[kDecodeBlock], bc[kDecodeBlock];
    const int pairs = (n + 1) / 2;
    for (int p = 0; p < pairs; ++p) {
        const double cb = (inv.c_factor * (c.cb[p] - inv.c_offset)) / inv.c_scale;
        const double cr = (inv.c_factor * (c.cr[p] - inv.c_offset)) / inv.c_scale;
        rc[2 * p] = rc[2 * p + 1] = inv.ar * cr;
        g1[2 * p] = g1[2 * p + 1] = inv.gcr * cr;
        g2[2 * p] = g2[2 * p + 1] = inv.gcb * cb;
        bc[2 * p] = bc[2 * p + 1] = inv.ab * cb;
    }
    for (int i = 0; i < n; ++i) {
        const double y = (c.y[i] - inv.y_offset) / inv.y_scale;
        out[3 * i + 0] = store(y + rc[i]);
        out[3 * i + 1] = store(y + g1[i] + g2[i]);
        out[3 * i + 2] = store(y + bc[i]);
    }
}

// Walks a checked frame block by block: read(row, x0, n, codes) fills the
// codes of pixels x0 .. x0 + n - 1 of a row, sink(r, x0, n, codes) uses them.
template <class Codes, class Read, class Sink>
inline void for_each_block(const std::uint8_t* frame, const FrameGeometry& g, Read read, Sink sink) {
    if (g.width <= 0 || g.height <= 0) return;
    Codes codes;
    for (std::int64_t r = 0; r < g.height; ++r) {
        const std::uint8_t* row = frame + r * g.row_bytes;
        for (std::int64_t x0 = 0; x0 < g.width; x0 += kDecodeBlock) {
            const int n = static_cast<int>(g.width - x0 < kDecodeBlock ? g.width - x0 : kDecodeBlock);
            read(row, x0, n, codes);
            sink(r, x0, n, codes);
        }
    }
}

// Little-endian 32-bit word at p (one load on little-endian machines).
inline std::uint32_t load_le32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace vidmora::convert
