#include "decode_kernels.h"

#include "convert/cpu_tier.h"
#include "decode_readers.h"
#include "decode_screened16.h"

#include <cstddef>
#include <utility>

// -DVIDMORA_NO_VARIANTS keeps only the portable code, so that the test suite
// can hold it to the reference on any machine.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(VIDMORA_NO_VARIANTS)
#include <immintrin.h>
#define VIDMORA_X86 1
#define VIDMORA_AVX2 __attribute__((target("avx2,fma")))
#define VIDMORA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx2,fma")))
#endif

namespace vidmora::convert {

#ifndef VIDMORA_X86

bool have_avx2_kernels() noexcept { return false; }
void ycbcr_block_uint16_avx2(const Codes422& c, int n, const YCbCrInverse& inv, const Uint16Levels& lv,
                             const ScreenedLevels16&, std::uint16_t* out) noexcept {
    convert_block(c, n, inv, StoreUint16{lv}, out);
}
void ycbcr_block_float_avx2(const Codes422& c, int n, const YCbCrInverse& inv, float* out) noexcept {
    convert_block(c, n, inv, StoreFloat{}, out);
}
void rgb_block_affine_avx2(const CodesRgb& c, int n, const AffineMap& map, std::uint16_t* out) noexcept {
    convert_rgb_block(c, n, WidenAffine{map}, out);
}
void rgb_block_float_avx2(const CodesRgb& c, int n, const RgbLevels& in, float* out) noexcept {
    convert_rgb_block(c, n, NormaliseFloat{in}, out);
}

void read_v210_block_avx2(const std::uint8_t* row, std::int64_t x0, int n, Codes422& c) noexcept {
    read_v210_block(row, x0, n, c);
}
void read_2vuy_block_avx2(const std::uint8_t* row, std::int64_t x0, int n, Codes422& c) noexcept {
    read_2vuy_block(row, x0, n, c);
}
void read_r10l_block_avx2(const std::uint8_t* row, std::int64_t x0, int n, CodesRgb& c) noexcept {
    read_r10l_block(row, x0, n, c);
}
void read_r12l_block_avx2(const std::uint8_t* row, std::int64_t x0, int n, CodesRgb& c) noexcept {
    read_r12l_block(row, x0, n, c);
}
void split_422_avx2(const Codes422& c, int n, std::uint16_t* y, std::uint16_t* cb, std::uint16_t* cr) noexcept {
    split_422(c, 0, n, y, cb, cr);
}
void split_rgb_avx2(const CodesRgb& c, int n, std::uint16_t* r, std::uint16_t* g, std::uint16_t* b) noexcept {
    split_rgb_block(c, 0, n, r, g, b);
}

std::int64_t twovuy_row_uint16_avx2(const std::uint8_t*, std::int64_t, const YCbCrInverse&, const Uint16Levels&,
                                   const ScreenedLevels16&, std::uint16_t*) noexcept {
    return 0;
}
std::int64_t v210_row_uint16_avx2(const std::uint8_t*, std::int64_t, const YCbCrInverse&, const Uint16Levels&,
                                 const ScreenedLevels16&, std::uint16_t*) noexcept {
    return 0;
}
std::int64_t twovuy_row_float_avx2(const std::uint8_t*, std::int64_t, const YCbCrInverse&, float*) noexcept { return 0; }
std::int64_t v210_row_float_avx2(const std::uint8_t*, std::int64_t, const YCbCrInverse&, float*) noexcept { return 0; }
bool have_avx512_kernels() noexcept { return false; }
void unpack_2vuy_row_avx2(const std::uint8_t* row, std::int64_t width, std::uint8_t* y, std::uint8_t* cb,
                          std::uint8_t* cr) noexcept {
    (void)row, (void)width, (void)y, (void)cb, (void)cr;
}
void rgb_block_widen_avx2(const CodesRgb& c, int n, int up, int down, std::uint16_t* out) noexcept {
    (void)c, (void)n, (void)up, (void)down, (void)out;
}
void ycbcr_block_uint16_avx512(const Codes422& c, int n, const YCbCrInverse& inv, const Uint16Levels& lv, std::uint16_t* out) noexcept { convert_block(c, n, inv, StoreUint16{lv}, out); }
void ycbcr_block_float_avx512(const Codes422& c, int n, const YCbCrInverse& inv, float* out) noexcept { ycbcr_block_float_avx2(c, n, inv, out); }
std::int64_t v210_row_uint16_avx512(const std::uint8_t*, std::int64_t, const YCbCrInverse&, const Uint16Levels&, std::uint16_t*) noexcept { return 0; }
std::int64_t v210_row_float_avx512(const std::uint8_t*, std::int64_t, const YCbCrInverse&, float*) noexcept { return 0; }
std::int64_t twovuy_row_uint16_avx512(const std::uint8_t*, std::int64_t, const YCbCrInverse&, const Uint16Levels&, std::uint16_t*) noexcept { return 0; }
std::int64_t twovuy_row_float_avx512(const std::uint8_t*, std::int64_t, const YCbCrInverse&, float*) noexcept { return 0; }
void rgb_block_affine_avx512(const CodesRgb& c, int n, const AffineMap& map, std::uint16_t* out) noexcept { rgb_block_affine_avx2(c, n, map, out); }
void rgb_block_float_avx512(const CodesRgb& c, int n, const RgbLevels& in, float* out) noexcept { rgb_block_float_avx2(c, n, in, out); }

#else

bool have_avx2_kernels() noexcept { return cpu_tier() >= CpuTier::avx2; }

namespace {

// Four int32 codes as doubles.
VIDMORA_AVX2 inline __m256d load4(const std::int32_t* p) {
    return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// v * gain + lift truncated to int32. The decoders' values are small (every
// code gives |v| < 4), so the conversion never overflows, and the unsigned
// saturation of the packing that follows clamps to 0..65535 exactly as
// to_uint16 does: truncation toward zero and then clamping give the same
// code as clamping first.
VIDMORA_AVX2 inline __m128i to_int32_lanes(__m256d v, __m256d gain, __m256d lift) {
    return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(v, gain), lift));
}

VIDMORA_AVX2 inline void put(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
VIDMORA_AVX2 inline void put(float* p, __m128 v) { _mm_storeu_ps(p, v); }

// R'G'B' of four pixels (int32 lanes) interleaved into 12 samples, as the
// first 16 and the last 8 bytes.
VIDMORA_AVX2 inline void interleave_rgb4_uint16(__m128i r, __m128i g, __m128i b, __m128i& lo, __m128i& hi) {
    const __m128i rg = _mm_packus_epi32(r, g);  // R0..R3 G0..G3, clamped to 0..65535
    const __m128i bb = _mm_packus_epi32(b, b);  // B0..B3 B0..B3
    const char z = static_cast<char>(0x80);
    const __m128i lo_rg = _mm_setr_epi8(0, 1, 8, 9, z, z, 2, 3, 10, 11, z, z, 4, 5, 12, 13);
    const __m128i lo_b = _mm_setr_epi8(z, z, z, z, 0, 1, z, z, z, z, 2, 3, z, z, z, z);
    const __m128i hi_rg = _mm_setr_epi8(z, z, 6, 7, 14, 15, z, z, z, z, z, z, z, z, z, z);
    const __m128i hi_b = _mm_setr_epi8(4, 5, z, z, z, z, 6, 7, z, z, z, z, z, z, z, z);
    lo = _mm_or_si128(_mm_shuffle_epi8(rg, lo_rg), _mm_shuffle_epi8(bb, lo_b));
    hi = _mm_or_si128(_mm_shuffle_epi8(rg, hi_rg), _mm_shuffle_epi8(bb, hi_b));
}

VIDMORA_AVX2 inline void store_rgb4_float(__m128 r, __m128 g, __m128 b, float* out) {
    const __m128 rg_lo = _mm_unpacklo_ps(r, g);                        // r0 g0 r1 g1
    const __m128 rg_hi = _mm_unpackhi_ps(r, g);                        // r2 g2 r3 g3
    const __m128 b0r1 = _mm_shuffle_ps(b, r, _MM_SHUFFLE(1, 1, 0, 0));  // b0 b0 r1 r1
    const __m128 g1b1 = _mm_shuffle_ps(g, b, _MM_SHUFFLE(1, 1, 1, 1));  // g1 g1 b1 b1
    const __m128 b2r3 = _mm_shuffle_ps(b, r, _MM_SHUFFLE(3, 3, 2, 2));  // b2 b2 r3 r3
    const __m128 g3b3 = _mm_shuffle_ps(g, b, _MM_SHUFFLE(3, 3, 3, 3));  // g3 g3 b3 b3
    put(out + 0, _mm_shuffle_ps(rg_lo, b0r1, _MM_SHUFFLE(2, 0, 1, 0)));  // r0 g0 b0 r1
    put(out + 4, _mm_shuffle_ps(g1b1, rg_hi, _MM_SHUFFLE(1, 0, 2, 0)));  // g1 b1 r2 g2
    put(out + 8, _mm_shuffle_ps(b2r3, g3b3, _MM_SHUFFLE(2, 0, 2, 0)));   // b2 r3 g3 b3
}

// fma(a, hi, a * lo) for four int32 lanes a: a / d correctly rounded, given
// the parts of IntegerDivisor{d} (colour.h). The decoders divide small
// integers (the codes less their offset) by a handful of constants, and
// the tests compare every code of every range with the plain division.
VIDMORA_AVX2 inline __m256d quotient(__m128i a, __m256d hi, __m256d lo) {
    const __m256d v = _mm256_cvtepi32_pd(a);
    return _mm256_fmadd_pd(v, hi, _mm256_mul_pd(v, lo));
}

// Four chroma codes less their offset, doubled for full-range input.
template <bool DoubleChroma>
VIDMORA_AVX2 inline __m128i chroma_less_offset(const std::int32_t* codes, __m128i offset) {
    __m128i v = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes)), offset);
    if constexpr (DoubleChroma) v = _mm_add_epi32(v, v);
    return v;
}

