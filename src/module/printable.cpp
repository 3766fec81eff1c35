// Records and enumerations that every printer can show.
//
// The binding layer installs a class's __repr__ as an `instancemethod`, a
// wrapper that cannot be hashed; pprint (and pytest's assertion output, which
// uses its own pprint) looks type(obj).__repr__ up in a dict of known reprs
// and fails with "TypeError: cannot use 'instancemethod' as a dict key". Each
// such __repr__ of the module's classes is replaced by a plain Python
// function that calls the same code: hashable, and bound as a method like
// any function.
#include <pybind11/eval.h>

#include "bindings.h"

namespace vidmora {

void make_reprs_hashable(py::module_& m) {
    py::dict scope;
    py::exec(R"(
def as_function(method, qualname):
    def __repr__(self):
        return method(self)
    __repr__.__qualname__ = qualname
    __repr__.__module__ = "vidmora"
    __repr__.__doc__ = method.__doc__
    return __repr__
)",
             scope);
    const py::object as_function = scope["as_function"];
    const py::object instancemethod = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyInstanceMethod_Type));
    for (const auto& item : m.attr("__dict__").cast<py::dict>()) {
        const py::handle cls = item.second;
        if (!PyType_Check(cls.ptr())) continue;
        const py::dict own = cls.attr("__dict__");
        if (!own.contains("__repr__")) continue;
        const py::object repr = own["__repr__"];
        if (!py::isinstance(repr, instancemethod)) continue;
        cls.attr("__repr__") =
            as_function(repr.attr("__func__"), cls.attr("__qualname__").cast<std::string>() + ".__repr__");
    }
}

}  // namespace vidmora
