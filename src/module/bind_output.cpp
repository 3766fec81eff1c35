#include "bindings.h"

namespace vidmora {

void bind_output(py::module_&) {}

}  // namespace vidmora
