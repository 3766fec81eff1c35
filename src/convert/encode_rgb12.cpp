#include "convert/encode_rgb12.h"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "convert/layouts.h"
#include "convert/r12l_float_avx2.h"
#include "convert/r12l_pack_kernel.h"
#include "convert/r12l_uint16_avx2.h"
#include "convert/rgb_screened_float.h"

namespace vidmora::convert {

namespace {

// The three bytes of two consecutive codes: c0 | c1 << 12, low byte first.
inline void put_r12l_pair(unsigned char* o, std::uint32_t c0, std::uint32_t c1) noexcept {
    const std::uint32_t w = c0 | c1 << 12;
    o[0] = static_cast<unsigned char>(w);
    o[1] = static_cast<unsigned char>(w >> 8);
    o[2] = static_cast<unsigned char>(w >> 16);
}

// A group of eight pixels is their 24 codes of 12 bits, R' G' B' of each
// pixel in turn, packed from the low bits of its first byte up: 36 bytes,
// every two codes making three bytes. So the samples are coded in their own
// order, and each pair of codes becomes three bytes.
// The whole groups of eight pixels of row y of float samples by the AVX2
// kernel, up to the row's last part (whose bytes are stored exactly by
// the chunk loop), parts with a marked sample by `code`; returns how many
// pixels were done.
template <class T, bool OutNarrow, class Coder>
std::int64_t float_groups_by_kernel([[maybe_unused]] const RgbView<T>& pic, [[maybe_unused]] std::int64_t y,
                                    [[maybe_unused]] const Coder& code,
                                    [[maybe_unused]] unsigned char* o_row) noexcept {
#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
    if constexpr (std::is_same_v<T, float>) {
        const float* row = pic.row(y);
        const std::int64_t groups = (pic.width - 1) / 8;  // whole groups before the last part
        std::int64_t k = 0;
        while (true) {
            k += r12l_parts_float_avx2<OutNarrow>(row + 8 * k, 3 * groups - k, o_row + 12 * k);
            if (k == 3 * groups) return 8 * groups;
            // Part k has a marked sample: its twelve bytes by the double arithmetic.
            for (int j = 0; j < 4; ++j) {
                put_r12l_pair(o_row + 12 * k + 3 * j, code(stored(row[8 * k + 2 * j])),
                              code(stored(row[8 * k + 2 * j + 1])));
            }
            ++k;
        }
    }
#endif
    return 0;
}

template <class T, bool InNarrow, bool OutNarrow>
void encode_rows(const RgbView<T>& pic, const RgbCoder<T, InNarrow, OutNarrow, 12> code, unsigned char* out) noexcept {
    static_assert(kChunk % 8 == 0);
    const std::int64_t row_bytes = row_bytes_r12l(pic.width);
    alignas(64) Stored<T> samples[3 * kChunk];
    alignas(64) std::uint32_t codes[3 * kChunk];
    const PackR12lKernel pack = std::endian::native == std::endian::little ? r12l_pack_kernel() : nullptr;
    const ScreenedRgbFloatKernel kernel =
        std::is_same_v<T, float> && pic.rows_contiguous() ? screened_rgb_float_kernel() : nullptr;
    [[maybe_unused]] const bool kernel16 = std::is_same_v<T, std::uint16_t> && pic.rows_contiguous() &&
                                           std::endian::native == std::endian::little && cpu_tier() == CpuTier::avx2;
    const bool float_groups = kernel != nullptr && std::endian::native == std::endian::little;
    for (std::int64_t y = 0; y < pic.height; ++y) {
        unsigned char* o_row = out + y * row_bytes;
        const std::int64_t from = float_groups ? float_groups_by_kernel<T, OutNarrow>(pic, y, code, o_row) : 0;
#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
        if constexpr (std::is_same_v<T, std::uint16_t>) {
            if (kernel16) {  // the whole row in one pass
                r12l_groups_avx2<InNarrow, OutNarrow>(pic.row(y), pic.width, o_row);
                continue;
            }
        }
#endif
        for (std::int64_t x0 = from; x0 < pic.width; x0 += kChunk) {
            const std::int64_t n = std::min(kChunk, pic.width - x0);
            const std::int64_t pairs = 12 * ((n + 7) / 8);  // the unfilled end of a group is zero
            if (!(kernel && screened_float_codes<12>(kernel, pic, y, x0, n, code, codes))) {
                load_samples(pic, y, x0, n, samples);
                for (std::int64_t i = 0; i < 3 * n; ++i) codes[i] = code(samples[i]);
            }
            for (std::int64_t i = 3 * n; i < 2 * pairs; ++i) codes[i] = 0;
            unsigned char* __restrict o = o_row + x0 / 8 * 36;
            if (pack) {
                pack(codes, pairs / 12, o);
                continue;
            }
            for (std::int64_t j = 0; j < pairs; ++j) {
                put_r12l_pair(o + 3 * j, codes[2 * j], codes[2 * j + 1]);
            }
        }
    }
}

}  // namespace

namespace {

inline void encode_r12l_rows1(const RgbView<std::uint16_t>& pic, bool in_narrow, bool out_narrow, unsigned char* out) noexcept {
    if (pic.height <= 0 || pic.width <= 0) return;
    with_flags(in_narrow, out_narrow, [&]<bool In, bool Out>() {
        encode_rows(pic, RgbCoder<std::uint16_t, In, Out, 12>{}, out);
    });
}

VIDMORA_TIERED(encode_r12l_rows1, (const RgbView<std::uint16_t>& pic, bool in_narrow, bool out_narrow, unsigned char* out), (pic, in_narrow, out_narrow, out))

}  // namespace

void encode_r12l(const RgbView<std::uint16_t>& pic, bool in_narrow, bool out_narrow, unsigned char* out) noexcept {
    const auto rows = VIDMORA_TIER_PICK(encode_r12l_rows1);
    for_picture_bands(pic, row_bytes_r12l(pic.width), out,
                      [&](const RgbView<std::uint16_t>& band, unsigned char* o) { rows(band, in_narrow, out_narrow, o); });
}

namespace {

inline void encode_r12l_rows2(const RgbView<float>& pic, bool out_narrow, unsigned char* out) noexcept {
    if (pic.height <= 0 || pic.width <= 0) return;
    with_flag(out_narrow, [&]<bool Out>() { encode_rows(pic, RgbCoder<float, false, Out, 12>{}, out); });
}

VIDMORA_TIERED(encode_r12l_rows2, (const RgbView<float>& pic, bool out_narrow, unsigned char* out), (pic, out_narrow, out))

}  // namespace

void encode_r12l(const RgbView<float>& pic, bool out_narrow, unsigned char* out) noexcept {
    const auto rows = VIDMORA_TIER_PICK(encode_r12l_rows2);
    for_picture_bands(pic, row_bytes_r12l(pic.width), out,
                      [&](const RgbView<float>& band, unsigned char* o) { rows(band, out_narrow, o); });
}

}  // namespace vidmora::convert
