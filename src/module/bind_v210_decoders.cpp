/*
 * Decodes packed 10-bit v210 frames, either to R'G'B' pictures of uint16 or float through a Y'CbCr
 * matrix, or to separate Y', Cb and Cr planes without one. The frame is checked against the v210
 * layout before any output is allocated, and the conversion then works on raw pointers inside
 * pixel_loop. Those pointers belong to the checked frame and the output array, which both live
 * until the function returns.
 */
#include "bindings.h"
#include "host_call.h"
#include "convert/decode_v210.h"
#include "decode_args.h"
#include "types/enums.h"

namespace vidmora {

namespace {

using DeckLink::Matrix;

py::array_t<std::uint16_t> yuv10_to_rgb_uint16(const FrameArg& yuv, int width, int height, Matrix matrix,
                                               bool input_narrow_range, bool output_narrow_range, int row_bytes) {
    const CheckedFrame f = checked_frame(yuv, convert::layout_v210, width, height, row_bytes, 3, 2);
    auto out = new_picture<std::uint16_t>(f.geometry);
    const std::uint8_t* const src = f.data();
    auto* const dst = out.mutable_data();
    // The lambda captures by reference, which is enough because the output is returned only after
    // pixel_loop is done.
    pixel_loop([&] {
        convert::v210_to_rgb_uint16(src, f.geometry, matrix, input_narrow_range, output_narrow_range, dst);
    });
    return out;
}

py::array_t<float> yuv10_to_rgb_float(const FrameArg& yuv, int width, int height, Matrix matrix,
                                      bool input_narrow_range, int row_bytes) {
    const CheckedFrame f = checked_frame(yuv, convert::layout_v210, width, height, row_bytes, 3, 4);
    auto out = new_picture<float>(f.geometry);
    const std::uint8_t* const src = f.data();
    auto* const dst = out.mutable_data();
    // Only the input range is passed on, as the float variant offers no choice of output range.
    pixel_loop([&] { convert::v210_to_rgb_float(src, f.geometry, matrix, input_narrow_range, dst); });
    return out;
}

py::dict unpack_v210(const FrameArg& yuv, int width, int height, int row_bytes) {
    const CheckedFrame f = checked_frame(yuv, convert::layout_v210, width, height, row_bytes, 3, 2);
    // The planes arrive in the order of the keys, so the three names and the three lambda
    // parameters must be kept in step.
    return unpack_planes<std::uint16_t>(f.geometry, "y", "cb", "cr", [&](auto* y, auto* cb, auto* cr) {
        const std::uint8_t* const src = f.data();
        pixel_loop([&] { convert::unpack_v210(src, f.geometry, y, cb, cr); });
    });
}

}  // namespace

void bind_v210_decoders(py::module_& m) {
    // pybind11 converts the default Matrix::Rec709 to a Python object while this definition runs,
    // so the Matrix enumeration has to be registered earlier; otherwise importing the module
    // fails.
    m.def("yuv10_to_rgb_uint16", &yuv10_to_rgb_uint16,
          "Convert 10-bit Y'CbCr v210 format to R'G'B' uint16 numpy array", py::arg("yuv_array"), py::arg("width"),
          py::arg("height"), py::arg("matrix") = Matrix::Rec709, py::arg("input_narrow_range") = true,
          py::arg("output_narrow_range") = false, py::arg("row_bytes") = -1);
    m.def("yuv10_to_rgb_float", &yuv10_to_rgb_float,
          "Convert 10-bit Y'CbCr v210 format to R'G'B' float numpy array", py::arg("yuv_array"), py::arg("width"),
          py::arg("height"), py::arg("matrix") = Matrix::Rec709, py::arg("input_narrow_range") = true,
          py::arg("row_bytes") = -1);
    m.def("unpack_v210", &unpack_v210,
          "Unpack 10-bit Y'CbCr v210 format to separate Y', Cb, Cr arrays (returns dict with 'y', 'cb', 'cr' keys)",
          py::arg("yuv_array"), py::arg("width"), py::arg("height"), py::arg("row_bytes") = -1);
}

}  // namespace vidmora
