// Argument handling shared by the registrations of the packed-frame
// decoders: the input frame as contiguous bytes after the checks, and the
// new output arrays.
#pragma once

#include <cstdint>

#include "bindings.h"
#include "frame_memory.h"
#include "convert/decode_frame.h"

namespace vidmora {

// Any array-like arrives as uint8 (NumPy's forced cast), without a copy when
// it already is one.
using FrameArg = py::array_t<std::uint8_t, py::array::forcecast>;
using ContiguousBytes = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;

struct CheckedFrame {
    ContiguousBytes bytes;  // keeps a copy alive when one was made
    convert::FrameGeometry geometry;
    const std::uint8_t* data() const { return bytes.data(); }
};

// Checks the frame (decode_frame.h) and, when the array is not contiguous,
// copies it so that byte i of the frame is element i of the array. Only the
// height x row_bytes bytes the decoder reads are copied (a broadcast or
// strided view may be far longer than its data), and a copy that fails
// raises its own error instead of leaving a null array behind.
inline CheckedFrame checked_frame(const FrameArg& frame, const convert::PackedLayout& layout, int width, int height,
                                  int row_bytes, int out_channels, int out_sample_bytes) {
    const convert::FrameGeometry g = convert::check_packed_frame(
        layout, frame.ndim(), frame.size(), width, height, row_bytes, out_channels, out_sample_bytes);
    if (frame.flags() & py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_) {
        return {ContiguousBytes::ensure(frame), g};
    }
    const py::object used = frame[py::slice(0, static_cast<py::ssize_t>(g.height * g.row_bytes), 1)];
    return {ContiguousBytes(used), g};
}

// The decoders write every element of their outputs, which therefore come
// from frame memory.
template <class T>
py::array_t<T> new_picture(const convert::FrameGeometry& g) {
    return new_frame_array<T>({static_cast<py::ssize_t>(g.height), static_cast<py::ssize_t>(g.width), py::ssize_t{3}});
}

template <class T>
py::array_t<T> new_plane(const convert::FrameGeometry& g) {
    return new_frame_array<T>({static_cast<py::ssize_t>(g.height), static_cast<py::ssize_t>(g.width)});
}

// A dict of three planes with the given keys, inserted in that order.
template <class T, class Fill>
py::dict unpack_planes(const convert::FrameGeometry& g, const char* k0, const char* k1, const char* k2, Fill fill) {
    py::array_t<T> a = new_plane<T>(g), b = new_plane<T>(g), c = new_plane<T>(g);
    fill(a.mutable_data(), b.mutable_data(), c.mutable_data());
    py::dict planes;
    planes[k0] = a;
    planes[k1] = b;
    planes[k2] = c;
    return planes;
}

}  // namespace vidmora
