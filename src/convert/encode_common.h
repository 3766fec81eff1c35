// Building blocks shared by the R'G'B' encoders (2vuy, v210, R10l, R12L).
//
// A picture is read through its own row and pixel strides. Each row is
// processed in chunks of at most kChunk pixels: the chunk's samples are first
// made contiguous (a no-op for a contiguous row, a small copy into a stack
// buffer otherwise), then converted by loops without branches on per-call
// arguments (sample type, ranges and code width are template parameters), so
// the compiler can vectorise them. Everything stays in the L1 cache: the
// picture is read once and the frame written once.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "convert/affine_map.h"
#include "convert/affine_map16.h"
#include "convert/colour.h"
#include "convert/cpu_tier.h"
#include "convert/row_pool.h"

namespace vidmora::convert {

// A read-only (height, width, 3) picture of samples T. Byte strides on the
// first two axes may be anything (negative, zero); the three samples of a
// pixel are adjacent and the data is aligned for T.
template <class T>
struct RgbView {
    const unsigned char* data;
    std::int64_t height;
    std::int64_t width;
    std::int64_t row_stride;    // bytes
    std::int64_t pixel_stride;  // bytes

    const T* row(std::int64_t y) const noexcept {
        return reinterpret_cast<const T*>(data + y * row_stride);
    }
    bool rows_contiguous() const noexcept {
        return pixel_stride == static_cast<std::int64_t>(3 * sizeof(T));
    }
};

// Pixels per chunk: a multiple of the 2-, 6- and 8-pixel groups of the
// layouts, small enough for the chunk's scratch arrays to stay in L1.
inline constexpr std::int64_t kChunk = 240;

// Pixels of a row (a whole number of chunks) that the one-pass vector
// kernels convert in one call, so that their constants are set up once per
// span rather than once per chunk.
inline constexpr std::int64_t kSpan = 16 * kChunk;

// How a chunk stores samples of type T: integers widened to 32 bits, so that
// the conversion loops, whose arithmetic is in doubles, run at the width of
// their narrowest element without spilling vectors of bytes.
template <class T>
using Stored = std::conditional_t<std::is_integral_v<T>, std::int32_t, T>;

// A sample as a chunk stores it: integers widened, floats made finite
// (finite_sample, the first step of their normalisation).
template <class T>
inline Stored<T> stored(T x) noexcept {
    if constexpr (std::is_floating_point_v<T>) {
        return finite_sample(x);
    } else {
        return x;
    }
}

// One chunk of a row split into three planes, so that the conversion loops
// run over unit-stride arrays.
template <class T>
struct Planes {
    alignas(64) Stored<T> r[kChunk];
    alignas(64) Stored<T> g[kChunk];
    alignas(64) Stored<T> b[kChunk];
};

// Splits the first n / 16 * 16 pixels of a row of 8-bit R'G'B' into three
// planes of 32-bit samples, sixteen pixels (48 bytes) at a time, and returns
// how many it did. Written with generic vector shuffles, which the compiler
// turns into byte shuffles where the processor has them; a loop of single
// bytes makes it move bytes far less efficiently.
inline std::int64_t split_rgb8_16(const std::uint8_t* __restrict s, std::int64_t n, std::int32_t* __restrict r,
                                  std::int32_t* __restrict g, std::int32_t* __restrict b) noexcept {
    using Bytes = std::uint8_t __attribute__((vector_size(16)));
    using Words = std::int32_t __attribute__((vector_size(64)));
    const std::int64_t whole = n / 16 * 16;
    for (std::int64_t i = 0; i < whole; i += 16) {
        Bytes a, c, d;
        std::memcpy(&a, s + 3 * i, 16);
        std::memcpy(&c, s + 3 * i + 16, 16);
        std::memcpy(&d, s + 3 * i + 32, 16);
        // Indices 0-15 pick from the first vector, 16-31 from the second:
        // the bytes of pixels 0-10 come from a and c, those of 11-15 from d.
        const Bytes r01 = __builtin_shufflevector(a, c, 0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 0, 0, 0, 0, 0);
        const Bytes g01 = __builtin_shufflevector(a, c, 1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, 0, 0, 0, 0, 0);
        const Bytes b01 = __builtin_shufflevector(a, c, 2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 0, 0, 0, 0, 0, 0);
        const Bytes rr = __builtin_shufflevector(r01, d, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17, 20, 23, 26, 29);
        const Bytes gg = __builtin_shufflevector(g01, d, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 18, 21, 24, 27, 30);
        const Bytes bb = __builtin_shufflevector(b01, d, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 19, 22, 25, 28, 31);
        const Words wr = __builtin_convertvector(rr, Words);
        const Words wg = __builtin_convertvector(gg, Words);
        const Words wb = __builtin_convertvector(bb, Words);
        std::memcpy(r + i, &wr, 64);
        std::memcpy(g + i, &wg, 64);
        std::memcpy(b + i, &wb, 64);
    }
    return whole;
}

// Loads `n` (at most kChunk) pixels starting at pixel x of row y.
template <class T>
inline void load_planes(const RgbView<T>& pic, std::int64_t y, std::int64_t x, std::int64_t n,
                        Planes<T>& p) noexcept {
    const unsigned char* base = reinterpret_cast<const unsigned char*>(pic.row(y)) + x * pic.pixel_stride;
    if (pic.rows_contiguous()) {
        const T* __restrict s = reinterpret_cast<const T*>(base);
        std::int64_t i = 0;
        if constexpr (std::is_same_v<T, std::uint8_t>) {
            i = split_rgb8_16(s, n, p.r, p.g, p.b);
        }
        for (; i < n; ++i) {
            p.r[i] = stored(s[3 * i + 0]);
            p.g[i] = stored(s[3 * i + 1]);
            p.b[i] = stored(s[3 * i + 2]);
        }
    } else {
        const std::int64_t stride = pic.pixel_stride;
        for (std::int64_t i = 0; i < n; ++i) {
            const T* s = reinterpret_cast<const T*>(base + i * stride);
            p.r[i] = stored(s[0]);
            p.g[i] = stored(s[1]);
            p.b[i] = stored(s[2]);
        }
    }
}

// Loads the 3 * n samples of `n` (at most kChunk) pixels starting at pixel x
// of row y, in their order in the picture (R', G', B' of each pixel).
template <class T>
inline void load_samples(const RgbView<T>& pic, std::int64_t y, std::int64_t x, std::int64_t n,
                         Stored<T>* __restrict out) noexcept {
    const unsigned char* base = reinterpret_cast<const unsigned char*>(pic.row(y)) + x * pic.pixel_stride;
    if (pic.rows_contiguous()) {
        const T* __restrict s = reinterpret_cast<const T*>(base);
        for (std::int64_t i = 0; i < 3 * n; ++i) out[i] = stored(s[i]);
    } else {
        const std::int64_t stride = pic.pixel_stride;
        for (std::int64_t i = 0; i < n; ++i) {
            const T* s = reinterpret_cast<const T*>(base + i * stride);
            out[3 * i + 0] = stored(s[0]);
            out[3 * i + 1] = stored(s[1]);
            out[3 * i + 2] = stored(s[2]);
        }
    }
}

// Normalisation of a stored sample with the range fixed at compile time (a
// stored float is finite already).
template <class T, bool Narrow>
inline double normalise(Stored<T> x) noexcept {
    if constexpr (std::is_integral_v<T>) {
        return normalise_integer<8 * sizeof(T)>(x, Narrow);
    } else {
        return normalise_sample(x);
    }
}

// Normalised values of input samples, computed from each sample as it is
// read.
template <class T, bool Narrow>
struct Normaliser {
    double operator()(Stored<T> x) const noexcept { return normalise<T, Narrow>(x); }
};

// Output levels of Y'CbCr codes of `Bits` bits (8 or 10).
template <int Bits, bool Narrow>
struct YccLevels {
    static constexpr int max_code = (1 << Bits) - 1;
    static constexpr int black = Narrow ? 16 << (Bits - 8) : 0;
    static int luma(double y) noexcept {
        if constexpr (Narrow) {
            return quantise(static_cast<double>(16 << (Bits - 8)) + static_cast<double>(219 << (Bits - 8)) * y,
                            max_code);
        } else {
            return quantise(static_cast<double>(max_code) * y, max_code);
        }
    }
    // The chroma code of the mean s = (d0 + d1) * 0.5 of a pair's colour
    // differences, from their sum: narrow, mid + (112 << n) * s; full,
    // mid + s * max_code * 0.5. Halving a double is exact (the sums here are
    // never subnormal), so (112 << n) * s rounds the same real number as
    // (56 << n) * sum, and s * max_code the same as sum * (max_code / 2),
    // whose second factor is exact too: one multiplication fewer, the same
    // code.
    static int chroma_of_sum(double sum) noexcept {
        constexpr double mid = static_cast<double>(1 << (Bits - 1));
        if constexpr (Narrow) {
            return quantise(mid + static_cast<double>(56 << (Bits - 8)) * sum, max_code);
        } else {
            return quantise(mid + sum * (static_cast<double>(max_code) * 0.5) * 0.5, max_code);
        }
    }
};

// R'G'B' code of `Bits` bits (10 or 12) of a normalised sample.
template <bool OutNarrow, int Bits>
constexpr std::uint32_t rgb_code_of(double v) noexcept {
    constexpr int max_code = (1 << Bits) - 1;
    if constexpr (OutNarrow) {
        return static_cast<std::uint32_t>(
            quantise(static_cast<double>(16 << (Bits - 8)) + static_cast<double>(219 << (Bits - 8)) * v, max_code));
    } else {
        return static_cast<std::uint32_t>(quantise(static_cast<double>(max_code) * v, max_code));
    }
}

// A 16-bit sample whose input and output ranges differ: the code depends on
// the sample alone, so it has an exact affine form (affine_map.h), here in
// 32-bit integers.
template <bool InNarrow, bool OutNarrow, int Bits>
inline constexpr AffineMap32 kAffineCode = affine_map_32(
    exact_affine_map(65536, OutNarrow ? std::int64_t{219} << (Bits - 8) : (1 << Bits) - 1, InNarrow ? 56064 : 65535,
                     (1 << Bits) - 1,
                     [](std::int64_t x) -> std::int64_t {
                         return rgb_code_of<OutNarrow, Bits>(
                             normalise_integer<16>(static_cast<std::int32_t>(x), InNarrow));
                     }),
    65536);

// The same codes in 16-bit vector lanes (affine_map16.h).
template <bool InNarrow, bool OutNarrow, int Bits>
inline constexpr AffineMap16 kAffineCode16 = exact_affine_map16(
    OutNarrow ? std::int64_t{219} << (Bits - 8) : (1 << Bits) - 1, InNarrow ? 56064 : 65535, (1 << Bits) - 1,
    [](std::int64_t x) -> std::int64_t {
        return rgb_code_of<OutNarrow, Bits>(normalise_integer<16>(static_cast<std::int32_t>(x), InNarrow));
    });

// R'G'B' code of `Bits` bits (10 or 12) for one sample. 16-bit samples whose
// input range equals the output range keep their top bits (no rounding);
// those whose ranges differ take the exact affine form above; float samples
// are normalised and quantised.
template <class T, bool InNarrow, bool OutNarrow, int Bits>
inline std::uint32_t rgb_code(Stored<T> x) noexcept {
    if constexpr (std::is_same_v<T, std::uint16_t> && InNarrow == OutNarrow) {
        return static_cast<std::uint32_t>(x >> (16 - Bits));
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        return static_cast<std::uint32_t>(apply_affine_map(x, kAffineCode<InNarrow, OutNarrow, Bits>, (1 << Bits) - 1));
    } else {
        return rgb_code_of<OutNarrow, Bits>(normalise<T, InNarrow>(x));
    }
}

// The code of one R'G'B' sample by the arithmetic of rgb_code.
template <class T, bool InNarrow, bool OutNarrow, int Bits>
struct RgbCoder {
    static constexpr bool out_narrow = OutNarrow;
    std::uint32_t operator()(Stored<T> x) const noexcept { return rgb_code<T, InNarrow, OutNarrow, Bits>(x); }
};

// Y' codes and 4:2:2 chroma codes of one chunk of a row.
struct YccChunk {
    alignas(64) std::int32_t y[kChunk];
    alignas(64) std::int32_t cb[kChunk / 2];
    alignas(64) std::int32_t cr[kChunk / 2];
    alignas(64) double db[kChunk];
    alignas(64) double dr[kChunk];
};

// Converts `n` pixels of `p` and pads the chunk up to `padded` pixels (a
// multiple of 2, at most kChunk) with black positions: black Y' code, zero
// colour differences. Then forms the pair means and their codes for
// padded / 2 pairs.
template <class T, bool InNarrow, int Bits, bool OutNarrow>
inline void ycc_chunk(const Planes<T>& p, std::int64_t n, std::int64_t padded, const LumaCoefficients k,
                      const Normaliser<T, InNarrow>& norm, YccChunk& c) noexcept {
    using L = YccLevels<Bits, OutNarrow>;
    for (std::int64_t i = 0; i < n; ++i) {
        const YDiff d = to_ycbcr(norm(p.r[i]), norm(p.g[i]), norm(p.b[i]), k);
        c.y[i] = L::luma(d.y);
        c.db[i] = d.db;
        c.dr[i] = d.dr;
    }
    for (std::int64_t i = n; i < padded; ++i) {
        c.y[i] = L::black;
        c.db[i] = 0.0;
        c.dr[i] = 0.0;
    }
    for (std::int64_t j = 0; j < padded / 2; ++j) {
        c.cb[j] = L::chroma_of_sum(c.db[2 * j] + c.db[2 * j + 1]);
        c.cr[j] = L::chroma_of_sum(c.dr[2 * j] + c.dr[2 * j + 1]);
    }
}

// Little-endian store of a 32-bit word.
inline void store_le32(unsigned char* p, std::uint32_t w) noexcept {
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
    std::memcpy(p, &w, 4);
}

// Size in bytes of a frame of `height` rows of `row_bytes` bytes, refused
// with a runtime error when it cannot be represented.
std::int64_t frame_bytes(std::int64_t row_bytes, std::int64_t height, const char* layout);

// Runs f(band, out_band) over bands of whole rows of the picture (on the
// conversion threads for large pictures, row_pool.h): `band` views rows
// y0 .. y1 - 1 and `out_band` points at the first of them in a frame of
// `out_row_bytes` bytes per row.
template <class T, class F>
inline void for_picture_bands(const RgbView<T>& pic, std::int64_t out_row_bytes, unsigned char* out, F&& f) {
    if (pic.height <= 0 || pic.width <= 0) return;
    for_row_bands(pic.height, pic.height * pic.width, [&](std::int64_t y0, std::int64_t y1) {
        RgbView<T> band = pic;
        band.data = pic.data + y0 * pic.row_stride;
        band.height = y1 - y0;
        f(band, out + y0 * out_row_bytes);
    });
}

// Calls f.template operator()<A>() with the flag as a compile-time constant.
template <class F>
inline void with_flag(bool a, F&& f) {
    if (a) f.template operator()<true>();
    else f.template operator()<false>();
}

// Calls f.template operator()<A, B>() with the two flags as compile-time
// constants: the one branch on per-call arguments, taken once per call.
template <class F>
inline void with_flags(bool a, bool b, F&& f) {
    if (a) {
        if (b) f.template operator()<true, true>();
        else f.template operator()<true, false>();
    } else {
        if (b) f.template operator()<false, true>();
        else f.template operator()<false, false>();
    }
}

}  // namespace vidmora::convert
