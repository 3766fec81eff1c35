// The value records as Python values: one table of fields per record (name
// and member, in declared order) gives the attributes, equality by value,
// copying, pickling and a repr that shows the fields.
#pragma once

#include <cstddef>
#include <string>
#include <tuple>
#include <utility>

#include "bindings.h"

namespace vidmora {

template <class C, class M>
struct Field {
    const char* name;
    M C::*member;
    using type = M;
};

template <class C, class M>
constexpr Field<C, M> field(const char* name, M C::*member) {
    return {name, member};
}

// Equal when every field of the table is equal.
template <class T, class Fields>
bool fields_equal(const T& a, const T& b, const Fields& fields) {
    return std::apply([&](const auto&... f) { return ((a.*(f.member) == b.*(f.member)) && ...); }, fields);
}

// "name=repr(value), ..." of the table's fields.
template <class T, class Fields>
std::string fields_repr(const T& value, const Fields& fields) {
    std::string text;
    std::apply(
        [&](const auto&... f) {
            ((text += (text.empty() ? "" : ", ") + std::string(f.name) + "=" +
                      py::repr(py::cast(value.*(f.member))).template cast<std::string>()),
             ...);
        },
        fields);
    return text;
}

// The field values as a tuple, and back (a state of another length, or a
// value of the wrong type, raises).
template <class T, class Fields>
py::tuple fields_state(const T& value, const Fields& fields) {
    return std::apply([&](const auto&... f) { return py::make_tuple(value.*(f.member)...); }, fields);
}

template <class T, class Fields>
void set_fields(T& value, const py::tuple& state, std::size_t first, const Fields& fields) {
    constexpr std::size_t n = std::tuple_size_v<Fields>;
    if (state.size() != first + n) throw py::value_error("state has the wrong number of fields");
    std::size_t i = first;
    std::apply(
        [&](const auto&... f) {
            ((value.*(f.member) = state[i++].template cast<typename std::decay_t<decltype(f)>::type>()), ...);
        },
        fields);
}

// Equality (and so no hash: the records are mutable), copy, deep copy,
// pickling for every protocol and a repr, from the functions given.
// `get_state` gives a tuple, `from_state` a new value from one.
template <class T, class Equal, class Repr, class GetState, class FromState>
void add_value_behaviour(py::class_<T>& cls, Equal equal, Repr repr, GetState get_state, FromState from_state) {
    cls.def("__eq__",
            [equal](const T& self, const py::object& other) -> py::object {
                if (!py::isinstance<T>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                return py::bool_(equal(self, other.cast<const T&>()));
            })
        .def("__copy__", [](const T& self) { return T(self); })
        .def("__deepcopy__", [](const T& self, const py::dict&) { return T(self); }, py::arg("memo"))
        .def(py::pickle(get_state, from_state))
        // Rebuilt by the class's own __new__ and __setstate__ in every
        // protocol (the default for protocols 0 and 1 would call
        // object.__new__, which cannot make a bound class).
        .def("__reduce_ex__",
             [](const py::object& self, int) {
                 static_cast<void>(self.cast<const T&>());  // a made value only
                 return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                                       py::make_tuple(py::type::of(self)), self.attr("__getstate__")());
             },
             py::arg("protocol"))
        .def("__repr__", [repr](const py::object& self) {
            const T& value = self.cast<const T&>();
            return py::type::of(self).attr("__name__").cast<std::string>() + "(" + repr(value) + ")";
        });
}

// A record whose fields are all in the table.
template <class T, class Fields>
void bind_value_record(py::class_<T>& cls, const Fields& fields, bool writable) {
    std::apply(
        [&](const auto&... f) {
            if (writable) {
                (cls.def_readwrite(f.name, f.member), ...);
            } else {
                (cls.def_readonly(f.name, f.member), ...);
            }
        },
        fields);
    add_value_behaviour(
        cls, [fields](const T& a, const T& b) { return fields_equal(a, b, fields); },
        [fields](const T& v) { return fields_repr(v, fields); },
        [fields](const T& v) { return fields_state(v, fields); },
        [fields](const py::tuple& state) {
            T value;
            set_fields(value, state, 0, fields);
            return value;
        });
}

}  // namespace vidmora
