#include "bindings.h"

namespace vidmora {

void bind_v210_decoders(py::module_&) {}

}  // namespace vidmora