// Walks a block eight pixels (four pairs) at a time and hands the R', G',
// B' of the even pixels i, i + 2, i + 4, i + 6 and of the odd ones to
// `emit`, so that each pair's chroma terms serve both pixels as they are;
// the pixels after the last whole eight are left to the portable code.
// Codes less their offset (and doubled) are taken in integers, the same
// values the double operations give, and divided through the split
// reciprocal of colour.h's IntegerDivisor. Returns how many pixels were
// done.
template <bool DoubleChroma, class Emit>
VIDMORA_AVX2 inline int ycbcr_block_avx2(const Codes422& c, int from, int n, const YCbCrInverse& inv, Emit emit) {
    const __m256d y_hi = _mm256_set1_pd(inv.y_divisor.hi()), y_lo = _mm256_set1_pd(inv.y_divisor.lo());
    const __m256d c_hi = _mm256_set1_pd(inv.c_divisor.hi()), c_lo = _mm256_set1_pd(inv.c_divisor.lo());
    const __m128i y_off = _mm_set1_epi32(static_cast<std::int32_t>(inv.y_offset));
    const __m128i c_off = _mm_set1_epi32(static_cast<std::int32_t>(inv.c_offset));
    const __m256d ar = _mm256_set1_pd(inv.ar), gcr = _mm256_set1_pd(inv.gcr), gcb = _mm256_set1_pd(inv.gcb),
                  ab = _mm256_set1_pd(inv.ab);
    const __m256i even_odd = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    int i = from;
    for (; i + 8 <= n; i += 8) {
        const int p = i / 2;
        const __m256d cb = quotient(chroma_less_offset<DoubleChroma>(c.cb + p, c_off), c_hi, c_lo);
        const __m256d cr = quotient(chroma_less_offset<DoubleChroma>(c.cr + p, c_off), c_hi, c_lo);
        const __m256d rc = _mm256_mul_pd(ar, cr), g1 = _mm256_mul_pd(gcr, cr), g2 = _mm256_mul_pd(gcb, cb),
                      bc = _mm256_mul_pd(ab, cb);
        const __m256i ys =
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.y + i)), even_odd);
        const __m256d ye = quotient(_mm_sub_epi32(_mm256_castsi256_si128(ys), y_off), y_hi, y_lo);
        const __m256d yo = quotient(_mm_sub_epi32(_mm256_extracti128_si256(ys, 1), y_off), y_hi, y_lo);
        emit(i, _mm256_add_pd(ye, rc), _mm256_add_pd(_mm256_add_pd(ye, g1), g2), _mm256_add_pd(ye, bc),
             _mm256_add_pd(yo, rc), _mm256_add_pd(_mm256_add_pd(yo, g1), g2), _mm256_add_pd(yo, bc));
    }
    return i;
}

template <class Emit>
VIDMORA_AVX2 inline int ycbcr_block_avx2(const Codes422& c, int from, int n, const YCbCrInverse& inv, Emit emit) {
    return inv.c_factor == 2.0 ? ycbcr_block_avx2<true>(c, from, n, inv, emit)
                               : ycbcr_block_avx2<false>(c, from, n, inv, emit);
}

// The portable per-pixel code for pixels from..n-1 of a block (from even).
template <class Sample, class Store>
inline void ycbcr_tail(const Codes422& c, int from, int n, const YCbCrInverse& inv, Store store, Sample* out) {
    for (int i = from; i < n; ++i) {
        const Rgb v = from_ycbcr(c.y[i], c.cb[i / 2], c.cr[i / 2], inv);
        out[3 * i + 0] = store(v.r);
        out[3 * i + 1] = store(v.g);
        out[3 * i + 2] = store(v.b);
    }
}

}  // namespace

namespace {

// The codes of sixteen pixels (eight pairs): the even pixels' Y', the odd
// ones', Cb and Cr, each as eight int32 lanes, pairs in order (a 128-bit
// lane holds four pairs, so that its results are eight whole pixels).
struct PairCodes8 {
    __m256i y_even, y_odd, cb, cr;
};

// The codes less their offsets, the chroma doubled when DoubleChroma.
template <bool DoubleChroma>
VIDMORA_AVX2 inline PairCodes8 less_offsets(const PairCodes8& p, __m256i y_off, __m256i c_off) {
    const auto chroma = [&](__m256i v) VIDMORA_AVX2 {
        v = _mm256_sub_epi32(v, c_off);
        if constexpr (DoubleChroma) v = _mm256_add_epi32(v, v);
        return v;
    };
    return {_mm256_sub_epi32(p.y_even, y_off), _mm256_sub_epi32(p.y_odd, y_off), chroma(p.cb), chroma(p.cr)};
}

// Sixteen pixels of a block from pixel i.
VIDMORA_AVX2 inline PairCodes8 pair_codes8(const Codes422& c, int i) {
    const __m256 y0 = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.y + i)));
    const __m256 y1 = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.y + i + 8)));
    // Pixels 0 2 8 10 | 4 6 12 14 (and the odd ones), then in order.
    const auto in_order = [&](__m256 v) VIDMORA_AVX2 {
        return _mm256_permute4x64_epi64(_mm256_castps_si256(v), 0xd8);
    };
    return {in_order(_mm256_shuffle_ps(y0, y1, _MM_SHUFFLE(2, 0, 2, 0))),
            in_order(_mm256_shuffle_ps(y0, y1, _MM_SHUFFLE(3, 1, 3, 1))),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.cb + i / 2)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.cr + i / 2))};
}

// Sixteen 2vuy pixels straight from their 32 bytes: a pair (Cb Y'0 Cr
// Y'1) is one little-endian word, so the words are the lanes as they
// stand and each code is a byte of its word.
VIDMORA_AVX2 inline PairCodes8 twovuy_codes8(const std::uint8_t* p) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), byte = _mm256_set1_epi32(0xff);
    return {_mm256_and_si256(_mm256_srli_epi32(w, 8), byte), _mm256_srli_epi32(w, 24), _mm256_and_si256(w, byte),
            _mm256_and_si256(_mm256_srli_epi32(w, 16), byte)};
}

// The word (of the 32 of a 128-byte v210 stretch) and the shift of the
// code of one kind (0 even Y', 1 odd Y', 2 Cb, 3 Cr) of pair 3 g + j (j =
// 0, 1, 2) of group g: even Y' are word 0 >> 10, word 1 >> 20, word 3;
// odd Y' word 1, word 2 >> 10, word 3 >> 20; Cb word 0, word 1 >> 10, word
// 2 >> 20; Cr word 0 >> 20, word 2, word 3 >> 10.
constexpr int v210_word(int kind, int pair) {
    constexpr int words[4][3] = {{0, 1, 3}, {1, 2, 3}, {0, 1, 2}, {0, 2, 3}};
    return 4 * (pair / 3) + words[kind][pair % 3];
}
constexpr int v210_shift(int kind, int pair) {
    constexpr int shifts[4][3] = {{10, 20, 0}, {0, 10, 20}, {0, 10, 20}, {20, 0, 10}};
    return shifts[kind][pair % 3];
}

// Sixteen v210 pixels straight from their bytes: sixteen Sub (0-2) of the
// 48 pixels (24 pairs) of the 128-byte stretch at p. Lane j holds pair q =
// 8 Sub + j, whose code of each kind is in word v210_word(kind, q); that
// word is lane j of the eight words loaded from word v210_word(kind, q) -
// j. Those starts take only a few values per sixteen (five at most, all
// within the stretch), so the sixteen's codes are word blends of a few
// unaligned loads, with no shuffles.
template <int Sub>
constexpr int v210_first_load() {
    int lowest = 32;
    for (int kind = 0; kind < 4; ++kind) {
        for (int j = 0; j < 8; ++j) {
            const int start = v210_word(kind, 8 * Sub + j) - j;
            lowest = start < lowest ? start : lowest;
        }
    }
    return lowest;
}
// Which load (counted from v210_first_load) lane j of a kind takes.
template <int Sub>
constexpr int v210_load_of(int kind, int j) {
    return v210_word(kind, 8 * Sub + j) - j - v210_first_load<Sub>();
}
inline constexpr int kV210Loads = 5;
template <int Sub>
constexpr bool v210_loads_in_stretch() {
    for (int kind = 0; kind < 4; ++kind) {
        for (int j = 0; j < 8; ++j) {
            const int load = v210_load_of<Sub>(kind, j);
            if (load < 0 || load >= kV210Loads || v210_first_load<Sub>() + load + 8 > 32) return false;
        }
    }
    return true;
}
// The lanes of a kind that take load k, as a word-blend mask.
template <int Sub>
constexpr int v210_lanes_of(int kind, int k) {
    int m = 0;
    for (int j = 0; j < 8; ++j) m |= (v210_load_of<Sub>(kind, j) == k ? 1 : 0) << j;
    return m;
}
template <int Kind, int Sub>
struct V210Shifts {
    alignas(32) std::int32_t at[8];
};
template <int Kind, int Sub>
constexpr V210Shifts<Kind, Sub> v210_shifts8() {
    V210Shifts<Kind, Sub> t{};
    for (int j = 0; j < 8; ++j) t.at[j] = v210_shift(Kind, 8 * Sub + j);
    return t;
}
template <int Kind, int Sub, std::size_t... K>
VIDMORA_AVX2 inline __m256i v210_kind8(const __m256i (&loads)[kV210Loads], std::index_sequence<K...>) {
    static constexpr V210Shifts<Kind, Sub> shifts = v210_shifts8<Kind, Sub>();
    __m256i words = loads[v210_load_of<Sub>(Kind, 0)];
    const auto blend_in = [&](auto k) VIDMORA_AVX2 {
        constexpr int mask = v210_lanes_of<Sub>(Kind, decltype(k)::value);
        if constexpr (mask != 0 && decltype(k)::value != v210_load_of<Sub>(Kind, 0)) {
            words = _mm256_blend_epi32(words, loads[decltype(k)::value], mask);
        }
    };
    (blend_in(std::integral_constant<int, static_cast<int>(K)>{}), ...);
    return _mm256_and_si256(
        _mm256_srlv_epi32(words, _mm256_load_si256(reinterpret_cast<const __m256i*>(shifts.at))),
        _mm256_set1_epi32(0x3ff));
}
template <int Sub>
VIDMORA_AVX2 inline PairCodes8 v210_codes8(const std::uint8_t* p) {
    static_assert(v210_loads_in_stretch<Sub>());
    constexpr int first = v210_first_load<Sub>();
    // Loads no kind takes are left out by the compiler; the others read
    // within the stretch (v210_loads_in_stretch).
    __m256i loads[kV210Loads];
    for (int k = 0; k < kV210Loads && first + k + 8 <= 32; ++k) {
        loads[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * (first + k)));
    }
    const auto seq = std::make_index_sequence<kV210Loads>{};
    return {v210_kind8<0, Sub>(loads, seq), v210_kind8<1, Sub>(loads, seq), v210_kind8<2, Sub>(loads, seq),
            v210_kind8<3, Sub>(loads, seq)};
}

