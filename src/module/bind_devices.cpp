// DeviceInfo, list_devices and find_device.
#include <string>
#include <tuple>

#include <pybind11/stl.h>

#include "bindings.h"
#include "log_delivery.h"
#include "record_values.h"
#include "sdk/device_identity.h"
#include "sdk/loader.h"

namespace vidmora {

using namespace DeckLink;

namespace {

// "0: 'Name' (model 'Model', persistent ID 0x...)" for each device.
std::string listing(const std::vector<DeviceInfo>& devices) {
    // An empty list may mean that no device is attached or that the driver library has a problem;
    // any problem text is added in brackets so that the user can tell these apart.
    if (devices.empty()) {
        const std::string& problem = sdk::library_problem();
        return "no devices" + (problem.empty() ? std::string() : " (" + problem + ")");
    }
    std::string text = "devices:";
    for (const DeviceInfo& d : devices) {
        // Names go through Python's repr, so quotes, trailing spaces and control characters become
        // visible and can be copied into a find_device call. The ID goes through Python's hex: 255
        // is shown as 0xff, and a device without an ID shows none.
        text += "\n  " + std::to_string(d.index) + ": " + py::repr(py::str(d.name)).cast<std::string>() +
                " (model " + py::repr(py::str(d.model)).cast<std::string>() + ", persistent ID " +
                (d.persistent_id ? py::str(py::module_::import("builtins").attr("hex")(*d.persistent_id))
                                       .cast<std::string>()
                                 : std::string("none")) +
                ")";
    }
    return text;
}

}  // namespace

void bind_devices(py::module_& m) {
    py::class_<DeviceInfo> info(m, "DeviceInfo");
    bind_value_record(info,
                      std::make_tuple(field("index", &DeviceInfo::index), field("name", &DeviceInfo::name),
                                      field("model", &DeviceInfo::model),
                                      field("persistent_id", &DeviceInfo::persistent_id),
                                      field("has_input", &DeviceInfo::has_input),
                                      field("has_output", &DeviceInfo::has_output)),
                      true);

    m.def(
        "list_devices",
        [] {
            // Declared first, so it is destroyed last and spans the whole device query.
            MessageDelivery delivery;
            return sdk::describe_devices();
        },
        "List the devices in the driver's order, with their names, models and persistent IDs");
    m.def(
        "find_device",
        [](const py::object& key) {
            // A str is a name, an int (not a bool) a persistent ID; an int
            // beyond 64 bits is no device's.
            const bool name = PyUnicode_Check(key.ptr());
            // True and False are ints to Python and would otherwise be looked up as the IDs 1 and
            // 0, so they are refused along with the other types.
            if (!name && (!PyLong_Check(key.ptr()) || PyBool_Check(key.ptr()))) {
                throw py::type_error(std::string("find_device() takes a persistent ID (int) or a name (str), not ") +
                                     Py_TYPE(key.ptr())->tp_name);
            }
            MessageDelivery delivery;
            // One snapshot serves both the search and the error text, so the message lists exactly
            // the devices that were searched.
            const std::vector<DeviceInfo> devices = sdk::describe_devices();
            std::optional<std::int32_t> found;
            if (name) {
                found = sdk::find_device(devices, key.cast<std::string>());
            } else {
                int overflow = 0;
                // A result of -1 is ambiguous: it can be the key itself, a failed conversion or a
                // value out of range. The pending Python error identifies the failure and the
                // overflow flag the range. For 2**70 the flag is set without an error, so found
                // stays empty and the lookup ends in LookupError.
                const long long id = PyLong_AsLongLongAndOverflow(key.ptr(), &overflow);
                if (id == -1 && PyErr_Occurred()) throw py::error_already_set();
                if (!overflow) found = sdk::find_device(devices, static_cast<std::int64_t>(id));
            }
            // Zero is a valid index, so the optional is tested for having a value and not for the
            // value itself.
            if (found) return *found;
            const std::string text =
                "no device has the persistent ID or name " + py::repr(key).cast<std::string>() + "; " +
                listing(devices);
            // pybind11's own exceptions map to the subclasses IndexError and KeyError, so the
            // plain LookupError is set through the C API. It must be pending before
            // error_already_set is constructed, which picks it up.
            PyErr_SetString(PyExc_LookupError, text.c_str());
            throw py::error_already_set();
        },
        "Index of the device whose persistent ID (an int) or display name (a str) is key, else of the first "
        "whose model name is; LookupError when none is",
        py::arg("key"));
}

}  // namespace vidmora
