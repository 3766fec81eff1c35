// The layout readers of the decoders: the only code that knows where each
// code of a v210, 2vuy, R10l or R12L row lies. Each fills a block of codes
// (decode_ycbcr.h, decode_rgb.h) for pixels x0 .. x0 + n - 1 of a row, x0 a
// multiple of kDecodeBlock, and reads only the bytes those pixels occupy.
// decode_kernels.cpp has vector versions that do the bulk of a block and
// leave the rest to the functions here.
#pragma once

#include <cstdint>

#include "decode_rgb.h"
#include "decode_ycbcr.h"

namespace vidmora::convert {

// v210: groups g_begin .. g_end - 1 of a block starting at p (16 bytes per
// group of six pixels; Cb Y' Cr in word 0, Y' Cb Y' in word 1, Cr Y' Cb in
// word 2, Y' Cr Y' in word 3, ten bits each from bit 0 up).
inline void read_v210_groups(const std::uint8_t* __restrict p, int g_begin, int g_end,
                             Codes422& __restrict c) noexcept {
    for (int k = g_begin; k < g_end; ++k) {
        const std::uint8_t* q = p + 16 * k;
        const std::uint32_t w0 = load_le32(q), w1 = load_le32(q + 4), w2 = load_le32(q + 8), w3 = load_le32(q + 12);
        std::int32_t* y = c.y + 6 * k;
        std::int32_t* cb = c.cb + 3 * k;
        std::int32_t* cr = c.cr + 3 * k;
        cb[0] = w0 & 0x3ff;
        y[0] = (w0 >> 10) & 0x3ff;
        cr[0] = (w0 >> 20) & 0x3ff;
        y[1] = w1 & 0x3ff;
        cb[1] = (w1 >> 10) & 0x3ff;
        y[2] = (w1 >> 20) & 0x3ff;
        cr[1] = w2 & 0x3ff;
        y[3] = (w2 >> 10) & 0x3ff;
        cb[2] = (w2 >> 20) & 0x3ff;
        y[4] = w3 & 0x3ff;
        cr[2] = (w3 >> 10) & 0x3ff;
        y[5] = (w3 >> 20) & 0x3ff;
    }
}

inline int v210_groups(int n) noexcept { return (n + 5) / 6; }

inline void read_v210_block(const std::uint8_t* row, std::int64_t x0, int n, Codes422& c) noexcept {
    read_v210_groups(row + x0 / 6 * 16, 0, v210_groups(n), c);
}

// Cr of a lone last 2vuy pixel, whose pair has no Cr byte in the row.
inline constexpr std::int32_t kMissingCr = 128;

// 2vuy: pairs k_begin .. of the n pixels of a block starting at p (Cb, Y'0,
// Cr, Y'1 per pair). n is odd only for the last block of a row of odd width;
// its lone last pixel has Cb and Y' in the row and takes Cr 128.
inline void read_2vuy_pairs(const std::uint8_t* __restrict p, int k_begin, int n, Codes422& __restrict c) noexcept {
    const int pairs = n / 2;
    for (int k = k_begin; k < pairs; ++k) {
        c.cb[k] = p[4 * k + 0];
        c.y[2 * k] = p[4 * k + 1];
        c.cr[k] = p[4 * k + 2];
        c.y[2 * k + 1] = p[4 * k + 3];
    }
    if (n & 1) {
        c.cb[pairs] = p[4 * pairs + 0];
        c.y[2 * pairs] = p[4 * pairs + 1];
        c.cr[pairs] = kMissingCr;
    }
}

inline void read_2vuy_block(const std::uint8_t* row, std::int64_t x0, int n, Codes422& c) noexcept {
    read_2vuy_pairs(row + x0 * 2, 0, n, c);
}

// R10l: pixels i_begin .. n - 1 of a block starting at p (one little-endian
// word per pixel: R' bits 22-31, G' 12-21, B' 2-11).
inline void read_r10l_pixels(const std::uint8_t* __restrict p, int i_begin, int n, CodesRgb& __restrict c) noexcept {
    for (int i = i_begin; i < n; ++i) {
        const std::uint32_t w = load_le32(p + 4 * i);
        c.k[3 * i + 0] = (w >> 22) & 0x3ff;
        c.k[3 * i + 1] = (w >> 12) & 0x3ff;
        c.k[3 * i + 2] = (w >> 2) & 0x3ff;
    }
}

inline void read_r10l_block(const std::uint8_t* row, std::int64_t x0, int n, CodesRgb& c) noexcept {
    read_r10l_pixels(row + x0 * 4, 0, n, c);
}

// R12L: whole 36-byte groups of eight pixels; every three bytes hold two
// 12-bit codes, low one first, in the order R'0, G'0, B'0, R'1, ...
inline int r12l_groups(int n) noexcept { return (n + 7) / 8; }

inline void read_r12l_block(const std::uint8_t* row, std::int64_t x0, int n, CodesRgb& c) noexcept {
    const std::uint8_t* __restrict p = row + x0 / 8 * 36;
    const int triples = r12l_groups(n) * 12;
    for (int t = 0; t < triples; ++t) {
        const std::int32_t b0 = p[3 * t], b1 = p[3 * t + 1], b2 = p[3 * t + 2];
        c.k[2 * t] = b0 | (b1 & 0x0f) << 8;
        c.k[2 * t + 1] = b1 >> 4 | b2 << 4;
    }
}

}  // namespace vidmora::convert
