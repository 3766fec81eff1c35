// get_device_capabilities.
#include "bindings.h"
#include "output/decklink_output.h"

namespace vidmora {

// Binds the library function directly, without a wrapping lambda; a call without arguments asks
// about device 0.
void bind_device_capabilities(py::module_& m) {
    m.def("get_device_capabilities", &DeckLink::get_device_capabilities,
          "Get device capabilities (name and supported input/output)", py::arg("device_index") = 0);
}

}  // namespace vidmora
