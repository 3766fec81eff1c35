#include "bindings.h"

namespace vidmora {

void bind_input(py::module_&) {}

}  // namespace vidmora
