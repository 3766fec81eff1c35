#include <memory>

#include "bindings.h"
#include "types/records.h"

namespace vidmora {

using namespace DeckLink;

namespace {

// A read-only memoryview of the frame's bytes, made without copying. The view
// holds a share of the byte block (through a read-only NumPy array whose base
// owns the share), so it stays valid after the record is refilled or freed.
py::memoryview frame_data_view(const CapturedFrame& frame) {
    auto block = frame.data.block();
    if (!block) {
        static const unsigned char nothing = 0;
        return py::memoryview::from_memory(static_cast<const void*>(&nothing), 0);
    }
    auto* share = new std::shared_ptr<const SharedBytes::Block>(block);
    py::capsule owner(share, [](void* p) { delete static_cast<std::shared_ptr<const SharedBytes::Block>*>(p); });
    py::array_t<std::uint8_t> array({static_cast<py::ssize_t>(block->size())}, {1}, block->data(), owner);
    py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return py::memoryview(array);
}

}  // namespace

void bind_captured_frame(py::module_& m) {
    py::class_<CapturedFrame>(m, "CapturedFrame")
        .def(py::init<>())
        .def_property_readonly("data", &frame_data_view)
        .def_readonly("width", &CapturedFrame::width)
        .def_readonly("height", &CapturedFrame::height)
        .def_readonly("row_bytes", &CapturedFrame::row_bytes)
        .def_readonly("format", &CapturedFrame::format)
        .def_readonly("mode", &CapturedFrame::mode)
        .def_readonly("matrix", &CapturedFrame::matrix)
        .def_readonly("eotf", &CapturedFrame::eotf)
        .def_readonly("has_metadata", &CapturedFrame::has_metadata)
        .def_readonly("valid", &CapturedFrame::valid)
        .def_readonly("display_primaries_red_x", &CapturedFrame::display_primaries_red_x)
        .def_readonly("display_primaries_red_y", &CapturedFrame::display_primaries_red_y)
        .def_readonly("display_primaries_green_x", &CapturedFrame::display_primaries_green_x)
        .def_readonly("display_primaries_green_y", &CapturedFrame::display_primaries_green_y)
        .def_readonly("display_primaries_blue_x", &CapturedFrame::display_primaries_blue_x)
        .def_readonly("display_primaries_blue_y", &CapturedFrame::display_primaries_blue_y)
        .def_readonly("has_display_primaries", &CapturedFrame::has_display_primaries)
        .def_readonly("white_point_x", &CapturedFrame::white_point_x)
        .def_readonly("white_point_y", &CapturedFrame::white_point_y)
        .def_readonly("has_white_point", &CapturedFrame::has_white_point)
        .def_readonly("max_display_mastering_luminance", &CapturedFrame::max_display_mastering_luminance)
        .def_readonly("min_display_mastering_luminance", &CapturedFrame::min_display_mastering_luminance)
        .def_readonly("has_mastering_luminance", &CapturedFrame::has_mastering_luminance)
        .def_readonly("max_content_light_level", &CapturedFrame::max_content_light_level)
        .def_readonly("has_max_cll", &CapturedFrame::has_max_cll)
        .def_readonly("max_frame_average_light_level", &CapturedFrame::max_frame_average_light_level)
        .def_readonly("has_max_fall", &CapturedFrame::has_max_fall)
        .def_readonly("has_timecode", &CapturedFrame::has_timecode)
        .def_readonly("timecode_hours", &CapturedFrame::timecode_hours)
        .def_readonly("timecode_minutes", &CapturedFrame::timecode_minutes)
        .def_readonly("timecode_seconds", &CapturedFrame::timecode_seconds)
        .def_readonly("timecode_frames", &CapturedFrame::timecode_frames)
        .def_readonly("timecode_is_drop_frame", &CapturedFrame::timecode_is_drop_frame);
}

}  // namespace vidmora
