/*
 * Codes R'G'B' samples, 16-bit or float, to 10 bits and packs each pixel into one 32-bit word. The
 * public functions cut the picture into bands and pass each to a rows function, which turns the
 * run-time range flags into template arguments for encode_rows. There each row is taken in chunks
 * of at most kChunk pixels: a vector kernel goes first and reports how many pixels it finished,
 * and slower paths take up the rest. Which path a pixel takes depends on the processor, the row
 * layout and its place in the chunk.
 */
#include "convert/encode_rgb10.h"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "convert/layouts.h"
#include "convert/r10l_float_avx2.h"
#include "convert/r10l_uint16_avx2.h"
#include "convert/rgb_screened_float.h"

namespace vidmora::convert {

namespace {

// The R10l word of a pixel's three codes.
inline std::uint32_t r10l_word(std::uint32_t r, std::uint32_t g, std::uint32_t b) noexcept {
    // Each code must be below 1024, or it would run into its neighbour's bits. Three codes of 1023
    // give 0xFFFFFFFC.
    return r << 22 | g << 12 | b << 2;
}

// The whole sixteens of pixels of a chunk by the AVX2 kernel (on the AVX2
// tier, for 16-bit samples in contiguous rows, little-endian); returns how
// many pixels it did.
template <class T, bool InNarrow, bool OutNarrow>
std::int64_t words_by_kernel([[maybe_unused]] bool use, [[maybe_unused]] const RgbView<T>& pic,
                             [[maybe_unused]] std::int64_t y, [[maybe_unused]] std::int64_t x0,
                             [[maybe_unused]] std::int64_t n, [[maybe_unused]] unsigned char* o) noexcept {
#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
    if constexpr (std::is_same_v<T, std::uint16_t> && std::endian::native == std::endian::little) {
        if (use) return r10l_words_avx2<InNarrow, OutNarrow>(pic.row(y) + 3 * x0, n, o);
    }
#endif
    return 0;
}

// The whole eights of pixels of a chunk of float samples by the AVX2
// kernel (on the AVX2 tier, contiguous rows), each eight with a marked
// sample by `code`; returns how many pixels were done.
template <class T, bool InNarrow, bool OutNarrow, class Coder>
std::int64_t float_words_by_kernel([[maybe_unused]] bool use, [[maybe_unused]] const RgbView<T>& pic,
                                   [[maybe_unused]] std::int64_t y, [[maybe_unused]] std::int64_t x0,
                                   [[maybe_unused]] std::int64_t n, [[maybe_unused]] const Coder& code,
                                   [[maybe_unused]] unsigned char* o) noexcept {
#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
    if constexpr (std::is_same_v<T, float> && std::endian::native == std::endian::little) {
        if (!use) return 0;
        const float* row = pic.row(y) + 3 * x0;
        std::int64_t done = 0;
        while (true) {
            // A short count means either a marked eight or fewer than eight pixels left; the next
            // test tells them apart. With n = 20 and a mark in pixels 8-15 the kernel returns 8,
            // those eight are coded one by one, and the next call starts at 16, where 16 + 8 > 20
            // ends the loop and leaves four pixels to the caller.
            done += r10l_words_float_avx2<OutNarrow>(row + 3 * done, n - done, o + 4 * done);
            if (done + 8 > n) return done;
            for (std::int64_t i = done; i < done + 8; ++i) {
                const float* s = row + 3 * i;
                store_le32(o + 4 * i, r10l_word(code(stored(s[0])), code(stored(s[1])), code(stored(s[2]))));
            }
            done += 8;
        }
    }
#endif
    return 0;
}

template <class T, bool InNarrow, bool OutNarrow, int Bits>
void encode_rows(const RgbView<T>& pic, const RgbCoder<T, InNarrow, OutNarrow, Bits> code,
                 unsigned char* out) noexcept {
    const std::int64_t row_bytes = row_bytes_r10l(pic.width);
    Planes<T> p;
    [[maybe_unused]] alignas(64) std::uint32_t codes[3 * kChunk];
    // Null for 16-bit samples and for rows that are not contiguous, which switches off both float
    // paths below.
    const ScreenedRgbFloatKernel kernel =
        std::is_same_v<T, float> && pic.rows_contiguous() ? screened_rgb_float_kernel() : nullptr;
    const bool kernel16 = std::is_same_v<T, std::uint16_t> && pic.rows_contiguous() && cpu_tier() == CpuTier::avx2;
    const bool float_words = kernel != nullptr && cpu_tier() == CpuTier::avx2;
    for (std::int64_t y = 0; y < pic.height; ++y) {
        unsigned char* o_row = out + y * row_bytes;
        for (std::int64_t x0 = 0; x0 < pic.width; x0 += kChunk) {
            std::int64_t n = std::min(kChunk, pic.width - x0);
            unsigned char* __restrict o = o_row + 4 * x0;
            const std::int64_t by_words = float_words_by_kernel<T, InNarrow, OutNarrow>(float_words, pic, y, x0, n, code, o);
            if (by_words == n) continue;
            // Takes the pixels the word kernel left. n and o move only once it succeeds: when it
            // returns false, the paths below start again from the chunk's first pixel and
            // overwrite the words already stored.
            if (kernel && screened_float_codes<10>(kernel, pic, y, x0 + by_words, n - by_words, code, codes)) {
                n -= by_words;
                o += 4 * by_words;
                for (std::int64_t i = 0; i < n; ++i) {
                    store_le32(o + 4 * i, r10l_word(codes[3 * i], codes[3 * i + 1], codes[3 * i + 2]));
                }
                continue;
            }
            const std::int64_t done = words_by_kernel<T, InNarrow, OutNarrow>(kernel16, pic, y, x0, n, o);
            if (done == n) continue;
            // The planes are filled from index 0 with the pixels after the kernel's, so o moves on
            // by the same number of pixels.
            load_planes(pic, y, x0 + done, n - done, p);
            o += 4 * done;
            for (std::int64_t i = 0; i < n - done; ++i) {
                store_le32(o + 4 * i, r10l_word(code(p.r[i]), code(p.g[i]), code(p.b[i])));
            }
        }
    }
}

}  // namespace

namespace {

// Each pair of flags has its own instance of encode_rows, so the range is not tested per sample.
inline void encode_r10l_rows1(const RgbView<std::uint16_t>& pic, bool in_narrow, bool out_narrow, unsigned char* out) noexcept {
    if (pic.height <= 0 || pic.width <= 0) return;
    with_flags(in_narrow, out_narrow, [&]<bool In, bool Out>() {
        encode_rows(pic, RgbCoder<std::uint16_t, In, Out, 10>{}, out);
    });
}

VIDMORA_TIERED(encode_r10l_rows1, (const RgbView<std::uint16_t>& pic, bool in_narrow, bool out_narrow, unsigned char* out), (pic, in_narrow, out_narrow, out))

}  // namespace

void encode_r10l(const RgbView<std::uint16_t>& pic, bool in_narrow, bool out_narrow, unsigned char* out) noexcept {
    // Picked once, so all bands run the same rows function. encode_rows counts rows from 0, so o
    // has to point at the band's own first row.
    const auto rows = VIDMORA_TIER_PICK(encode_r10l_rows1);
    for_picture_bands(pic, row_bytes_r10l(pic.width), out,
                      [&](const RgbView<std::uint16_t>& band, unsigned char* o) { rows(band, in_narrow, out_narrow, o); });
}

namespace {

// Float input has no range flag: InNarrow is fixed at false and only the output range is chosen.
inline void encode_r10l_rows2(const RgbView<float>& pic, bool out_narrow, unsigned char* out) noexcept {
    if (pic.height <= 0 || pic.width <= 0) return;
    with_flag(out_narrow, [&]<bool Out>() { encode_rows(pic, RgbCoder<float, false, Out, 10>{}, out); });
}

VIDMORA_TIERED(encode_r10l_rows2, (const RgbView<float>& pic, bool out_narrow, unsigned char* out), (pic, out_narrow, out))

}  // namespace

void encode_r10l(const RgbView<float>& pic, bool out_narrow, unsigned char* out) noexcept {
    const auto rows = VIDMORA_TIER_PICK(encode_r10l_rows2);
    for_picture_bands(pic, row_bytes_r10l(pic.width), out,
                      [&](const RgbView<float>& band, unsigned char* o) { rows(band, out_narrow, o); });
}

}  // namespace vidmora::convert
