// The copy of a program's packed frame into a card frame, whose lines may be
// longer than the packed rows (v210 lines are whole 128-byte blocks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace DeckLink {

// The lines of a card frame: `line_bytes` apart, `height` of them, each
// holding one packed row of `row_bytes` (at most `line_bytes`).
struct CardLines {
    std::int64_t row_bytes = 0;
    std::int64_t line_bytes = 0;
    std::int64_t height = 0;

    std::size_t frame_bytes() const noexcept { return static_cast<std::size_t>(line_bytes * height); }
};

// Lays `size` bytes of packed rows from `src` into the card frame at `dst`,
// each row at the start of its line, in one pass; what the data does not
// cover (the end of each line, the lines after a short frame) is zeroed.
// `size` is at most row_bytes * height.
inline void copy_to_card_lines(std::uint8_t* dst, const CardLines& lines, const std::uint8_t* src,
                               std::size_t size) noexcept {
    if (lines.line_bytes == lines.row_bytes) {
        if (size > 0) std::memcpy(dst, src, size);
        const std::size_t frame = lines.frame_bytes();
        if (size < frame) std::memset(dst + size, 0, frame - size);
        return;
    }
    const auto row = static_cast<std::size_t>(lines.row_bytes);
    const auto line = static_cast<std::size_t>(lines.line_bytes);
    for (std::int64_t y = 0; y < lines.height; ++y, dst += line) {
        const std::size_t n = size < row ? size : row;
        if (n > 0) std::memcpy(dst, src, n);
        std::memset(dst + n, 0, line - n);
        src += n;
        size -= n;
    }
}

}  // namespace DeckLink
