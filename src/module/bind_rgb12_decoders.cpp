/*
 * Decodes packed 12-bit R12L frames into NumPy arrays, either as one R'G'B' picture of uint16 or
 * float or as three separate planes. Each function first checks the frame against the R12L layout,
 * then has the output allocated, takes raw pointers and runs the conversion in pixel_loop. The
 * checked frame and the output are locals that outlive the loop, which keeps both pointers valid.
 */
#include "bindings.h"
#include "host_call.h"
#include "convert/decode_rgb12.h"
#include "decode_args.h"

namespace vidmora {

namespace {

py::array_t<std::uint16_t> rgb12_to_uint16(const FrameArg& rgb, int width, int height, bool input_narrow_range,
                                           bool output_narrow_range, int row_bytes) {
    const CheckedFrame f = checked_frame(rgb, convert::layout_r12l, width, height, row_bytes, 3, 2);
    auto out = new_picture<std::uint16_t>(f.geometry);
    // Both pointers are fetched before the loop, so the lambda itself touches no Python object.
    // mutable_data() also throws if the array is not writeable, and does so here rather than in
    // the middle of the pixel work.
    const std::uint8_t* const src = f.data();
    auto* const dst = out.mutable_data();
    pixel_loop([&] { convert::rgb12_to_uint16(src, f.geometry, input_narrow_range, output_narrow_range, dst); });
    return out;
}

py::array_t<float> rgb12_to_float(const FrameArg& rgb, int width, int height, bool input_narrow_range,
                                  int row_bytes) {
    // The last argument is 4 where the uint16 functions pass 2, matching the element size of the
    // output.
    const CheckedFrame f = checked_frame(rgb, convert::layout_r12l, width, height, row_bytes, 3, 4);
    auto out = new_picture<float>(f.geometry);
    const std::uint8_t* const src = f.data();
    auto* const dst = out.mutable_data();
    pixel_loop([&] { convert::rgb12_to_float(src, f.geometry, input_narrow_range, dst); });
    return out;
}

py::dict unpack_rgb12(const FrameArg& rgb, int width, int height, int row_bytes) {
    const CheckedFrame f = checked_frame(rgb, convert::layout_r12l, width, height, row_bytes, 3, 2);
    // The keys and the plane pointers correspond by position. The callback captures the checked
    // frame by reference, which is valid because it is run before this function returns its dict.
    return unpack_planes<std::uint16_t>(f.geometry, "r", "g", "b", [&](auto* r, auto* g, auto* b) {
        const std::uint8_t* const src = f.data();
        pixel_loop([&] { convert::unpack_rgb12(src, f.geometry, r, g, b); });
    });
}

}  // namespace

void bind_rgb12_decoders(py::module_& m) {
    // The names and defaults are matched to the C++ parameters by position, so exchanging the two
    // range flags here would compile and silently swap their meaning for keyword callers.
    m.def("rgb12_to_uint16", &rgb12_to_uint16, "Convert 12-bit R'G'B' (R12L) format to R'G'B' uint16 numpy array",
          py::arg("rgb_array"), py::arg("width"), py::arg("height"), py::arg("input_narrow_range") = false,
          py::arg("output_narrow_range") = false, py::arg("row_bytes") = -1);
    m.def("rgb12_to_float", &rgb12_to_float, "Convert 12-bit R'G'B' (R12L) format to R'G'B' float numpy array",
          py::arg("rgb_array"), py::arg("width"), py::arg("height"), py::arg("input_narrow_range") = false,
          py::arg("row_bytes") = -1);
    m.def("unpack_rgb12", &unpack_rgb12,
          "Unpack 12-bit R'G'B' (R12L) format to separate R', G', B' arrays (returns dict with 'r', 'g', 'b' keys)",
          py::arg("rgb_array"), py::arg("width"), py::arg("height"), py::arg("row_bytes") = -1);
}

}  // namespace vidmora
