#include "convert/encode_rgb12.h"

#include <algorithm>

#include "convert/layouts.h"

namespace vidmora::convert {

namespace {

template <class T, bool InNarrow, bool OutNarrow>
void encode_rows(const RgbView<T>& pic, unsigned char* out) noexcept {
    static_assert(kChunk % 8 == 0);
    const std::int64_t row_bytes = row_bytes_r12l(pic.width);
    alignas(64) T scratch[3 * kChunk];
    alignas(64) std::uint32_t codes[3 * kChunk];
    for (std::int64_t y = 0; y < pic.height; ++y) {
        unsigned char* o_row = out + y * row_bytes;
        for (std::int64_t x0 = 0; x0 < pic.width; x0 += kChunk) {
            const std::int64_t n = std::min(kChunk, pic.width - x0);
            const std::int64_t groups = (n + 7) / 8;
            const T* __restrict s = chunk_samples(pic, y, x0, n, scratch);
            for (std::int64_t i = 0; i < 3 * n; ++i) codes[i] = rgb_code<T, InNarrow, OutNarrow, 12>(s[i]);
            for (std::int64_t i = 3 * n; i < 24 * groups; ++i) codes[i] = 0;
            // Two 12-bit codes make three bytes.
            unsigned char* __restrict o = o_row + x0 / 8 * 36;
            for (std::int64_t p = 0; p < 12 * groups; ++p) {
                const std::uint32_t lo = codes[2 * p], hi = codes[2 * p + 1];
                o[3 * p + 0] = static_cast<unsigned char>(lo);
                o[3 * p + 1] = static_cast<unsigned char>(lo >> 8 | hi << 4);
                o[3 * p + 2] = static_cast<unsigned char>(hi >> 4);
            }
        }
    }
}

}  // namespace

void encode_r12l(const RgbView<std::uint16_t>& pic, bool in_narrow, bool out_narrow, unsigned char* out) noexcept {
    if (pic.height <= 0 || pic.width <= 0) return;
    with_flags(in_narrow, out_narrow, [&]<bool In, bool Out>() { encode_rows<std::uint16_t, In, Out>(pic, out); });
}

void encode_r12l(const RgbView<float>& pic, bool out_narrow, unsigned char* out) noexcept {
    if (pic.height <= 0 || pic.width <= 0) return;
    with_flag(out_narrow, [&]<bool Out>() { encode_rows<float, false, Out>(pic, out); });
}

}  // namespace vidmora::convert
