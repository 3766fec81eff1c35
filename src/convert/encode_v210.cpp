/*
 * Converts R'G'B' pictures, 16-bit or float, to 10-bit Y'CbCr with one Cb and one Cr for every two
 * pixels, packed six pixels to 16 bytes. The public functions split the picture into bands, and a
 * rows function resolves the matrix and range flags before encode_rows runs. For 16-bit samples
 * whole groups go straight into the frame by a one-pass kernel where it is available. What that
 * leaves, and all float input, goes through the chunk path: codes are first gathered in a
 * YccChunk, then packed into words.
 */
#include "convert/encode_v210.h"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "convert/layouts.h"
#include "convert/v210_pack_kernel.h"
#include "convert/v210_screened16.h"
#include "convert/ycc_screened_kernel.h"

namespace vidmora::convert {

namespace {

// Codes must lie in 0 to 1023: a larger one would spill into the next field, and a negative one
// would set all the bits above it. For example, word(512, 64, 512) is 0x20010200, with bits 30-31
// zero.
inline std::uint32_t word(std::int32_t a, std::int32_t b, std::int32_t c) noexcept {
    return static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b) << 10 | static_cast<std::uint32_t>(c) << 20;
}

// Whole groups (at most kSpan / 6) of 16-bit samples straight into the
// frame by the one-pass kernel, its marked pairs recomputed by the double
// arithmetic. Returns false, leaving the groups to the chunk path, when more
// than kMaxFixups pairs per chunk of them are marked.
template <bool InNarrow, bool OutNarrow>
__attribute__((noinline)) bool v210_groups_in_one_pass(ScreenedV210Kernel kernel, const std::uint16_t* row,
                                                       std::int64_t groups, const LumaCoefficients& k,
                                                       const ScreenedCoefficients& s, unsigned char* o) noexcept {
    constexpr std::int64_t chunk_groups = kChunk / 6;
    std::int32_t marked[kMaxFixups * (kSpan / kChunk)];
    // The limit grows with the number of chunks begun, rounded up, so a span is judged as strictly
    // as a single chunk. Groups beyond kSpan / 6 would let it outgrow the marked array.
    const int most = static_cast<int>(kMaxFixups * ((groups + chunk_groups - 1) / chunk_groups));
    const int count = kernel(row, groups, s, InNarrow || !OutNarrow, o, marked, most);
    // Some groups may already be in the frame here; the caller's later paths write the same bytes
    // again.
    if (count > most) return false;
    for (int i = 0; i < count; ++i) {
        // A mark is a pair index counted from row, and a pair is six samples: mark 4 means samples
        // 24-29, which are pixels 8 and 9.
        const std::uint16_t* q = row + 6 * marked[i];
        put_v210_pair(o, marked[i],
                      exact_pair_codes<std::uint16_t, InNarrow, 10, OutNarrow>(q[0], q[1], q[2], q[3], q[4], q[5], k));
    }
    return true;
}

template <class T, bool InNarrow, bool OutNarrow>
void encode_rows(const RgbView<T>& pic, const LumaCoefficients k, unsigned char* out) noexcept {
    // Chunks must start on a group boundary, or x0 / 6 * 16 would not be the byte position of
    // their first pixel.
    static_assert(kChunk % 6 == 0);
    const std::int64_t row_bytes = row_bytes_v210(pic.width);
    const Normaliser<T, InNarrow> norm;
    const ScreenedCoefficients screened = screened_coefficients<T, InNarrow, 10, OutNarrow>(k);
    Planes<T> p;
    YccChunk c;
    const PackV210Kernel pack_kernel = std::endian::native == std::endian::little ? v210_pack_kernel() : nullptr;
    [[maybe_unused]] const ScreenedYcc16Kernel kernel16 = pic.rows_contiguous() ? screened_ycc16_kernel() : nullptr;
    [[maybe_unused]] const ScreenedYccFloatKernel kernelf =
        pic.rows_contiguous() ? screened_ycc_float_kernel() : nullptr;
    [[maybe_unused]] const ScreenedV210Kernel one_pass = pic.rows_contiguous() ? screened_v210_kernel16() : nullptr;
    for (std::int64_t y = 0; y < pic.height; ++y) {
        unsigned char* o_row = out + y * row_bytes;
        for (std::int64_t x0 = 0; x0 < pic.width; x0 += kChunk) {
            // The chunk path converts pixels x .. x + n - 1.
            std::int64_t x = x0, n = std::min(kChunk, pic.width - x0);
            if constexpr (std::is_same_v<T, std::uint16_t>) {
                // Whole groups in one pass, those of a span of the row in
                // one call, else those of the chunk; then what remains (part
                // of a group, at the row's end) by the chunk path.
                const std::int64_t span = x0 % kSpan == 0 ? std::min(kSpan, pic.width - x0) : 0;
                const std::int64_t span_whole = one_pass ? span / 6 : 0;
                const std::int64_t whole = one_pass ? n / 6 : 0;
                if (span_whole > 0 && v210_groups_in_one_pass<InNarrow, OutNarrow>(
                                          one_pass, pic.row(y) + 3 * x0, span_whole, k, screened, o_row + x0 / 6 * 16)) {
                    x = x0 + 6 * span_whole;
                    n = span - 6 * span_whole;
                    // The loop step adds kChunk back, so the next x0 is x0 + span. For a last span
                    // of 20 pixels from x0 = 0, three groups are done, x is 18 and n is 2, while
                    // x0 becomes 20 - kChunk and then 20, which ends the row. From here on x, not
                    // x0, gives the position.
                    x0 += span - kChunk;  // the next chunk is the next span's first
                    if (n == 0) continue;
                } else if (whole > 0 && v210_groups_in_one_pass<InNarrow, OutNarrow>(
                                            one_pass, pic.row(y) + 3 * x0, whole, k, screened, o_row + x0 / 6 * 16)) {
                    if (6 * whole == n) continue;
                    x += 6 * whole;
                    n -= 6 * whole;
                }
            }
            // Rounded up, so a part group is stored whole: n = 2 gives one group with four
            // positions to fill.
            const std::int64_t groups = (n + 5) / 6;
            if constexpr (std::is_same_v<T, std::uint16_t>) {
                if (!kernel16 ||
                    !screened_ycc_chunk_from_row<T, InNarrow, 10, OutNarrow>(kernel16, pic, y, x, n, 6 * groups, k, screened,
                                                                          c)) {
                    load_planes(pic, y, x, n, p);
                    // Without this the positions past the row's end would be coded from old plane
                    // contents.
                    for (std::int64_t i = n; i < 6 * groups; ++i) p.r[i] = p.g[i] = p.b[i] = kBlackSample<T, InNarrow>;
                    screened_ycc_chunk<InNarrow, 10, OutNarrow>(p, 3 * groups, k, screened, c);
                }
            } else if (!kernelf || !screened_ycc_chunk_from_row<T, InNarrow, 10, OutNarrow>(
                                       kernelf, pic, y, x, n, 6 * groups, k, screened, c)) {
                // Here ycc_chunk gets both n and the padded count, so nothing is filled
                // beforehand.
                load_planes(pic, y, x, n, p);
                ycc_chunk<T, InNarrow, 10, OutNarrow>(p, n, 6 * groups, k, norm, c);
            }
            unsigned char* __restrict o = o_row + x / 6 * 16;
            // The kernel returns how many groups it packed, and the loop finishes from there;
            // without a kernel it packs them all.
            std::int64_t g = pack_kernel ? pack_kernel(c.y, c.cb, c.cr, groups, o) : 0;
            for (; g < groups; ++g) {
                const std::int32_t* yy = c.y + 6 * g;
                const std::int32_t* cb = c.cb + 3 * g;
                const std::int32_t* cr = c.cr + 3 * g;
                // The twelve codes run cb, y, cr, y through the four words, so the first field is
                // in turn cb[0], yy[1], cr[1] and yy[4].
                store_le32(o + 16 * g + 0, word(cb[0], yy[0], cr[0]));
                store_le32(o + 16 * g + 4, word(yy[1], cb[1], yy[2]));
                store_le32(o + 16 * g + 8, word(cr[1], yy[3], cb[2]));
                store_le32(o + 16 * g + 12, word(yy[4], cr[2], yy[5]));
            }
        }
    }
}

}  // namespace

