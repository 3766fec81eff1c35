/*
 * Encodes 8-bit, 16-bit or float R'G'B' pictures as 2vuy bytes. Each public overload picks a
 * tier's variant of its row function once and runs it over bands of rows; the row function turns
 * the range flags into template arguments and calls encode_rows. There a whole span is tried with
 * a one-pass kernel, then a single chunk, and what is refused goes through the chunk's scratch
 * arrays. Each route starts at the same output position, so whatever a refused attempt wrote is
 * overwritten by the next.
 */
#include "convert/encode_2vuy.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "convert/layouts.h"
#include "convert/ycc_screened.h"
#include "convert/ycc_screened_kernel.h"

namespace vidmora::convert {

namespace {

// n pixels (at most kSpan) of 8- or 16-bit R'G'B' from contiguous samples,
// by the vector kernel (Screened2vuyKernel or Screened2vuy16Kernel), its
// marked pairs recomputed here by the double arithmetic. Returns false,
// leaving the pixels to the chunk path, when more than kMaxFixups pairs per
// chunk of them are marked. Kept out of line: the encoders' variants of
// every tier call this one copy (the kernel is that of one tier).
template <class T, bool InNarrow, bool OutNarrow, class Kernel>
__attribute__((noinline)) bool encode_span_with_kernel(Kernel kernel, const RgbView<T>& pic, std::int64_t y,
                                                       std::int64_t x0, std::int64_t n, const LumaCoefficients& k,
                                                       const ScreenedCoefficients& screened,
                                                       unsigned char* o) noexcept {
    // Stepping by 3 * x0 samples is valid only for contiguous rows; encode_rows keeps its kernel
    // pointers null for other pictures.
    const T* s = pic.row(y) + 3 * x0;
    const std::int64_t pairs = n / 2;
    // Rounded up so that a partial chunk gets a full allowance: 250 pixels count as 2 chunks.
    const std::int64_t chunks = (n + kChunk - 1) / kChunk;
    std::uint16_t marks[(kSpan / 2 + 15) / 16];  // a bit per pair
    // Only full-range samples to narrow-range codes keep every code within 0 .. 255 unclamped.
    if (kernel(s, pairs, screened, InNarrow || !OutNarrow, o, marks) > kMaxFixups * chunks) return false;
    // Pair j is six samples in and four bytes out, so the exact word replaces just what the kernel
    // wrote for that pair.
    for_marked_bits(marks, pairs, [&](std::int64_t j) {
        const T* q = s + 6 * j;
        store_le32(o + 4 * j, exact_2vuy_word<InNarrow, OutNarrow, T>(q[0], q[1], q[2], q[3], q[4], q[5], k));
    });
    if (n & 1) {  // last pixel of an odd row, paired with black: only its Cb and Y' lie within the row
        const T* q = s + 6 * pairs;
        constexpr std::int32_t black = kBlackSample<T, InNarrow>;
        const std::uint32_t w = exact_2vuy_word<InNarrow, OutNarrow, T>(q[0], q[1], q[2], black, black, black, k);
        // The low byte of the word is Cb and the next is Y'. A row 5 pixels wide has 2 whole pairs
        // in bytes 0 to 7 and ends with these two, 8 and 9.
        o[4 * pairs] = static_cast<unsigned char>(w);
        o[4 * pairs + 1] = static_cast<unsigned char>(w >> 8);
    }
    return true;
}

// Walks each row in steps of kChunk. As kChunk is even, no pair straddles two chunks and only the
// last chunk of a row can hold an odd number of pixels.
template <class T, bool InNarrow, bool OutNarrow>
void encode_rows(const RgbView<T>& pic, const LumaCoefficients k, unsigned char* out) noexcept {
    const std::int64_t row_bytes = row_bytes_2vuy(pic.width);
    const Normaliser<T, InNarrow> norm;
    const ScreenedCoefficients screened = screened_coefficients<T, InNarrow, 8, OutNarrow>(k);
    Planes<T> p;
    YccChunk c;
    [[maybe_unused]] alignas(64) std::uint32_t words[kChunk / 2];
    // A null pointer here and below means that the route is not to be used, which is how pictures
    // with gaps between pixels reach load_planes. Each sample type uses only some of these
    // kernels, hence maybe_unused.
    [[maybe_unused]] const Screened2vuyKernel kernel = pic.rows_contiguous() ? screened_2vuy_kernel(screened) : nullptr;
    [[maybe_unused]] const ScreenedYcc16Kernel kernel16 = pic.rows_contiguous() ? screened_ycc16_kernel() : nullptr;
    [[maybe_unused]] const Screened2vuy16Kernel one_pass16 = pic.rows_contiguous() ? screened_2vuy16_kernel() : nullptr;
    [[maybe_unused]] const ScreenedYccFloatKernel kernelf =
        pic.rows_contiguous() ? screened_ycc_float_kernel() : nullptr;
    // The n pixels (at most kSpan) from x0 of row y by the one-pass kernel of
    // the tier, if it has one: false when they are left to the chunks.
    const auto span = [&](std::int64_t y, std::int64_t x0, std::int64_t n, unsigned char* o) {
        // Float samples have no one-pass route, so for them this is false and each chunk goes
        // through YccChunk.
        if constexpr (std::is_same_v<T, std::uint8_t>) {
            return kernel && encode_span_with_kernel<T, InNarrow, OutNarrow>(kernel, pic, y, x0, n, k, screened, o);
        } else if constexpr (std::is_same_v<T, std::uint16_t>) {
            return one_pass16 &&
                   encode_span_with_kernel<T, InNarrow, OutNarrow>(one_pass16, pic, y, x0, n, k, screened, o);
        } else {
            return false;
        }
    };
    for (std::int64_t y = 0; y < pic.height; ++y) {
        unsigned char* o_row = out + y * row_bytes;
        for (std::int64_t x0 = 0; x0 < pic.width; x0 += kChunk) {
            const std::int64_t n = std::min(kChunk, pic.width - x0);
            const std::int64_t pairs = n / 2;
            unsigned char* __restrict o = o_row + 2 * x0;
            // After a refused span the following chunks fail this test, so the next full-span
            // attempt comes only at the next multiple of kSpan.
            if (x0 % kSpan == 0) {  // a span in one call, else its chunks one by one
                const std::int64_t whole = std::min(kSpan, pic.width - x0);
                if (span(y, x0, whole, o)) {
                    // The loop adds kChunk itself, so that much is taken off here. A row of 100
                    // pixels gives x0 = 100 - 240 = -140, and the increment brings it to 100,
                    // which ends the row.
                    x0 += whole - kChunk;
                    continue;
                }
            }
            // The limit on marked pairs is per chunk on average, so a span refused because of a
            // few difficult chunks can still have its other chunks accepted here.
            if (span(y, x0, n, o)) continue;
            if constexpr (std::is_same_v<T, std::uint16_t>) {
                // The padded count rounds n up to even, 5 to 6 and 240 to 240, and so never
                // exceeds kChunk. If the kernel is absent or refuses, the chunk is computed again
                // from planes.
                if (!kernel16 || !screened_ycc_chunk_from_row<T, InNarrow, 8, OutNarrow>(
                                     kernel16, pic, y, x0, n, (n + 1) & ~std::int64_t{1}, k, screened, c)) {
                    load_planes(pic, y, x0, n, p);
                    // An odd n is at most 239, so slot n lies within the planes. The black sample
                    // depends on the input range.
                    if (n & 1) p.r[n] = p.g[n] = p.b[n] = kBlackSample<T, InNarrow>;
                    screened_ycc_chunk<InNarrow, 8, OutNarrow>(p, (n + 1) / 2, k, screened, c);
                }
            } else if constexpr (std::is_same_v<T, float>) {
                if (!kernelf || !screened_ycc_chunk_from_row<T, InNarrow, 8, OutNarrow>(
                                    kernelf, pic, y, x0, n, (n + 1) & ~std::int64_t{1}, k, screened, c)) {
                    load_planes(pic, y, x0, n, p);
                    // ycc_chunk does its own padding, with black Y' and zero colour differences,
                    // so no black pixel is put into the planes here.
                    ycc_chunk<T, InNarrow, 8, OutNarrow>(p, n, (n + 1) & ~std::int64_t{1}, k, norm, c);
                }
            } else {
                load_planes(pic, y, x0, n, p);
            }
            if constexpr (std::is_same_v<T, std::uint8_t>) {
                if (n & 1) p.r[n] = p.g[n] = p.b[n] = kBlackSample<T, InNarrow>;
                screened_2vuy_words<InNarrow, OutNarrow>(p, (n + 1) / 2, k, screened, words);
                // The words are copied as raw memory below, so they must already be little-endian
                // for Cb to come first.
                if constexpr (std::endian::native == std::endian::big) {
                    for (std::int64_t j = 0; j < (n + 1) / 2; ++j) words[j] = __builtin_bswap32(words[j]);
                }
                // For n = 5 three words are formed, 12 bytes, but only 10 are copied; a full copy
                // would run into the next row or past the frame.
                std::memcpy(o, words, static_cast<std::size_t>(2 * n));  // an odd row ends with Cb, Y'
                continue;
            }
            for (std::int64_t j = 0; j < pairs; ++j) {
                // The codes are combined without masks, so each must lie within 0 .. 255 or it
                // would spill into its neighbours. Cb 128, Y' 16, Cr 128, Y' 235 give 0xEB801080,
                // stored as 80 10 80 EB.
                const std::uint32_t w = static_cast<std::uint32_t>(c.cb[j]) |
                                        static_cast<std::uint32_t>(c.y[2 * j]) << 8 |
                                        static_cast<std::uint32_t>(c.cr[j]) << 16 |
                                        static_cast<std::uint32_t>(c.y[2 * j + 1]) << 24;
                store_le32(o + 4 * j, w);
            }
            if (n & 1) {  // last pixel of an odd row: only its Cb and Y' lie within the row
                // Entry `pairs` exists because the chunk was padded to an even count; it is the
                // mean of the last pixel and black.
                o[4 * pairs] = static_cast<unsigned char>(c.cb[pairs]);
                o[4 * pairs + 1] = static_cast<unsigned char>(c.y[n - 1]);
            }
        }
    }
}

}  // namespace

namespace {

inline void encode_2vuy_rows1(const RgbView<std::uint8_t>& pic, Matrix matrix, bool in_narrow, bool out_narrow, unsigned char* out) noexcept {
    if (pic.height <= 0 || pic.width <= 0) return;
    const LumaCoefficients k = luma_coefficients(matrix);
    // The flags become constants here, outside the loops, so the per-pixel code has no range
    // branches.
    with_flags(in_narrow, out_narrow,
               [&]<bool In, bool Out>() { encode_rows<std::uint8_t, In, Out>(pic, k, out); });
}

// The parameters appear once with types and once as bare names; both lists must follow the
// signature of encode_2vuy_rows1.
VIDMORA_TIERED(encode_2vuy_rows1, (const RgbView<std::uint8_t>& pic, Matrix matrix, bool in_narrow, bool out_narrow, unsigned char* out), (pic, matrix, in_narrow, out_narrow, out))

}  // namespace

void encode_2vuy(const RgbView<std::uint8_t>& pic, Matrix matrix, bool in_narrow, bool out_narrow, unsigned char* out) noexcept {
    // Chosen once before the split, so all bands of a picture run the same variant.
    const auto rows = VIDMORA_TIER_PICK(encode_2vuy_rows1);
    for_picture_bands(pic, row_bytes_2vuy(pic.width), out,
                      [&](const RgbView<std::uint8_t>& band, unsigned char* o) { rows(band, matrix, in_narrow, out_narrow, o); });
}

namespace {

inline void encode_2vuy_rows2(const RgbView<std::uint16_t>& pic, Matrix matrix, bool in_narrow, bool out_narrow, unsigned char* out) noexcept {
    if (pic.height <= 0 || pic.width <= 0) return;
    const LumaCoefficients k = luma_coefficients(matrix);
    with_flags(in_narrow, out_narrow,
               [&]<bool In, bool Out>() { encode_rows<std::uint16_t, In, Out>(pic, k, out); });
}

VIDMORA_TIERED(encode_2vuy_rows2, (const RgbView<std::uint16_t>& pic, Matrix matrix, bool in_narrow, bool out_narrow, unsigned char* out), (pic, matrix, in_narrow, out_narrow, out))

}  // namespace

void encode_2vuy(const RgbView<std::uint16_t>& pic, Matrix matrix, bool in_narrow, bool out_narrow, unsigned char* out) noexcept {
    const auto rows = VIDMORA_TIER_PICK(encode_2vuy_rows2);
    for_picture_bands(pic, row_bytes_2vuy(pic.width), out,
                      [&](const RgbView<std::uint16_t>& band, unsigned char* o) { rows(band, matrix, in_narrow, out_narrow, o); });
}

namespace {

inline void encode_2vuy_rows3(const RgbView<float>& pic, Matrix matrix, bool out_narrow, unsigned char* out) noexcept {
    if (pic.height <= 0 || pic.width <= 0) return;
    const LumaCoefficients k = luma_coefficients(matrix);
    // Float input has no narrow form, so InNarrow is fixed to false and only the output range is
    // selected.
    with_flag(out_narrow, [&]<bool Out>() { encode_rows<float, false, Out>(pic, k, out); });
}

VIDMORA_TIERED(encode_2vuy_rows3, (const RgbView<float>& pic, Matrix matrix, bool out_narrow, unsigned char* out), (pic, matrix, out_narrow, out))

}  // namespace

void encode_2vuy(const RgbView<float>& pic, Matrix matrix, bool out_narrow, unsigned char* out) noexcept {
    const auto rows = VIDMORA_TIER_PICK(encode_2vuy_rows3);
    // A band keeps the picture's strides, and its output starts y0 whole rows into `out`, so bands
    // write to separate bytes.
    for_picture_bands(pic, row_bytes_2vuy(pic.width), out,
                      [&](const RgbView<float>& band, unsigned char* o) { rows(band, matrix, out_narrow, o); });
}

}  // namespace vidmora::convert
