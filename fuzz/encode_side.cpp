// The encoders, reached from the fuzz targets.
#include <stdexcept>

#include "bridge.h"
#include "convert/bgra.h"
#include "convert/encode_2vuy.h"
#include "convert/encode_common.h"
#include "convert/encode_rgb10.h"
#include "convert/encode_rgb12.h"
#include "convert/encode_v210.h"
#include "convert/layouts.h"

namespace fuzz {

namespace cv = vidmora::convert;
using Matrix = DeckLink::Matrix;

// The fuzz target holds these to exact formulas. For width 7, v210 takes two groups of 16 bytes
// (32), 2vuy 14, R10l 28 and R12L one group of 36.
std::int64_t encoder_row_bytes(Layout layout, std::int64_t width) {
    switch (layout) {
        case Layout::V210: return cv::row_bytes_v210(width);
        case Layout::TwoVuy: return cv::row_bytes_2vuy(width);
        case Layout::R10l: return cv::row_bytes_r10l(width);
        case Layout::R12l: return cv::row_bytes_r12l(width);
    }
    __builtin_trap();
}

std::int64_t encoder_frame_bytes(std::int64_t row_bytes, std::int64_t height) {
    try {
        return cv::frame_bytes(row_bytes, height, "fuzz");
    } catch (const std::runtime_error&) {
        // An accepted size is never negative, so -1 cannot be mistaken for one.
        return -1;
    }
}

namespace {

// T must be the type of the samples behind `data`, as nothing here can check it. Height comes
// before width, unlike in Geometry, and strides may be zero or negative.
template <class T>
cv::RgbView<T> view(const Picture& p) {
    return {p.data, p.height, p.width, p.row_stride, p.pixel_stride};
}

template <class T>
void encode_typed(Layout layout, const Picture& p, Matrix m, bool in, bool out_narrow, unsigned char* out) {
    const cv::RgbView<T> v = view<T>(p);
    // The branches are chosen at compile time, so each T needs only the encoder overloads it uses.
    // Float samples have no input range, hence `in` is dropped here.
    if constexpr (std::is_same_v<T, float>) {
        switch (layout) {
            case Layout::V210: return cv::encode_v210(v, m, out_narrow, out);
            case Layout::TwoVuy: return cv::encode_2vuy(v, m, out_narrow, out);
            case Layout::R10l: return cv::encode_r10l(v, out_narrow, out);
            case Layout::R12l: return cv::encode_r12l(v, out_narrow, out);
        }
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        switch (layout) {
            case Layout::V210: return cv::encode_v210(v, m, in, out_narrow, out);
            case Layout::TwoVuy: return cv::encode_2vuy(v, m, in, out_narrow, out);
            case Layout::R10l: return cv::encode_r10l(v, in, out_narrow, out);
            case Layout::R12l: return cv::encode_r12l(v, in, out_narrow, out);
        }
    } else {
        if (layout == Layout::TwoVuy) return cv::encode_2vuy(v, m, in, out_narrow, out);
    }
    // Reached by 8-bit samples with a layout other than 2vuy, or by a value outside Layout.
    __builtin_trap();
}

}  // namespace

// Turns the run-time sample kind into the template type. `out` must hold the full
// encoder_frame_bytes, since the encoders write every byte of the frame.
void encode(Layout layout, Sample sample, const Picture& pic, int matrix, bool in_narrow, bool out_narrow,
            unsigned char* out) {
    const Matrix m = static_cast<Matrix>(matrix);
    switch (sample) {
        case Sample::U8: return encode_typed<std::uint8_t>(layout, pic, m, in_narrow, out_narrow, out);
        case Sample::U16: return encode_typed<std::uint16_t>(layout, pic, m, in_narrow, out_narrow, out);
        case Sample::F32: return encode_typed<float>(layout, pic, m, in_narrow, out_narrow, out);
    }
}

void rgb_to_bgra(const std::uint8_t* rgb, std::uint8_t* bgra, std::size_t pixels) {
    // The picture is passed as one run of pixels, so it must be contiguous, without steps or
    // padding. Bytes 1, 2, 3 become 3, 2, 1, 255.
    cv::rgb_to_bgra(rgb, bgra, static_cast<std::int64_t>(pixels), 1);
}

}  // namespace fuzz
