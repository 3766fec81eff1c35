// R'G'B' pictures to the 8-bit Y'CbCr 4:2:2 layout 2vuy: pairs of pixels in
// four bytes Cb, Y'0, Cr, Y'1; width * 2 bytes per row, rows without gaps.
#pragma once

#include <cstdint>

#include "convert/encode_common.h"

namespace vidmora::convert {

// Writes the whole frame (row_bytes_2vuy(width) * height bytes) to `out`.
void encode_2vuy(const RgbView<std::uint8_t>& pic, Matrix matrix, bool in_narrow, bool out_narrow,
                 unsigned char* out) noexcept;
void encode_2vuy(const RgbView<std::uint16_t>& pic, Matrix matrix, bool in_narrow, bool out_narrow,
                 unsigned char* out) noexcept;
void encode_2vuy(const RgbView<float>& pic, Matrix matrix, bool out_narrow, unsigned char* out) noexcept;

}  // namespace vidmora::convert
