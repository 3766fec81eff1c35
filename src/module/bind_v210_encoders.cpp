/*
 * Encodes R'G'B' pictures of uint16 or float as 10-bit Y'CbCr v210 frames. The input is viewed
 * through rgb_view, the output is allocated by frame_array from the pixel format and size, and
 * encode_v210 writes it inside pixel_loop using the chosen matrix and ranges.
 */
#include "bindings.h"
#include "host_call.h"
#include "convert/encode_v210.h"
#include "encode_args.h"

namespace vidmora {

namespace {

using DeckLink::Matrix;

py::array_t<std::uint8_t> rgb_uint16_to_yuv10(const RgbArray<std::uint16_t>& rgb, int width, int height,
                                              Matrix matrix, bool input_narrow_range, bool output_narrow_range) {
    // Must stay in scope for as long as the view is used, since rgb_view may leave in it the array
    // that the view points into.
    py::array keep;
    const auto pic = rgb_view<std::uint16_t>(rgb, width, height, keep);
    auto out = frame_array(DeckLink::PixelFormat::YUV10, width, height);
    auto* const dst = out.mutable_data();
    pixel_loop([&] { convert::encode_v210(pic, matrix, input_narrow_range, output_narrow_range, dst); });
    return out;
}

py::array_t<std::uint8_t> rgb_float_to_yuv10(const RgbArray<float>& rgb, int width, int height, Matrix matrix,
                                             bool output_narrow_range) {
    py::array keep;
    const auto pic = rgb_view<float>(rgb, width, height, keep);
    auto out = frame_array(DeckLink::PixelFormat::YUV10, width, height);
    auto* const dst = out.mutable_data();
    pixel_loop([&] { convert::encode_v210(pic, matrix, output_narrow_range, dst); });
    return out;
}

}  // namespace

void bind_v210_encoders(py::module_& m) {
    // The defaults mirror those of yuv10_to_rgb_uint16: Rec.709, full-range R'G'B' and
    // narrow-range Y'CbCr. Changing them on one side only would make a default round trip alter
    // the colours. The Matrix default also needs the enumeration to be registered first.
    m.def("rgb_uint16_to_yuv10", &rgb_uint16_to_yuv10,
          "Convert R'G'B' uint16 numpy array to 10-bit Y'CbCr v210 format", py::arg("rgb_array"), py::arg("width"),
          py::arg("height"), py::arg("matrix") = Matrix::Rec709, py::arg("input_narrow_range") = false,
          py::arg("output_narrow_range") = true);
    m.def("rgb_float_to_yuv10", &rgb_float_to_yuv10,
          "Convert R'G'B' float numpy array to 10-bit Y'CbCr v210 format", py::arg("rgb_array"), py::arg("width"),
          py::arg("height"), py::arg("matrix") = Matrix::Rec709, py::arg("output_narrow_range") = true);
}

}  // namespace vidmora
