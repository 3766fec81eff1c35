/*
 * Decodes packed 10-bit 4:2:2 frames into interleaved R'G'B' samples or three full-size code
 * planes. The public functions cut the frame into bands with for_frame_bands, and a row function
 * then treats its band as a frame of its own, choosing AVX-512 (R'G'B' only), AVX2 or portable
 * code at run time. Because row numbers restart at zero in each band, the output pointer must be
 * moved to the band's first row before the call.
 */
#include "decode_v210.h"

#include "decode_kernels.h"
#include "decode_readers.h"
#include "decode_ycbcr.h"

namespace vidmora::convert {

namespace {

// Runs `kernel` (decode_kernels.h) on every block of the frame.
template <class Read, class Kernel, class Sample>
void v210_to_rgb(const std::uint8_t* frame, const FrameGeometry& g, Read read, Kernel kernel, Sample* out) {
    // Output rows have no padding, so the position follows from the width alone: with width 1920,
    // row 2 and x0 192 the block starts at sample (3840 + 192) * 3 = 12096.
    for_each_block<Codes422>(frame, g, read, [&](std::int64_t r, std::int64_t x0, int n, const Codes422& c) {
        kernel(c, n, out + (r * g.width + x0) * 3);
    });
}

void v210_to_rgb_uint16_rows(const std::uint8_t* frame, const FrameGeometry& g, DeckLink::Matrix matrix,
                        bool input_narrow, bool output_narrow, std::uint16_t* out) {
    const YCbCrInverse inv = ycbcr_inverse(matrix, 10, input_narrow);
    const Uint16Levels lv = uint16_levels(output_narrow);
    // This branch still reads blocks with the AVX2 reader, which works because processors with
    // AVX-512 also have AVX2.
    if (have_avx512_kernels()) {
        ycbcr_rows(
            frame, g, out,
            [&](const std::uint8_t* row, std::uint16_t* o) { return v210_row_uint16_avx512(row, g.width, inv, lv, o); },
            read_v210_block_avx2, YCbCrKernelUint16Avx512{inv, lv});
    } else if (have_avx2_kernels()) {
        // 1023 is the largest 10-bit code. The kernel is a named object because the row function
        // also needs its `screened` member, so both work from the same constants.
        const YCbCrKernelUint16Avx2 kernel{inv, lv, 1023};
        ycbcr_rows(
            frame, g, out,
            [&](const std::uint8_t* row, std::uint16_t* o) {
                return v210_row_uint16_avx2(row, g.width, inv, lv, kernel.screened, o);
            },
            read_v210_block_avx2, kernel);
    } else {
        // StoreUint16 scales, clamps and truncates: 0.5 becomes 32767 at full range and 32128 at
        // narrow range.
        v210_to_rgb(frame, g, read_v210_block, YCbCrKernel<StoreUint16>{inv, StoreUint16{lv}}, out);
    }
}

void v210_to_rgb_float_rows(const std::uint8_t* frame, const FrameGeometry& g, DeckLink::Matrix matrix,
                       bool input_narrow, float* out) {
    const YCbCrInverse inv = ycbcr_inverse(matrix, 10, input_narrow);
    if (have_avx512_kernels()) {
        ycbcr_rows(
            frame, g, out,
            [&](const std::uint8_t* row, float* o) { return v210_row_float_avx512(row, g.width, inv, o); },
            read_v210_block_avx2, YCbCrKernelFloatAvx512{inv});
    } else if (have_avx2_kernels()) {
        ycbcr_rows(
            frame, g, out, [&](const std::uint8_t* row, float* o) { return v210_row_float_avx2(row, g.width, inv, o); },
            read_v210_block_avx2, YCbCrKernelFloatAvx2{inv});
    } else {
        // StoreFloat does not clamp, so codes beyond the nominal range stay visible: narrow Y'
        // 1023 with neutral chroma gives 959 / 876, about 1.095.
        v210_to_rgb(frame, g, read_v210_block, YCbCrKernel<StoreFloat>{inv, StoreFloat{}}, out);
    }
}

void unpack_v210_rows(const std::uint8_t* frame, const FrameGeometry& g, std::uint16_t* y, std::uint16_t* cb,
                 std::uint16_t* cr) {
    // Takes reader and kernel as generic arguments so that both branches share one loop and one
    // offset. All three planes are indexed by pixel, chroma included, hence the same `at` for
    // each.
    const auto split = [&](auto read, auto kernel) {
        for_each_block<Codes422>(frame, g, read, [&](std::int64_t r, std::int64_t x0, int n, const Codes422& c) {
            const std::int64_t at = r * g.width + x0;
            kernel(c, n, y + at, cb + at, cr + at);
        });
    };
    if (have_avx2_kernels()) {
        split(read_v210_block_avx2, [](const Codes422& c, int n, std::uint16_t* yo, std::uint16_t* cbo, std::uint16_t* cro) {
            split_422_avx2(c, n, yo, cbo, cro);
        });
    } else {
        split(read_v210_block, [](const Codes422& c, int n, std::uint16_t* yo, std::uint16_t* cbo, std::uint16_t* cro) {
            split_422(c, 0, n, yo, cbo, cro);
        });
    }
}

}  // namespace

void v210_to_rgb_uint16(const std::uint8_t* frame, const FrameGeometry& g, DeckLink::Matrix matrix, bool input_narrow, bool output_narrow, std::uint16_t* out) {
    // y0 counts rows of the whole frame: a band starting at row 270 of a 1920-wide frame writes
    // from sample 270 * 1920 * 3 = 1555200.
    for_frame_bands(frame, g, [&](const std::uint8_t* band, const FrameGeometry& bg, std::int64_t y0) {
        v210_to_rgb_uint16_rows(band, bg, matrix, input_narrow, output_narrow, out + y0 * g.width * 3);
    });
}

void v210_to_rgb_float(const std::uint8_t* frame, const FrameGeometry& g, DeckLink::Matrix matrix, bool input_narrow, float* out) {
    for_frame_bands(frame, g, [&](const std::uint8_t* band, const FrameGeometry& bg, std::int64_t y0) {
        v210_to_rgb_float_rows(band, bg, matrix, input_narrow, out + y0 * g.width * 3);
    });
}

void unpack_v210(const std::uint8_t* frame, const FrameGeometry& g, std::uint16_t* y, std::uint16_t* cb, std::uint16_t* cr) {
    for_frame_bands(frame, g, [&](const std::uint8_t* band, const FrameGeometry& bg, std::int64_t y0) {
        unpack_v210_rows(band, bg, y + y0 * g.width, cb + y0 * g.width, cr + y0 * g.width);
    });
}

}  // namespace vidmora::convert
