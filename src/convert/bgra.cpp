#include "bgra.h"

#include "convert/encode_common.h"  // VIDMORA_ENCODER_VARIANTS

namespace vidmora::convert {

VIDMORA_ENCODER_VARIANTS
void rgb_to_bgra(const std::uint8_t* __restrict rgb, std::uint8_t* __restrict bgra, std::size_t pixels) noexcept {
    for (std::size_t i = 0; i < pixels; ++i) {
        bgra[4 * i + 0] = rgb[3 * i + 2];
        bgra[4 * i + 1] = rgb[3 * i + 1];
        bgra[4 * i + 2] = rgb[3 * i + 0];
        bgra[4 * i + 3] = 255;
    }
}

}  // namespace vidmora::convert