// The codes of a row's sixteens, for the row walks below: sixteen Sub of
// the stretch of 48 pixels from pixel i.
struct TwovuyRow {
    static constexpr int kSubs = 3;
    const std::uint8_t* row;
    template <class Sub>
    VIDMORA_AVX2 PairCodes8 operator()(std::int64_t i, Sub) const {
        return twovuy_codes8(row + 2 * (i + 16 * Sub::value));
    }
};
struct V210Row {
    static constexpr int kSubs = 3;
    const std::uint8_t* row;
    template <class Sub>
    VIDMORA_AVX2 PairCodes8 operator()(std::int64_t i, Sub) const {
        return v210_codes8<Sub::value>(row + i / 48 * 128);
    }
};

// Sixteen pixels (eight pairs) of a block at a time, as two halves of four
// pairs in four double lanes: the even pixels' Y' apart from the odd ones',
// pairs in order, so that a half's results are pixels 0-7 or 8-15 and a
// 128-bit lane of the stores holds one half. `emit.half(h, ...)` gets R',
// G', B' of the even and of the odd pixels of half h, `emit.finish(i)`
// writes the sixteen pixels from pixel i on.
template <bool DoubleChroma>
struct YCbCrPairs8 {
    __m256d y_hi, y_lo, c_hi, c_lo, ar, gcr, gcb, ab;
    __m256i y_off, c_off;

    VIDMORA_AVX2 explicit YCbCrPairs8(const YCbCrInverse& inv)
        : y_hi(_mm256_set1_pd(inv.y_divisor.hi())), y_lo(_mm256_set1_pd(inv.y_divisor.lo())),
          c_hi(_mm256_set1_pd(inv.c_divisor.hi())), c_lo(_mm256_set1_pd(inv.c_divisor.lo())),
          ar(_mm256_set1_pd(inv.ar)), gcr(_mm256_set1_pd(inv.gcr)), gcb(_mm256_set1_pd(inv.gcb)),
          ab(_mm256_set1_pd(inv.ab)), y_off(_mm256_set1_epi32(static_cast<std::int32_t>(inv.y_offset))),
          c_off(_mm256_set1_epi32(static_cast<std::int32_t>(inv.c_offset))) {}

    template <class Emit>
    VIDMORA_AVX2 void operator()(const Codes422& c, int i, Emit& emit) const {
        step(less_offsets<DoubleChroma>(pair_codes8(c, i), y_off, c_off), i, emit);
    }

    // The sixteen pixels from pixel i, codes less their offsets.
    template <class Emit>
    VIDMORA_AVX2 void step(const PairCodes8& p, std::int64_t i, Emit& emit) const {
        const __m256i y_even = p.y_even, y_odd = p.y_odd, cb_codes = p.cb, cr_codes = p.cr;
        const auto half = [&](int h, __m256i v) VIDMORA_AVX2 {
            return h == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1);
        };
        for (int h = 0; h < 2; ++h) {
            const __m256d cb = quotient(half(h, cb_codes), c_hi, c_lo), cr = quotient(half(h, cr_codes), c_hi, c_lo);
            const __m256d rc = _mm256_mul_pd(ar, cr), g1 = _mm256_mul_pd(gcr, cr), g2 = _mm256_mul_pd(gcb, cb),
                          bc = _mm256_mul_pd(ab, cb);
            const __m256d ye = quotient(half(h, y_even), y_hi, y_lo), yo = quotient(half(h, y_odd), y_hi, y_lo);
            emit.half(h, _mm256_add_pd(ye, rc), _mm256_add_pd(_mm256_add_pd(ye, g1), g2), _mm256_add_pd(ye, bc),
                      _mm256_add_pd(yo, rc), _mm256_add_pd(_mm256_add_pd(yo, g1), g2), _mm256_add_pd(yo, bc));
        }
        emit.finish(i);
    }
};

// The interleaved R'G'B' words of a 128-bit lane's eight pixels come in
// three parts of eight words; word s of part k is channel (8 k + s) mod 3
// of pixel (8 k + s) / 3. For a given channel c, the pixel at word s is
// 3 (s - c) mod 8 in every part (3 is its own inverse mod 8), so one byte
// shuffle per channel puts each of its pixels at the word it takes in
// whichever part holds it, and each part is then a blend of the three.
// The lane's words before the shuffle are pixels 0 2 4 6 1 3 5 7.
struct InterleaveBytes {
    std::int8_t at[3][32];  // [channel]
};
constexpr InterleaveBytes interleave_bytes() {
    InterleaveBytes t{};
    for (int c = 0; c < 3; ++c) {
        for (int s = 0; s < 8; ++s) {
            const int pixel = (3 * (s - c) % 8 + 8) % 8, word = pixel % 2 == 0 ? pixel / 2 : 4 + pixel / 2;
            for (int lane = 0; lane < 2; ++lane) {
                t.at[c][16 * lane + 2 * s] = static_cast<std::int8_t>(2 * word);
                t.at[c][16 * lane + 2 * s + 1] = static_cast<std::int8_t>(2 * word + 1);
            }
        }
    }
    return t;
}
// The words of part k that are channel c, as a word-blend mask.
constexpr int channel_words(int k, int c) {
    int m = 0;
    for (int s = 0; s < 8; ++s) m |= ((8 * k + s) % 3 == c ? 1 : 0) << s;
    return m;
}

// The 16-bit samples of sixteen pixels, one channel per register, clamped
// to 0..65535 by the unsigned saturation of the packing: per 128-bit lane
// (four pairs) the even pixels' samples, then the odd ones'.
struct Rgb16Pairs {
    __m256i ch[3];
};
VIDMORA_AVX2 inline Rgb16Pairs rgb16_pairs(__m256i re, __m256i ge, __m256i be, __m256i ro, __m256i go, __m256i bo) {
    return {{_mm256_packus_epi32(re, ro), _mm256_packus_epi32(ge, go), _mm256_packus_epi32(be, bo)}};
}

// Writes the packed samples as the 48 interleaved samples of sixteen pixels.
template <int K>
VIDMORA_AVX2 inline __m256i interleaved_part(const __m256i (&x)[3]) {
    return _mm256_blend_epi16(_mm256_blend_epi16(x[0], x[1], channel_words(K, 1)), x[2], channel_words(K, 2));
}
VIDMORA_AVX2 inline void store_rgb16x16(const Rgb16Pairs& p, std::uint16_t* out) {
    alignas(32) static constexpr InterleaveBytes t = interleave_bytes();
    __m256i x[3];
    for (int c = 0; c < 3; ++c) {
        x[c] = _mm256_shuffle_epi8(p.ch[c], _mm256_load_si256(reinterpret_cast<const __m256i*>(t.at[c])));
    }
    const __m256i part0 = interleaved_part<0>(x), part1 = interleaved_part<1>(x), part2 = interleaved_part<2>(x);
    // Low lanes: bytes 0-47, high lanes: bytes 48-95.
    __m256i* o = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(o, _mm256_permute2x128_si256(part0, part1, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_blend_epi32(part2, part0, 0xf0));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(part1, part2, 0x31));
}

// 16-bit samples of sixteen pixels. The 16-bit level of v is v * gain +
// lift truncated to int32 (see to_int32_lanes); a lift of 0.0 (full range)
// changes no code and is left out.
template <bool FullRange>
struct EmitUint16x16 {
    __m256d gain, lift;
    std::uint16_t* out;
    __m128i v[6][2];  // R'e G'e B'e R'o G'o B'o of each half

    VIDMORA_AVX2 EmitUint16x16(const Uint16Levels& lv, std::uint16_t* o)
        : gain(_mm256_set1_pd(lv.gain)), lift(_mm256_set1_pd(lv.lift)), out(o) {}

    VIDMORA_AVX2 __m128i level(__m256d x) const {
        if constexpr (FullRange) {
            return _mm256_cvttpd_epi32(_mm256_mul_pd(x, gain));
        } else {
            return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(x, gain), lift));
        }
    }
    VIDMORA_AVX2 void half(int h, __m256d re, __m256d ge, __m256d be, __m256d ro, __m256d go, __m256d bo) {
        v[0][h] = level(re), v[1][h] = level(ge), v[2][h] = level(be);
        v[3][h] = level(ro), v[4][h] = level(go), v[5][h] = level(bo);
    }
    VIDMORA_AVX2 void finish(std::int64_t i) const {
        const auto both = [&](int k) VIDMORA_AVX2 { return _mm256_set_m128i(v[k][1], v[k][0]); };
        store_rgb16x16(rgb16_pairs(both(0), both(1), both(2), both(3), both(4), both(5)), out + 3 * i);
    }
};

// Single-precision samples of eight pixels, one channel per register
// (lanes: pixels 0 2 4 6 1 3 5 7), interleaved as in store_rgb16x16 but
// across the whole register: word s of part k is channel (8 k + s) mod 3
// of pixel (8 k + s) / 3, so for channel c the pixel at word s is the one
// of the part whose (8 k + s - c) is a multiple of 3, and one permutation
// per channel puts every pixel where its part takes it.
struct InterleaveFloats {
    alignas(32) std::int32_t lane[3][8];  // [channel]
};
constexpr InterleaveFloats interleave_floats() {
    InterleaveFloats t{};
    for (int c = 0; c < 3; ++c) {
        for (int s = 0; s < 8; ++s) {
            for (int k = 0; k < 3; ++k) {
                if ((8 * k + s - c) % 3 == 0) {
                    const int pixel = (8 * k + s - c) / 3;
                    t.lane[c][s] = pixel % 2 == 0 ? pixel / 2 : 4 + pixel / 2;
                }
            }
        }
    }
    return t;
}
template <int K>
VIDMORA_AVX2 inline __m256 interleaved_floats(const __m256 (&x)[3]) {
    return _mm256_blend_ps(_mm256_blend_ps(x[0], x[1], channel_words(K, 1)), x[2], channel_words(K, 2));
}
VIDMORA_AVX2 inline void store_rgb_float8(__m256 r, __m256 g, __m256 b, float* out) {
    alignas(32) static constexpr InterleaveFloats t = interleave_floats();
    const auto at = [&](int c) VIDMORA_AVX2 { return _mm256_load_si256(reinterpret_cast<const __m256i*>(t.lane[c])); };
    const __m256 x[3] = {_mm256_permutevar8x32_ps(r, at(0)), _mm256_permutevar8x32_ps(g, at(1)),
                         _mm256_permutevar8x32_ps(b, at(2))};
    _mm256_storeu_ps(out, interleaved_floats<0>(x));
    _mm256_storeu_ps(out + 8, interleaved_floats<1>(x));
    _mm256_storeu_ps(out + 16, interleaved_floats<2>(x));
}

