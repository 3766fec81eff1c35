#include "bindings.h"

namespace vidmora {

void bind_2vuy_encoders(py::module_&) {}

}  // namespace vidmora
