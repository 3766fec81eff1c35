// The conversion core as the fuzz targets see it. The encoders and the
// decoders are reached through two translation units of their own
// (encode_side.cpp, decode_side.cpp), so that each includes only its side's
// headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz {

enum class Layout : int { V210 = 0, TwoVuy = 1, R10l = 2, R12l = 3 };
enum class Sample : int { U8 = 0, U16 = 1, F32 = 2 };

inline constexpr int code_bits(Layout l) {
    return l == Layout::TwoVuy ? 8 : l == Layout::R12l ? 12 : 10;
}

// A (height, width, 3) picture read through byte strides; `data` points at
// sample (0, 0, 0).
struct Picture {
    const unsigned char* data;
    std::int64_t height, width, row_stride, pixel_stride;
};

// ---- encode_side.cpp
std::int64_t encoder_row_bytes(Layout layout, std::int64_t width);
// The encoders' checked frame size; -1 when refused with std::runtime_error.
std::int64_t encoder_frame_bytes(std::int64_t row_bytes, std::int64_t height);
// Writes a whole frame (encoder_row_bytes x height bytes). Sample::U8 only
// with Layout::TwoVuy.
void encode(Layout layout, Sample sample, const Picture& pic, int matrix, bool in_narrow, bool out_narrow,
            unsigned char* out);
void rgb_to_bgra(const std::uint8_t* rgb, std::uint8_t* bgra, std::size_t pixels);

// ---- decode_side.cpp
struct Geometry {
    std::int64_t width, height, row_bytes;
};
// The decoders' checks; false when they refuse the frame (std::runtime_error
// or std::invalid_argument). `out_sample_bytes` as for the output planned.
bool check_frame(Layout layout, std::int64_t ndim, std::int64_t elements, int width, int height, int row_bytes,
                 int out_channels, int out_sample_bytes, Geometry& g);
std::int64_t decoder_min_row_bytes(Layout layout, std::int64_t width);
// The row size that a negative row_bytes stands for.
std::int64_t decoder_default_row_bytes(Layout layout, std::int64_t width);
// Planes of codes (8-bit 2vuy codes widened to 16 bits).
void unpack(Layout layout, const std::uint8_t* frame, const Geometry& g, std::uint16_t* a, std::uint16_t* b,
            std::uint16_t* c);
void to_uint16(Layout layout, const std::uint8_t* frame, const Geometry& g, int matrix, bool in_narrow,
               bool out_narrow, std::uint16_t* out);
void to_float(Layout layout, const std::uint8_t* frame, const Geometry& g, int matrix, bool in_narrow, float* out);
// The portable per-sample formulas of the core's headers, for comparing the
// block kernels (which may use instruction-set variants) with them: the
// three samples of one pixel from its three codes.
void expected_uint16(Layout layout, int matrix, bool in_narrow, bool out_narrow, std::int32_t a, std::int32_t b,
                     std::int32_t c, std::uint16_t out[3]);
void expected_float(Layout layout, int matrix, bool in_narrow, std::int32_t a, std::int32_t b, std::int32_t c,
                    float out[3]);

// ---- reading the fuzzer's bytes
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
    template <class T>
    T take() {
        T v{};
        const std::size_t k = n_ < sizeof(T) ? n_ : sizeof(T);
        std::memcpy(&v, p_, k);
        p_ += k;
        n_ -= k;
        return v;
    }
    bool flag() { return take<std::uint8_t>() & 1; }
    // An int that is usually small and sometimes at the edges of 32 bits.
    int dimension(int small) {
        const std::uint8_t kind = take<std::uint8_t>();
        switch (kind % 8) {
            case 0: return take<std::int32_t>();
            case 1: {
                static constexpr int edges[] = {-2147483647 - 1, -65537, -48, -7, -1, 0, 1, 2, 3, 5, 6, 7, 8, 47,
                                                48, 49, 1 << 15, (1 << 16) + 1, 1 << 30, 2147483647};
                return edges[take<std::uint8_t>() % (sizeof edges / sizeof edges[0])];
            }
            default: return static_cast<int>(take<std::uint16_t>() % static_cast<unsigned>(small + 1));
        }
    }
    const std::uint8_t* rest() const { return p_; }
    std::size_t rest_size() const { return n_; }

private:
    const std::uint8_t* p_;
    std::size_t n_;
};

}  // namespace fuzz