// Float samples of sixteen pixels.
struct EmitFloatx16 {
    float* out;
    __m128 v[6][2];

    VIDMORA_AVX2 void half(int h, __m256d re, __m256d ge, __m256d be, __m256d ro, __m256d go, __m256d bo) {
        v[0][h] = _mm256_cvtpd_ps(re), v[1][h] = _mm256_cvtpd_ps(ge), v[2][h] = _mm256_cvtpd_ps(be);
        v[3][h] = _mm256_cvtpd_ps(ro), v[4][h] = _mm256_cvtpd_ps(go), v[5][h] = _mm256_cvtpd_ps(bo);
    }
    VIDMORA_AVX2 void finish(std::int64_t i) const {
        for (int h = 0; h < 2; ++h) {
            const auto channel = [&](int c) VIDMORA_AVX2 { return _mm256_set_m128(v[3 + c][h], v[c][h]); };
            store_rgb_float8(channel(0), channel(1), channel(2), out + 3 * (i + 8 * h));
        }
    }
};

VIDMORA_AVX2 inline __m256i mul(__m256i a, __m256i b) { return _mm256_mullo_epi32(a, b); }
VIDMORA_AVX2 inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }

// The screened integer step (decode_screened16.h) for sixteen pixels, laid
// out as in YCbCrPairs8: writes their samples and returns true, or returns
// false without writing when a sample is marked.
struct ScreenedPairs8 {
    // Multipliers' high parts, 2 m_lo for the multiply-highs, G's low
    // parts, each channel's constant and the largest unmarked low bits.
    __m256i a_hi, a_lo2, r_hi, r_lo2, gr_hi, gr_lo, gb_hi, gb_lo, b_hi, b_lo2, k_r, k_g, k_b, unmarked_top;

    VIDMORA_AVX2 explicit ScreenedPairs8(const ScreenedLevels16& s)
        : a_hi(_mm256_set1_epi32(s.a.hi)), a_lo2(_mm256_set1_epi32(2 * s.a.lo)), r_hi(_mm256_set1_epi32(s.r.hi)),
          r_lo2(_mm256_set1_epi32(2 * s.r.lo)), gr_hi(_mm256_set1_epi32(s.g_cr.hi)),
          gr_lo(_mm256_set1_epi32(s.g_cr.lo)), gb_hi(_mm256_set1_epi32(s.g_cb.hi)),
          gb_lo(_mm256_set1_epi32(s.g_cb.lo)), b_hi(_mm256_set1_epi32(s.b.hi)), b_lo2(_mm256_set1_epi32(2 * s.b.lo)),
          k_r(_mm256_set1_epi32(s.k_r)), k_g(_mm256_set1_epi32(s.k_g)), k_b(_mm256_set1_epi32(s.k_b)),
          unmarked_top(_mm256_set1_epi32(s.unmarked_top)) {}

    // The sixteen pixels of the codes as read, written at out.
    VIDMORA_AVX2 __attribute__((always_inline)) bool operator()(const PairCodes8& p, std::uint16_t* out) const {
        constexpr int kHi = ScreenedLevels16::kHiBits, kLo = ScreenedLevels16::kLoBits;
        const __m256i ye = p.y_even, yo = p.y_odd, cb = p.cb, cr = p.cr;
        // floor(code m_lo 2^-15): the codes and 2 m_lo are below 2^16, and
        // the high halves of both lanes zero.
        const auto low = [&](__m256i code, __m256i lo2) VIDMORA_AVX2 { return _mm256_mulhi_epu16(code, lo2); };
        // The chroma parts of each pair (with the channel's constant) and
        // the luma parts of each pixel, each as one int32.
        const __m256i rc = add(add(mul(cr, r_hi), k_r), low(cr, r_lo2));
        const __m256i gc = add(add(add(mul(cr, gr_hi), mul(cb, gb_hi)), k_g),
                               _mm256_srai_epi32(add(mul(cr, gr_lo), mul(cb, gb_lo)), kLo));
        const __m256i bc = add(add(mul(cb, b_hi), k_b), low(cb, b_lo2));
        const __m256i le = add(mul(ye, a_hi), low(ye, a_lo2)), lodd = add(mul(yo, a_hi), low(yo, a_lo2));
        // S of each sample, whose code is that of S + w too unless its low
        // 13 bits are above unmarked_top and it is not negative: with the
        // sign bit kept beside those bits, the greatest of them says whether
        // any sample of the sixteen is marked.
        const __m256i w[6] = {add(le, rc), add(le, gc), add(le, bc), add(lodd, rc), add(lodd, gc), add(lodd, bc)};
        const __m256i bits = _mm256_set1_epi32(static_cast<std::int32_t>(0x80000000u | ((1u << kHi) - 1)));
        __m256i most = _mm256_and_si256(w[0], bits);
        for (int k = 1; k < 6; ++k) most = _mm256_max_epi32(most, _mm256_and_si256(w[k], bits));
        const __m256i marked = _mm256_cmpgt_epi32(most, unmarked_top);
        if (!_mm256_testz_si256(marked, marked)) return false;
        const auto top = [&](__m256i v) VIDMORA_AVX2 { return _mm256_srai_epi32(v, kHi); };
        store_rgb16x16(rgb16_pairs(top(w[0]), top(w[1]), top(w[2]), top(w[3]), top(w[4]), top(w[5])), out);
        return true;
    }
};

// The whole stretches of Subs sixteens of n pixels by the screened step,
// each sixteen with a marked sample by the double step; returns how many
// pixels were done. codes(i, sub) gives the codes as read of sixteen sub
// (a std::integral_constant) of the stretch from pixel i. Flat areas of an
// exact level (white, some greys) mark every sixteen: after two marked
// ones in a row the rest of the block (of kDecodeBlock pixels from the
// start) goes to the double step straight away.
template <bool DoubleChroma, bool FullRange, int Subs, class Codes>
VIDMORA_AVX2 inline std::int64_t screened_run16(std::int64_t n, Codes codes, const YCbCrInverse& inv,
                                                const Uint16Levels& lv, const ScreenedLevels16& s,
                                                std::uint16_t* out) {
    const ScreenedPairs8 screened(s);
    const YCbCrPairs8<DoubleChroma> exact(inv);
    EmitUint16x16<FullRange> emit(lv, out);
    std::int64_t resume = 0;
    int marked = 0;
    // The double step, out of the loop's way (it is rare where the
    // screened one serves).
    const auto by_exact = [&](std::int64_t i, const PairCodes8& p) VIDMORA_AVX2 __attribute__((noinline, cold)) {
        exact.step(less_offsets<DoubleChroma>(p, exact.y_off, exact.c_off), i, emit);
    };
    const auto sixteen = [&](std::int64_t i, const PairCodes8& p) VIDMORA_AVX2 {
        if (i >= resume) {
            if (__builtin_expect(screened(p, out + 3 * i), 1)) {
                marked = 0;
                return;
            }
            if (++marked == 2) {
                marked = 0;
                resume = (i / kDecodeBlock + 1) * kDecodeBlock;
            }
        }
        by_exact(i, p);
    };
    // Each sixteen's codes are read before the sixteen ahead of it is
    // computed, so that their loads overlap that arithmetic.
    const std::int64_t whole = n / (16 * Subs) * (16 * Subs);
    if (whole == 0) return 0;
    PairCodes8 next = codes(0, std::integral_constant<int, 0>{});
    for (std::int64_t i = 0; i < whole; i += 16 * Subs) {
        [&]<std::size_t... K>(std::index_sequence<K...>) VIDMORA_AVX2 {
            const auto one = [&](auto sub) VIDMORA_AVX2 {
                constexpr int k = decltype(sub)::value;
                const PairCodes8 now = next;
                if constexpr (k + 1 < Subs) {
                    next = codes(i, std::integral_constant<int, k + 1>{});
                } else if (i + 16 * Subs < whole) {
                    next = codes(i + 16 * Subs, std::integral_constant<int, 0>{});
                }
                sixteen(i + 16 * k, now);
            };
            (one(std::integral_constant<int, static_cast<int>(K)>{}), ...);
        }(std::make_index_sequence<Subs>{});
    }
    return whole;
}

// The whole stretches of Subs sixteens of n pixels by the double step,
// codes(i, sub) as in screened_run16; returns how many pixels were done.
template <bool DoubleChroma, int Subs, class Codes, class Emit>
VIDMORA_AVX2 inline std::int64_t exact_run16(std::int64_t n, Codes codes, const YCbCrInverse& inv, Emit& emit) {
    const YCbCrPairs8<DoubleChroma> exact(inv);
    std::int64_t i = 0;
    for (; i + 16 * Subs <= n; i += 16 * Subs) {
        [&]<std::size_t... K>(std::index_sequence<K...>) VIDMORA_AVX2 {
            (exact.step(less_offsets<DoubleChroma>(codes(i, std::integral_constant<int, static_cast<int>(K)>{}),
                                                   exact.y_off, exact.c_off),
                        i + 16 * static_cast<std::int64_t>(K), emit),
             ...);
        }(std::make_index_sequence<Subs>{});
    }
    return i;
}

// Runs f with the chroma factor (true: 2.0) and the output range (true:
// full) as compile-time flags.
template <class F>
VIDMORA_AVX2 inline auto with_screened_flags(const YCbCrInverse& inv, const Uint16Levels& lv, F f) {
    const bool full = lv.lift == 0.0;
    if (inv.c_factor == 2.0) {
        return full ? f(std::true_type{}, std::true_type{}) : f(std::true_type{}, std::false_type{});
    }
    return full ? f(std::false_type{}, std::true_type{}) : f(std::false_type{}, std::false_type{});
}

