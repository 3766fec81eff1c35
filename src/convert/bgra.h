// 8-bit R'G'B' to the card's 8-bit BGRA layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vidmora::convert {

// Writes `pixels` BGRA pixels (B', G', R', 255) from `pixels` packed R'G'B'
// triples. Both buffers are contiguous.
void rgb_to_bgra(const std::uint8_t* rgb, std::uint8_t* bgra, std::size_t pixels) noexcept;

}  // namespace vidmora::convert
