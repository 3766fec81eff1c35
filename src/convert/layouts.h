// Row sizes of the packed layouts, in 64-bit arithmetic. A negative width
// gives a negative size; callers refuse it.
#pragma once

#include <cstdint>

namespace vidmora::convert {

// 2vuy: two bytes per pixel (a pair of pixels in four bytes).
constexpr std::int64_t row_bytes_2vuy(std::int64_t width) noexcept { return width * 2; }
// BGRA and R10l: four bytes per pixel.
constexpr std::int64_t row_bytes_bgra(std::int64_t width) noexcept { return width * 4; }
constexpr std::int64_t row_bytes_r10l(std::int64_t width) noexcept { return width * 4; }
// v210: groups of six pixels in 16 bytes, no padding of the row.
constexpr std::int64_t row_bytes_v210(std::int64_t width) noexcept { return (width + 5) / 6 * 16; }
// R12L: groups of eight pixels in 36 bytes.
constexpr std::int64_t row_bytes_r12l(std::int64_t width) noexcept { return (width + 7) / 8 * 36; }

}  // namespace vidmora::convert
