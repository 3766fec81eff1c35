// Registration of the module's classes, enumerations, records and functions,
// one family per source file. module.cpp calls these in the order in which
// the names appear in the module.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "constructed.h"

namespace vidmora {

namespace py = pybind11;

// The interrupt check of the device methods' waits: runs the handlers of
// signals that arrived (which needs the interpreter lock, held by every call)
// and says stop when one raised. The exception stays set for the caller to
// raise.
inline bool signal_raised() { return PyErr_CheckSignals() != 0; }

void bind_enums(py::module_& m);
void bind_records(py::module_& m);
void bind_output(py::module_& m);
void bind_audio(py::module_& m);
void bind_device_capabilities(py::module_& m);
void bind_bgra(py::module_& m);
void bind_v210_encoders(py::module_& m);
void bind_rgb10_encoders(py::module_& m);
void bind_rgb12_encoders(py::module_& m);
void bind_v210_decoders(py::module_& m);
void bind_2vuy_decoders(py::module_& m);
void bind_2vuy_encoders(py::module_& m);
void bind_2vuy_unpack(py::module_& m);
void bind_rgb10_decoders(py::module_& m);
void bind_rgb12_decoders(py::module_& m);
void bind_captured_frame(py::module_& m);
void bind_input(py::module_& m);
void bind_conversion_settings(py::module_& m);
void bind_allow_threads(py::module_& m);
void bind_devices(py::module_& m);
// After every class is made: see printable.cpp.
void make_reprs_hashable(py::module_& m);

}  // namespace vidmora
