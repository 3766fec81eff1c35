// `with` for the device classes: entering gives the object itself, leaving
// (also by an exception, which goes on) calls cleanup(). An object is
// entered once; a second `with` on it, nested or later, raises RuntimeError.
#pragma once

#include <string>

#include "bindings.h"
#include "host_call.h"

namespace vidmora {

template <class T>
void add_context_manager(py::class_<T>& cls) {
    cls.def("__enter__", [](const py::object& self) {
        T& device = self.cast<T&>();
        if (device.host_calls.entered.exchange(true)) {
            throw std::runtime_error(py::type::of(self).attr("__name__").cast<std::string>() +
                                     " object was entered by a with block before: an object is used in one "
                                     "with block only (leaving it cleans the object up)");
        }
        return self;
    });
    cls.def(
        "__exit__",
        [](T& self, const py::object&, const py::object&, const py::object&) {
            HostCall call(self.host_calls, false);
            self.cleanup();
            return false;
        },
        py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"));
}

}  // namespace vidmora
