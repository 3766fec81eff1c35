#include "bgra.h"

#include "convert/cpu_tier.h"
#include "convert/row_pool.h"

namespace vidmora::convert {

namespace {

inline void bgra_pixels(const std::uint8_t* __restrict rgb, std::uint8_t* __restrict bgra,
                        std::int64_t pixels) noexcept {
    for (std::int64_t i = 0; i < pixels; ++i) {
        bgra[4 * i + 0] = rgb[3 * i + 2];
        bgra[4 * i + 1] = rgb[3 * i + 1];
        bgra[4 * i + 2] = rgb[3 * i + 0];
        bgra[4 * i + 3] = 255;
    }
}

VIDMORA_TIERED(bgra_pixels, (const std::uint8_t* rgb, std::uint8_t* bgra, std::int64_t pixels), (rgb, bgra, pixels))

}  // namespace

void rgb_to_bgra(const std::uint8_t* rgb, std::uint8_t* bgra, std::int64_t width, std::int64_t height) noexcept {
    if (width <= 0 || height <= 0) return;
    const auto pixels = VIDMORA_TIER_PICK(bgra_pixels);
    for_row_bands(height, width * height, [&](std::int64_t y0, std::int64_t y1) {
        pixels(rgb + 3 * y0 * width, bgra + 4 * y0 * width, (y1 - y0) * width);
    });
}

}  // namespace vidmora::convert
