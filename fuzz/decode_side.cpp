// The decoders, reached from the fuzz targets.
#include <stdexcept>
#include <vector>

#include "bridge.h"
#include "convert/decode_2vuy.h"
#include "convert/decode_frame.h"
#include "convert/decode_rgb.h"
#include "convert/decode_rgb10.h"
#include "convert/decode_rgb12.h"
#include "convert/decode_v210.h"
#include "convert/decode_ycbcr.h"

namespace fuzz {

namespace cv = vidmora::convert;
using Matrix = DeckLink::Matrix;

namespace {

// Gives the core's own description of a layout, which the size checks and row-size queries below
// all go through. The switch has no default, so a compiler that warns about unhandled enumerators
// points here when Layout grows.
const cv::PackedLayout& packed(Layout layout) {
    switch (layout) {
        case Layout::V210: return cv::layout_v210;
        case Layout::TwoVuy: return cv::layout_2vuy;
        case Layout::R10l: return cv::layout_r10l;
        case Layout::R12l: return cv::layout_r12l;
    }
    // Layout has a fixed underlying type, so a cast can carry a value outside the four. Trapping
    // stops there instead of running off the end of a function that must return a reference.
    __builtin_trap();
}

// The fields are matched by position and all three have the same type, so a swapped pair would
// still compile.
cv::FrameGeometry geometry(const Geometry& g) { return {g.width, g.height, g.row_bytes}; }

}  // namespace

// Turns the core's refusal by exception into a bool that the fuzz target compares with its own
// rule for sound frames. Other exception types pass through and end the run. `g` is written only
// on acceptance; after a refusal it keeps the caller's values.
bool check_frame(Layout layout, std::int64_t ndim, std::int64_t elements, int width, int height, int row_bytes,
                 int out_channels, int out_sample_bytes, Geometry& g) {
    try {
        const cv::FrameGeometry f = cv::check_packed_frame(packed(layout), ndim, elements, width, height, row_bytes,
                                                           out_channels, out_sample_bytes);
        // The row size stored here is the resolved one: for a negative row_bytes the target
        // expects the layout's default, and the decoders below are then run with it.
        g = {f.width, f.height, f.row_bytes};
        return true;
    } catch (const std::runtime_error&) {
        return false;
    } catch (const std::invalid_argument&) {
        // std::invalid_argument derives from std::logic_error, so the handler above does not catch
        // it.
        return false;
    }
}

std::int64_t decoder_min_row_bytes(Layout layout, std::int64_t width) { return packed(layout).min_row_bytes(width); }

std::int64_t decoder_default_row_bytes(Layout layout, std::int64_t width) {
    return packed(layout).default_row_bytes(width);
}

// Each of a, b and c needs room for width x height codes, in row order without padding.
void unpack(Layout layout, const std::uint8_t* frame, const Geometry& g, std::uint16_t* a, std::uint16_t* b,
            std::uint16_t* c) {
    const cv::FrameGeometry f = geometry(g);
    switch (layout) {
        case Layout::V210: return cv::unpack_v210(frame, f, a, b, c);
        case Layout::R10l: return cv::unpack_rgb10(frame, f, a, b, c);
        case Layout::R12l: return cv::unpack_rgb12(frame, f, a, b, c);
        case Layout::TwoVuy: {
            const std::size_t n = static_cast<std::size_t>(g.width * g.height);
            // The 2vuy unpacker writes 8-bit planes, so they are held here before being widened.
            std::vector<std::uint8_t> y(n), cb(n), cr(n);
            cv::unpack_2vuy(frame, f, y.data(), cb.data(), cr.data());
            // Widening keeps the number: code 235 stays 235 and is not scaled to 16 bits. The
            // expected_ functions rely on this, as they pair 2vuy codes with a depth of 8.
            for (std::size_t i = 0; i < n; ++i) a[i] = y[i], b[i] = cb[i], c[i] = cr[i];
            return;
        }
    }
}

// `out` takes three interleaved samples per pixel. The matrix matters only to the two Y'CbCr
// layouts; the R'G'B' ones ignore it.
void to_uint16(Layout layout, const std::uint8_t* frame, const Geometry& g, int matrix, bool in_narrow,
               bool out_narrow, std::uint16_t* out) {
    const cv::FrameGeometry f = geometry(g);
    const Matrix m = static_cast<Matrix>(matrix);
    switch (layout) {
        case Layout::V210: return cv::v210_to_rgb_uint16(frame, f, m, in_narrow, out_narrow, out);
        case Layout::TwoVuy: return cv::twovuy_to_rgb_uint16(frame, f, m, in_narrow, out_narrow, out);
        case Layout::R10l: return cv::rgb10_to_uint16(frame, f, in_narrow, out_narrow, out);
        case Layout::R12l: return cv::rgb12_to_uint16(frame, f, in_narrow, out_narrow, out);
    }
}

void to_float(Layout layout, const std::uint8_t* frame, const Geometry& g, int matrix, bool in_narrow, float* out) {
    const cv::FrameGeometry f = geometry(g);
    const Matrix m = static_cast<Matrix>(matrix);
    switch (layout) {
        case Layout::V210: return cv::v210_to_rgb_float(frame, f, m, in_narrow, out);
        case Layout::TwoVuy: return cv::twovuy_to_rgb_float(frame, f, m, in_narrow, out);
        case Layout::R10l: return cv::rgb10_to_float(frame, f, in_narrow, out);
        case Layout::R12l: return cv::rgb12_to_float(frame, f, in_narrow, out);
    }
}

// Must agree with to_uint16 bit for bit, since the target compares the samples with memcmp.
void expected_uint16(Layout layout, int matrix, bool in_narrow, bool out_narrow, std::int32_t a, std::int32_t b,
                     std::int32_t c, std::uint16_t out[3]) {
    if (layout == Layout::V210 || layout == Layout::TwoVuy) {
        // The depth follows the layout: 10 bits for v210, 8 for 2vuy.
        const cv::YCbCrInverse inv = cv::ycbcr_inverse(static_cast<Matrix>(matrix), code_bits(layout), in_narrow);
        const cv::Rgb v = cv::from_ycbcr(a, b, c, inv);
        const cv::StoreUint16 store{cv::uint16_levels(out_narrow)};
        out[0] = store(v.r), out[1] = store(v.g), out[2] = store(v.b);
        return;
    }
    const std::int32_t k[3] = {a, b, c};
    // Only the R'G'B' layouts get this far, so false means R12L.
    const bool ten = layout == Layout::R10l;
    for (int i = 0; i < 3; ++i) {
        // With equal ranges the widening is chosen by range and depth alone. A change of range
        // goes through the levels of both sides instead.
        if (in_narrow == out_narrow) {
            out[i] = in_narrow ? (ten ? cv::WidenShift<10>{}(k[i]) : cv::WidenShift<12>{}(k[i]))
                               : (ten ? cv::WidenRepeat<10>{}(k[i]) : cv::WidenRepeat<12>{}(k[i]));
        } else {
            out[i] = cv::widen_arithmetic(k[i], cv::rgb_levels(code_bits(layout), in_narrow),
                                          cv::uint16_levels(out_narrow));
        }
    }
}

void expected_float(Layout layout, int matrix, bool in_narrow, std::int32_t a, std::int32_t b, std::int32_t c,
                    float out[3]) {
    if (layout == Layout::V210 || layout == Layout::TwoVuy) {
        const cv::YCbCrInverse inv = cv::ycbcr_inverse(static_cast<Matrix>(matrix), code_bits(layout), in_narrow);
        const cv::Rgb v = cv::from_ycbcr(a, b, c, inv);
        const cv::StoreFloat store{};
        out[0] = store(v.r), out[1] = store(v.g), out[2] = store(v.b);
        return;
    }
    // One normaliser serves all three channels, because R'G'B' codes share the same levels; the
    // matrix plays no part.
    const cv::NormaliseFloat f{cv::rgb_levels(code_bits(layout), in_narrow)};
    out[0] = f(a), out[1] = f(b), out[2] = f(c);
}

}  // namespace fuzz
