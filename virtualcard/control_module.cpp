// vidmora_virtual: the Python control module of the virtual card. Importing
// it loads the card library (it is linked against it), which is how vidmora's
// loader then finds the card.
#include <dlfcn.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <stdexcept>

#include "card.h"

namespace py = pybind11;
using namespace vidmora::virtualcard;

namespace {

std::uint32_t code_of(const py::handle& value) {
    if (py::isinstance<py::str>(value)) {
        const std::string s = value.cast<std::string>();
        if (s.size() != 4) throw py::value_error("a FourCC has four characters: '" + s + "'");
        char c[5] = {s[0], s[1], s[2], s[3], 0};
        return vidmora::sdk::fourcc(c);
    }
    // Integers and enumeration members (anything with __int__ / __index__).
    return static_cast<std::uint32_t>(py::reinterpret_borrow<py::object>(value).attr("__index__")().cast<long long>());
}

std::string fourcc_text(std::uint32_t code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    return s;
}

// Result codes are shown to Python as unsigned 32-bit numbers (0x80000003).
std::uint32_t hr_out(vidmora::sdk::HRESULT hr) { return static_cast<std::uint32_t>(hr); }

py::dict call_dict(const CallRecord& c) {
    py::dict d;
    d["device"] = c.device;
    d["op"] = c.op;
    d["args"] = py::tuple(py::cast(c.args));
    d["result"] = hr_out(c.result);
    return d;
}

}  // namespace

namespace vidmora::virtualcard {
void bind_input_control(py::module_& m);  // control_input.cpp
}

