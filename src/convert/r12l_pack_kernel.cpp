#include "convert/r12l_pack_kernel.h"

#include "convert/cpu_tier.h"

// -DVIDMORA_NO_VARIANTS keeps only the portable code, so that the test suite
// can hold it to the reference on any machine.
#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)
#include <immintrin.h>

namespace vidmora::convert {

#define VIDMORA_AVX2 __attribute__((target("avx2")))

namespace {

// The twelve bytes of eight codes: each 64-bit lane's two codes become
// c0 | c1 << 12 in its low three bytes, gathered to bytes 0-5 of the low
// 128-bit lane and 6-11 of the high one (zeros elsewhere), then the two
// lanes are merged.
VIDMORA_AVX2 inline __m128i twelve_bytes(const std::uint32_t* codes) noexcept {
    const __m256i gather = _mm256_setr_epi8(0, 1, 2, 8, 9, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                            -1, -1, -1, -1, -1, -1, 0, 1, 2, 8, 9, 10, -1, -1, -1, -1);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes));
    const __m256i pairs = _mm256_shuffle_epi8(_mm256_or_si256(v, _mm256_srli_epi64(v, 20)), gather);
    return _mm_or_si128(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
}

VIDMORA_AVX2 void pack_r12l_avx2(const std::uint32_t* codes, std::int64_t groups, unsigned char* out) noexcept {
    if (groups <= 0) return;
    // Sixteen bytes stored per twelve: the last four are the next part's,
    // which its own store writes; the last part of all stores twelve.
    const std::int64_t parts = 3 * groups;
    std::int64_t k = 0;
    for (; k + 1 < parts; ++k) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12 * k), twelve_bytes(codes + 8 * k));
    }
    const __m128i last = twelve_bytes(codes + 8 * k);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12 * k), last);
    const int top = _mm_extract_epi32(last, 2);
    __builtin_memcpy(out + 12 * k + 8, &top, 4);
}

}  // namespace

PackR12lKernel r12l_pack_kernel() noexcept { return cpu_tier() == CpuTier::avx2 ? pack_r12l_avx2 : nullptr; }

}  // namespace vidmora::convert

#else

namespace vidmora::convert {

PackR12lKernel r12l_pack_kernel() noexcept { return nullptr; }

}  // namespace vidmora::convert

#endif
