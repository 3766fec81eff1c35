#include "constructed.h"

#include <string>

namespace vidmora {

namespace {

[[noreturn]] void refuse(py::handle src) {
    throw py::type_error(std::string(Py_TYPE(src.ptr())->tp_name) +
                         " object is not initialized: its __init__() was not called");
}

// True when every C++ value of the instance (one per bound base) was
// constructed.
bool all_constructed(py::handle src) {
    // Empty for an object that is not an instance of a bound class.
    for (const auto& v_h : py::detail::values_and_holders(src.ptr())) {
        if (!v_h.holder_constructed()) return false;
    }
    return true;
}

py::object guarded_conduit(py::handle self, const py::object& abi_id, const py::object& type_info,
                           const py::object& pointer_kind) {
    if (!all_constructed(self)) refuse(self);
    return py::detail::cpp_conduit_method(self, abi_id.cast<py::bytes>(), type_info.cast<py::capsule>(),
                                          pointer_kind.cast<py::bytes>());
}

}  // namespace

void require_constructed(py::handle src, const std::type_info& type) {
    if (!src) return;
    const py::detail::type_info* info = py::detail::get_type_info(type);
    if (!info || !PyObject_TypeCheck(src.ptr(), info->type)) return;
    auto* inst = reinterpret_cast<py::detail::instance*>(src.ptr());
    const py::detail::value_and_holder v_h = inst->get_value_and_holder(info, false);
    if (!v_h.inst || !v_h.holder_constructed()) refuse(src);
}

void guard_conduits(py::module_& m) {
    for (const auto& item : m.attr("__dict__").cast<py::dict>()) {
        const py::handle value = item.second;
        if (!PyType_Check(value.ptr()) || !py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(value.ptr()))) {
            continue;
        }
        if (!value.attr("__dict__").contains("_pybind11_conduit_v1_")) continue;
        value.attr("_pybind11_conduit_v1_") =
            py::cpp_function(&guarded_conduit, py::name("_pybind11_conduit_v1_"), py::is_method(value));
    }
}

}  // namespace vidmora