template <class Emit>
VIDMORA_AVX2 inline int ycbcr_block16_avx2(const Codes422& c, int n, const YCbCrInverse& inv, Emit& emit) {
    int i = 0;
    const auto run = [&](auto step) VIDMORA_AVX2 {
        for (; i + 16 <= n; i += 16) step(c, i, emit);
    };
    if (inv.c_factor == 2.0) {
        run(YCbCrPairs8<true>(inv));
    } else {
        run(YCbCrPairs8<false>(inv));
    }
    return i;
}

}  // namespace

VIDMORA_AVX2 void ycbcr_block_uint16_avx2(const Codes422& c, int n, const YCbCrInverse& inv, const Uint16Levels& lv,
                                          const ScreenedLevels16& screened, std::uint16_t* out) noexcept {
    int from;
    if (screened.usable) {
        from = static_cast<int>(with_screened_flags(inv, lv, [&](auto twice, auto full) VIDMORA_AVX2 {
            return screened_run16<decltype(twice)::value, decltype(full)::value, 1>(
                n, [&](std::int64_t i, auto) VIDMORA_AVX2 { return pair_codes8(c, static_cast<int>(i)); }, inv, lv,
                screened, out);
        }));
    } else if (lv.lift == 0.0) {
        EmitUint16x16<true> emit(lv, out);
        from = ycbcr_block16_avx2(c, n, inv, emit);
    } else {
        EmitUint16x16<false> emit(lv, out);
        from = ycbcr_block16_avx2(c, n, inv, emit);
    }
    // Then eight pixels at a time.
    const __m256d gain = _mm256_set1_pd(lv.gain), lift = _mm256_set1_pd(lv.lift);
    const int done = ycbcr_block_avx2(
        c, from, n, inv,
        [&](int i, __m256d re, __m256d ge, __m256d be, __m256d ro, __m256d go, __m256d bo) VIDMORA_AVX2 {
            // Each channel's even and odd pixels, as int32 lanes, back in
            // pixel order: pixels 0-3 and 4-7.
            const auto ordered = [&](__m256d even, __m256d odd, __m128i& first, __m128i& second) VIDMORA_AVX2 {
                const __m128i e = to_int32_lanes(even, gain, lift), o = to_int32_lanes(odd, gain, lift);
                first = _mm_unpacklo_epi32(e, o);
                second = _mm_unpackhi_epi32(e, o);
            };
            __m128i r0, r1, g0, g1, b0, b1;
            ordered(re, ro, r0, r1);
            ordered(ge, go, g0, g1);
            ordered(be, bo, b0, b1);
            __m128i lo0, hi0, lo1, hi1;
            interleave_rgb4_uint16(r0, g0, b0, lo0, hi0);
            interleave_rgb4_uint16(r1, g1, b1, lo1, hi1);
            // 48 bytes: lo0 | hi0 + first half of lo1 | second half of lo1 + hi1.
            std::uint16_t* o = out + 3 * i;
            put(o, lo0);
            put(o + 8, _mm_unpacklo_epi64(hi0, lo1));
            put(o + 16, _mm_alignr_epi8(hi1, lo1, 8));
        });
    ycbcr_tail(c, done, n, inv, StoreUint16{lv}, out);
}

namespace {

// A row's whole stretches by the screened 16-bit step, or by the double
// step into floats, their codes read by `codes` (TwovuyRow, V210Row).
template <class Row>
VIDMORA_AVX2 inline std::int64_t screened_row16(Row codes, std::int64_t width, const YCbCrInverse& inv,
                                                const Uint16Levels& lv, const ScreenedLevels16& screened,
                                                std::uint16_t* out) {
    if (!screened.usable) return 0;
    return with_screened_flags(inv, lv, [&](auto twice, auto full) VIDMORA_AVX2 {
        return screened_run16<decltype(twice)::value, decltype(full)::value, Row::kSubs>(width, codes, inv, lv,
                                                                                      screened, out);
    });
}
template <class Row>
VIDMORA_AVX2 inline std::int64_t float_row(Row codes, std::int64_t width, const YCbCrInverse& inv, float* out) {
    EmitFloatx16 emit{out, {}};
    return inv.c_factor == 2.0 ? exact_run16<true, Row::kSubs>(width, codes, inv, emit)
                               : exact_run16<false, Row::kSubs>(width, codes, inv, emit);
}

}  // namespace

VIDMORA_AVX2 std::int64_t twovuy_row_uint16_avx2(const std::uint8_t* row, std::int64_t width, const YCbCrInverse& inv,
                                                   const Uint16Levels& lv, const ScreenedLevels16& screened,
                                                   std::uint16_t* out) noexcept {
    return screened_row16(TwovuyRow{row}, width, inv, lv, screened, out);
}

VIDMORA_AVX2 std::int64_t v210_row_uint16_avx2(const std::uint8_t* row, std::int64_t width, const YCbCrInverse& inv,
                                                const Uint16Levels& lv, const ScreenedLevels16& screened,
                                                std::uint16_t* out) noexcept {
    return screened_row16(V210Row{row}, width, inv, lv, screened, out);
}

VIDMORA_AVX2 std::int64_t twovuy_row_float_avx2(const std::uint8_t* row, std::int64_t width, const YCbCrInverse& inv,
                                                  float* out) noexcept {
    return float_row(TwovuyRow{row}, width, inv, out);
}

VIDMORA_AVX2 std::int64_t v210_row_float_avx2(const std::uint8_t* row, std::int64_t width, const YCbCrInverse& inv,
                                               float* out) noexcept {
    return float_row(V210Row{row}, width, inv, out);
}

VIDMORA_AVX2 void ycbcr_block_float_avx2(const Codes422& c, int n, const YCbCrInverse& inv, float* out) noexcept {
    EmitFloatx16 emit{out, {}};
    const int from = ycbcr_block16_avx2(c, n, inv, emit);
    // Then eight pixels at a time.
    const int done = ycbcr_block_avx2(
        c, from, n, inv,
        [&](int i, __m256d re, __m256d ge, __m256d be, __m256d ro, __m256d go, __m256d bo) VIDMORA_AVX2 {
            const __m128 r_e = _mm256_cvtpd_ps(re), r_o = _mm256_cvtpd_ps(ro), g_e = _mm256_cvtpd_ps(ge),
                         g_o = _mm256_cvtpd_ps(go), b_e = _mm256_cvtpd_ps(be), b_o = _mm256_cvtpd_ps(bo);
            store_rgb4_float(_mm_unpacklo_ps(r_e, r_o), _mm_unpacklo_ps(g_e, g_o), _mm_unpacklo_ps(b_e, b_o),
                             out + 3 * i);
            store_rgb4_float(_mm_unpackhi_ps(r_e, r_o), _mm_unpackhi_ps(g_e, g_o), _mm_unpackhi_ps(b_e, b_o),
                             out + 3 * i + 12);
        });
    ycbcr_tail(c, done, n, inv, StoreFloat{}, out);
}

VIDMORA_AVX2 void rgb_block_affine_avx2(const CodesRgb& c, int n, const AffineMap& map, std::uint16_t* out) noexcept {
    const __m256d gain = _mm256_set1_pd(map.scale), lift = _mm256_set1_pd(map.offset);
    const int count = 3 * n;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        put(out + i, _mm_packus_epi32(to_int32_lanes(load4(c.k + i), gain, lift),
                                      to_int32_lanes(load4(c.k + i + 4), gain, lift)));
    }
    const WidenAffine f{map};
    for (; i < count; ++i) out[i] = f(c.k[i]);
}

VIDMORA_AVX2 void rgb_block_float_avx2(const CodesRgb& c, int n, const RgbLevels& in, float* out) noexcept {
    // The offsets are whole numbers: the codes less them are taken in integers.
    const IntegerDivisor d{in.scale};
    const __m256d d_hi = _mm256_set1_pd(d.hi()), d_lo = _mm256_set1_pd(d.lo());
    const __m128i off = _mm_set1_epi32(static_cast<std::int32_t>(in.offset));
    const auto less_offset = [&](const std::int32_t* p) VIDMORA_AVX2 {
        return _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), off);
    };
    const int count = 3 * n;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256d lo = quotient(less_offset(c.k + i), d_hi, d_lo);
        const __m256d hi = quotient(less_offset(c.k + i + 4), d_hi, d_lo);
        put(out + i, _mm256_cvtpd_ps(lo));
        put(out + i + 4, _mm256_cvtpd_ps(hi));
    }
    const NormaliseFloat f{in};
    for (; i < count; ++i) out[i] = f(c.k[i]);
}

bool have_avx512_kernels() noexcept { return cpu_tier() >= CpuTier::avx512; }

