#include "decode_v210.h"

#include "decode_kernels.h"
#include "decode_ycbcr.h"

namespace vidmora::convert {

namespace {

// Codes of pixels x0 .. x0 + n - 1 of a row (x0 a multiple of six). Reads the
// whole groups that hold them, so never beyond ceil(width / 6) x 16 bytes.
inline void read_v210_block(const std::uint8_t* __restrict row, std::int64_t x0, int n,
                            Codes422& __restrict c) noexcept {
    const std::uint8_t* p = row + x0 / 6 * 16;
    const int groups = (n + 5) / 6;
    for (int k = 0; k < groups; ++k, p += 16) {
        const std::uint32_t w0 = load_le32(p), w1 = load_le32(p + 4), w2 = load_le32(p + 8), w3 = load_le32(p + 12);
        std::int32_t* y = c.y + 6 * k;
        std::int32_t* cb = c.cb + 3 * k;
        std::int32_t* cr = c.cr + 3 * k;
        cb[0] = w0 & 0x3ff;
        y[0] = (w0 >> 10) & 0x3ff;
        cr[0] = (w0 >> 20) & 0x3ff;
        y[1] = w1 & 0x3ff;
        cb[1] = (w1 >> 10) & 0x3ff;
        y[2] = (w1 >> 20) & 0x3ff;
        cr[1] = w2 & 0x3ff;
        y[3] = (w2 >> 10) & 0x3ff;
        cb[2] = (w2 >> 20) & 0x3ff;
        y[4] = w3 & 0x3ff;
        cr[2] = (w3 >> 10) & 0x3ff;
        y[5] = (w3 >> 20) & 0x3ff;
    }
}

// Runs `kernel` (decode_kernels.h) on every block of the frame.
template <class Kernel, class Sample>
void v210_to_rgb(const std::uint8_t* frame, const FrameGeometry& g, Kernel kernel, Sample* out) {
    for_each_block<Codes422>(frame, g, read_v210_block, [&](std::int64_t r, std::int64_t x0, int n, const Codes422& c) {
        kernel(c, n, out + (r * g.width + x0) * 3);
    });
}

}  // namespace

void v210_to_rgb_uint16(const std::uint8_t* frame, const FrameGeometry& g, DeckLink::Matrix matrix,
                        bool input_narrow, bool output_narrow, std::uint16_t* out) {
    const YCbCrInverse inv = ycbcr_inverse(matrix, 10, input_narrow);
    const Uint16Levels lv = uint16_levels(output_narrow);
    if (have_avx2_kernels()) {
        v210_to_rgb(frame, g, YCbCrKernelUint16Avx2{inv, lv}, out);
    } else {
        v210_to_rgb(frame, g, YCbCrKernel<StoreUint16>{inv, StoreUint16{lv}}, out);
    }
}

void v210_to_rgb_float(const std::uint8_t* frame, const FrameGeometry& g, DeckLink::Matrix matrix,
                       bool input_narrow, float* out) {
    const YCbCrInverse inv = ycbcr_inverse(matrix, 10, input_narrow);
    if (have_avx2_kernels()) {
        v210_to_rgb(frame, g, YCbCrKernelFloatAvx2{inv}, out);
    } else {
        v210_to_rgb(frame, g, YCbCrKernel<StoreFloat>{inv, StoreFloat{}}, out);
    }
}

void unpack_v210(const std::uint8_t* frame, const FrameGeometry& g, std::uint16_t* y, std::uint16_t* cb,
                 std::uint16_t* cr) {
    for_each_block<Codes422>(frame, g, read_v210_block,
                             [&](std::int64_t r, std::int64_t x0, int n, const Codes422& c) {
                                 const std::int64_t at = r * g.width + x0;
                                 std::uint16_t* __restrict yo = y + at;
                                 std::uint16_t* __restrict cbo = cb + at;
                                 std::uint16_t* __restrict cro = cr + at;
                                 for (int i = 0; i < n; ++i) {
                                     yo[i] = static_cast<std::uint16_t>(c.y[i]);
                                     cbo[i] = static_cast<std::uint16_t>(c.cb[i / 2]);
                                     cro[i] = static_cast<std::uint16_t>(c.cr[i / 2]);
                                 }
                             });
}

}  // namespace vidmora::convert
