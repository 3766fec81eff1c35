/*
 * Decodes frames of packed 12-bit pixels in bands of rows. Each public function passes a band to
 * its helper, which picks a decoder by its reader, portable or AVX2, and writes at the place in
 * the caller's output where the band's rows belong.
 */
#include "decode_rgb12.h"

#include "decode_readers.h"
#include "decode_rgb_frame.h"

namespace vidmora::convert {

namespace {

// Decodes whole groups of eight pixels: for n = 5 it still reads 36 bytes and fills 24 codes, so
// the row's bytes must reach the end of the group.
struct Read {
    void operator()(const std::uint8_t* row, std::int64_t x0, int n, CodesRgb& c) const noexcept {
        read_r12l_block(row, x0, n, c);
    }
};
// Must run only where have_avx2_kernels() is true, which the helpers below check before using it.
struct ReadAvx2 {
    void operator()(const std::uint8_t* row, std::int64_t x0, int n, CodesRgb& c) const noexcept {
        read_r12l_block_avx2(row, x0, n, c);
    }
};

// The reader is chosen once per call.
constexpr RgbDecoder<12, Read> portable{};
constexpr RgbDecoder<12, ReadAvx2> vector{};

}  // namespace

namespace {

void rgb12_to_uint16_rows(const std::uint8_t* frame, const FrameGeometry& g, bool input_narrow, bool output_narrow,
                     std::uint16_t* out) {
    // This settles the reader alone; the decoder makes its own choice of kernel, so on the AVX-512
    // tier this reader can feed an AVX-512 kernel.
    if (have_avx2_kernels()) {
        vector.to_uint16(frame, g, input_narrow, output_narrow, out);
    } else {
        portable.to_uint16(frame, g, input_narrow, output_narrow, out);
    }
}

void rgb12_to_float_rows(const std::uint8_t* frame, const FrameGeometry& g, bool input_narrow, float* out) {
    if (have_avx2_kernels()) {
        vector.to_float(frame, g, input_narrow, out);
    } else {
        portable.to_float(frame, g, input_narrow, out);
    }
}

void unpack_rgb12_rows(const std::uint8_t* frame, const FrameGeometry& g, std::uint16_t* r, std::uint16_t* gp,
                  std::uint16_t* b) {
    if (have_avx2_kernels()) {
        vector.unpack(frame, g, r, gp, b);
    } else {
        portable.unpack(frame, g, r, gp, b);
    }
}

}  // namespace

void rgb12_to_uint16(const std::uint8_t* frame, const FrameGeometry& g, bool input_narrow, bool output_narrow, std::uint16_t* out) {
    for_frame_bands(frame, g, [&](const std::uint8_t* band, const FrameGeometry& bg, std::int64_t y0) {
        // The decoder places rows relative to the band it is given, so the output is advanced by
        // the y0 rows above it, three samples a pixel.
        rgb12_to_uint16_rows(band, bg, input_narrow, output_narrow, out + y0 * g.width * 3);
    });
}

void rgb12_to_float(const std::uint8_t* frame, const FrameGeometry& g, bool input_narrow, float* out) {
    for_frame_bands(frame, g, [&](const std::uint8_t* band, const FrameGeometry& bg, std::int64_t y0) {
        rgb12_to_float_rows(band, bg, input_narrow, out + y0 * g.width * 3);
    });
}

void unpack_rgb12(const std::uint8_t* frame, const FrameGeometry& g, std::uint16_t* r, std::uint16_t* gp, std::uint16_t* b) {
    for_frame_bands(frame, g, [&](const std::uint8_t* band, const FrameGeometry& bg, std::int64_t y0) {
        // Planes hold one code per pixel, so the step is y0 * width with no factor of three.
        unpack_rgb12_rows(band, bg, r + y0 * g.width, gp + y0 * g.width, b + y0 * g.width);
    });
}

}  // namespace vidmora::convert
