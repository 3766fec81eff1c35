// Block kernels of the decoders with faster variants for the AVX2 and
// AVX-512 tiers (cpu_tier.h), chosen once per call. Each variant gives the same bits
// as the portable code in decode_ycbcr.h and decode_rgb.h: the same double
// operations in the same order, several lanes at a time, with each division
// by a constant done through the split reciprocal of colour.h's
// IntegerDivisor, which gives the correctly rounded quotient.
#pragma once

#include <cstdint>

#include "decode_rgb.h"
#include "decode_screened16.h"
#include "decode_ycbcr.h"

namespace vidmora::convert {

// True when the AVX2 kernels below are to be used: the tier in use
// (cpu_tier()) is AVX2 or above; false elsewhere, where they must not be
// called.
bool have_avx2_kernels() noexcept;

// Y'CbCr block to interleaved R'G'B' (convert_block), and deep R'G'B' codes
// to samples (convert_rgb_block with WidenAffine or NormaliseFloat).
// The 16-bit kernel takes the screened integer step (decode_screened16.h)
// where `screened` is usable.
void ycbcr_block_uint16_avx2(const Codes422& c, int n, const YCbCrInverse& inv, const Uint16Levels& lv,
                             const ScreenedLevels16& screened, std::uint16_t* out) noexcept;
void ycbcr_block_float_avx2(const Codes422& c, int n, const YCbCrInverse& inv, float* out) noexcept;
// The 16-bit kernel for a row's whole stretches of 16 (2vuy) or 48 (v210)
// pixels, read straight from the row's bytes (width pixels at row), where
// `screened` is usable; they return how many pixels were done (none where
// it is not), the rest being left to the block reader and kernel
// (ycbcr_rows).
std::int64_t twovuy_row_uint16_avx2(const std::uint8_t* row, std::int64_t width, const YCbCrInverse& inv,
                                    const Uint16Levels& lv, const ScreenedLevels16& screened,
                                    std::uint16_t* out) noexcept;
std::int64_t v210_row_uint16_avx2(const std::uint8_t* row, std::int64_t width, const YCbCrInverse& inv,
                                  const Uint16Levels& lv, const ScreenedLevels16& screened,
                                  std::uint16_t* out) noexcept;
// The same for single-precision samples, by the double arithmetic.
std::int64_t twovuy_row_float_avx2(const std::uint8_t* row, std::int64_t width, const YCbCrInverse& inv,
                                   float* out) noexcept;
std::int64_t v210_row_float_avx2(const std::uint8_t* row, std::int64_t width, const YCbCrInverse& inv,
                                 float* out) noexcept;
void rgb_block_affine_avx2(const CodesRgb& c, int n, const AffineMap& map, std::uint16_t* out) noexcept;
void rgb_block_float_avx2(const CodesRgb& c, int n, const RgbLevels& in, float* out) noexcept;

// Eight-lane (AVX-512) versions of these kernels, for the AVX-512 tier.
bool have_avx512_kernels() noexcept;
void ycbcr_block_uint16_avx512(const Codes422& c, int n, const YCbCrInverse& inv, const Uint16Levels& lv,
                               std::uint16_t* out) noexcept;
void ycbcr_block_float_avx512(const Codes422& c, int n, const YCbCrInverse& inv, float* out) noexcept;
// The same for a row's whole stretches of 48 (v210) or 32 (2vuy) pixels,
// read straight from the row's bytes (width pixels at row); they return
// how many pixels were done, the rest being left to the block reader and
// kernel (ycbcr_rows).
std::int64_t v210_row_uint16_avx512(const std::uint8_t* row, std::int64_t width, const YCbCrInverse& inv,
                                    const Uint16Levels& lv, std::uint16_t* out) noexcept;
std::int64_t v210_row_float_avx512(const std::uint8_t* row, std::int64_t width, const YCbCrInverse& inv,
                                   float* out) noexcept;
std::int64_t twovuy_row_uint16_avx512(const std::uint8_t* row, std::int64_t width, const YCbCrInverse& inv,
                                      const Uint16Levels& lv, std::uint16_t* out) noexcept;
std::int64_t twovuy_row_float_avx512(const std::uint8_t* row, std::int64_t width, const YCbCrInverse& inv,
                                     float* out) noexcept;
void rgb_block_affine_avx512(const CodesRgb& c, int n, const AffineMap& map, std::uint16_t* out) noexcept;
void rgb_block_float_avx512(const CodesRgb& c, int n, const RgbLevels& in, float* out) noexcept;

// Vector versions of the readers in decode_readers.h, same arguments, same
// codes, same bytes read.
void read_v210_block_avx2(const std::uint8_t* row, std::int64_t x0, int n, Codes422& c) noexcept;
void read_2vuy_block_avx2(const std::uint8_t* row, std::int64_t x0, int n, Codes422& c) noexcept;
void read_r10l_block_avx2(const std::uint8_t* row, std::int64_t x0, int n, CodesRgb& c) noexcept;
void read_r12l_block_avx2(const std::uint8_t* row, std::int64_t x0, int n, CodesRgb& c) noexcept;

// Planes of codes from a block: each pair's chroma at both of its pixels
// (Y'CbCr), or each pixel's three codes (R'G'B').
template <class Code>
inline void split_422(const Codes422& c, int from, int n, Code* __restrict y, Code* __restrict cb,
                      Code* __restrict cr) noexcept {
    for (int i = from; i < n; ++i) {
        y[i] = static_cast<Code>(c.y[i]);
        cb[i] = static_cast<Code>(c.cb[i / 2]);
        cr[i] = static_cast<Code>(c.cr[i / 2]);
    }
}
void split_422_avx2(const Codes422& c, int n, std::uint16_t* y, std::uint16_t* cb, std::uint16_t* cr) noexcept;
// Codes widened by bit operations: (code << up) | (code >> down), a down of
// 32 or more giving nothing (WidenShift, WidenRepeat).
void rgb_block_widen_avx2(const CodesRgb& c, int n, int up, int down, std::uint16_t* out) noexcept;
// A whole 2vuy row straight to its planes (unpack_2vuy): sixteen pixels at a
// time by byte shuffles, the rest through read_2vuy_pairs.
void unpack_2vuy_row_avx2(const std::uint8_t* row, std::int64_t width, std::uint8_t* y, std::uint8_t* cb,
                          std::uint8_t* cr) noexcept;
void split_rgb_avx2(const CodesRgb& c, int n, std::uint16_t* r, std::uint16_t* g, std::uint16_t* b) noexcept;

// Kernel functors for the block loops: portable, AVX2 and AVX-512.
template <class Store>
struct YCbCrKernel {
    YCbCrInverse inv;
    Store store;
    template <class Sample>
    void operator()(const Codes422& c, int n, Sample* out) const noexcept {
        convert_block(c, n, inv, store, out);
    }
};
struct YCbCrKernelUint16Avx2 {
    YCbCrInverse inv;
    Uint16Levels lv;
    ScreenedLevels16 screened;
    // `max_code`: 1023 (v210) or 255 (2vuy).
    YCbCrKernelUint16Avx2(const YCbCrInverse& i, const Uint16Levels& l, int max_code)
        : inv(i), lv(l), screened(screened_levels16(i, l, max_code)) {}
    void operator()(const Codes422& c, int n, std::uint16_t* out) const noexcept {
        ycbcr_block_uint16_avx2(c, n, inv, lv, screened, out);
    }
};
struct YCbCrKernelFloatAvx2 {
    YCbCrInverse inv;
    void operator()(const Codes422& c, int n, float* out) const noexcept { ycbcr_block_float_avx2(c, n, inv, out); }
};

struct YCbCrKernelUint16Avx512 {
    YCbCrInverse inv;
    Uint16Levels lv;
    void operator()(const Codes422& c, int n, std::uint16_t* out) const noexcept {
        ycbcr_block_uint16_avx512(c, n, inv, lv, out);
    }
};
struct YCbCrKernelFloatAvx512 {
    YCbCrInverse inv;
    void operator()(const Codes422& c, int n, float* out) const noexcept { ycbcr_block_float_avx512(c, n, inv, out); }
};

// Walks a checked frame row by row: row(bytes, out) converts a row's
// whole stretches and returns how many pixels it did; the rest of the row
// (fewer than a block) goes through read() and kernel().
template <class Row, class Read, class Kernel, class Sample>
void ycbcr_rows(const std::uint8_t* frame, const FrameGeometry& g, Sample* out, Row row, Read read,
                       Kernel kernel) {
    if (g.width <= 0 || g.height <= 0) return;
    for (std::int64_t r = 0; r < g.height; ++r) {
        const std::uint8_t* bytes = frame + r * g.row_bytes;
        Sample* o = out + r * g.width * 3;
        const std::int64_t done = row(bytes, o);
        if (done < g.width) {
            Codes422 codes;
            const int n = static_cast<int>(g.width - done);
            read(bytes, done, n, codes);
            kernel(codes, n, o + done * 3);
        }
    }
}

}  // namespace vidmora::convert
