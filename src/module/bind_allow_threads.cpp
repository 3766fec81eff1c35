// Module functions for the opt-in that lets other Python threads run during
// waits and conversions.
#include "bindings.h"
#include "host_call.h"

namespace vidmora {

void bind_allow_threads(py::module_& m) {
    m.def("set_allow_threads", &set_allow_threads,
          "Let other Python threads run while capture_frame and display_frame wait, during the scheduled "
          "playback calls and while the conversion functions convert (True), or hold the interpreter lock for "
          "the whole of every call (False, the default). Calls on one device object take turns either way, except "
          "that other threads' calls on an input run while its capture_frame waits (a stop ends that wait)",
          py::arg("allow"));
    m.def("get_allow_threads", &allow_threads,
          "Whether waits and conversions let other Python threads run (see set_allow_threads)");
}

}  // namespace vidmora
