#include <stdexcept>

#include "bindings.h"
#include "frame_memory.h"
#include "host_call.h"
#include "convert/bgra.h"

namespace vidmora {

namespace {

// A non-contiguous view arrives here as a contiguous copy (c_style), so the
// pixels are read in C order from the array's own data.
py::array_t<std::uint8_t> rgb_to_bgra(py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast> rgb,
                                      int width, int height) {
    if (rgb.ndim() != 3 || rgb.shape(2) != 3) {
        throw std::runtime_error("Input array must be HxWx3 RGB format");
    }
    if (rgb.shape(0) != height || rgb.shape(1) != width) {
        throw std::runtime_error("Array dimensions don't match specified width/height");
    }
    // Every byte is written, alpha too.
    auto bgra = new_frame_array<std::uint8_t>(
        {static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width), py::ssize_t{4}});
    const auto* const src = rgb.data();
    auto* const dst = bgra.mutable_data();
    pixel_loop([&] { convert::rgb_to_bgra(src, dst, width, height); });
    return bgra;
}

}  // namespace

void bind_bgra(py::module_& m) {
    m.def("rgb_to_bgra", &rgb_to_bgra, "Convert RGB numpy array to BGRA format", py::arg("rgb_array"),
          py::arg("width"), py::arg("height"));
}

}  // namespace vidmora
