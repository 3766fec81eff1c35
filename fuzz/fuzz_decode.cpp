// libFuzzer target: arbitrary bytes as a packed frame (v210, 2vuy, R10l,
// R12L) with arbitrary width, height, row size and flags, through the
// decoders' checks and, when accepted, every decoder of the layout.
//
// Checked: nothing is read outside the frame or written outside the outputs
// (AddressSanitizer; the frame sits alone in a block of its exact size), no
// undefined behaviour (UBSan); the checks accept exactly the frames they
// must; every sample equals the portable per-pixel formula applied to the
// unpacked codes (so instruction-set variants of the kernels are held to
// it); R10l and R12L codes survive a round trip through the encoders.
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "bridge.h"
#include "check.h"

using namespace fuzz;

namespace {

int pick_row_bytes(Input& in, Layout layout, int width) {
    const std::uint8_t kind = in.take<std::uint8_t>() % 4;
    if (kind == 0) return -1;
    if (kind == 1) {
        const std::int64_t rb = width >= 0 ? decoder_min_row_bytes(layout, width) + in.take<std::uint8_t>() % 40 : 0;
        return rb <= std::numeric_limits<int>::max() ? static_cast<int>(rb) : -1;
    }
    return in.dimension(kind == 2 ? 400 : 4000);
}

// Re-encodes R10l or R12L codes (the 16-bit samples whose top bits they are,
// equal ranges) and checks that the new frame holds the same codes.
void round_trip_rgb(Layout layout, const Geometry& g, const std::vector<std::uint16_t> planes[3]) {
    const int shift = 16 - code_bits(layout);
    const std::size_t px = static_cast<std::size_t>(g.width * g.height);
    std::vector<std::uint16_t> picture(3 * px);
    for (std::size_t i = 0; i < px; ++i) {
        for (int c = 0; c < 3; ++c) picture[3 * i + c] = static_cast<std::uint16_t>(planes[c][i] << shift);
    }
    const std::int64_t rb = encoder_row_bytes(layout, g.width);
    const std::int64_t bytes = encoder_frame_bytes(rb, g.height);
    FUZZ_CHECK(bytes >= 0);
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(bytes));
    const Picture pic{reinterpret_cast<const unsigned char*>(picture.data()), g.height, g.width, g.width * 6, 6};
    for (const bool narrow : {true, false}) {
        encode(layout, Sample::U16, pic, 1, narrow, narrow, frame.data());
        Geometry back{};
        FUZZ_CHECK(check_frame(layout, 1, bytes, static_cast<int>(g.width), static_cast<int>(g.height),
                               static_cast<int>(rb), 3, 2, back));
        std::vector<std::uint16_t> again[3] = {std::vector<std::uint16_t>(px), std::vector<std::uint16_t>(px),
                                               std::vector<std::uint16_t>(px)};
        unpack(layout, frame.data(), back, again[0].data(), again[1].data(), again[2].data());
        for (int c = 0; c < 3; ++c) FUZZ_CHECK(again[c] == planes[c]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const Layout layout = static_cast<Layout>(in.take<std::uint8_t>() % 4);
    const int width = in.dimension(200);
    const int height = in.dimension(12);
    const int row_bytes = pick_row_bytes(in, layout, width);
    const int matrix = in.take<std::int8_t>();
    const bool in_narrow = in.flag(), out_narrow = in.flag();
    const int ndim = in.take<std::uint8_t>() % 32 == 0 ? 2 : 1;

    // The frame: the rest of the input, alone in a block of its exact size.
    const std::size_t n = in.rest_size();
    const std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[n]);
    if (n) std::memcpy(frame.get(), in.rest(), n);

    Geometry g{};
    const bool accepted = check_frame(layout, ndim, static_cast<std::int64_t>(n), width, height, row_bytes, 3, 4, g);
    const std::int64_t rb = row_bytes >= 0 ? row_bytes : decoder_default_row_bytes(layout, width);
    const bool sound = ndim == 1 && width >= 0 && height >= 0 && rb >= decoder_min_row_bytes(layout, width) &&
                       static_cast<__int128>(height) * rb <= static_cast<__int128>(n);
    FUZZ_CHECK(accepted == sound);
    if (!accepted) return 0;
    FUZZ_CHECK(g.width == width && g.height == height && g.row_bytes == rb);
    // An accepted frame never asks for more output pixels than it has bytes.
    FUZZ_CHECK(static_cast<__int128>(g.width) * g.height <= static_cast<__int128>(n) || g.width == 0 ||
               g.height == 0);

    const std::size_t px = static_cast<std::size_t>(g.width * g.height);
    std::vector<std::uint16_t> planes[3] = {std::vector<std::uint16_t>(px), std::vector<std::uint16_t>(px),
                                            std::vector<std::uint16_t>(px)};
    std::vector<std::uint16_t> rgb16(3 * px);
    std::vector<float> rgbf(3 * px);
    unpack(layout, frame.get(), g, planes[0].data(), planes[1].data(), planes[2].data());
    to_uint16(layout, frame.get(), g, matrix, in_narrow, out_narrow, rgb16.data());
    to_float(layout, frame.get(), g, matrix, in_narrow, rgbf.data());

    const std::int32_t max_code = (1 << code_bits(layout)) - 1;
    for (std::size_t i = 0; i < px; ++i) {
        const std::int32_t a = planes[0][i], b = planes[1][i], c = planes[2][i];
        FUZZ_CHECK(a <= max_code && b <= max_code && c <= max_code);
        std::uint16_t want16[3];
        float wantf[3];
        expected_uint16(layout, matrix, in_narrow, out_narrow, a, b, c, want16);
        expected_float(layout, matrix, in_narrow, a, b, c, wantf);
        FUZZ_CHECK(std::memcmp(want16, &rgb16[3 * i], sizeof want16) == 0);
        FUZZ_CHECK(std::memcmp(wantf, &rgbf[3 * i], sizeof wantf) == 0);
    }
    // (A row of more than 2^31 - 1 bytes cannot be passed back as row_bytes.)
    if ((layout == Layout::R10l || layout == Layout::R12l) && px > 0) round_trip_rgb(layout, g, planes);
    return 0;
}
