#include "bindings.h"

namespace vidmora {

void bind_v210_encoders(py::module_&) {}

}  // namespace vidmora
