// Row sizes of the packed layouts, in 64-bit arithmetic, from the pixel-format
// table. A negative width gives a negative size; callers refuse it.
#pragma once

#include <cstdint>

#include "types/pixel_formats.h"

namespace vidmora::convert {

constexpr std::int64_t row_bytes_of(DeckLink::PixelFormat format, std::int64_t width) noexcept {
    return DeckLink::pixel_format(format).row_bytes(width);
}

constexpr std::int64_t row_bytes_2vuy(std::int64_t width) noexcept {
    return row_bytes_of(DeckLink::PixelFormat::YUV8, width);
}
constexpr std::int64_t row_bytes_r10l(std::int64_t width) noexcept {
    return row_bytes_of(DeckLink::PixelFormat::RGB10, width);
}
constexpr std::int64_t row_bytes_v210(std::int64_t width) noexcept {
    return row_bytes_of(DeckLink::PixelFormat::YUV10, width);
}
constexpr std::int64_t row_bytes_r12l(std::int64_t width) noexcept {
    return row_bytes_of(DeckLink::PixelFormat::RGB12, width);
}

// The table's rules are the layouts' own.
static_assert(row_bytes_2vuy(3) == 6 && row_bytes_r10l(3) == 12);
static_assert(row_bytes_v210(1920) == 5120 && row_bytes_v210(1281) == 3424 && row_bytes_v210(7) == 32);
static_assert(row_bytes_r12l(1281) == 161 * 36 && row_bytes_r12l(8) == 36);

}  // namespace vidmora::convert
