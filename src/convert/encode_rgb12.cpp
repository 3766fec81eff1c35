#include "convert/encode_rgb12.h"

#include <algorithm>

#include "convert/layouts.h"

namespace vidmora::convert {

namespace {

template <class T, class Coder>
void encode_rows(const RgbView<T>& pic, const Coder code, unsigned char* out) noexcept {
    static_assert(kChunk % 8 == 0);
    const std::int64_t row_bytes = row_bytes_r12l(pic.width);
    Planes<T> p;
    // The three codes of a pixel as one 36-bit number, R' in the low bits.
    alignas(64) std::uint64_t px[kChunk];
    for (std::int64_t y = 0; y < pic.height; ++y) {
        unsigned char* o_row = out + y * row_bytes;
        for (std::int64_t x0 = 0; x0 < pic.width; x0 += kChunk) {
            const std::int64_t n = std::min(kChunk, pic.width - x0);
            const std::int64_t groups = (n + 7) / 8;
            load_planes(pic, y, x0, n, p);
            for (std::int64_t i = 0; i < n; ++i) {
                px[i] = std::uint64_t{code(p.r[i])} | std::uint64_t{code(p.g[i])} << 12 |
                        std::uint64_t{code(p.b[i])} << 24;
            }
            for (std::int64_t i = n; i < 8 * groups; ++i) px[i] = 0;
            // Eight pixels make 288 bits: four 64-bit words and a 32-bit one.
            unsigned char* __restrict o = o_row + x0 / 8 * 36;
            for (std::int64_t g = 0; g < groups; ++g) {
                const std::uint64_t* q = px + 8 * g;
                store_le64(o + 36 * g + 0, q[0] | q[1] << 36);
                store_le64(o + 36 * g + 8, q[1] >> 28 | q[2] << 8 | q[3] << 44);
                store_le64(o + 36 * g + 16, q[3] >> 20 | q[4] << 16 | q[5] << 52);
                store_le64(o + 36 * g + 24, q[5] >> 12 | q[6] << 24 | q[7] << 60);
                store_le32(o + 36 * g + 32, static_cast<std::uint32_t>(q[7] >> 4));
            }
        }
    }
}

}  // namespace

VIDMORA_ENCODER_VARIANTS
void encode_r12l(const RgbView<std::uint16_t>& pic, bool in_narrow, bool out_narrow, unsigned char* out) noexcept {
    if (pic.height <= 0 || pic.width <= 0) return;
    with_flags(in_narrow, out_narrow, [&]<bool In, bool Out>() {
        encode_rows(pic, RgbCoder<std::uint16_t, In, Out, 12>{}, out);
    });
}

VIDMORA_ENCODER_VARIANTS
void encode_r12l(const RgbView<float>& pic, bool out_narrow, unsigned char* out) noexcept {
    if (pic.height <= 0 || pic.width <= 0) return;
    with_flag(out_narrow, [&]<bool Out>() { encode_rows(pic, RgbCoder<float, false, Out, 12>{}, out); });
}

}  // namespace vidmora::convert
