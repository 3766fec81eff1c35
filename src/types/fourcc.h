// Four-character codes, as the card's interface uses them for pixel formats,
// display modes and metadata items.
#pragma once

#include <cstdint>

namespace DeckLink {

// A four-character code read big-endian: the first character is the most
// significant byte ('v210' -> 0x76323130).
constexpr std::int32_t fourcc(const char (&s)[5]) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])));
}

}  // namespace DeckLink
