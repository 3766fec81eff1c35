#include "bindings.h"

namespace vidmora {

void bind_2vuy_unpack(py::module_&) {}

}  // namespace vidmora
