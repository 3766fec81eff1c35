// v210 groups of 16-bit R'G'B' in one pass on the AVX2 tier: the screened
// codes (ycc_screened.h) of each group computed and packed into its four
// words without passing through arrays of codes.
#pragma once

#include <cstdint>

#include "convert/ycc_screened.h"

namespace vidmora::convert {

// Writes the v210 words of `groups` whole groups (six pixels, 36 contiguous
// 16-bit samples each) at rgb to out (16 bytes a group), the codes computed
// as screened_ycc_chunk does before its fix-ups. `clamp` is false only where
// no code can leave 0 .. 1023 (full-range samples, narrow-range codes: Y'
// from 64.5 to 940.5, chroma from 64.5 to 960.5 before the floor). The
// indices of the marked pairs (pair j: pixels 2 j and 2 j + 1), whose codes
// the double arithmetic must replace (put_v210_pair), go to marked, at most
// max_marked of them; returns how many pairs are marked (more than
// max_marked: the words are not to be used). Reads and writes nothing
// beyond the groups.
using ScreenedV210Kernel = int (*)(const std::uint16_t* rgb, std::int64_t groups, const ScreenedCoefficients& s,
                                   bool clamp, unsigned char* out, std::int32_t* marked, int max_marked) noexcept;

// The kernel on the AVX2 tier; nullptr on the others and in builds that
// keep only the portable code.
ScreenedV210Kernel screened_v210_kernel16() noexcept;

int screened_v210_avx2(const std::uint16_t* rgb, std::int64_t groups, const ScreenedCoefficients& s, bool clamp,
                       unsigned char* out, std::int32_t* marked, int max_marked) noexcept;

// Replaces the four codes of pair j in the little-endian v210 words at out.
void put_v210_pair(unsigned char* out, std::int64_t j, const PairCodes& c) noexcept;

}  // namespace vidmora::convert
