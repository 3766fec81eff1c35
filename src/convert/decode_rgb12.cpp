#include "decode_rgb12.h"

#include "decode_rgb_frame.h"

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

struct ReadR12lAvx2 {
    void operator()(const std::uint8_t* row, std::int64_t x0, int n, CodesRgb& c) const noexcept {
        read_r12l_block_avx2(row, x0, n, c);
    }
};

// The reader is chosen once per call.
constexpr RgbDecoder<12, ReadR12l> r12l{};
constexpr RgbDecoder<12, ReadR12lAvx2> r12l_avx2{};

}  // namespace

void rgb12_to_uint16(const std::uint8_t* frame, const FrameGeometry& g, bool input_narrow, bool output_narrow,
                     std::uint16_t* out) {
    if (have_avx2_kernels()) {
        r12l_avx2.to_uint16(frame, g, input_narrow, output_narrow, out);
    } else {
        r12l.to_uint16(frame, g, input_narrow, output_narrow, out);
    }
}

void rgb12_to_float(const std::uint8_t* frame, const FrameGeometry& g, bool input_narrow, float* out) {
    if (have_avx2_kernels()) {
        r12l_avx2.to_float(frame, g, input_narrow, out);
    } else {
        r12l.to_float(frame, g, input_narrow, out);
    }
}

void unpack_rgb12(const std::uint8_t* frame, const FrameGeometry& g, std::uint16_t* r, std::uint16_t* gp,
                  std::uint16_t* b) {
    if (have_avx2_kernels()) {
        r12l_avx2.unpack(frame, g, r, gp, b);
    } else {
        r12l.unpack(frame, g, r, gp, b);
    }
}

}  // namespace vidmora::convert
