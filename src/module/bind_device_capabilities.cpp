#include "bindings.h"

namespace vidmora {

void bind_device_capabilities(py::module_&) {}

}  // namespace vidmora