namespace {

// Eight int32 codes as doubles.
VIDMORA_AVX512 inline __m512d load8d(const std::int32_t* p) {
    return _mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// v * gain + lift truncated, then clamped to 0..65535 (as to_uint16; see
// to_int32_lanes), as eight 16-bit lanes.
VIDMORA_AVX512 inline __m128i to_uint16_8(__m512d v, __m512d gain, __m512d lift) {
    const __m256i t = _mm512_cvttpd_epi32(_mm512_add_pd(_mm512_mul_pd(v, gain), lift));
    return _mm256_cvtusepi32_epi16(_mm256_max_epi32(t, _mm256_setzero_si256()));
}

// Output sample s (0..47) of sixteen pixels, given their R', G', B' each as
// sixteen lanes: the eight even pixels, then the eight odd ones.
struct Rgb16Source {
    int channel, lane;
};
constexpr Rgb16Source rgb16_source(int s) {
    const int pixel = s / 3;
    return {s % 3, pixel % 2 == 0 ? pixel / 2 : 8 + pixel / 2};
}
// Where sample s lies in the 16-bit samples of EmitUint16: R'G' of the
// even pixels (words 0-15) and of the odd ones (16-31), each packed by
// _mm256_packus_epi32 (pixel j at word 8 (j / 4) + j % 4, G' four words
// further), then from index 32 on B' of the even and odd pixels packed
// together (odd ones four words further).
constexpr int packed_word(int s) {
    const Rgb16Source src = rgb16_source(s);
    const int j = src.lane % 8, odd = src.lane / 8, word = 8 * (j / 4) + j % 4;
    return src.channel == 2 ? 32 + word + 4 * odd : 16 * odd + word + 4 * src.channel;
}
template <int First, std::size_t... K>
VIDMORA_AVX512 inline __m512i packed_order(std::index_sequence<K...>) {
    alignas(64) static constexpr std::int16_t idx[32] = {
        static_cast<std::int16_t>(First + static_cast<int>(K) < 48 ? packed_word(First + static_cast<int>(K)) : 0)...};
    return _mm512_load_si512(idx);
}

// As quotient() above, eight int32 lanes.
VIDMORA_AVX512 inline __m512d quotient8(__m256i a, __m512d hi, __m512d lo) {
    const __m512d v = _mm512_cvtepi32_pd(a);
    return _mm512_fmadd_pd(v, hi, _mm512_mul_pd(v, lo));
}

// The step of the AVX-512 Y'CbCr kernels: sixteen pixels (eight pairs)
// from their codes as int32 lanes, the even pixels' Y' apart from the odd
// ones', so that each pair's chroma terms serve both as they are. `emit`
// gets R', G', B' of the even pixels and of the odd ones. DoubleChroma:
// c_factor is 2.0, else 1.0.
template <bool DoubleChroma>
struct YCbCr16 {
    __m512d y_hi, y_lo, c_hi, c_lo, ar, gcr, gcb, ab;
    __m256i y_off, c_off;

    VIDMORA_AVX512 explicit YCbCr16(const YCbCrInverse& inv)
        : y_hi(_mm512_set1_pd(inv.y_divisor.hi())), y_lo(_mm512_set1_pd(inv.y_divisor.lo())),
          c_hi(_mm512_set1_pd(inv.c_divisor.hi())), c_lo(_mm512_set1_pd(inv.c_divisor.lo())), ar(_mm512_set1_pd(inv.ar)),
          gcr(_mm512_set1_pd(inv.gcr)), gcb(_mm512_set1_pd(inv.gcb)), ab(_mm512_set1_pd(inv.ab)),
          y_off(_mm256_set1_epi32(static_cast<std::int32_t>(inv.y_offset))),
          c_off(_mm256_set1_epi32(static_cast<std::int32_t>(inv.c_offset))) {}

    // Codes less their offset (and doubled), as doubles: the same values the
    // double operations give, all of them being small integers.
    VIDMORA_AVX512 __m512d luma(__m256i codes) const {
        return quotient8(_mm256_sub_epi32(codes, y_off), y_hi, y_lo);
    }
    VIDMORA_AVX512 __m512d chroma(__m256i codes) const {
        __m256i v = _mm256_sub_epi32(codes, c_off);
        if constexpr (DoubleChroma) v = _mm256_add_epi32(v, v);
        return quotient8(v, c_hi, c_lo);
    }

    template <class Emit>
    VIDMORA_AVX512 void operator()(std::int64_t i, __m256i y_even, __m256i y_odd, __m256i cb_codes, __m256i cr_codes,
                                   const Emit& emit) const {
        const __m512d cb = chroma(cb_codes), cr = chroma(cr_codes);
        const __m512d rc = _mm512_mul_pd(ar, cr), g1 = _mm512_mul_pd(gcr, cr), g2 = _mm512_mul_pd(gcb, cb),
                      bc = _mm512_mul_pd(ab, cb);
        const __m512d ye = luma(y_even), yo = luma(y_odd);
        emit(i, _mm512_add_pd(ye, rc), _mm512_add_pd(_mm512_add_pd(ye, g1), g2), _mm512_add_pd(ye, bc),
             _mm512_add_pd(yo, rc), _mm512_add_pd(_mm512_add_pd(yo, g1), g2), _mm512_add_pd(yo, bc));
    }
};

// A block's whole sixteens of pixels; returns how many pixels were done.
template <bool DoubleChroma, class Emit>
VIDMORA_AVX512 inline int ycbcr_block_avx512(const Codes422& c, int n, const YCbCrInverse& inv, const Emit& emit) {
    const YCbCr16<DoubleChroma> step(inv);
    const __m512i even_odd = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i ys = _mm512_permutexvar_epi32(even_odd, _mm512_loadu_si512(c.y + i));
        step(i, _mm512_castsi512_si256(ys), _mm512_extracti64x4_epi64(ys, 1),
             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.cb + i / 2)),
             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.cr + i / 2)), emit);
    }
    return i;
}

// The codes of 24 v210 pairs (eight groups, 128 bytes): lanes 0-15 from
// `lo`, 16-23 from `hi`, of one kind (see v210_word).
template <int Kind, int First, std::size_t... K>
VIDMORA_AVX512 inline __m512i v210_words(std::index_sequence<K...>) {
    alignas(64) static constexpr std::int32_t idx[16] = {v210_word(Kind, (First + static_cast<int>(K)) % 24)...};
    return _mm512_load_si512(idx);
}
template <int Kind, int First, std::size_t... K>
VIDMORA_AVX512 inline __m512i v210_shifts(std::index_sequence<K...>) {
    alignas(64) static constexpr std::int32_t sh[16] = {v210_shift(Kind, (First + static_cast<int>(K)) % 24)...};
    return _mm512_load_si512(sh);
}
struct V210Codes {
    __m512i lo;
    __m256i hi;
};
// Lanes 0-7 and 8-15 (of v210 codes: pairs 0-7 and 8-15 of the 24).
VIDMORA_AVX512 inline __m256i low(__m512i v) { return _mm512_castsi512_si256(v); }
VIDMORA_AVX512 inline __m256i high(__m512i v) { return _mm512_extracti64x4_epi64(v, 1); }
template <int Kind>
VIDMORA_AVX512 inline V210Codes v210_codes(__m512i w0, __m512i w1) {
    const auto seq = std::make_index_sequence<16>{};
    const __m512i mask = _mm512_set1_epi32(0x3ff);
    const __m512i lo = _mm512_permutex2var_epi32(w0, v210_words<Kind, 0>(seq), w1);
    const __m512i hi = _mm512_permutex2var_epi32(w0, v210_words<Kind, 16>(seq), w1);
    return {_mm512_and_si512(_mm512_srlv_epi32(lo, v210_shifts<Kind, 0>(seq)), mask),
            _mm512_castsi512_si256(_mm512_and_si512(_mm512_srlv_epi32(hi, v210_shifts<Kind, 16>(seq)), mask))};
}

// A v210 row's whole stretches of 48 pixels, read straight from its bytes;
// returns how many pixels were done.
template <bool DoubleChroma, class Emit>
VIDMORA_AVX512 inline std::int64_t v210_row_avx512(const std::uint8_t* row, std::int64_t width,
                                                   const YCbCrInverse& inv, const Emit& emit) {
    const YCbCr16<DoubleChroma> step(inv);
    std::int64_t x = 0;
    for (; x + 48 <= width; x += 48, row += 128) {
        const __m512i w0 = _mm512_loadu_si512(row), w1 = _mm512_loadu_si512(row + 64);
        const V210Codes ye = v210_codes<0>(w0, w1), yo = v210_codes<1>(w0, w1), cb = v210_codes<2>(w0, w1),
                        cr = v210_codes<3>(w0, w1);
        step(x, low(ye.lo), low(yo.lo), low(cb.lo), low(cr.lo), emit);
        step(x + 16, high(ye.lo), high(yo.lo), high(cb.lo), high(cr.lo), emit);
        step(x + 32, ye.hi, yo.hi, cb.hi, cr.hi, emit);
    }
    return x;
}

// A 2vuy row's whole stretches of 32 pixels (16 pairs, 64 bytes), read
// straight from its bytes; returns how many pixels were done. Per 128-bit
// lane (four pairs, Cb Y'0 Cr Y'1 each) the bytes are gathered as even
// Y', odd Y', Cb, Cr, four of each, and dword k of lane L then moves to
// dword 4 k + L, so that 128-bit lane k holds the 16 codes of kind k.
template <bool DoubleChroma, class Emit>
VIDMORA_AVX512 inline std::int64_t twovuy_row_avx512(const std::uint8_t* row, std::int64_t width,
                                                     const YCbCrInverse& inv, const Emit& emit) {
    const YCbCr16<DoubleChroma> step(inv);
    const __m512i gather =
        _mm512_broadcast_i32x4(_mm_setr_epi8(1, 5, 9, 13, 3, 7, 11, 15, 0, 4, 8, 12, 2, 6, 10, 14));
    const __m512i by_kind = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    std::int64_t x = 0;
    for (; x + 32 <= width; x += 32, row += 64) {
        const __m512i v = _mm512_permutexvar_epi32(by_kind, _mm512_shuffle_epi8(_mm512_loadu_si512(row), gather));
        const __m512i ye = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(v)),
                      yo = _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(v, 1)),
                      cb = _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(v, 2)),
                      cr = _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(v, 3));
        step(x, low(ye), low(yo), low(cb), low(cr), emit);
        step(x + 16, high(ye), high(yo), high(cb), high(cr), emit);
    }
    return x;
}

// Runs f with std::true_type when the chroma factor is 2.0, else with
// std::false_type.
template <class F>
VIDMORA_AVX512 inline auto with_chroma_factor(const YCbCrInverse& inv, F f) {
    return inv.c_factor == 2.0 ? f(std::true_type{}) : f(std::false_type{});
}

// The 16-bit level of v truncated to int32 (see to_int32_lanes). Adding a
// lift of 0.0 changes no code (it only turns -0.0 into 0.0), so full range
// (FullRange: gain 65535, lift 0) leaves it out.
template <bool FullRange>
VIDMORA_AVX512 inline __m256i to_int32_8(__m512d v, __m512d gain, __m512d lift) {
    if constexpr (FullRange) {
        return _mm512_cvttpd_epi32(_mm512_mul_pd(v, gain));
    } else {
        return _mm512_cvttpd_epi32(_mm512_add_pd(_mm512_mul_pd(v, gain), lift));
    }
}

// Writes sixteen pixels' 16-bit R'G'B' samples at out + 3 i.
template <bool FullRange>
struct EmitUint16 {
    __m512d gain, lift;
    __m512i order0, order1;
    std::uint16_t* out;

