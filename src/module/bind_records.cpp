#include "bindings.h"
#include "types/records.h"

namespace vidmora {

using namespace DeckLink;

void bind_records(py::module_& m) {
    py::class_<HdrStaticMetadata>(m, "HdrStaticMetadata")
        .def(py::init<>())
        .def_readwrite("display_primaries_red_x", &HdrStaticMetadata::display_primaries_red_x)
        .def_readwrite("display_primaries_red_y", &HdrStaticMetadata::display_primaries_red_y)
        .def_readwrite("display_primaries_green_x", &HdrStaticMetadata::display_primaries_green_x)
        .def_readwrite("display_primaries_green_y", &HdrStaticMetadata::display_primaries_green_y)
        .def_readwrite("display_primaries_blue_x", &HdrStaticMetadata::display_primaries_blue_x)
        .def_readwrite("display_primaries_blue_y", &HdrStaticMetadata::display_primaries_blue_y)
        .def_readwrite("white_point_x", &HdrStaticMetadata::white_point_x)
        .def_readwrite("white_point_y", &HdrStaticMetadata::white_point_y)
        .def_readwrite("max_display_mastering_luminance", &HdrStaticMetadata::max_display_mastering_luminance)
        .def_readwrite("min_display_mastering_luminance", &HdrStaticMetadata::min_display_mastering_luminance)
        .def_readwrite("max_content_light_level", &HdrStaticMetadata::max_content_light_level)
        .def_readwrite("max_frame_average_light_level", &HdrStaticMetadata::max_frame_average_light_level);

    py::class_<VideoSettings>(m, "VideoSettings")
        .def(py::init<>())
        .def_readwrite("mode", &VideoSettings::mode)
        .def_readwrite("format", &VideoSettings::format)
        .def_readwrite("width", &VideoSettings::width)
        .def_readwrite("height", &VideoSettings::height)
        .def_readwrite("framerate", &VideoSettings::framerate)
        .def_readwrite("matrix", &VideoSettings::matrix)
        .def_readwrite("eotf", &VideoSettings::eotf);

    py::class_<OutputInfo>(m, "OutputInfo")
        .def(py::init<>())
        .def_readwrite("display_mode", &OutputInfo::display_mode)
        .def_readwrite("pixel_format", &OutputInfo::pixel_format)
        .def_readwrite("width", &OutputInfo::width)
        .def_readwrite("height", &OutputInfo::height)
        .def_readwrite("framerate", &OutputInfo::framerate)
        .def_readwrite("rgb444_mode_enabled", &OutputInfo::rgb444_mode_enabled)
        .def_readwrite("display_mode_name", &OutputInfo::display_mode_name)
        .def_readwrite("pixel_format_name", &OutputInfo::pixel_format_name);

    py::class_<DisplayModeInfo>(m, "DisplayModeInfo")
        .def(py::init<>())
        .def_readwrite("display_mode", &DisplayModeInfo::display_mode)
        .def_readwrite("name", &DisplayModeInfo::name)
        .def_readwrite("width", &DisplayModeInfo::width)
        .def_readwrite("height", &DisplayModeInfo::height)
        .def_readwrite("framerate", &DisplayModeInfo::framerate);

    py::class_<DeviceCapabilities>(m, "DeviceCapabilities")
        .def(py::init<>())
        .def_readwrite("name", &DeviceCapabilities::name)
        .def_readwrite("supports_input", &DeviceCapabilities::supports_input)
        .def_readwrite("supports_output", &DeviceCapabilities::supports_output);
}

}  // namespace vidmora