namespace {

inline void encode_v210_rows1(const RgbView<std::uint16_t>& pic, Matrix matrix, bool in_narrow, bool out_narrow, unsigned char* out) noexcept {
    if (pic.height <= 0 || pic.width <= 0) return;
    // Worked out once per call and shared by all its rows.
    const LumaCoefficients k = luma_coefficients(matrix);
    with_flags(in_narrow, out_narrow,
               [&]<bool In, bool Out>() { encode_rows<std::uint16_t, In, Out>(pic, k, out); });
}

VIDMORA_TIERED(encode_v210_rows1, (const RgbView<std::uint16_t>& pic, Matrix matrix, bool in_narrow, bool out_narrow, unsigned char* out), (pic, matrix, in_narrow, out_narrow, out))

}  // namespace

void encode_v210(const RgbView<std::uint16_t>& pic, Matrix matrix, bool in_narrow, bool out_narrow, unsigned char* out) noexcept {
    // The choice is made before the split, and each band is then encoded as a picture of its own,
    // with o at its first row.
    const auto rows = VIDMORA_TIER_PICK(encode_v210_rows1);
    for_picture_bands(pic, row_bytes_v210(pic.width), out,
                      [&](const RgbView<std::uint16_t>& band, unsigned char* o) { rows(band, matrix, in_narrow, out_narrow, o); });
}

namespace {

// As in the 16-bit version, but with full-range input fixed by the false template argument.
inline void encode_v210_rows2(const RgbView<float>& pic, Matrix matrix, bool out_narrow, unsigned char* out) noexcept {
    if (pic.height <= 0 || pic.width <= 0) return;
    const LumaCoefficients k = luma_coefficients(matrix);
    with_flag(out_narrow, [&]<bool Out>() { encode_rows<float, false, Out>(pic, k, out); });
}

VIDMORA_TIERED(encode_v210_rows2, (const RgbView<float>& pic, Matrix matrix, bool out_narrow, unsigned char* out), (pic, matrix, out_narrow, out))

}  // namespace

void encode_v210(const RgbView<float>& pic, Matrix matrix, bool out_narrow, unsigned char* out) noexcept {
    const auto rows = VIDMORA_TIER_PICK(encode_v210_rows2);
    for_picture_bands(pic, row_bytes_v210(pic.width), out,
                      [&](const RgbView<float>& band, unsigned char* o) { rows(band, matrix, out_narrow, o); });
}

}  // namespace vidmora::convert
