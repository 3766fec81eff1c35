#include "convert/encode_rgb10.h"

#include <algorithm>

#include "convert/layouts.h"

namespace vidmora::convert {

namespace {

template <class T, bool InNarrow, bool OutNarrow>
void encode_rows(const RgbView<T>& pic, unsigned char* out) noexcept {
    const std::int64_t row_bytes = row_bytes_r10l(pic.width);
    alignas(64) T scratch[3 * kChunk];
    for (std::int64_t y = 0; y < pic.height; ++y) {
        unsigned char* o_row = out + y * row_bytes;
        for (std::int64_t x0 = 0; x0 < pic.width; x0 += kChunk) {
            const std::int64_t n = std::min(kChunk, pic.width - x0);
            const T* __restrict s = chunk_samples(pic, y, x0, n, scratch);
            unsigned char* __restrict o = o_row + 4 * x0;
            for (std::int64_t i = 0; i < n; ++i) {
                const std::uint32_t w = rgb_code<T, InNarrow, OutNarrow, 10>(s[3 * i + 0]) << 22 |
                                        rgb_code<T, InNarrow, OutNarrow, 10>(s[3 * i + 1]) << 12 |
                                        rgb_code<T, InNarrow, OutNarrow, 10>(s[3 * i + 2]) << 2;
                store_le32(o + 4 * i, w);
            }
        }
    }
}

}  // namespace

void encode_r10l(const RgbView<std::uint16_t>& pic, bool in_narrow, bool out_narrow, unsigned char* out) noexcept {
    if (pic.height <= 0 || pic.width <= 0) return;
    with_flags(in_narrow, out_narrow, [&]<bool In, bool Out>() { encode_rows<std::uint16_t, In, Out>(pic, out); });
}

void encode_r10l(const RgbView<float>& pic, bool out_narrow, unsigned char* out) noexcept {
    if (pic.height <= 0 || pic.width <= 0) return;
    with_flag(out_narrow, [&]<bool Out>() { encode_rows<float, false, Out>(pic, out); });
}

}  // namespace vidmora::convert
