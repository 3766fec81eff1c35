/*
 * Decodes frames of packed 10-bit pixels by handing each whole frame to one shared constexpr
 * decoder. That decoder calls the reader below for a block of codes at a time, then converts the
 * codes to samples or splits them into planes.
 */
#include "decode_rgb10.h"

#include "decode_rgb_frame.h"

namespace vidmora::convert {

namespace {

// Codes of pixels x0 .. x0 + n - 1 of a row: n words from byte 4 x0.
struct ReadR10l {
    void operator()(const std::uint8_t* __restrict row, std::int64_t x0, int n,
                    CodesRgb& __restrict c) const noexcept {
        const std::uint8_t* __restrict p = row + x0 * 4;
        // Bits 0 and 1 of a word are ignored. For example, 0x10040100 yields 64, 64, 64, which is
        // black in narrow range.
        for (int i = 0; i < n; ++i) {
            const std::uint32_t w = load_le32(p + 4 * i);
            c.k[3 * i + 0] = (w >> 22) & 0x3ff;
            c.k[3 * i + 1] = (w >> 12) & 0x3ff;
            c.k[3 * i + 2] = (w >> 2) & 0x3ff;
        }
    }
};

constexpr RgbDecoder<10, ReadR10l> r10l{};

}  // namespace

void rgb10_to_uint16(const std::uint8_t* frame, const FrameGeometry& g, bool input_narrow, bool output_narrow,
                     std::uint16_t* out) {
    r10l.to_uint16(frame, g, input_narrow, output_narrow, out);
}

void rgb10_to_float(const std::uint8_t* frame, const FrameGeometry& g, bool input_narrow, float* out) {
    r10l.to_float(frame, g, input_narrow, out);
}

void unpack_rgb10(const std::uint8_t* frame, const FrameGeometry& g, std::uint16_t* r, std::uint16_t* gp,
                  std::uint16_t* b) {
    r10l.unpack(frame, g, r, gp, b);
}

}  // namespace vidmora::convert