PYBIND11_MODULE(vidmora_virtual, m, py::mod_gil_not_used()) {
    m.doc() = "Control of the virtual card: devices, recorded output, failures on demand, live-object counters";

    m.attr("S_OK") = 0u;
    m.attr("E_INVALIDARG") = hr_out(vidmora::sdk::E_INVALIDARG);
    m.attr("E_NOINTERFACE") = hr_out(vidmora::sdk::E_NOINTERFACE);
    m.attr("E_FAIL") = hr_out(vidmora::sdk::E_FAIL);
    m.attr("E_ACCESSDENIED") = hr_out(vidmora::sdk::E_ACCESSDENIED);
    m.attr("E_OUTOFMEMORY") = hr_out(vidmora::sdk::E_OUTOFMEMORY);

    m.def("fourcc", [](const std::string& s) { return code_of(py::str(s)); }, py::arg("text"),
          "The 32-bit code of a four-character code ('v210' -> 0x76323130)");
    m.def("fourcc_text", &fourcc_text, py::arg("code"), "The four characters of a 32-bit code");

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
                 if (c.pixel_formats.empty()) {
                     for (const char* f : {"2vuy", "v210", "BGRA", "R10l", "R12L", "r210", "R12B"}) {
                         c.pixel_formats.push_back(code_of(py::str(f)));
                     }
                 }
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

    py::class_<OutputFrameRecord>(m, "OutputFrame")
        .def_readonly("device", &OutputFrameRecord::device)
        .def_readonly("sequence", &OutputFrameRecord::sequence)
        .def_readonly("width", &OutputFrameRecord::width)
        .def_readonly("height", &OutputFrameRecord::height)
        .def_readonly("row_bytes", &OutputFrameRecord::row_bytes)
        .def_readonly("pixel_format", &OutputFrameRecord::pixel_format)
        .def_readonly("flags", &OutputFrameRecord::flags)
        .def_readonly("mode", &OutputFrameRecord::mode)
        .def_readonly("rgb444", &OutputFrameRecord::rgb444)
        .def_readonly("on_card_thread", &OutputFrameRecord::on_card_thread)
        .def_readonly("has_metadata_extensions", &OutputFrameRecord::has_metadata_extensions)
        .def_property_readonly("ints",
                               [](const OutputFrameRecord& r) {
                                   py::dict d;
                                   for (auto& [id, v] : r.ints) d[py::str(fourcc_text(id))] = v;
                                   return d;
                               })
        .def_property_readonly("floats",
                               [](const OutputFrameRecord& r) {
                                   py::dict d;
                                   for (auto& [id, v] : r.floats) d[py::str(fourcc_text(id))] = v;
                                   return d;
                               })
        .def_property_readonly("probes",
                               [](const OutputFrameRecord& r) {
                                   py::dict d;
                                   for (auto& [name, v] : r.probes) {
                                       // Result codes as unsigned 32-bit numbers.
                                       d[py::str(name)] = v < 0 ? static_cast<std::int64_t>(hr_out(static_cast<vidmora::sdk::HRESULT>(v))) : v;
                                   }
                                   return d;
                               })
        .def_property_readonly("data",
                               [](const OutputFrameRecord& r) -> py::object {
                                   if (!r.bytes) return py::none();
                                   return py::bytes(reinterpret_cast<const char*>(r.bytes->data()), r.bytes->size());
                               })
        .def("__repr__", [](const OutputFrameRecord& r) {
            return "OutputFrame(device=" + std::to_string(r.device) + ", #" + std::to_string(r.sequence) + ", " +
                   std::to_string(r.width) + "x" + std::to_string(r.height) + " '" + fourcc_text(r.pixel_format) +
                   "')";
        });

    m.def("standard_modes", &Card::standard_modes, "The display modes of the default devices");
    m.def("default_devices", &Card::default_devices, "The two devices the card has when nothing is configured");
    m.def("configure", [](std::vector<DeviceConfig> devices) { card().configure(std::move(devices)); },
          py::arg("devices"), "Replace the card's devices (index = position in the list)");
    m.def("devices", [] { return card().device_configs(); }, "The configured devices");
    m.def("reset", [] { card().reset(); },
          "Default devices, no failures, empty call log and frame history, default options");

    m.def("operations", &Card::operations, "Names of the operations that can be made to fail");
    m.def(
        "fail",
        [](const std::string& op, std::int64_t times, std::int64_t after, int device, std::uint32_t code) {
            FailureRule rule;
            rule.op = op;
            rule.times = times;
            rule.after = after;
            rule.device = device;
            rule.code = static_cast<vidmora::sdk::HRESULT>(code);
            try {
                card().add_failure(std::move(rule));
            } catch (const std::invalid_argument& e) {
                throw py::value_error(e.what());
            }
        },
        py::arg("op"), py::arg("times") = -1, py::arg("after") = 0, py::arg("device") = -1,
        py::arg("code") = hr_out(vidmora::sdk::E_FAIL),
        "Make `op` fail with `code`: after `after` matching calls succeeded, the next `times` (-1: all) fail; "
        "device -1 matches any device");
    m.def("clear_failures", [] { card().clear_failures(); });

    m.def(
        "calls",
        [](py::object device, py::object op) {
            py::list out;
            for (const CallRecord& c : card().calls()) {
                if (!device.is_none() && c.device != device.cast<int>()) continue;
                if (!op.is_none() && c.op != op.cast<std::string>()) continue;
                out.append(call_dict(c));
            }
            return out;
        },
        py::arg("device") = py::none(), py::arg("op") = py::none(),
        "Logged calls, oldest first: dicts with device, op, args, result");
    m.def("clear_calls", [] { card().clear_calls(); });

    m.def("frames", [](int device) { return card().frames(device); }, py::arg("device") = -1,
          "Recorded output frames (the last history_limit per device), oldest first");
    m.def("clear_frames", [] { card().clear_frames(); });
    m.def("settle", [] { card().settle(); },
          "Wait until the card's thread has dealt with every frame it took (the readers here do so themselves)");

    m.def(
        "set_options",
        [](py::object record_bytes, py::object record_calls, py::object keep_last_frame, py::object history_limit,
           py::object display_thread) {
            Card& c = card();
            if (!record_bytes.is_none()) c.record_bytes = record_bytes.cast<bool>();
            if (!record_calls.is_none()) c.record_calls = record_calls.cast<bool>();
            if (!keep_last_frame.is_none()) c.keep_last_frame = keep_last_frame.cast<bool>();
            if (!history_limit.is_none()) c.history_limit = history_limit.cast<std::size_t>();
            if (!display_thread.is_none()) {
                const std::string t = display_thread.cast<std::string>();
                if (t == "caller") c.display_thread = DisplayThread::Caller;
                else if (t == "card") c.display_thread = DisplayThread::Card;
                else if (t == "alternate") c.display_thread = DisplayThread::Alternate;
                else throw py::value_error("display_thread is 'caller', 'card' or 'alternate'");
            }
        },
        py::arg("record_bytes") = py::none(), py::arg("record_calls") = py::none(),
        py::arg("keep_last_frame") = py::none(), py::arg("history_limit") = py::none(),
        py::arg("display_thread") = py::none(), "Change the options given; None leaves one as it is");
    m.def("options", [] {
        Card& c = card();
        py::dict d;
        d["record_bytes"] = c.record_bytes.load();
        d["record_calls"] = c.record_calls.load();
        d["keep_last_frame"] = c.keep_last_frame.load();
        d["history_limit"] = c.history_limit.load();
        const DisplayThread t = c.display_thread.load();
        d["display_thread"] = t == DisplayThread::Caller ? "caller" : t == DisplayThread::Card ? "card" : "alternate";
        return d;
    });

    m.def("live_objects", [] {
        card().settle();
        py::dict d;
        for (int k = 0; k < static_cast<int>(Kind::Count); ++k) {
            d[py::str(kind_name(static_cast<Kind>(k)))] = counters().live[k].load();
        }
        return d;
    }, "Live card objects per kind");
    m.def("live_total", [] {
        card().settle();
        long n = 0;
        for (int k = 0; k < static_cast<int>(Kind::Count); ++k) n += counters().live[k].load();
        return n;
    }, "Live card objects of all kinds");
    m.def("live_references", [] { card().settle(); return counters().references.load(); },
          "Sum of the reference counts of the live card objects");
    m.def("program_references", [] { card().settle(); return counters().program_references.load(); },
          "References the card holds on the program's objects (frames, callbacks)");
    m.def("objects_created", [] { card().settle(); return counters().created.load(); }, "Card objects made so far");

    m.def(
        "output_state",
        [](int index) {
            card().settle();
            auto d = card().device(index);
            if (!d) throw py::index_error("no device " + std::to_string(index));
            std::lock_guard lock(d->mutex);
            py::dict out;
            out["enabled"] = d->output.enabled;
            out["mode"] = d->output.mode;
            out["displayed"] = d->output.displayed;
            out["holding_frame"] = static_cast<bool>(d->output.held_frame);
            return out;
        },
        py::arg("device"), "enabled, mode, displayed (frames so far), holding_frame");
    m.def(
        "configuration",
        [](int index) {
            card().settle();
            auto d = card().device(index);
            if (!d) throw py::index_error("no device " + std::to_string(index));
            std::lock_guard lock(d->mutex);
            py::dict out;
            for (auto& [id, v] : d->config_flags) out[py::str(fourcc_text(id))] = v;
            for (auto& [id, v] : d->config_ints) out[py::str(fourcc_text(id))] = v;
            return out;
        },
        py::arg("device"), "The device's configuration settings by FourCC ('444o', 'vicn')");

    m.def("library_path", [] {
        Dl_info info{};
        if (::dladdr(reinterpret_cast<void*>(&card), &info) && info.dli_fname) return std::string(info.dli_fname);
        return std::string();
    }, "The file of the loaded card library");

    bind_input_control(m);
}
