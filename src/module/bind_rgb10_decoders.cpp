#include "bindings.h"

namespace vidmora {

void bind_rgb10_decoders(py::module_&) {}

}  // namespace vidmora