    VIDMORA_AVX512 EmitUint16(const Uint16Levels& lv, std::uint16_t* o)
        : gain(_mm512_set1_pd(lv.gain)), lift(_mm512_set1_pd(lv.lift)),
          order0(packed_order<0>(std::make_index_sequence<32>{})),
          order1(packed_order<32>(std::make_index_sequence<32>{})), out(o) {}

    VIDMORA_AVX512 void operator()(std::int64_t i, __m512d re, __m512d ge, __m512d be, __m512d ro, __m512d go,
                                   __m512d bo) const {
        const auto level = [&](__m512d v) VIDMORA_AVX512 { return to_int32_8<FullRange>(v, gain, lift); };
        // The unsigned saturation of the packing clamps to 0..65535.
        const __m256i rg_even = _mm256_packus_epi32(level(re), level(ge));
        const __m256i rg_odd = _mm256_packus_epi32(level(ro), level(go));
        const __m512i b = _mm512_castsi256_si512(_mm256_packus_epi32(level(be), level(bo)));
        const __m512i rg = _mm512_inserti64x4(_mm512_castsi256_si512(rg_even), rg_odd, 1);
        std::uint16_t* o = out + 3 * i;
        _mm512_storeu_si512(o, _mm512_permutex2var_epi16(rg, order0, b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32),
                            _mm512_castsi512_si256(_mm512_permutex2var_epi16(rg, order1, b)));
    }
};

// Runs f with an EmitUint16 for the levels.
template <class F>
VIDMORA_AVX512 inline auto with_uint16_emit(const Uint16Levels& lv, std::uint16_t* out, F f) {
    return lv.gain == 65535.0 && lv.lift == 0.0 ? f(EmitUint16<true>(lv, out)) : f(EmitUint16<false>(lv, out));
}

// Even pixels in lanes 0-7, odd ones in 8-15, as single precision.
VIDMORA_AVX512 inline __m512 to_float_16(__m512d even, __m512d odd) {
    return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(even)), _mm512_cvtpd_ps(odd), 1);
}

// Output sample s of sixteen pixels from R' (lanes 0-15) and B' (16-31) of
// to_float_16, G' lanes left as zero; then the G' lanes from G'.
template <int First, std::size_t... K>
VIDMORA_AVX512 inline __m512i float_order_rb(std::index_sequence<K...>) {
    alignas(64) static constexpr std::int32_t idx[16] = {[](int s) {
        const Rgb16Source src = rgb16_source(s);
        return src.channel == 0 ? src.lane : src.channel == 2 ? 16 + src.lane : 0;
    }(First + static_cast<int>(K))...};
    return _mm512_load_si512(idx);
}
template <int First, std::size_t... K>
VIDMORA_AVX512 inline __m512i float_order_g(std::index_sequence<K...>) {
    alignas(64) static constexpr std::int32_t idx[16] = {rgb16_source(First + static_cast<int>(K)).lane...};
    return _mm512_load_si512(idx);
}
// Lanes of output samples s = First .. First + 15 that are G'.
template <int First>
constexpr __mmask16 float_g_lanes() {
    unsigned m = 0;
    for (int k = 0; k < 16; ++k) m |= (rgb16_source(First + k).channel == 1 ? 1u : 0u) << k;
    return static_cast<__mmask16>(m);
}

template <int First>
VIDMORA_AVX512 inline void store_float_16(float* o, __m512 r, __m512 g, __m512 b) {
    const __m512 rb = _mm512_permutex2var_ps(r, float_order_rb<First>(std::make_index_sequence<16>{}), b);
    _mm512_storeu_ps(o + First, _mm512_mask_permutexvar_ps(rb, float_g_lanes<First>(),
                                                          float_order_g<First>(std::make_index_sequence<16>{}), g));
}

// Writes sixteen pixels' single-precision R'G'B' samples at out + 3 i.
struct EmitFloat {
    float* out;
    VIDMORA_AVX512 void operator()(std::int64_t i, __m512d re, __m512d ge, __m512d be, __m512d ro, __m512d go,
                                   __m512d bo) const {
        const __m512 r = to_float_16(re, ro), g = to_float_16(ge, go), b = to_float_16(be, bo);
        float* o = out + 3 * i;
        store_float_16<0>(o, r, g, b);
        store_float_16<16>(o, r, g, b);
        store_float_16<32>(o, r, g, b);
    }
};

}  // namespace

VIDMORA_AVX512 void ycbcr_block_uint16_avx512(const Codes422& c, int n, const YCbCrInverse& inv,
                                              const Uint16Levels& lv, std::uint16_t* out) noexcept {
    const int done = with_uint16_emit(lv, out, [&](const auto& emit) VIDMORA_AVX512 {
        return with_chroma_factor(inv, [&](auto twice) VIDMORA_AVX512 {
            return ycbcr_block_avx512<decltype(twice)::value>(c, n, inv, emit);
        });
    });
    ycbcr_tail(c, done, n, inv, StoreUint16{lv}, out);
}

VIDMORA_AVX512 void ycbcr_block_float_avx512(const Codes422& c, int n, const YCbCrInverse& inv, float* out) noexcept {
    const int done = with_chroma_factor(inv, [&](auto twice) VIDMORA_AVX512 {
        return ycbcr_block_avx512<decltype(twice)::value>(c, n, inv, EmitFloat{out});
    });
    ycbcr_tail(c, done, n, inv, StoreFloat{}, out);
}

VIDMORA_AVX512 std::int64_t v210_row_uint16_avx512(const std::uint8_t* row, std::int64_t width,
                                                   const YCbCrInverse& inv, const Uint16Levels& lv,
                                                   std::uint16_t* out) noexcept {
    return with_uint16_emit(lv, out, [&](const auto& emit) VIDMORA_AVX512 {
        return with_chroma_factor(inv, [&](auto twice) VIDMORA_AVX512 {
            return v210_row_avx512<decltype(twice)::value>(row, width, inv, emit);
        });
    });
}

VIDMORA_AVX512 std::int64_t twovuy_row_uint16_avx512(const std::uint8_t* row, std::int64_t width,
                                                     const YCbCrInverse& inv, const Uint16Levels& lv,
                                                     std::uint16_t* out) noexcept {
    return with_uint16_emit(lv, out, [&](const auto& emit) VIDMORA_AVX512 {
        return with_chroma_factor(inv, [&](auto twice) VIDMORA_AVX512 {
            return twovuy_row_avx512<decltype(twice)::value>(row, width, inv, emit);
        });
    });
}

VIDMORA_AVX512 std::int64_t twovuy_row_float_avx512(const std::uint8_t* row, std::int64_t width,
                                                    const YCbCrInverse& inv, float* out) noexcept {
    return with_chroma_factor(inv, [&](auto twice) VIDMORA_AVX512 {
        return twovuy_row_avx512<decltype(twice)::value>(row, width, inv, EmitFloat{out});
    });
}

VIDMORA_AVX512 std::int64_t v210_row_float_avx512(const std::uint8_t* row, std::int64_t width,
                                                  const YCbCrInverse& inv, float* out) noexcept {
    return with_chroma_factor(inv, [&](auto twice) VIDMORA_AVX512 {
        return v210_row_avx512<decltype(twice)::value>(row, width, inv, EmitFloat{out});
    });
}

VIDMORA_AVX512 void rgb_block_affine_avx512(const CodesRgb& c, int n, const AffineMap& map,
                                            std::uint16_t* out) noexcept {
    const __m512d gain = _mm512_set1_pd(map.scale), lift = _mm512_set1_pd(map.offset);
    const int count = 3 * n;
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_set_m128i(to_uint16_8(load8d(c.k + i + 8), gain, lift),
                                             to_uint16_8(load8d(c.k + i), gain, lift)));
    }
    const WidenAffine f{map};
    for (; i < count; ++i) out[i] = f(c.k[i]);
}

VIDMORA_AVX512 void rgb_block_float_avx512(const CodesRgb& c, int n, const RgbLevels& in, float* out) noexcept {
    // The offsets are whole numbers: the codes less them are taken in integers.
    const IntegerDivisor d{in.scale};
    const __m512d d_hi = _mm512_set1_pd(d.hi()), d_lo = _mm512_set1_pd(d.lo());
    const __m256i off = _mm256_set1_epi32(static_cast<std::int32_t>(in.offset));
    const auto less_offset = [&](const std::int32_t* p) VIDMORA_AVX512 {
        return _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), off);
    };
    const int count = 3 * n;
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512d lo = quotient8(less_offset(c.k + i), d_hi, d_lo);
        const __m512d hi = quotient8(less_offset(c.k + i + 8), d_hi, d_lo);
        _mm512_storeu_ps(out + i, _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(lo)),
                                                     _mm512_cvtpd_ps(hi), 1));
    }
    const NormaliseFloat f{in};
    for (; i < count; ++i) out[i] = f(c.k[i]);
}

namespace {

VIDMORA_AVX2 inline __m256i load8(const std::int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
VIDMORA_AVX2 inline void store8(std::int32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
VIDMORA_AVX2 inline __m256i perm(__m256i v, __m256i idx) { return _mm256_permutevar8x32_epi32(v, idx); }

// Ten-bit fields: lane j takes word idx[j] of w shifted right by sh[j].
VIDMORA_AVX2 inline __m256i fields10(__m256i w, __m256i idx, __m256i sh) {
    return _mm256_and_si256(_mm256_srlv_epi32(_mm256_permutevar8x32_epi32(w, idx), sh), _mm256_set1_epi32(0x3ff));
}

}  // namespace

VIDMORA_AVX2 void read_v210_block_avx2(const std::uint8_t* row, std::int64_t x0, int n, Codes422& c) noexcept {
    const std::uint8_t* p = row + x0 / 6 * 16;
    const int groups = v210_groups(n);
    // Two groups (eight words) at a time: twelve Y', six Cb, six Cr. The
    // stores run up to eight codes past those, into codes the next step or
    // the arrays' spare room takes.
    const __m256i y_idx0 = _mm256_setr_epi32(0, 1, 1, 2, 3, 3, 4, 5), y_sh0 = _mm256_setr_epi32(10, 0, 20, 10, 0, 20, 10, 0);
    const __m256i y_idx1 = _mm256_setr_epi32(5, 6, 7, 7, 7, 7, 7, 7), y_sh1 = _mm256_setr_epi32(20, 10, 0, 20, 0, 0, 0, 0);
    const __m256i cb_idx = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 6, 6), cb_sh = _mm256_setr_epi32(0, 10, 20, 0, 10, 20, 0, 0);
    const __m256i cr_idx = _mm256_setr_epi32(0, 2, 3, 4, 6, 7, 7, 7), cr_sh = _mm256_setr_epi32(20, 0, 10, 20, 0, 10, 0, 0);
    int k = 0;
    for (; k + 2 <= groups; k += 2) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16 * k));
        store8(c.y + 6 * k, fields10(w, y_idx0, y_sh0));
        store8(c.y + 6 * k + 8, fields10(w, y_idx1, y_sh1));
        store8(c.cb + 3 * k, fields10(w, cb_idx, cb_sh));
        store8(c.cr + 3 * k, fields10(w, cr_idx, cr_sh));
    }
    read_v210_groups(p, k, groups, c);
}

