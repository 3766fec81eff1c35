/*
 * Describes the four packed layouts and turns a caller's raw sizes into a FrameGeometry that the
 * row loops can rely on. Each layout supplies a default and a minimum row size; the check resolves
 * the row size first, then tests input, signs, row and output in turn, throwing at the first
 * failure.
 */
#include "decode_frame.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "layouts.h"

namespace vidmora::convert {

namespace {

// v210 frames handed to the decoders are assumed to have rows padded to
// whole 128-byte blocks of 48 pixels, as the cards deliver them.
std::int64_t v210_default_row_bytes(std::int64_t width) { return (width + 47) / 48 * 128; }
constexpr const char* name_of(DeckLink::PixelFormat format) { return DeckLink::pixel_format(format).decoded_as; }

}  // namespace

// The one layout whose default and minimum differ: width 1280 defaults to 27 blocks, 3456 bytes,
// while a smaller explicit row size can still pass.
const PackedLayout layout_v210{name_of(DeckLink::PixelFormat::YUV10), v210_default_row_bytes, row_bytes_v210};
const PackedLayout layout_2vuy{name_of(DeckLink::PixelFormat::YUV8), row_bytes_2vuy, row_bytes_2vuy};
const PackedLayout layout_r10l{name_of(DeckLink::PixelFormat::RGB10), row_bytes_r10l, row_bytes_r10l};
const PackedLayout layout_r12l{name_of(DeckLink::PixelFormat::RGB12), row_bytes_r12l, row_bytes_r12l};

FrameGeometry check_packed_frame(const PackedLayout& layout, std::int64_t ndim, std::int64_t elements, int width,
                                 int height, int row_bytes, int out_channels, int out_sample_bytes) {
    const std::string name = layout.name;
    if (ndim != 1) {
        throw std::runtime_error("Input array must be 1D " + name + " format");
    }
    // Only a negative row_bytes asks for the default; 0 is taken as a given size.
    const std::int64_t rb = row_bytes >= 0 ? row_bytes : layout.default_row_bytes(width);
    // Both factors are far below 2^63, but their product may not be.
    const __int128 needed = static_cast<__int128>(height) * rb;
    // A negative height makes `needed` zero or less when rb is not negative, so it passes here and
    // is reported by the sign test below.
    if (static_cast<__int128>(elements) < needed) {
        throw std::runtime_error("Input array size too small for " + name + " format");
    }
    if (width < 0 || height < 0) {
        throw std::invalid_argument("width and height must not be negative (width " + std::to_string(width) +
                                    ", height " + std::to_string(height) + ")");
    }
    const std::int64_t min_rb = layout.min_row_bytes(width);
    if (rb < min_rb) {
        throw std::runtime_error("row_bytes " + std::to_string(rb) + " is too small for " + name +
                                 " format of width " + std::to_string(width) + ": a row needs at least " +
                                 std::to_string(min_rb) + " bytes");
    }
    // Two int dimensions can multiply to almost 2^62, and three channels of four bytes then exceed
    // 2^63, hence the 128-bit product. The signs are already checked, so the upper limit suffices.
    const __int128 out_bytes = static_cast<__int128>(height) * width * out_channels * out_sample_bytes;
    if (out_bytes > std::numeric_limits<std::int64_t>::max()) {
        throw std::runtime_error("Output size too large for " + name + " format of " + std::to_string(width) +
                                 " x " + std::to_string(height) + " pixels");
    }
    return {width, height, rb};
}

}  // namespace vidmora::convert
