/*
 * Exposes 2vuy encoders to Python for uint8, uint16 and float pictures. Each makes a typed view of
 * the input, allocates a YUV8 frame of the given width and height, and fills it inside pixel_loop.
 */
#include "bindings.h"
#include "host_call.h"
#include "convert/encode_2vuy.h"
#include "encode_args.h"

namespace vidmora {

namespace {

using DeckLink::Matrix;

template <class T>
py::array_t<std::uint8_t> rgb_int_to_yuv8(const RgbArray<T>& rgb, int width, int height, Matrix matrix,
                                          bool input_narrow_range, bool output_narrow_range) {
    // Handed to rgb_view along with the input, and declared at function level so that an array
    // placed in it outlives the conversion that reads pic.
    py::array keep;
    const auto pic = rgb_view<T>(rgb, width, height, keep);
    auto out = frame_array(DeckLink::PixelFormat::YUV8, width, height);
    auto* const dst = out.mutable_data();
    pixel_loop([&] { convert::encode_2vuy(pic, matrix, input_narrow_range, output_narrow_range, dst); });
    return out;
}

py::array_t<std::uint8_t> rgb_float_to_yuv8(const RgbArray<float>& rgb, int width, int height, Matrix matrix,
                                            bool output_narrow_range) {
    py::array keep;
    const auto pic = rgb_view<float>(rgb, width, height, keep);
    auto out = frame_array(DeckLink::PixelFormat::YUV8, width, height);
    auto* const dst = out.mutable_data();
    // The overload without an input range flag, as the float function takes none.
    pixel_loop([&] { convert::encode_2vuy(pic, matrix, output_narrow_range, dst); });
    return out;
}

}  // namespace

void bind_2vuy_encoders(py::module_& m) {
    // One template serves both integer types, so the element type is spelled out to choose the
    // instance.
    m.def("rgb_uint8_to_yuv8", &rgb_int_to_yuv8<std::uint8_t>,
          "Convert R'G'B' uint8 numpy array to 8-bit Y'CbCr 2vuy format", py::arg("rgb_array"), py::arg("width"),
          py::arg("height"), py::arg("matrix") = Matrix::Rec709, py::arg("input_narrow_range") = false,
          py::arg("output_narrow_range") = true);
    m.def("rgb_uint16_to_yuv8", &rgb_int_to_yuv8<std::uint16_t>,
          "Convert R'G'B' uint16 numpy array to 8-bit Y'CbCr 2vuy format", py::arg("rgb_array"), py::arg("width"),
          py::arg("height"), py::arg("matrix") = Matrix::Rec709, py::arg("input_narrow_range") = false,
          py::arg("output_narrow_range") = true);
    // The fifth positional argument is the output range here but the input range in the integer
    // functions: a positional False asks for full-range output here, and for full-range input
    // there.
    m.def("rgb_float_to_yuv8", &rgb_float_to_yuv8, "Convert R'G'B' float numpy array to 8-bit Y'CbCr 2vuy format",
          py::arg("rgb_array"), py::arg("width"), py::arg("height"), py::arg("matrix") = Matrix::Rec709,
          py::arg("output_narrow_range") = true);
}

}  // namespace vidmora
