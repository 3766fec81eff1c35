// v210 frames (10-bit Y'CbCr 4:2:2, six pixels in four little-endian words)
// back to R'G'B' samples or to separate Y', Cb, Cr planes of codes.
// `frame` holds at least g.height x g.row_bytes bytes (check_packed_frame).
#pragma once

#include <cstdint>

#include "decode_frame.h"
#include "types/enums.h"

namespace vidmora::convert {

// out: height x width x 3 samples, C order.
void v210_to_rgb_uint16(const std::uint8_t* frame, const FrameGeometry& g, DeckLink::Matrix matrix,
                        bool input_narrow, bool output_narrow, std::uint16_t* out);
void v210_to_rgb_float(const std::uint8_t* frame, const FrameGeometry& g, DeckLink::Matrix matrix,
                       bool input_narrow, float* out);
// Planes of height x width codes; each pair's chroma at both of its pixels.
void unpack_v210(const std::uint8_t* frame, const FrameGeometry& g, std::uint16_t* y, std::uint16_t* cb,
                 std::uint16_t* cr);

}  // namespace vidmora::convert
