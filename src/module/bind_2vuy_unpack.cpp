/*
 * Binds the Python function that splits a packed 8-bit 2vuy buffer into three byte planes, once
 * its geometry has been checked.
 */
#include "bindings.h"
#include "host_call.h"
#include "convert/decode_2vuy.h"
#include "decode_args.h"

namespace vidmora {

namespace {

py::dict unpack_2vuy(const FrameArg& yuv, int width, int height, int row_bytes) {
    const CheckedFrame f = checked_frame(yuv, convert::layout_2vuy, width, height, row_bytes, 3, 1);
    return unpack_planes<std::uint8_t>(f.geometry, "y", "cb", "cr", [&](auto* y, auto* cb, auto* cr) {
        // The source pointer is taken before the pixel loop starts, so the loop body works on
        // plain memory and touches no Python object.
        const std::uint8_t* const src = f.data();
        pixel_loop([&] { convert::unpack_2vuy(src, f.geometry, y, cb, cr); });
    });
}

}  // namespace

void bind_2vuy_unpack(py::module_& m) {
    m.def("unpack_2vuy", &unpack_2vuy,
          "Unpack 8-bit Y'CbCr 2vuy format to separate Y', Cb, Cr arrays (returns dict with 'y', 'cb', 'cr' keys)",
          py::arg("yuv_array"), py::arg("width"), py::arg("height"), py::arg("row_bytes") = -1);
}

}  // namespace vidmora
