// Checks shared by the decoders of packed frames: the row size, the size of
// the input, the dimensions and the size of the output, all in 64-bit
// arithmetic, so that the row loops can never read outside the input.
#pragma once

#include <cstdint>

#include "convert/row_pool.h"

namespace vidmora::convert {

// What the checks need to know about one packed layout.
struct PackedLayout {
    const char* name;  // as it appears in messages (the table's decoded_as)
    // Row size used when the caller passes a negative row_bytes.
    std::int64_t (*default_row_bytes)(std::int64_t width);
    // Bytes the decoders read from one row of `width` pixels.
    std::int64_t (*min_row_bytes)(std::int64_t width);
};

extern const PackedLayout layout_v210;
extern const PackedLayout layout_2vuy;
extern const PackedLayout layout_r10l;
extern const PackedLayout layout_r12l;

// A checked frame: non-negative sizes, row_bytes at least what one row needs,
// and an input of at least height x row_bytes bytes.
struct FrameGeometry {
    std::int64_t width;
    std::int64_t height;
    std::int64_t row_bytes;
};

// Checks, in this order: one dimension; the input holds height x row_bytes
// bytes; width and height are not negative (std::invalid_argument); row_bytes
// covers what one row's pixels occupy; an output of height x width x
// `out_channels` samples of `out_sample_bytes` bytes can be represented.
// Throws std::runtime_error with a message naming the layout otherwise.
FrameGeometry check_packed_frame(const PackedLayout& layout, std::int64_t ndim, std::int64_t elements, int width,
                                 int height, int row_bytes, int out_channels, int out_sample_bytes);

// Runs f(band_frame, band_geometry, y0) over bands of whole rows of a
// checked frame (on the conversion threads for large frames, row_pool.h):
// the band holds rows y0 .. y0 + band_geometry.height - 1.
template <class F>
inline void for_frame_bands(const std::uint8_t* frame, const FrameGeometry& g, F&& f) {
    if (g.width <= 0 || g.height <= 0) return;
    for_row_bands(g.height, g.width * g.height, [&](std::int64_t y0, std::int64_t y1) {
        f(frame + y0 * g.row_bytes, FrameGeometry{g.width, y1 - y0, g.row_bytes}, y0);
    });
}

}  // namespace vidmora::convert
