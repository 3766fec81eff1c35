#include "decode_2vuy.h"

#include "decode_kernels.h"
#include "decode_ycbcr.h"

namespace vidmora::convert {

namespace {

// Cr of a lone last pixel, whose pair has no Cr byte in the row.
constexpr std::int32_t kMissingCr = 128;

// Codes of pixels x0 .. x0 + n - 1 of a row (x0 even). n is odd only for the
// last block of a row of odd width.
inline void read_2vuy_block(const std::uint8_t* __restrict row, std::int64_t x0, int n,
                            Codes422& __restrict c) noexcept {
    const std::uint8_t* __restrict p = row + x0 * 2;
    const int pairs = n / 2;
    for (int k = 0; k < pairs; ++k) {
        c.cb[k] = p[4 * k + 0];
        c.y[2 * k] = p[4 * k + 1];
        c.cr[k] = p[4 * k + 2];
        c.y[2 * k + 1] = p[4 * k + 3];
    }
    if (n & 1) {
        c.cb[pairs] = p[4 * pairs + 0];
        c.y[2 * pairs] = p[4 * pairs + 1];
        c.cr[pairs] = kMissingCr;
    }
}

// Runs `kernel` (decode_kernels.h) on every block of the frame.
template <class Kernel, class Sample>
void twovuy_to_rgb(const std::uint8_t* frame, const FrameGeometry& g, Kernel kernel, Sample* out) {
    for_each_block<Codes422>(frame, g, read_2vuy_block, [&](std::int64_t r, std::int64_t x0, int n, const Codes422& c) {
        kernel(c, n, out + (r * g.width + x0) * 3);
    });
}

}  // namespace

void twovuy_to_rgb_uint16(const std::uint8_t* frame, const FrameGeometry& g, DeckLink::Matrix matrix,
                          bool input_narrow, bool output_narrow, std::uint16_t* out) {
    const YCbCrInverse inv = ycbcr_inverse(matrix, 8, input_narrow);
    const Uint16Levels lv = uint16_levels(output_narrow);
    if (have_avx2_kernels()) {
        twovuy_to_rgb(frame, g, YCbCrKernelUint16Avx2{inv, lv}, out);
    } else {
        twovuy_to_rgb(frame, g, YCbCrKernel<StoreUint16>{inv, StoreUint16{lv}}, out);
    }
}

void twovuy_to_rgb_float(const std::uint8_t* frame, const FrameGeometry& g, DeckLink::Matrix matrix,
                         bool input_narrow, float* out) {
    const YCbCrInverse inv = ycbcr_inverse(matrix, 8, input_narrow);
    if (have_avx2_kernels()) {
        twovuy_to_rgb(frame, g, YCbCrKernelFloatAvx2{inv}, out);
    } else {
        twovuy_to_rgb(frame, g, YCbCrKernel<StoreFloat>{inv, StoreFloat{}}, out);
    }
}

void unpack_2vuy(const std::uint8_t* frame, const FrameGeometry& g, std::uint8_t* y, std::uint8_t* cb,
                 std::uint8_t* cr) {
    for_each_block<Codes422>(frame, g, read_2vuy_block,
                             [&](std::int64_t r, std::int64_t x0, int n, const Codes422& c) {
                                 const std::int64_t at = r * g.width + x0;
                                 std::uint8_t* __restrict yo = y + at;
                                 std::uint8_t* __restrict cbo = cb + at;
                                 std::uint8_t* __restrict cro = cr + at;
                                 for (int i = 0; i < n; ++i) {
                                     yo[i] = static_cast<std::uint8_t>(c.y[i]);
                                     cbo[i] = static_cast<std::uint8_t>(c.cb[i / 2]);
                                     cro[i] = static_cast<std::uint8_t>(c.cr[i / 2]);
                                 }
                             });
}

}  // namespace vidmora::convert
