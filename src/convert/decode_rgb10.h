// R10l frames (one little-endian word per pixel: R' in bits 22-31, G' in
// 12-21, B' in 2-11) back to R'G'B' samples or to planes of codes. `frame`
// holds at least g.height x g.row_bytes bytes (check_packed_frame).
#pragma once

#include <cstdint>

#include "decode_frame.h"

namespace vidmora::convert {

void rgb10_to_uint16(const std::uint8_t* frame, const FrameGeometry& g, bool input_narrow, bool output_narrow,
                     std::uint16_t* out);
void rgb10_to_float(const std::uint8_t* frame, const FrameGeometry& g, bool input_narrow, float* out);
void unpack_rgb10(const std::uint8_t* frame, const FrameGeometry& g, std::uint16_t* r, std::uint16_t* gp,
                  std::uint16_t* b);

}  // namespace vidmora::convert
