// vidmora_virtual: the devices and their display modes.
#include <cstdint>
#include <pybind11/stl.h>

#include "control_common.h"

namespace vidmora::virtualcard::control {

namespace {

// The longest frame duration and the largest time scale of a mode: any
// positive 64-bit value, as a driver's modes may report (the card's own
// times go through 128-bit rescaling).
constexpr std::int64_t kMaxTimeValue = INT64_MAX;

// A property of a numeric field whose values must lie in [low, high].
template <class C, class M>
void def_checked(py::class_<C>& cls, const char* name, M C::*member, std::int64_t low, std::int64_t high) {
    // The setter takes a raw handle, so whole_arg sees a Python integer of any size and raises
    // ValueError with the field's name and range. The lambda keeps name as a pointer, so callers
    // must pass text that outlives the class, such as a literal.
    cls.def_property(
        name, [member](const C& c) { return c.*member; },
        [member, name, low, high](C& c, const py::handle& value) {
            // The cast comes after the range check, so low and high must themselves fit the
            // field's type M.
            c.*member = static_cast<M>(whole_arg(value, name, low, high));
        });
}

}  // namespace

// Registers the two configuration classes, then the functions that exchange lists of them with the
// card. A configuration is a plain value on the Python side: changing one has no effect on the
// card until it is passed to configure.
void bind_devices(py::module_& m) {
    py::class_<ModeConfig> mode_config(m, "ModeConfig");
    mode_config
        .def(py::init([](py::object mode, std::string name, const py::handle& width, const py::handle& height,
                         const py::handle& frame_duration, const py::handle& time_scale, py::list pixel_formats) {
                 ModeConfig c;
                 // The mode may be a four-character string or an integer here, whereas assigning
                 // the mode property later does not go through code_of.
                 c.mode = code_of(mode);
                 c.name = std::move(name);
                 c.width = static_cast<std::int32_t>(whole_arg(width, "width", 1, kMaxRaster));
                 c.height = static_cast<std::int32_t>(whole_arg(height, "height", 1, kMaxRaster));
                 c.frame_duration = whole_arg(frame_duration, "frame_duration", 1, kMaxTimeValue);
                 c.time_scale = whole_arg(time_scale, "time_scale", 1, kMaxTimeValue);
                 for (auto f : pixel_formats) c.pixel_formats.push_back(code_of(f));
                 // An omitted or empty list means the card's own formats. This applies only at
                 // construction: an empty list assigned to the property afterwards stays empty.
                 if (c.pixel_formats.empty()) c.pixel_formats = card_pixel_formats();
                 return c;
             }),
             py::arg("mode"), py::arg("name"), py::arg("width"), py::arg("height"), py::arg("frame_duration"),
             py::arg("time_scale"), py::arg("pixel_formats") = py::list())
        .def_readwrite("mode", &ModeConfig::mode)
        .def_readwrite("name", &ModeConfig::name);
    def_checked(mode_config, "width", &ModeConfig::width, 1, kMaxRaster);
    def_checked(mode_config, "height", &ModeConfig::height, 1, kMaxRaster);
    def_checked(mode_config, "frame_duration", &ModeConfig::frame_duration, 1, kMaxTimeValue);
    def_checked(mode_config, "time_scale", &ModeConfig::time_scale, 1, kMaxTimeValue);
    // Reading pixel_formats builds a new Python list from the vector, so appending to that list
    // does not change the configuration; assign a whole list instead. The same holds for
    // DeviceConfig.modes.
    mode_config
        .def_readwrite("pixel_formats", &ModeConfig::pixel_formats)
        .def("__repr__", [](const ModeConfig& c) {
            // The last part is the frame rate as a fraction: a time_scale of 30000 with a
            // frame_duration of 1001 prints 30000/1001.
            return "ModeConfig('" + fourcc_text(c.mode) + "', '" + c.name + "', " + std::to_string(c.width) + "x" +
                   std::to_string(c.height) + ", " + std::to_string(c.time_scale) + "/" +
                   std::to_string(c.frame_duration) + ")";
        });

    py::class_<DeviceConfig> device_config(m, "DeviceConfig");
    device_config
        .def(py::init([](py::kwargs kwargs) {
                 DeviceConfig c;
                 c.modes = Card::standard_modes();
                 // py::cast copies c into a Python object, so each keyword goes through the
                 // property registered for it, with its conversion and range check. For example,
                 // max_audio_channels=65 raises ValueError just as the assignment would.
                 py::object self = py::cast(c);
                 for (auto [key, value] : kwargs) {
                     // Checked first so that an unknown keyword gives TypeError, as for an
                     // ordinary Python call, rather than the AttributeError of setattr.
                     if (!py::hasattr(self, key)) {
                         throw py::type_error("DeviceConfig has no field " + key.cast<std::string>());
                     }
                     py::setattr(self, key, value);
                 }
                 // The keywords changed self, not c, so the result has to be read back from self.
                 return self.cast<DeviceConfig>();
             }),
             "A device with the standard modes; keyword arguments set fields")
        .def_readwrite("name", &DeviceConfig::name)
        .def_readwrite("model", &DeviceConfig::model)
        .def_readwrite("invalid_name", &DeviceConfig::invalid_name)
        .def_readwrite("null_names", &DeviceConfig::null_names)
        .def_readwrite("modes", &DeviceConfig::modes)
        .def_readwrite("has_output", &DeviceConfig::has_output)
        .def_readwrite("has_input", &DeviceConfig::has_input)
        .def_readwrite("has_configuration", &DeviceConfig::has_configuration)
        .def_readwrite("has_attributes", &DeviceConfig::has_attributes)
        .def_readwrite("has_edid", &DeviceConfig::has_edid)
        .def_readwrite("format_detection", &DeviceConfig::format_detection)
        .def_readwrite("has_persistent_id", &DeviceConfig::has_persistent_id)
        .def("__repr__", [](const DeviceConfig& c) {
            return "DeviceConfig(name='" + c.name + "', " + std::to_string(c.modes.size()) + " modes)";
        });
    // Connection bits (BMDVideoConnection is 32 bits wide).
    def_checked(device_config, "input_connections", &DeviceConfig::input_connections, 0, INT64_MAX);
    def_checked(device_config, "output_connections", &DeviceConfig::output_connections, 0, INT64_MAX);
    def_checked(device_config, "input_connection", &DeviceConfig::input_connection, 0, UINT32_MAX);
    // The 'mach' attribute.
    def_checked(device_config, "max_audio_channels", &DeviceConfig::max_audio_channels, 0, 64);

    m.def("standard_modes", &Card::standard_modes, "The display modes of the default devices");
    m.def("default_devices", &Card::default_devices,
          "The three devices the card has when nothing is configured (the third without format detection)");
    m.def("configure",
          [](std::vector<DeviceConfig> devices) {
              // The list was already converted to C++ values before this body ran, so nothing
              // touches a Python object while the interpreter lock is released. The lock is taken
              // again when without_gil returns or throws.
              without_gil([&] {
                  card().configure(std::move(devices));
                  return 0;
              });
          },
          py::arg("devices"), "Replace the card's devices (index = position in the list)");
    m.def("devices", [] { return card().device_configs(); }, "The configured devices");
    m.def("reset",
          [] {
              without_gil([] {
                  card().reset();
                  return 0;
              });
          },
          "Default devices, no failures, empty call log and frame history, default options and driver version");
    m.def(
        "set_in_use",
        [](int index, bool in_use) {
            auto d = card().device(index);
            if (!d) throw py::index_error("no device " + std::to_string(index));
            // in_use is written under the device's mutex. The interpreter lock is held during the
            // wait, so code holding this mutex must not wait for Python.
            std::lock_guard lock(d->mutex);
            d->in_use = in_use;
        },
        py::arg("device"), py::arg("in_use") = true,
        "Mark a device as opened by another program: EnableVideoOutput and EnableVideoInput answer E_ACCESSDENIED");

    m.def(
        "set_driver_version",
        [](py::object version) {
            std::int64_t v = 0;
            if (py::isinstance<py::str>(version)) {
                // "M.m.p" (or "M.m"): each part 0-255.
                const std::string text = version.cast<std::string>();
                // The zeros supply the point number when only "M.m" is given: "12.0" becomes
                // 0x0C000000.
                std::int64_t parts[3] = {0, 0, 0};
                std::size_t n = 0, pos = 0;
                // Takes one part per round and stops after the part that has no dot behind it. pos
                // is at most text.size(), which substr accepts, so "12." yields an empty last part
                // and is refused.
                for (;;) {
                    const std::size_t dot = text.find('.', pos);
                    const std::string part = text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
                    // The order matters: n >= 3 stops a fourth part before it could be written
                    // past the array, and the length and digit tests ensure that std::stoi gets
                    // one to three digits, so it can neither fail nor overflow. "12.256" is
                    // refused and "012" counts as 12.
                    if (n >= 3 || part.empty() || part.size() > 3 ||
                        part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255) {
                        throw py::value_error("a driver version is 'major.minor.point': '" + text + "'");
                    }
                    parts[n++] = std::stoi(part);
                    if (dot == std::string::npos) break;
                    pos = dot + 1;
                }
                if (n < 2) throw py::value_error("a driver version is 'major.minor.point': '" + text + "'");
                // "12.2.2" gives 0x0C000000 | 0x00020000 | 0x00000200 = 0x0C020200; the lowest
                // byte stays 0.
                v = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8);
            } else {
                // An integer is checked only for fitting 32 bits and is kept as given, including
                // its lowest byte.
                v = version.cast<std::int64_t>();
                if (v < 0 || v > 0xFFFFFFFF) throw py::value_error("a driver version is 0xMMmmpp00");
            }
            // Reached only once the whole version has been accepted, so a refused one leaves the
            // previous value in place.
            card().driver_version = v;
        },
        py::arg("version"),
        "The driver version the card answers to, as 'M.m.p' or 0xMMmmpp00 (default '12.2.2'); older than 12.0, "
        "the devices do not answer the output's and input's identifiers");
    m.def("driver_version", [] { return card().driver_version.load(); },
          "The driver version the card answers to, as 0xMMmmpp00");

}

}  // namespace vidmora::virtualcard::control
