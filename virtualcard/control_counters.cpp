// vidmora_virtual: live-object counters and the loaded library.
#include <pybind11/stl.h>
#include <dlfcn.h>

#include "control_common.h"

namespace vidmora::virtualcard::control {

// Reports the card's live objects, references and library file; the functions that read counters
// first call settle_card, so frames the card's thread is still dealing with do not blur the
// numbers.
void bind_counters(py::module_& m) {
    m.def("live_objects", [] {
        settle_card();
        py::dict d;
        // Works while the kinds are numbered from 0 without gaps up to Kind::Count, which also has
        // to match the size of the live array.
        for (int k = 0; k < static_cast<int>(Kind::Count); ++k) {
            d[py::str(kind_name(static_cast<Kind>(k)))] = counters().live[k].load();
        }
        return d;
    }, "Live card objects per kind");
    m.def("live_total", [] {
        settle_card();
        long n = 0;
        for (int k = 0; k < static_cast<int>(Kind::Count); ++k) n += counters().live[k].load();
        return n;
    }, "Live card objects of all kinds");
    m.def("live_references", [] { settle_card(); return counters().references.load(); },
          "Sum of the reference counts of the live card objects");
    m.def("program_references", [] { settle_card(); return counters().program_references.load(); },
          "References the card holds on the program's objects (frames, callbacks)");
    m.def("objects_created", [] { settle_card(); return counters().created.load(); }, "Card objects made so far");

    m.def("library_path", [] {
        Dl_info info{};
        // dladdr finds the loaded file that contains the address of card; on failure the result is
        // an empty string.
        if (::dladdr(reinterpret_cast<void*>(&card), &info) && info.dli_fname) return std::string(info.dli_fname);
        return std::string();
    }, "The file of the loaded card library");

}

}  // namespace vidmora::virtualcard::control
