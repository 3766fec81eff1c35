#include "decode_rgb12.h"

#include "decode_rgb.h"

namespace vidmora::convert {

namespace {

// Codes of pixels x0 .. x0 + n - 1 of a row (x0 a multiple of eight). Every
// three bytes hold two codes, low one first; the whole groups that hold the
// pixels are read, so never beyond ceil(width / 8) x 36 bytes.
struct ReadR12l {
    void operator()(const std::uint8_t* __restrict row, std::int64_t x0, int n,
                    CodesRgb& __restrict c) const noexcept {
        const std::uint8_t* __restrict p = row + x0 / 8 * 36;
        const int triples = (n + 7) / 8 * 12;
        for (int t = 0; t < triples; ++t) {
            const std::int32_t b0 = p[3 * t], b1 = p[3 * t + 1], b2 = p[3 * t + 2];
            c.k[2 * t] = b0 | (b1 & 0x0f) << 8;
            c.k[2 * t + 1] = b1 >> 4 | b2 << 4;
        }
    }
};

constexpr RgbDecoder<12, ReadR12l> r12l{};

}  // namespace

void rgb12_to_uint16(const std::uint8_t* frame, const FrameGeometry& g, bool input_narrow, bool output_narrow,
                     std::uint16_t* out) {
    r12l.to_uint16(frame, g, input_narrow, output_narrow, out);
}

void rgb12_to_float(const std::uint8_t* frame, const FrameGeometry& g, bool input_narrow, float* out) {
    r12l.to_float(frame, g, input_narrow, out);
}

void unpack_rgb12(const std::uint8_t* frame, const FrameGeometry& g, std::uint16_t* r, std::uint16_t* gp,
                  std::uint16_t* b) {
    r12l.unpack(frame, g, r, gp, b);
}

}  // namespace vidmora::convert
