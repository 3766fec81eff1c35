// 2vuy frames (8-bit Y'CbCr 4:2:2: Cb, Y'0, Cr, Y'1 per pair of pixels) back
// to R'G'B' samples or to separate Y', Cb, Cr planes of codes. `frame` holds
// at least g.height x g.row_bytes bytes (check_packed_frame).
//
// A row of odd width holds width x 2 bytes: its last pixel's pair stores Cb
// and Y' but no Cr. That pixel takes Cr 128 (no colour difference), and no
// byte beyond width x 2 of a row is read.
#pragma once

#include <cstdint>

#include "decode_frame.h"
#include "types/enums.h"

namespace vidmora::convert {

void twovuy_to_rgb_uint16(const std::uint8_t* frame, const FrameGeometry& g, DeckLink::Matrix matrix,
                          bool input_narrow, bool output_narrow, std::uint16_t* out);
void twovuy_to_rgb_float(const std::uint8_t* frame, const FrameGeometry& g, DeckLink::Matrix matrix,
                         bool input_narrow, float* out);
void unpack_2vuy(const std::uint8_t* frame, const FrameGeometry& g, std::uint8_t* y, std::uint8_t* cb,
                 std::uint8_t* cr);

}  // namespace vidmora::convert
