// Argument handling shared by the R'G'B' encoders' bindings: the shape checks
// (in their fixed order, with their fixed messages), the view of the picture
// through its strides, and the new flat output array.
#pragma once

#include <stdexcept>

#include "bindings.h"
#include "frame_memory.h"
#include "convert/encode_common.h"
#include "types/pixel_formats.h"

namespace vidmora {

template <class T>
using RgbArray = py::array_t<T, py::array::forcecast>;

// Checks the picture and returns a view of it. Rows and pixels are read
// through the array's strides; an array whose colour axis is not one sample
// apart, or which is not aligned for T, is first copied into `keep` (a
// C-ordered array) and viewed there.
template <class T>
convert::RgbView<T> rgb_view(const RgbArray<T>& rgb, int width, int height, py::array& keep) {
    if (rgb.ndim() != 3 || rgb.shape(2) != 3) {
        throw std::runtime_error("Input array must be HxWx3 RGB format");
    }
    if (rgb.shape(0) != height || rgb.shape(1) != width) {
        throw std::runtime_error("Array dimensions don't match specified width/height");
    }
    keep = rgb;
    const bool aligned = (rgb.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0;
    if (rgb.strides(2) != static_cast<py::ssize_t>(sizeof(T)) || !aligned) {
        // ndarray.copy() gives a C-ordered, aligned array (a conversion to
        // array_t would hand an unaligned C-contiguous array back unchanged)
        // and raises its own error, such as MemoryError.
        keep = py::array(rgb.attr("copy")());
    }
    return {static_cast<const unsigned char*>(keep.data()), static_cast<std::int64_t>(height),
            static_cast<std::int64_t>(width), static_cast<std::int64_t>(keep.strides(0)),
            static_cast<std::int64_t>(keep.strides(1))};
}

// A new one-dimensional uint8 array for a frame of `format` of width x
// height pixels, rows without gaps. The encoders write every byte of their
// rows (the unused end of a row's last group included), so it comes from
// frame memory.
inline py::array_t<std::uint8_t> frame_array(DeckLink::PixelFormat format, int width, int height) {
    const DeckLink::PixelFormatFacts& f = DeckLink::pixel_format(format);
    const std::int64_t size = convert::frame_bytes(f.row_bytes(width), height, f.fourcc);
    return new_frame_array<std::uint8_t>({static_cast<py::ssize_t>(size)});
}

}  // namespace vidmora
