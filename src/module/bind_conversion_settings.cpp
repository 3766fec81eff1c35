// Module functions for the conversions' threads and the kernels' tier.
#include "bindings.h"
#include "convert/cpu_tier.h"
#include "convert/row_pool.h"

namespace vidmora {

void bind_conversion_settings(py::module_& m) {
    m.def("set_conversion_threads", &convert::set_conversion_threads,
          "Set the number of threads a conversion function may use (the calling thread included); 1 converts on "
          "the calling thread alone, 0 restores the default (VIDMORA_CONVERSION_THREADS, else the processors "
          "available to the process)",
          py::arg("threads"));
    m.def("get_conversion_threads", &convert::conversion_threads,
          "Get the number of threads a conversion function may use (the calling thread included)");
    m.def(
        "get_cpu_tier", [] { return std::string(convert::cpu_tier_name(convert::cpu_tier())); },
        "Get the instruction-set tier of the conversion kernels in use: 'portable', 'avx2' or 'avx512' "
        "(the processor's best, capped by VIDMORA_CPU_TIER)");
    // The workers are joined before the interpreter goes away; a conversion
    // made after this starts them again, and they are joined at exit.
    py::module_::import("atexit").attr("register")(py::cpp_function(&convert::shutdown_row_pool));
}

}  // namespace vidmora
