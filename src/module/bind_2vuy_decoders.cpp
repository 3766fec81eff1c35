/*
 * Exposes two 2vuy decoders to Python, one giving uint16 and one giving float pictures. Both check
 * the frame first, allocate the result from the checked geometry, and then convert inside
 * pixel_loop using raw pointers taken beforehand.
 */
#include "bindings.h"
#include "host_call.h"
#include "convert/decode_2vuy.h"
#include "decode_args.h"
#include "types/enums.h"

namespace vidmora {

namespace {

using DeckLink::Matrix;

py::array_t<std::uint16_t> yuv8_to_rgb_uint16(const FrameArg& yuv, int width, int height, Matrix matrix,
                                              bool input_narrow_range, bool output_narrow_range, int row_bytes) {
    // The geometry found here sizes the output and drives the conversion, so the two cannot
    // disagree. f must stay in scope until the loop ends, since src comes from it.
    const CheckedFrame f = checked_frame(yuv, convert::layout_2vuy, width, height, row_bytes, 3, 2);
    auto out = new_picture<std::uint16_t>(f.geometry);
    const std::uint8_t* const src = f.data();
    auto* const dst = out.mutable_data();
    pixel_loop([&] {
        convert::twovuy_to_rgb_uint16(src, f.geometry, matrix, input_narrow_range, output_narrow_range, dst);
    });
    return out;
}

py::array_t<float> yuv8_to_rgb_float(const FrameArg& yuv, int width, int height, Matrix matrix,
                                     bool input_narrow_range, int row_bytes) {
    const CheckedFrame f = checked_frame(yuv, convert::layout_2vuy, width, height, row_bytes, 3, 4);
    auto out = new_picture<float>(f.geometry);
    const std::uint8_t* const src = f.data();
    auto* const dst = out.mutable_data();
    pixel_loop([&] { convert::twovuy_to_rgb_float(src, f.geometry, matrix, input_narrow_range, dst); });
    return out;
}

}  // namespace

void bind_2vuy_decoders(py::module_& m) {
    // pybind11 pairs py::arg names with parameters by position, so swapping the two range flags
    // would still compile. Defaults are converted while def runs, so Matrix must already be
    // convertible to Python.
    m.def("yuv8_to_rgb_uint16", &yuv8_to_rgb_uint16, "Convert 8-bit Y'CbCr 2vuy format to R'G'B' uint16 numpy array",
          py::arg("yuv_array"), py::arg("width"), py::arg("height"), py::arg("matrix") = Matrix::Rec709,
          py::arg("input_narrow_range") = true, py::arg("output_narrow_range") = false, py::arg("row_bytes") = -1);
    m.def("yuv8_to_rgb_float", &yuv8_to_rgb_float, "Convert 8-bit Y'CbCr 2vuy format to R'G'B' float numpy array",
          py::arg("yuv_array"), py::arg("width"), py::arg("height"), py::arg("matrix") = Matrix::Rec709,
          py::arg("input_narrow_range") = true, py::arg("row_bytes") = -1);
}

}  // namespace vidmora
