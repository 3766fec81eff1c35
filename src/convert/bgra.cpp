#include "bgra.h"

#include "convert/cpu_tier.h"
#include "convert/row_pool.h"

#ifdef VIDMORA_HAVE_TIERS
#include <immintrin.h>
#endif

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

#ifdef VIDMORA_HAVE_TIERS
// The AVX2 tier's own: eight pixels at a time by one in-lane byte shuffle,
// four pixels (twelve bytes) loaded into each 128-bit lane. Each load reads
// sixteen bytes, so whole steps stop while a step's four bytes past its
// pixels still lie within the row; the rest go through the loop above (its
// AVX2 variant).
VIDMORA_TARGET_AVX2 void bgra_pixels_shuffled(const std::uint8_t* rgb, std::uint8_t* bgra,
                                              std::int64_t pixels) noexcept {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1,  //
                                           2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    std::int64_t i = 0;
    for (; 3 * (i + 8) + 4 <= 3 * pixels; i += 8) {
        const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(rgb + 3 * i + 12),
                                              reinterpret_cast<const __m128i*>(rgb + 3 * i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bgra + 4 * i),
                            _mm256_or_si256(_mm256_shuffle_epi8(v, order), alpha));
    }
    bgra_pixels_avx2(rgb + 3 * i, bgra + 4 * i, pixels - i);
}
#endif

}  // namespace

void rgb_to_bgra(const std::uint8_t* rgb, std::uint8_t* bgra, std::int64_t width, std::int64_t height) noexcept {
    if (width <= 0 || height <= 0) return;
#ifdef VIDMORA_HAVE_TIERS
    const auto pixels = pick_tier(bgra_pixels_portable, bgra_pixels_shuffled, bgra_pixels_avx512);
#else
    const auto pixels = VIDMORA_TIER_PICK(bgra_pixels);
#endif
    for_row_bands(height, width * height, [&](std::int64_t y0, std::int64_t y1) {
        pixels(rgb + 3 * y0 * width, bgra + 4 * y0 * width, (y1 - y0) * width);
    });
}

}  // namespace vidmora::convert
