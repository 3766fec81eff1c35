// R'G'B' pictures to the 12-bit R'G'B' layout R12L: groups of eight pixels
// in 36 bytes, the 24 codes R'0, G'0, B'0, R'1, ... packed as one 288-bit
// little-endian number (code k in bits 12k to 12k + 11); positions beyond
// the row hold 0; row_bytes_r12l(width) bytes per row, rows without gaps.
#pragma once

#include <cstdint>

#include "convert/encode_common.h"

namespace vidmora::convert {

// Writes the whole frame (row_bytes_r12l(width) * height bytes) to `out`.
void encode_r12l(const RgbView<std::uint16_t>& pic, bool in_narrow, bool out_narrow, unsigned char* out) noexcept;
void encode_r12l(const RgbView<float>& pic, bool out_narrow, unsigned char* out) noexcept;

}  // namespace vidmora::convert
