#include "bindings.h"

namespace vidmora {

void bind_2vuy_decoders(py::module_&) {}

}  // namespace vidmora
