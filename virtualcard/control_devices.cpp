// vidmora_virtual: the devices and their display modes.
#include <pybind11/stl.h>

#include "control_common.h"

namespace vidmora::virtualcard::control {

void bind_devices(py::module_& m) {
    py::class_<ModeConfig>(m, "ModeConfig")
        .def(py::init([](py::object mode, std::string name, std::int32_t width, std::int32_t height,
                         std::int64_t frame_duration, std::int64_t time_scale, py::list pixel_formats) {
                 ModeConfig c;
                 c.mode = code_of(mode);
                 c.name = std::move(name);
                 c.width = width;
                 c.height = height;
                 c.frame_duration = frame_duration;
                 c.time_scale = time_scale;
                 for (auto f : pixel_formats) c.pixel_formats.push_back(code_of(f));
                 if (c.pixel_formats.empty()) c.pixel_formats = card_pixel_formats();
                 return c;
             }),
             py::arg("mode"), py::arg("name"), py::arg("width"), py::arg("height"), py::arg("frame_duration"),
             py::arg("time_scale"), py::arg("pixel_formats") = py::list())
        .def_readwrite("mode", &ModeConfig::mode)
        .def_readwrite("name", &ModeConfig::name)
        .def_readwrite("width", &ModeConfig::width)
        .def_readwrite("height", &ModeConfig::height)
        .def_readwrite("frame_duration", &ModeConfig::frame_duration)
        .def_readwrite("time_scale", &ModeConfig::time_scale)
        .def_readwrite("pixel_formats", &ModeConfig::pixel_formats)
        .def("__repr__", [](const ModeConfig& c) {
            return "ModeConfig('" + fourcc_text(c.mode) + "', '" + c.name + "', " + std::to_string(c.width) + "x" +
                   std::to_string(c.height) + ", " + std::to_string(c.time_scale) + "/" +
                   std::to_string(c.frame_duration) + ")";
        });

    py::class_<DeviceConfig>(m, "DeviceConfig")
        .def(py::init([](py::kwargs kwargs) {
                 DeviceConfig c;
                 c.modes = Card::standard_modes();
                 py::object self = py::cast(c);
                 for (auto [key, value] : kwargs) {
                     if (!py::hasattr(self, key)) {
                         throw py::type_error("DeviceConfig has no field " + key.cast<std::string>());
                     }
                     py::setattr(self, key, value);
                 }
                 return self.cast<DeviceConfig>();
             }),
             "A device with the standard modes; keyword arguments set fields")
        .def_readwrite("name", &DeviceConfig::name)
        .def_readwrite("model", &DeviceConfig::model)
        .def_readwrite("invalid_name", &DeviceConfig::invalid_name)
        .def_readwrite("null_names", &DeviceConfig::null_names)
        .def_readwrite("input_connections", &DeviceConfig::input_connections)
        .def_readwrite("output_connections", &DeviceConfig::output_connections)
        .def_readwrite("input_connection", &DeviceConfig::input_connection)
        .def_readwrite("modes", &DeviceConfig::modes)
        .def_readwrite("has_output", &DeviceConfig::has_output)
        .def_readwrite("has_input", &DeviceConfig::has_input)
        .def_readwrite("has_configuration", &DeviceConfig::has_configuration)
        .def_readwrite("has_attributes", &DeviceConfig::has_attributes)
        .def_readwrite("has_edid", &DeviceConfig::has_edid)
        .def("__repr__", [](const DeviceConfig& c) {
            return "DeviceConfig(name='" + c.name + "', " + std::to_string(c.modes.size()) + " modes)";
        });

    m.def("standard_modes", &Card::standard_modes, "The display modes of the default devices");
    m.def("default_devices", &Card::default_devices, "The two devices the card has when nothing is configured");
    m.def("configure", [](std::vector<DeviceConfig> devices) { card().configure(std::move(devices)); },
          py::arg("devices"), "Replace the card's devices (index = position in the list)");
    m.def("devices", [] { return card().device_configs(); }, "The configured devices");
    m.def("reset", [] { card().reset(); },
          "Default devices, no failures, empty call log and frame history, default options");

}

}  // namespace vidmora::virtualcard::control
