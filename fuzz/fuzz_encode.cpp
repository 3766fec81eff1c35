// libFuzzer target: arbitrary bytes as an R'G'B' picture (8-bit, 16-bit or
// float samples: every float bit pattern, NaN and infinities included) seen
// through stepped, reversed, padded or broadcast strides, encoded to 2vuy,
// v210, R10l or R12L; plus the frame-size arithmetic with hostile values.
//
// Checked: nothing is read outside the picture or written outside the frame
// (AddressSanitizer; each sits alone in a block of its exact size), no
// undefined behaviour such as converting a NaN or huge double to an integer
// (UBSan); every byte of the frame is written; the bits the layouts keep at
// zero are zero; the frame decodes with the encoder's row size; and the round
// trips that must hold do: R10l and R12L codes of 16-bit samples with equal
// ranges are their top bits, and grey pictures of narrow-range codes give
// back those Y' codes with neutral chroma.
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "bridge.h"
#include "check.h"

using namespace fuzz;

namespace {

void check_frame_arithmetic(Input& in) {
    const std::int64_t rb = in.take<std::int64_t>() >> (in.take<std::uint8_t>() % 64);
    const std::int64_t h = in.take<std::int64_t>() >> (in.take<std::uint8_t>() % 64);
    const __int128 exact = static_cast<__int128>(rb) * h;
    const bool fits = rb >= 0 && h >= 0 && exact <= std::numeric_limits<std::int64_t>::max();
    FUZZ_CHECK(encoder_frame_bytes(rb, h) == (fits ? static_cast<std::int64_t>(exact) : -1));
    // Row sizes of every int width are exact in 64 bits.
    const std::int64_t w = in.take<std::int32_t>();
    const auto ceil_div = [](std::int64_t a, std::int64_t b) { return (a + b - 1) / b; };
    if (w >= 0) {
        FUZZ_CHECK(encoder_row_bytes(Layout::TwoVuy, w) == 2 * w);
        FUZZ_CHECK(encoder_row_bytes(Layout::R10l, w) == 4 * w);
        FUZZ_CHECK(encoder_row_bytes(Layout::V210, w) == ceil_div(w, 6) * 16);
        FUZZ_CHECK(encoder_row_bytes(Layout::R12l, w) == ceil_div(w, 8) * 36);
    }
}

std::size_t sample_bytes(Sample s) { return s == Sample::U8 ? 1 : s == Sample::U16 ? 2 : 4; }

// Writes sample `c` (0, 1, 2) of pixel (y, x) of a grey picture of code
// `code`, so that narrow-range encoding gives back `code` as Y'.
void put_grey(Layout layout, Sample s, unsigned char* p, int code) {
    const bool ten = layout == Layout::V210;
    if (s == Sample::U8) {
        *p = static_cast<std::uint8_t>(code);
    } else if (s == Sample::U16) {
        const std::uint16_t v = static_cast<std::uint16_t>(code << (ten ? 6 : 8));
        std::memcpy(p, &v, 2);
    } else {
        const float v = ten ? static_cast<float>((code - 64) / 876.0) : static_cast<float>((code - 16) / 219.0);
        std::memcpy(p, &v, 4);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    check_frame_arithmetic(in);

    const std::uint8_t mode = in.take<std::uint8_t>();
    const Layout layout = static_cast<Layout>(mode % 4);
    const Sample sample = layout == Layout::TwoVuy ? static_cast<Sample>(mode / 4 % 3)
                                                   : static_cast<Sample>(1 + mode / 4 % 2);
    const bool grey = (mode / 16) % 4 == 0 && (layout == Layout::TwoVuy || layout == Layout::V210);
    const std::int64_t height = in.take<std::uint8_t>() % 9;
    const std::int64_t width = in.take<std::uint16_t>() % 301;
    const std::int64_t step = 1 + in.take<std::uint8_t>() % 3;  // pixels between pixels
    const std::int64_t pad = in.take<std::uint8_t>() % 5;       // pixels after a row
    const std::uint8_t layout_flags = in.take<std::uint8_t>();
    const bool flip_rows = layout_flags & 1, flip_columns = layout_flags & 2, broadcast_rows = layout_flags & 4;
    const int matrix = in.take<std::int8_t>();
    const bool in_narrow = grey || in.flag();
    const bool out_narrow = grey || in.flag();

    // The picture, alone in a block that ends with its last sample.
    const std::int64_t sb = static_cast<std::int64_t>(sample_bytes(sample));
    const std::int64_t pixel_stride = 3 * sb * step;
    const std::int64_t row_stride = broadcast_rows ? 0 : (width * step + pad) * 3 * sb;
    const std::int64_t rows_held = broadcast_rows && height > 0 ? 1 : height;
    const std::int64_t bytes = height == 0 || width == 0
                                   ? 0
                                   : (rows_held - 1) * row_stride + (width - 1) * pixel_stride + 3 * sb;
    const std::unique_ptr<unsigned char[]> block(new unsigned char[bytes]);
    const std::uint8_t* src = in.rest();
    const std::size_t src_n = in.rest_size();
    for (std::int64_t i = 0; i < bytes; ++i) block[i] = src_n ? src[i % src_n] : 0;
    std::vector<int> grey_codes;
    if (grey && bytes > 0) {
        const int max_code = layout == Layout::V210 ? 1023 : 255;
        for (std::int64_t y = 0; y < rows_held; ++y) {
            for (std::int64_t x = 0; x < width; ++x) {
                const int code = (src_n ? src[(y * width + x) % src_n] * 5 + static_cast<int>(x) : 0) % (max_code + 1);
                grey_codes.push_back(code);
                for (int c = 0; c < 3; ++c) put_grey(layout, sample, &block[y * row_stride + x * pixel_stride + c * sb], code);
            }
        }
    }
    Picture pic{block.get(), height, width, row_stride, pixel_stride};
    if (bytes > 0 && flip_rows) {
        pic.data += (rows_held - 1) * row_stride;
        pic.row_stride = -row_stride;
    }
    if (bytes > 0 && flip_columns) {
        pic.data += (width - 1) * pixel_stride;
        pic.pixel_stride = -pixel_stride;
    }
    auto at = [&](std::int64_t y, std::int64_t x) { return pic.data + y * pic.row_stride + x * pic.pixel_stride; };

    // The frame, alone in a block of its exact size, encoded twice over two
    // different fillings: every byte must be written, the same both times.
    const std::int64_t rb = encoder_row_bytes(layout, width);
    const std::int64_t frame_bytes = encoder_frame_bytes(rb, height);
    FUZZ_CHECK(frame_bytes >= 0);
    const std::unique_ptr<unsigned char[]> frame(new unsigned char[frame_bytes]);
    const std::unique_ptr<unsigned char[]> again(new unsigned char[frame_bytes]);
    std::memset(frame.get(), 0x00, static_cast<std::size_t>(frame_bytes));
    std::memset(again.get(), 0xff, static_cast<std::size_t>(frame_bytes));
    encode(layout, sample, pic, matrix, in_narrow, out_narrow, frame.get());
    encode(layout, sample, pic, matrix, in_narrow, out_narrow, again.get());
    FUZZ_CHECK(frame_bytes == 0 || std::memcmp(frame.get(), again.get(), static_cast<std::size_t>(frame_bytes)) == 0);

    // Bits that the layouts keep at zero.
    for (std::int64_t i = 0; i + 4 <= frame_bytes; i += 4) {
        const std::uint32_t w = static_cast<std::uint32_t>(frame[i]) | static_cast<std::uint32_t>(frame[i + 1]) << 8 |
                                static_cast<std::uint32_t>(frame[i + 2]) << 16 |
                                static_cast<std::uint32_t>(frame[i + 3]) << 24;
        if (layout == Layout::V210) FUZZ_CHECK((w >> 30) == 0);
        if (layout == Layout::R10l) FUZZ_CHECK((w & 3) == 0);
    }

    // The frame decodes with the encoder's row size.
    Geometry g{};
    FUZZ_CHECK(check_frame(layout, 1, frame_bytes, static_cast<int>(width), static_cast<int>(height),
                           static_cast<int>(rb), 3, 4, g));
    const std::size_t px = static_cast<std::size_t>(width * height);
    std::vector<std::uint16_t> planes[3] = {std::vector<std::uint16_t>(px), std::vector<std::uint16_t>(px),
                                            std::vector<std::uint16_t>(px)};
    unpack(layout, frame.get(), g, planes[0].data(), planes[1].data(), planes[2].data());

    if ((layout == Layout::R10l || layout == Layout::R12l) && sample == Sample::U16 && in_narrow == out_narrow) {
        const int shift = 16 - code_bits(layout);
        for (std::int64_t y = 0; y < height; ++y) {
            for (std::int64_t x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    std::uint16_t s;
                    std::memcpy(&s, at(y, x) + c * 2, 2);
                    FUZZ_CHECK(planes[c][static_cast<std::size_t>(y * width + x)] == (s >> shift));
                }
            }
        }
    }
    if (grey && bytes > 0) {
        const std::uint16_t neutral = layout == Layout::V210 ? 512 : 128;
        for (std::int64_t y = 0; y < height; ++y) {
            const std::int64_t held = flip_rows ? rows_held - 1 - (broadcast_rows ? 0 : y) : (broadcast_rows ? 0 : y);
            for (std::int64_t x = 0; x < width; ++x) {
                const std::int64_t hx = flip_columns ? width - 1 - x : x;
                const std::size_t i = static_cast<std::size_t>(y * width + x);
                FUZZ_CHECK(planes[0][i] == grey_codes[static_cast<std::size_t>(held * width + hx)]);
                FUZZ_CHECK(planes[1][i] == neutral && planes[2][i] == neutral);
            }
        }
    }

    // BGRA of a contiguous 8-bit picture.
    if (sample == Sample::U8 && step == 1 && pad == 0 && !broadcast_rows && !flip_rows && !flip_columns) {
        const std::unique_ptr<std::uint8_t[]> bgra(new std::uint8_t[4 * px]);
        rgb_to_bgra(block.get(), bgra.get(), px);
        for (std::size_t i = 0; i < px; ++i) {
            FUZZ_CHECK(bgra[4 * i] == block[3 * i + 2] && bgra[4 * i + 1] == block[3 * i + 1] &&
                       bgra[4 * i + 2] == block[3 * i] && bgra[4 * i + 3] == 255);
        }
    }
    return 0;
}
