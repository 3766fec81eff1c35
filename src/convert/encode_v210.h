// R'G'B' pictures to the 10-bit Y'CbCr 4:2:2 layout v210: groups of six
// pixels in four little-endian 32-bit words of three 10-bit codes each;
// row_bytes_v210(width) bytes per row, rows without gaps.
#pragma once

#include <cstdint>

#include "convert/encode_common.h"

namespace vidmora::convert {

// Writes the whole frame (row_bytes_v210(width) * height bytes) to `out`.
void encode_v210(const RgbView<std::uint16_t>& pic, Matrix matrix, bool in_narrow, bool out_narrow,
                 unsigned char* out) noexcept;
void encode_v210(const RgbView<float>& pic, Matrix matrix, bool out_narrow, unsigned char* out) noexcept;

}  // namespace vidmora::convert
