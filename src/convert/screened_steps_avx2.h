// The walk over a row that the AVX2 screened kernels share: eight pairs of
// pixels a step, a bit per marked pair in `marks`, and the last, shorter
// step through buffers, so that the picture's samples beyond the pairs are
// not read, nor anything beyond their results written.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && !defined(VIDMORA_NO_VARIANTS)

namespace vidmora::convert {

// `full(j, q)` computes pairs j .. j + 7 from the 48 samples at q, writes
// their results and returns their marks as bits 0-7; `last(j, n, q)` does
// the same for the n < 8 pairs from j from a buffer of 48 samples (zeros
// after the pairs'), writing the results of those n pairs only. Bit i of
// marks[j / 16] is set when pair j = 16 * (j / 16) + i is marked; returns
// how many pairs are marked. (Its own loop: run through the two-part one
// below, the float Y'CbCr kernel took 5-10 % longer.)
template <class Sample, class Full, class Last>
__attribute__((target("avx2,fma"))) inline int screened_steps(const Sample* rgb, std::int64_t pairs,
                                                             std::uint16_t* marks, Full full, Last last) noexcept {
    for (std::int64_t b = 0; 16 * b < pairs; ++b) marks[b] = 0;
    int marked = 0;
    const auto note = [&](std::int64_t j, unsigned bits) {
        marks[j / 16] = static_cast<std::uint16_t>(marks[j / 16] | bits << (j % 16));
        marked += __builtin_popcount(bits);
    };
    std::int64_t j = 0;
    for (; j + 8 <= pairs; j += 8) {
        const unsigned bits = full(j, rgb + 6 * j);
        if (__builtin_expect(bits != 0, 0)) note(j, bits);  // rare: most steps have no marks
    }
    if (j < pairs) {
        const std::int64_t n = pairs - j;
        alignas(32) Sample in[48] = {};
        std::memcpy(in, rgb + 6 * j, static_cast<std::size_t>(6 * n) * sizeof(Sample));
        note(j, last(j, n, in) & ((1u << n) - 1));
    }
    return marked;
}

// The same with each whole step in two parts: `read(q)` (the samples of
// the eight pairs from the 48 samples at q, as the step needs them) and
// `write(j, samples)` (their results, returning their marks). The samples
// of the next step are read before the results of the current one are
// computed, so that the loads and conversions of one step overlap the
// arithmetic of the one before.
template <class Sample, class Read, class Write, class Last>
__attribute__((target("avx2,fma"))) inline int screened_steps_overlapped(const Sample* rgb, std::int64_t pairs,
                                                                        std::uint16_t* marks, Read read, Write write,
                                                                        Last last) noexcept {
    for (std::int64_t b = 0; 16 * b < pairs; ++b) marks[b] = 0;
    int marked = 0;
    const auto note = [&](std::int64_t j, unsigned bits) {
        marks[j / 16] = static_cast<std::uint16_t>(marks[j / 16] | bits << (j % 16));
        marked += __builtin_popcount(bits);
    };
    const std::int64_t whole = pairs / 8 * 8;
    if (whole > 0) {
        auto next = read(rgb);
        std::int64_t j = 0;
        for (; j + 8 < whole; j += 8) {
            const auto now = next;
            next = read(rgb + 6 * (j + 8));
            const unsigned bits = write(j, now);
            if (__builtin_expect(bits != 0, 0)) note(j, bits);  // rare: most steps have no marks
        }
        const unsigned bits = write(j, next);
        if (__builtin_expect(bits != 0, 0)) note(j, bits);
    }
    if (whole < pairs) {
        const std::int64_t n = pairs - whole;
        alignas(32) Sample in[48] = {};
        std::memcpy(in, rgb + 6 * whole, static_cast<std::size_t>(6 * n) * sizeof(Sample));
        note(whole, last(whole, n, in) & ((1u << n) - 1));
    }
    return marked;
}

// screened_steps for a step that writes the codes of its eight pairs as
// planes: `step(q, y, cb, cr)` (Y' of the sixteen pixels, Cb and Cr of the
// eight pairs), returning their marks.
template <class Sample, class Step>
__attribute__((target("avx2,fma"))) inline int screened_code_steps(const Step& step, const Sample* rgb,
                                                                  std::int64_t pairs, std::int32_t* y,
                                                                  std::int32_t* cb, std::int32_t* cr,
                                                                  std::uint16_t* marks) noexcept {
    return screened_steps(
        rgb, pairs, marks,
        [&](std::int64_t j, const Sample* q) __attribute__((target("avx2,fma"))) {
            return step(q, y + 2 * j, cb + j, cr + j);
        },
        [&](std::int64_t j, std::int64_t n, const Sample* q) __attribute__((target("avx2,fma"))) {
            alignas(32) std::int32_t yy[16], uu[8], vv[8];
            const unsigned bits = step(q, yy, uu, vv);
            std::memcpy(y + 2 * j, yy, static_cast<std::size_t>(8 * n));
            std::memcpy(cb + j, uu, static_cast<std::size_t>(4 * n));
            std::memcpy(cr + j, vv, static_cast<std::size_t>(4 * n));
            return bits;
        });
}

}  // namespace vidmora::convert

#endif
