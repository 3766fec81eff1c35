#include "convert/encode_rgb12.h"

#include <algorithm>
#include <memory>
#include <new>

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
            // Two pixels make 72 bits: nine bytes.
            unsigned char* __restrict o = o_row + x0 / 8 * 36;
            for (std::int64_t j = 0; j < 4 * groups; ++j) {
                std::uint64_t lo = px[2 * j] | px[2 * j + 1] << 36;
                if constexpr (std::endian::native == std::endian::big) lo = __builtin_bswap64(lo);
                std::memcpy(o + 9 * j, &lo, 8);
                o[9 * j + 8] = static_cast<unsigned char>(px[2 * j + 1] >> 28);
            }
        }
    }
}

}  // namespace

VIDMORA_ENCODER_VARIANTS
void encode_r12l(const RgbView<std::uint16_t>& pic, bool in_narrow, bool out_narrow, unsigned char* out) noexcept {
    if (pic.height <= 0 || pic.width <= 0) return;
    if (in_narrow != out_narrow && worth_a_code_table(pic.width, pic.height)) {
        const std::unique_ptr<std::uint16_t[]> table(new (std::nothrow) std::uint16_t[65536]);
        if (table) {
            if (in_narrow) fill_code_table<true, false, 12>(table.get());
            else fill_code_table<false, true, 12>(table.get());
            encode_rows(pic, RgbTableCoder{table.get()}, out);
            return;
        }
    }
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
