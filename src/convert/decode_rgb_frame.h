// The frame loops of the deep R'G'B' decoders, shared by R10l and R12L: one
// reader per layout, the kernel chosen once per call.
#pragma once

#include <cstdint>

#include "decode_kernels.h"
#include "decode_rgb.h"

namespace vidmora::convert {

// Ties a layout's reader to the conversion kernels: Read fills a CodesRgb block, and Bits sets the
// levels and shifts, so it must match the width of the codes Read delivers.
template <int Bits, class Read>
struct RgbDecoder {
    Read read;

    void to_uint16(const std::uint8_t* frame, const FrameGeometry& g, bool input_narrow, bool output_narrow,
                   std::uint16_t* out) const {
        if (input_narrow == output_narrow) {
            if (have_avx2_kernels()) {
                // Narrow: the code shifted up; full: its top bits repeated below.
                const int up = 16 - Bits, down = input_narrow ? 32 : 2 * Bits - 16;
                // With 10 bits, up is 6 and down is 4 for full range, so 1023 becomes 65472 | 63 =
                // 65535. In narrow range a down of 32 adds nothing, and 64 becomes 4096.
                run(frame, g,
                    [&](const CodesRgb& c, int n, std::uint16_t* o) { rgb_block_widen_avx2(c, n, up, down, o); }, out);
            } else if (input_narrow) {
                run(frame, g, elementwise(WidenShift<Bits>{}), out);
            } else {
                run(frame, g, elementwise(WidenRepeat<Bits>{}), out);
            }
            return;
        }
        // Different ranges: the exact affine form of the arithmetic.
        const AffineMap map = input_narrow ? kWidenMap<Bits, true> : kWidenMap<Bits, false>;
        // AVX-512 is tested first because have_avx2_kernels() is true on that tier as well and
        // would otherwise always win.
        if (have_avx512_kernels()) {
            run(frame, g, [&](const CodesRgb& c, int n, std::uint16_t* o) { rgb_block_affine_avx512(c, n, map, o); },
                out);
        } else if (have_avx2_kernels()) {
            run(frame, g, [&](const CodesRgb& c, int n, std::uint16_t* o) { rgb_block_affine_avx2(c, n, map, o); },
                out);
        } else {
            run(frame, g, elementwise(WidenAffine{map}), out);
        }
    }

    void to_float(const std::uint8_t* frame, const FrameGeometry& g, bool input_narrow, float* out) const {
        // Nothing is clamped here: 10-bit narrow 64 gives 0.0 and 940 gives 1.0, while 1023 gives
        // 959 / 876, about 1.095.
        const RgbLevels in = rgb_levels(Bits, input_narrow);
        if (have_avx512_kernels()) {
            run(frame, g, [&](const CodesRgb& c, int n, float* o) { rgb_block_float_avx512(c, n, in, o); }, out);
        } else if (have_avx2_kernels()) {
            run(frame, g, [&](const CodesRgb& c, int n, float* o) { rgb_block_float_avx2(c, n, in, o); }, out);
        } else {
            run(frame, g, elementwise(NormaliseFloat{in}), out);
        }
    }

    void unpack(const std::uint8_t* frame, const FrameGeometry& g, std::uint16_t* r, std::uint16_t* gp,
                std::uint16_t* b) const {
        const bool avx2 = have_avx2_kernels();  // the same in every block
        for_each_block<CodesRgb>(frame, g, read, [&](std::int64_t row, std::int64_t x0, int n, const CodesRgb& c) {
            // The planes have no padding between rows, so this index uses the width and not
            // row_bytes: row 2, x0 48 at width 1920 is 3888.
            const std::int64_t at = row * g.width + x0;
            if (avx2) {
                split_rgb_avx2(c, n, r + at, gp + at, b + at);
            } else {
                split_rgb_block(c, 0, n, r + at, gp + at, b + at);
            }
        });
    }

  private:
    // Turns a function of one code into a block kernel. The auto* output lets the same wrapper
    // serve 16-bit and float samples.
    template <class F>
    static auto elementwise(F f) {
        return [f](const CodesRgb& c, int n, auto* o) { convert_rgb_block(c, n, f, o); };
    }

    // Gives the kernel each block's codes and the address of its first output sample, the pixel
    // index times three; the kernel must write just 3 * n samples there to stay within its own
    // pixels.
    template <class Kernel, class Sample>
    void run(const std::uint8_t* frame, const FrameGeometry& g, Kernel kernel, Sample* out) const {
        for_each_block<CodesRgb>(frame, g, read, [&](std::int64_t row, std::int64_t x0, int n, const CodesRgb& c) {
            kernel(c, n, out + (row * g.width + x0) * 3);
        });
    }
};

}  // namespace vidmora::convert
