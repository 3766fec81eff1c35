#include "bindings.h"

namespace vidmora {

void bind_rgb10_encoders(py::module_&) {}

}  // namespace vidmora
