/*
 * Decodes 2vuy frames to interleaved R'G'B' samples or to three planes of codes, in two layers.
 * The public functions cut the frame into bands of rows and move the output pointers to each
 * band's first row; the row functions then take the widest kernels the tier allows, or else the
 * portable block loop. Bands write separate output rows and only read the shared input, so they
 * need no locking among themselves.
 */
#include "decode_2vuy.h"

#include "decode_kernels.h"
#include "decode_readers.h"
#include "decode_ycbcr.h"

namespace vidmora::convert {

namespace {

// Runs `kernel` (decode_kernels.h) on every block of the frame.
template <class Read, class Kernel, class Sample>
void twovuy_to_rgb(const std::uint8_t* frame, const FrameGeometry& g, Read read, Kernel kernel, Sample* out) {
    // Output rows have no padding, so a block's place follows from the width alone: row 2, x0 = 96
    // at width 1920 starts at sample (3840 + 96) x 3 = 11808.
    for_each_block<Codes422>(frame, g, read, [&](std::int64_t r, std::int64_t x0, int n, const Codes422& c) {
        kernel(c, n, out + (r * g.width + x0) * 3);
    });
}

}  // namespace

namespace {

void twovuy_to_rgb_uint16_rows(const std::uint8_t* frame, const FrameGeometry& g, DeckLink::Matrix matrix,
                          bool input_narrow, bool output_narrow, std::uint16_t* out) {
    const YCbCrInverse inv = ycbcr_inverse(matrix, 8, input_narrow);
    const Uint16Levels lv = uint16_levels(output_narrow);
    // Asked first, as have_avx2_kernels() is true on the AVX-512 tier too. The row kernel does
    // whole stretches of 32 pixels and returns how many it did, 992 at width 1000; the block
    // reader and kernel are passed along for the rest.
    if (have_avx512_kernels()) {
        ycbcr_rows(
            frame, g, out,
            [&](const std::uint8_t* row, std::uint16_t* o) { return twovuy_row_uint16_avx512(row, g.width, inv, lv, o); },
            read_2vuy_block_avx2, YCbCrKernelUint16Avx512{inv, lv});
    } else if (have_avx2_kernels()) {
        // Built once per band so that the row kernel can use the block kernel's screened levels.
        // When those are not usable the row kernel returns 0 and writes nothing; otherwise it does
        // whole stretches of 48 pixels.
        const YCbCrKernelUint16Avx2 kernel{inv, lv, 255};
        ycbcr_rows(
            frame, g, out,
            [&](const std::uint8_t* row, std::uint16_t* o) {
                return twovuy_row_uint16_avx2(row, g.width, inv, lv, kernel.screened, o);
            },
            read_2vuy_block_avx2, kernel);
    } else {
        twovuy_to_rgb(frame, g, read_2vuy_block, YCbCrKernel<StoreUint16>{inv, StoreUint16{lv}}, out);
    }
}

void twovuy_to_rgb_float_rows(const std::uint8_t* frame, const FrameGeometry& g, DeckLink::Matrix matrix,
                         bool input_narrow, float* out) {
    const YCbCrInverse inv = ycbcr_inverse(matrix, 8, input_narrow);
    if (have_avx512_kernels()) {
        ycbcr_rows(
            frame, g, out,
            [&](const std::uint8_t* row, float* o) { return twovuy_row_float_avx512(row, g.width, inv, o); },
            read_2vuy_block_avx2, YCbCrKernelFloatAvx512{inv});
    } else if (have_avx2_kernels()) {
        ycbcr_rows(
            frame, g, out, [&](const std::uint8_t* row, float* o) { return twovuy_row_float_avx2(row, g.width, inv, o); },
            read_2vuy_block_avx2, YCbCrKernelFloatAvx2{inv});
    } else {
        twovuy_to_rgb(frame, g, read_2vuy_block, YCbCrKernel<StoreFloat>{inv, StoreFloat{}}, out);
    }
}

// Each plane holds one code per pixel, so a pair's Cb and Cr are written twice: bytes 100, 50,
// 200, 60 give Y' 50 60, Cb 100 100 and Cr 200 200.
void unpack_2vuy_rows(const std::uint8_t* frame, const FrameGeometry& g, std::uint8_t* y, std::uint8_t* cb,
                 std::uint8_t* cr) {
    const auto split = [&](auto read, auto kernel) {
        for_each_block<Codes422>(frame, g, read, [&](std::int64_t r, std::int64_t x0, int n, const Codes422& c) {
            const std::int64_t at = r * g.width + x0;
            kernel(c, n, y + at, cb + at, cr + at);
        });
    };
    // The AVX2 function finishes a row itself, odd last pixel included, so no block reader
    // follows. Keep its call behind this test: in builds without x86 kernels its body writes
    // nothing.
    if (have_avx2_kernels()) {
        if (g.width <= 0) return;
        for (std::int64_t r = 0; r < g.height; ++r) {
            const std::int64_t at = r * g.width;
            unpack_2vuy_row_avx2(frame + r * g.row_bytes, g.width, y + at, cb + at, cr + at);
        }
    } else {
        split(read_2vuy_block, [](const Codes422& c, int n, std::uint8_t* yo, std::uint8_t* cbo, std::uint8_t* cro) {
            split_422(c, 0, n, yo, cbo, cro);
        });
    }
}

}  // namespace

void twovuy_to_rgb_uint16(const std::uint8_t* frame, const FrameGeometry& g, DeckLink::Matrix matrix, bool input_narrow, bool output_narrow, std::uint16_t* out) {
    // The band's rows count from 0 while y0 counts from the top of the frame: a band from row 540
    // at width 1920 writes from sample 540 x 1920 x 3 = 3110400.
    for_frame_bands(frame, g, [&](const std::uint8_t* band, const FrameGeometry& bg, std::int64_t y0) {
        twovuy_to_rgb_uint16_rows(band, bg, matrix, input_narrow, output_narrow, out + y0 * g.width * 3);
    });
}

void twovuy_to_rgb_float(const std::uint8_t* frame, const FrameGeometry& g, DeckLink::Matrix matrix, bool input_narrow, float* out) {
    for_frame_bands(frame, g, [&](const std::uint8_t* band, const FrameGeometry& bg, std::int64_t y0) {
        twovuy_to_rgb_float_rows(band, bg, matrix, input_narrow, out + y0 * g.width * 3);
    });
}

void unpack_2vuy(const std::uint8_t* frame, const FrameGeometry& g, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr) {
    for_frame_bands(frame, g, [&](const std::uint8_t* band, const FrameGeometry& bg, std::int64_t y0) {
        unpack_2vuy_rows(band, bg, y + y0 * g.width, cb + y0 * g.width, cr + y0 * g.width);
    });
}

}  // namespace vidmora::convert
