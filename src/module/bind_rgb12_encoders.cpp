/*
 * Packs R'G'B' pictures of uint16 or float into 12-bit R12L frames. rgb_view turns the caller's
 * array into a view of the pixels, frame_array allocates the output for the pixel format and
 * picture size, and encode_r12l fills it inside pixel_loop.
 */
#include "bindings.h"
#include "host_call.h"
#include "convert/encode_rgb12.h"
#include "encode_args.h"

namespace vidmora {

namespace {

py::array_t<std::uint8_t> rgb_uint16_to_rgb12(const RgbArray<std::uint16_t>& rgb, int width, int height,
                                              bool input_narrow_range, bool output_narrow_range) {
    // Declared ahead of the view and alive until the function returns, so an array that rgb_view
    // stores in it outlives each use of the view.
    py::array keep;
    const auto pic = rgb_view<std::uint16_t>(rgb, width, height, keep);
    auto out = frame_array(DeckLink::PixelFormat::RGB12, width, height);
    auto* const dst = out.mutable_data();
    // The overload of encode_r12l follows from the view's type and the number of flags: uint16
    // input has a range of its own and takes two, float input takes only the output range.
    pixel_loop([&] { convert::encode_r12l(pic, input_narrow_range, output_narrow_range, dst); });
    return out;
}

py::array_t<std::uint8_t> rgb_float_to_rgb12(const RgbArray<float>& rgb, int width, int height,
                                             bool output_narrow_range) {
    py::array keep;
    const auto pic = rgb_view<float>(rgb, width, height, keep);
    auto out = frame_array(DeckLink::PixelFormat::RGB12, width, height);
    // Taken outside the loop, as it throws if the array is not writeable.
    auto* const dst = out.mutable_data();
    pixel_loop([&] { convert::encode_r12l(pic, output_narrow_range, dst); });
    return out;
}

}  // namespace

void bind_rgb12_encoders(py::module_& m) {
    m.def("rgb_uint16_to_rgb12", &rgb_uint16_to_rgb12,
          "Convert R'G'B' uint16 numpy array to 12-bit R'G'B' format", py::arg("rgb_array"), py::arg("width"),
          py::arg("height"), py::arg("input_narrow_range") = false, py::arg("output_narrow_range") = false);
    m.def("rgb_float_to_rgb12", &rgb_float_to_rgb12,
          "Convert R'G'B' float numpy array to 12-bit R'G'B' format", py::arg("rgb_array"), py::arg("width"),
          py::arg("height"), py::arg("output_narrow_range") = false);
}

}  // namespace vidmora
