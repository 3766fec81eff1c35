// R12L frames (eight pixels in 36 bytes: 24 12-bit codes R'0, G'0, B'0, R'1,
// ... in one 288-bit little-endian number) back to R'G'B' samples or to
// planes of codes. `frame` holds at least g.height x g.row_bytes bytes
// (check_packed_frame).
#pragma once

#include <cstdint>

#include "decode_frame.h"

namespace vidmora::convert {

void rgb12_to_uint16(const std::uint8_t* frame, const FrameGeometry& g, bool input_narrow, bool output_narrow,
                     std::uint16_t* out);
void rgb12_to_float(const std::uint8_t* frame, const FrameGeometry& g, bool input_narrow, float* out);
void unpack_rgb12(const std::uint8_t* frame, const FrameGeometry& g, std::uint16_t* r, std::uint16_t* gp,
                  std::uint16_t* b);

}  // namespace vidmora::convert
