// R'G'B' pictures to the 10-bit R'G'B' layout R10l: one little-endian 32-bit
// word per pixel, R' in bits 22-31, G' in 12-21, B' in 2-11, bits 0-1 zero;
// width * 4 bytes per row, rows without gaps.
#pragma once

#include <cstdint>

#include "convert/encode_common.h"

namespace vidmora::convert {

// Writes the whole frame (row_bytes_r10l(width) * height bytes) to `out`.
void encode_r10l(const RgbView<std::uint16_t>& pic, bool in_narrow, bool out_narrow, unsigned char* out) noexcept;
void encode_r10l(const RgbView<float>& pic, bool out_narrow, unsigned char* out) noexcept;

}  // namespace vidmora::convert
