#include "convert/encode_2vuy.h"

#include <algorithm>
#include <type_traits>

#include "convert/layouts.h"
#include "convert/ycc8_screened.h"

namespace vidmora::convert {

namespace {

template <class T, bool InNarrow, bool OutNarrow>
void encode_rows(const RgbView<T>& pic, const LumaCoefficients k, unsigned char* out) noexcept {
    const std::int64_t row_bytes = row_bytes_2vuy(pic.width);
    const Normaliser<T, InNarrow> norm;
    [[maybe_unused]] const ScreenedCoefficients screened = screened_coefficients<InNarrow, OutNarrow>(k);
    Planes<T> p;
    YccChunk c;
    for (std::int64_t y = 0; y < pic.height; ++y) {
        unsigned char* o_row = out + y * row_bytes;
        for (std::int64_t x0 = 0; x0 < pic.width; x0 += kChunk) {
            const std::int64_t n = std::min(kChunk, pic.width - x0);
            const std::int64_t pairs = n / 2;
            load_planes(pic, y, x0, n, p);
            const std::int64_t padded = (n + 1) & ~std::int64_t{1};
            if constexpr (std::is_same_v<T, std::uint8_t>) {
                if (n & 1) p.r[n] = p.g[n] = p.b[n] = InNarrow ? 16 : 0;  // black
                ycc8_chunk_screened<InNarrow, OutNarrow>(p, padded, k, screened, c);
            } else {
                ycc_chunk<T, InNarrow, 8, OutNarrow>(p, n, padded, k, norm, c);
            }
            unsigned char* __restrict o = o_row + 2 * x0;
            for (std::int64_t j = 0; j < pairs; ++j) {
                const std::uint32_t w = static_cast<std::uint32_t>(c.cb[j]) |
                                        static_cast<std::uint32_t>(c.y[2 * j]) << 8 |
                                        static_cast<std::uint32_t>(c.cr[j]) << 16 |
                                        static_cast<std::uint32_t>(c.y[2 * j + 1]) << 24;
                store_le32(o + 4 * j, w);
            }
            if (n & 1) {  // last pixel of an odd row: only its Cb and Y' lie within the row
                o[4 * pairs] = static_cast<unsigned char>(c.cb[pairs]);
                o[4 * pairs + 1] = static_cast<unsigned char>(c.y[n - 1]);
            }
        }
    }
}

}  // namespace

VIDMORA_ENCODER_VARIANTS
void encode_2vuy(const RgbView<std::uint8_t>& pic, Matrix matrix, bool in_narrow, bool out_narrow,
                 unsigned char* out) noexcept {
    if (pic.height <= 0 || pic.width <= 0) return;
    const LumaCoefficients k = luma_coefficients(matrix);
    with_flags(in_narrow, out_narrow,
               [&]<bool In, bool Out>() { encode_rows<std::uint8_t, In, Out>(pic, k, out); });
}

VIDMORA_ENCODER_VARIANTS
void encode_2vuy(const RgbView<std::uint16_t>& pic, Matrix matrix, bool in_narrow, bool out_narrow,
                 unsigned char* out) noexcept {
    if (pic.height <= 0 || pic.width <= 0) return;
    const LumaCoefficients k = luma_coefficients(matrix);
    with_flags(in_narrow, out_narrow,
               [&]<bool In, bool Out>() { encode_rows<std::uint16_t, In, Out>(pic, k, out); });
}

VIDMORA_ENCODER_VARIANTS
void encode_2vuy(const RgbView<float>& pic, Matrix matrix, bool out_narrow, unsigned char* out) noexcept {
    if (pic.height <= 0 || pic.width <= 0) return;
    const LumaCoefficients k = luma_coefficients(matrix);
    with_flag(out_narrow, [&]<bool Out>() { encode_rows<float, false, Out>(pic, k, out); });
}

}  // namespace vidmora::convert
