// 8-bit R'G'B' to the card's 8-bit BGRA layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vidmora::convert {

// Writes the width x height BGRA pixels (B', G', R', 255) of a picture of
// packed R'G'B' triples. Both buffers are contiguous.
void rgb_to_bgra(const std::uint8_t* rgb, std::uint8_t* bgra, std::int64_t width, std::int64_t height) noexcept;

}  // namespace vidmora::convert