VIDMORA_AVX2 void read_2vuy_block_avx2(const std::uint8_t* row, std::int64_t x0, int n, Codes422& c) noexcept {
    const std::uint8_t* p = row + x0 * 2;
    const int pairs = n / 2;
    // Per 16-byte lane (four pairs): Y' bytes to 0-7, Cb to 8-11, Cr to 12-15.
    const __m256i gather = _mm256_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, 0, 4, 8, 12, 2, 6, 10, 14,  //
                                            1, 3, 5, 7, 9, 11, 13, 15, 0, 4, 8, 12, 2, 6, 10, 14);
    const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 6, 3, 7);
    int k = 0;
    for (; k + 8 <= pairs; k += 8) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * k));
        const __m256i u = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, gather), order);
        const __m128i ys = _mm256_castsi256_si128(u), chroma = _mm256_extracti128_si256(u, 1);
        store8(c.y + 2 * k, _mm256_cvtepu8_epi32(ys));
        store8(c.y + 2 * k + 8, _mm256_cvtepu8_epi32(_mm_srli_si128(ys, 8)));
        store8(c.cb + k, _mm256_cvtepu8_epi32(chroma));
        store8(c.cr + k, _mm256_cvtepu8_epi32(_mm_srli_si128(chroma, 8)));
    }
    read_2vuy_pairs(p, k, n, c);
}

VIDMORA_AVX2 void read_r10l_block_avx2(const std::uint8_t* row, std::int64_t x0, int n, CodesRgb& c) noexcept {
    const std::uint8_t* p = row + x0 * 4;
    const __m256i i0 = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2), s0 = _mm256_setr_epi32(22, 12, 2, 22, 12, 2, 22, 12);
    const __m256i i1 = _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5), s1 = _mm256_setr_epi32(2, 22, 12, 2, 22, 12, 2, 22);
    const __m256i i2 = _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7), s2 = _mm256_setr_epi32(12, 2, 22, 12, 2, 22, 12, 2);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * i));
        store8(c.k + 3 * i, fields10(w, i0, s0));
        store8(c.k + 3 * i + 8, fields10(w, i1, s1));
        store8(c.k + 3 * i + 16, fields10(w, i2, s2));
    }
    read_r10l_pixels(p, i, n, c);
}

VIDMORA_AVX2 void split_422_avx2(const Codes422& c, int n, std::uint16_t* y, std::uint16_t* cb,
                                 std::uint16_t* cr) noexcept {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i ys = _mm256_permute4x64_epi64(_mm256_packus_epi32(load8(c.y + i), load8(c.y + i + 8)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + i), ys);
        const std::int32_t* src[2] = {c.cb + i / 2, c.cr + i / 2};
        std::uint16_t* dst[2] = {cb + i, cr + i};
        for (int j = 0; j < 2; ++j) {
            const __m128i v = _mm_packus_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src[j])),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[j] + 4)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[j]), _mm_unpacklo_epi16(v, v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[j] + 8), _mm_unpackhi_epi16(v, v));
        }
    }
    split_422(c, i, n, y, cb, cr);
}

VIDMORA_AVX2 void rgb_block_widen_avx2(const CodesRgb& c, int n, int up, int down, std::uint16_t* out) noexcept {
    const __m128i up_count = _mm_cvtsi32_si128(up), down_count = _mm_cvtsi32_si128(down);
    const int count = 3 * n;
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i a = load8(c.k + i), b = load8(c.k + i + 8);
        const __m256i wa = _mm256_or_si256(_mm256_sll_epi32(a, up_count), _mm256_srl_epi32(a, down_count));
        const __m256i wb = _mm256_or_si256(_mm256_sll_epi32(b, up_count), _mm256_srl_epi32(b, down_count));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute4x64_epi64(_mm256_packus_epi32(wa, wb), 0xD8));
    }
    for (; i < count; ++i) {
        const std::uint64_t code = static_cast<std::uint32_t>(c.k[i]);
        out[i] = static_cast<std::uint16_t>((code << up) | (code >> down));
    }
}

VIDMORA_AVX2 void unpack_2vuy_row_avx2(const std::uint8_t* row, std::int64_t width, std::uint8_t* y, std::uint8_t* cb,
                                       std::uint8_t* cr) noexcept {
    // Per 16-byte lane (four pairs): Y' to bytes 0-7 and Cb twice to 8-15;
    // Cr twice to 0-7.
    const __m256i luma_cb = _mm256_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, 0, 0, 4, 4, 8, 8, 12, 12,  //
                                             1, 3, 5, 7, 9, 11, 13, 15, 0, 0, 4, 4, 8, 8, 12, 12);
    const __m256i cr_twice = _mm256_setr_epi8(2, 2, 6, 6, 10, 10, 14, 14, 2, 2, 6, 6, 10, 10, 14, 14,  //
                                              2, 2, 6, 6, 10, 10, 14, 14, 2, 2, 6, 6, 10, 10, 14, 14);
    const std::int64_t whole = width / 16 * 16;  // pixels in whole steps of eight pairs
    for (std::int64_t x = 0; x < whole; x += 16) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * x));
        const __m256i a = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(bytes, luma_cb), 0xD8);
        const __m256i b = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(bytes, cr_twice), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), _mm256_castsi256_si128(a));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x), _mm256_extracti128_si256(a, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x), _mm256_castsi256_si128(b));
    }
    // The rest of the row, a lone last pixel included, through the reader.
    Codes422 c;
    const int rest = static_cast<int>(width - whole);
    read_2vuy_pairs(row + 2 * whole, 0, rest, c);
    split_422(c, 0, rest, y + whole, cb + whole, cr + whole);
}

VIDMORA_AVX2 void split_rgb_avx2(const CodesRgb& c, int n, std::uint16_t* r, std::uint16_t* g,
                                 std::uint16_t* b) noexcept {
    // Eight pixels' 24 interleaved codes in three vectors; each plane takes
    // lanes from all three.
    const __m256i r0 = _mm256_setr_epi32(0, 3, 6, 0, 0, 0, 0, 0), r1 = _mm256_setr_epi32(0, 0, 0, 1, 4, 7, 0, 0),
                  r2 = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 2, 5);
    const __m256i g0 = _mm256_setr_epi32(1, 4, 7, 0, 0, 0, 0, 0), g1 = _mm256_setr_epi32(0, 0, 0, 2, 5, 0, 0, 0),
                  g2 = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 3, 6);
    const __m256i b0 = _mm256_setr_epi32(2, 5, 0, 0, 0, 0, 0, 0), b1 = _mm256_setr_epi32(0, 0, 0, 3, 6, 0, 0, 0),
                  b2 = _mm256_setr_epi32(0, 0, 1, 0, 0, 1, 4, 7);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i v0 = load8(c.k + 3 * i), v1 = load8(c.k + 3 * i + 8), v2 = load8(c.k + 3 * i + 16);
        const __m256i rv = _mm256_blend_epi32(_mm256_blend_epi32(perm(v0, r0), perm(v1, r1), 0b00111000),
                                              perm(v2, r2), 0b11000000);
        const __m256i gv = _mm256_blend_epi32(_mm256_blend_epi32(perm(v0, g0), perm(v1, g1), 0b00011000),
                                              perm(v2, g2), 0b11100000);
        const __m256i bv = _mm256_blend_epi32(_mm256_blend_epi32(perm(v0, b0), perm(v1, b1), 0b00011100),
                                              perm(v2, b2), 0b11100000);
        const auto store = [](std::uint16_t* dst, __m256i v) VIDMORA_AVX2 {
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0xD8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(packed));
        };
        store(r + i, rv);
        store(g + i, gv);
        store(b + i, bv);
    }
    split_rgb_block(c, i, n, r, g, b);
}

// Eight codes from the twelve bytes at p + skip (p .. p + 15 readable):
// each 32-bit lane takes the two bytes that hold its code, shifted down by
// 4 bits for the odd codes, masked to 12 bits.
VIDMORA_AVX2 static inline __m256i r12l_eight_codes(const std::uint8_t* p, __m256i spread) {
    const __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m256i pairs = _mm256_shuffle_epi8(bytes, spread);
    const __m256i shifted = _mm256_srlv_epi32(pairs, _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4));
    return _mm256_and_si256(shifted, _mm256_set1_epi32(0xfff));
}

VIDMORA_AVX2 static inline __m256i r12l_spread(int skip) {
    const char z = static_cast<char>(0x80);
    const auto o = [&](int k) { return static_cast<char>(skip + k); };
    return _mm256_setr_epi8(o(0), o(1), z, z, o(1), o(2), z, z, o(3), o(4), z, z, o(4), o(5), z, z,  //
                            o(6), o(7), z, z, o(7), o(8), z, z, o(9), o(10), z, z, o(10), o(11), z, z);
}

VIDMORA_AVX2 void read_r12l_block_avx2(const std::uint8_t* row, std::int64_t x0, int n, CodesRgb& c) noexcept {
    const std::uint8_t* p = row + x0 / 8 * 36;
    const int groups = (n + 7) / 8;
    const __m256i spread0 = r12l_spread(0), spread4 = r12l_spread(4);
    std::int32_t* k = c.k;
    for (int gi = 0; gi < groups; ++gi, p += 36, k += 24) {
        // Three loads of 16 bytes at 0, 12 and 20 stay inside the group.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(k + 0), r12l_eight_codes(p + 0, spread0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(k + 8), r12l_eight_codes(p + 12, spread0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(k + 16), r12l_eight_codes(p + 20, spread4));
    }
}

#endif

}  // namespace vidmora::convert
