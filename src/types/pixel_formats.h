// The pixel formats and everything the code knows of each one, in one table
// that the device classes, the conversions, the bindings and the virtual card
// all read.
#pragma once

#include <cstdint>

#include "types/fourcc.h"

namespace DeckLink {

// One row per format:
//   member        its name (a PixelFormat member for the module's formats)
//   code          the card's four-character code
//   description   the readable name the output reports
//   group_pixels, group_bytes
//                 a row is whole groups of `group_pixels` pixels stored in
//                 `group_bytes` bytes each, with no padding (2vuy: two bytes
//                 a pixel, the two pixels of a pair sharing their chroma)
//   line_bytes    the card's frames lay each line out in whole blocks of
//                 this many bytes (v210: 128 bytes, 48 pixels); 0 when a
//                 line is the unpadded row
//   rgb           R'G'B' 4:4:4 samples (else Y'CbCr 4:2:2)
//   bits          bits per sample
//   output_444    the output switches the card's SDI link to 4:4:4 for it
//   captured_as   the card layout an input delivers it in
//   decoded_as    the layout's name in the decoders' messages
//
// The formats the module reads, writes and asks the card for, in the order of
// the PixelFormat members:
#define VIDMORA_PIXEL_FORMATS(X)                                                                 \
    X(BGRA, "BGRA", "8-bit BGRA", 1, 4, 0, true, 8, false, "BGRA", "BGRA")                       \
    X(YUV8, "2vuy", "8-bit Y'CbCr (2vuy)", 1, 2, 0, false, 8, false, "2vuy", "2vuy")             \
    X(YUV10, "v210", "10-bit Y'CbCr (v210)", 6, 16, 128, false, 10, false, "v210", "v210")       \
    X(RGB10, "R10l", "10-bit R'G'B' LE (R10l)", 1, 4, 0, true, 10, true, "r210", "RGB10")        \
    X(RGB12, "R12L", "12-bit R'G'B' LE (R12L)", 8, 36, 0, true, 12, true, "R12B", "RGB12")

// The card's other layouts: the big-endian deep R'G'B' ones its inputs deliver.
#define VIDMORA_CARD_PIXEL_FORMATS(X)                                                            \
    X(RGB10BE, "r210", "10-bit R'G'B' BE (r210)", 1, 4, 0, true, 10, true, "r210", "r210")       \
    X(RGB12BE, "R12B", "12-bit R'G'B' BE (R12B)", 8, 36, 0, true, 12, true, "R12B", "R12B")

#define VIDMORA_PIXEL_FORMAT_MEMBER(member, code, ...) member = fourcc(code),
enum class PixelFormat : std::int32_t { VIDMORA_PIXEL_FORMATS(VIDMORA_PIXEL_FORMAT_MEMBER) };
#undef VIDMORA_PIXEL_FORMAT_MEMBER

struct PixelFormatFacts {
    const char* member;
    std::int32_t code;
    const char* fourcc;
    const char* description;
    int group_pixels;
    int group_bytes;
    int line_bytes;
    bool rgb;
    int bits;
    bool output_444;
    std::int32_t captured_as;
    const char* decoded_as;
    bool module_format;  // a PixelFormat member

    // Bytes of one unpadded row of `width` pixels, in 64-bit arithmetic (a
    // negative width gives a size callers refuse).
    constexpr std::int64_t row_bytes(std::int64_t width) const noexcept {
        return (width + group_pixels - 1) / group_pixels * group_bytes;
    }

    // Bytes of one line of a card frame of `width` pixels: the row rounded
    // up to whole blocks of `line_bytes`.
    constexpr std::int64_t card_row_bytes(std::int64_t width) const noexcept {
        const std::int64_t row = row_bytes(width);
        return line_bytes > 0 && row > 0 ? (row + line_bytes - 1) / line_bytes * line_bytes : row;
    }
};

#define VIDMORA_PIXEL_FORMAT_ROW(module, member, code, description, group_pixels, group_bytes, line_bytes, \
                                 rgb, bits, output_444, captured_as, decoded_as)                        \
    PixelFormatFacts{#member,    fourcc(code), code,       description,         group_pixels, group_bytes, \
                     line_bytes, rgb,          bits,       output_444,          fourcc(captured_as),       \
                     decoded_as, module},
#define VIDMORA_MODULE_FORMAT(...) VIDMORA_PIXEL_FORMAT_ROW(true, __VA_ARGS__)
#define VIDMORA_CARD_FORMAT(...) VIDMORA_PIXEL_FORMAT_ROW(false, __VA_ARGS__)
inline constexpr PixelFormatFacts kPixelFormats[] = {VIDMORA_PIXEL_FORMATS(VIDMORA_MODULE_FORMAT)
                                                         VIDMORA_CARD_PIXEL_FORMATS(VIDMORA_CARD_FORMAT)};
#undef VIDMORA_MODULE_FORMAT
#undef VIDMORA_CARD_FORMAT
#undef VIDMORA_PIXEL_FORMAT_ROW

// The facts of the format with the card's code `code`; nullptr for a code no
// format has.
constexpr const PixelFormatFacts* find_pixel_format(std::int32_t code) noexcept {
    for (const PixelFormatFacts& f : kPixelFormats) {
        if (f.code == code) return &f;
    }
    return nullptr;
}

// The facts of a PixelFormat value; nullptr for a value that names no member.
// (No test of a found pointer against null: GCC's UndefinedBehaviorSanitizer
// makes that comparison non-constant in the compile-time checks.)
constexpr const PixelFormatFacts* find_pixel_format(PixelFormat format) noexcept {
    for (const PixelFormatFacts& f : kPixelFormats) {
        if (f.code == static_cast<std::int32_t>(format)) return f.module_format ? &f : nullptr;
    }
    return nullptr;
}

// The facts of a PixelFormat member.
constexpr const PixelFormatFacts& pixel_format(PixelFormat member) noexcept { return *find_pixel_format(member); }

// 720p and 1080p v210 lines on the card: 27 and 40 blocks of 128 bytes.
static_assert(pixel_format(PixelFormat::YUV10).card_row_bytes(1280) == 3456);
static_assert(pixel_format(PixelFormat::YUV10).card_row_bytes(1920) == 5120);

}  // namespace DeckLink
