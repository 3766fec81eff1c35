/*
 * Detects bound objects whose C++ value was never constructed, and prepares such objects to
 * receive their value once. The test throughout is pybind11's holder_constructed flag, kept per
 * bound base in the instance. The code relies on pybind11's detail namespace, so it has to be
 * checked again whenever that library is updated.
 */
#include "constructed.h"

#include <stdexcept>
#include <string>

namespace vidmora {

namespace {

// Names the type of the object itself, so an instance of a Python subclass is reported under the
// subclass's name.
[[noreturn]] void refuse(py::handle src) {
    throw py::type_error(std::string(Py_TYPE(src.ptr())->tp_name) +
                         " object is not initialized: its __init__() was not called");
}

// True when every C++ value of the instance (one per bound base) was
// constructed.
bool all_constructed(py::handle src) {
    // Empty for an object that is not an instance of a bound class.
    for (const auto& v_h : py::detail::values_and_holders(src.ptr())) {
        // A Python class derived from two bound classes holds two values, and one that is missing
        // is enough to fail.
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
    // A null handle, an unregistered type or an object of another class is no error here; the
    // caster that runs next decides about those.
    if (!src) return;
    const py::detail::type_info* info = py::detail::get_type_info(type);
    if (!info || !PyObject_TypeCheck(src.ptr(), info->type)) return;
    auto* inst = reinterpret_cast<py::detail::instance*>(src.ptr());
    // With false, a missing entry gives an empty result instead of an exception, and the next line
    // refuses it like an unmade value.
    const py::detail::value_and_holder v_h = inst->get_value_and_holder(info, false);
    if (!v_h.inst || !v_h.holder_constructed()) refuse(src);
}

py::detail::value_and_holder unmade_value(py::handle self, const std::type_info& type) {
    // With true, an unregistered type throws, so info is not null below.
    const py::detail::type_info* info = py::detail::get_type_info(type, true);
    if (!self || !PyObject_TypeCheck(self.ptr(), info->type)) {
        throw py::type_error(std::string("a ") + info->type->tp_name + " object is required");
    }
    auto* inst = reinterpret_cast<py::detail::instance*>(self.ptr());
    py::detail::value_and_holder v_h = inst->get_value_and_holder(info, true);
    if (v_h.holder_constructed()) {
        throw py::type_error(std::string(Py_TYPE(self.ptr())->tp_name) +
                             " object is initialized already: its value is set once, by __init__() or "
                             "__setstate__() (make a new object instead)");
    }
    // Memory the binding layer may have set aside for the value goes first.
    if (v_h) v_h.type->dealloc(v_h);
    // The slot is empty now. dealloc frees raw memory without running a destructor when no holder
    // was constructed, and resets the pointer that construct_once then fills.
    return v_h;
}

void make_plain_method(py::handle method) {
    const py::handle function = py::detail::get_function(method);
    if (!function || !PyCFunction_Check(function.ptr())) throw std::logic_error("not a bound function");
    // Overloads form a linked list, so each record is changed. Were the new-style flag left set,
    // the dispatcher would pass its own value_and_holder in place of the Python object that these
    // functions expect as self.
    for (auto* rec = py::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(function.ptr())); rec;
         rec = rec->next) {
        rec->is_constructor = false;
        rec->is_new_style_constructor = false;
    }
}

// Only classes already in the module are visited, so this has to run after they are registered.
void guard_conduits(py::module_& m) {
    for (const auto& item : m.attr("__dict__").cast<py::dict>()) {
        const py::handle value = item.second;
        // The type check comes first because the cast to PyTypeObject is valid only for a type
        // object.
        if (!PyType_Check(value.ptr()) || !py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(value.ptr()))) {
            continue;
        }
        // Looks in the class's own dict, so a class that merely inherits the method is skipped and
        // gets the guarded one from its base.
        if (!value.attr("__dict__").contains("_pybind11_conduit_v1_")) continue;
        // No sibling is given, so this replaces the old method instead of adding an overload to
        // it. It changes the class and not the module's dict, which leaves the running iteration
        // valid.
        value.attr("_pybind11_conduit_v1_") =
            py::cpp_function(&guarded_conduit, py::name("_pybind11_conduit_v1_"), py::is_method(value));
    }
}

}  // namespace vidmora
