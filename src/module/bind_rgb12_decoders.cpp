#include "bindings.h"

namespace vidmora {

void bind_rgb12_decoders(py::module_&) {}

}  // namespace vidmora
