#include "bindings.h"

namespace vidmora {

void bind_rgb12_encoders(py::module_&) {}

}  // namespace vidmora
