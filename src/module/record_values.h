// The value records as Python values: one table of fields per record (name
// and member, in declared order) gives the attributes (assignment and
// unpickling convert and refuse values by one rule), equality by value,
// copying, pickling and a repr that shows the fields.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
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

// The Python class name of record T, for messages.
template <class T>
std::string record_name() {
    return py::detail::get_type_info(typeid(T), true)->type->tp_name;
}

template <class M>
struct is_optional : std::false_type {};
template <class M>
struct is_optional<std::optional<M>> : std::true_type {};

// What a field of type M takes, for messages.
template <class M>
std::string field_kind() {
    if constexpr (std::is_same_v<M, bool>) {
        return "bool";
    } else if constexpr (std::is_integral_v<M>) {
        return "an int from " + std::to_string(std::numeric_limits<M>::min()) + " to " +
               std::to_string(std::numeric_limits<M>::max());
    } else if constexpr (std::is_floating_point_v<M>) {
        return "float";
    } else if constexpr (std::is_same_v<M, std::string>) {
        return "str";
    } else if constexpr (is_optional<M>::value) {
        return field_kind<typename M::value_type>() + " or None";
    } else {  // an enumeration
        return py::detail::get_type_info(typeid(M), true)->type->tp_name;
    }
}

// The value of field `name` of record T from a Python object, by the rules of
// assigning the attribute: anything else raises TypeError. Text fields take
// str only (text that cannot be encoded as UTF-8, lone surrogates, is
// refused too): bytes would be kept unchecked, and bytes that are not UTF-8
// could then never be read back, shown or pickled.
template <class T, class M>
M field_value(py::handle src, const char* name) {
    py::detail::make_caster<M> conv;
    const bool text_ok = !std::is_same_v<M, std::string> || PyUnicode_Check(src.ptr());
    if (!text_ok || !conv.load(src, true)) {
        const std::string what = record_name<T>() + "." + name + " must be ";
        if (text_ok && std::is_same_v<M, std::string>) throw py::type_error(what + "text that UTF-8 can encode");
        throw py::type_error(what + field_kind<M>() + ", not " + Py_TYPE(src.ptr())->tp_name);
    }
    return py::detail::cast_op<M>(std::move(conv));
}

// The field values as a tuple, and back (a state of another length raises
// ValueError, a value of the wrong type TypeError).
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
            ((value.*(f.member) = field_value<T, typename std::decay_t<decltype(f)>::type>(state[i++], f.name)),
             ...);
        },
        fields);
}

// What a Python subclass adds to a record: its instance attributes (and
// slots), as object.__getstate__ gives them; None when there are none. An
// object of the bound class itself has none (and its class is left alone:
// object.__getstate__ notes the slot names in the class).
template <class T>
py::object instance_state(py::handle self) {
    if (Py_TYPE(self.ptr()) == py::detail::get_type_info(typeid(T), true)->type) return py::none();
    py::object state = py::module_::import("builtins").attr("object").attr("__getstate__")(self);
    if (py::isinstance<py::dict>(state) && py::len(state) == 0) return py::none();
    return state;
}

// Puts back what instance_state gave, as pickle and copy do.
inline void restore_instance_state(py::handle self, const py::object& state) {
    if (state.is_none()) return;
    py::object dict = state;
    py::object slots = py::none();
    if (py::isinstance<py::tuple>(state) && py::len(state) == 2) {
        dict = state[py::int_(0)];
        slots = state[py::int_(1)];
    }
    if (!dict.is_none()) self.attr("__dict__").attr("update")(dict);
    if (!slots.is_none()) {
        for (const auto& item : slots.cast<py::dict>()) py::setattr(self, item.first, item.second);
    }
}

// A record's state: the tuple of its fields, or, for an object of a
// subclass with attributes of its own, (fields, instance state).
inline bool has_instance_state(const py::tuple& state) {
    return state.size() == 2 && py::isinstance<py::tuple>(state[0]);
}

// A copy of `self` of the same class, with its instance attributes: copied
// as they are, or deep-copied with `memo` (a dict, else None).
template <class T>
py::object record_copy(const py::object& self, const py::object& memo) {
    T value = self.cast<const T&>();
    py::object cls = py::type::of(self);
    py::object made = cls.attr("__new__")(cls);
    construct_once(made, std::move(value));
    py::object extra = instance_state<T>(self);
    if (!memo.is_none()) {
        memo[py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(self.ptr()))] = made;
        extra = py::module_::import("copy").attr("deepcopy")(extra, memo);
    }
    restore_instance_state(made, extra);
    return made;
}

// Equality (and so no hash: the records are mutable), copy, deep copy,
// pickling for every protocol and a repr, from the functions given.
// `get_state` gives the tuple of the fields, `from_state` a new value from
// one. A record's value is made once: by __init__ (the defaults) or by
// __setstate__ on an object made by __new__ alone; either on a record that
// holds its value already raises TypeError. Copies keep the class and the
// instance attributes of a subclass.
template <class T, class Equal, class Repr, class GetState, class FromState>
void add_value_behaviour(py::class_<T>& cls, Equal equal, Repr repr, GetState get_state, FromState from_state) {
    def_maker(cls, "__init__", [](py::handle self) { construct_once(self, T{}); });
    def_maker(
        cls, "__setstate__",
        [from_state](py::handle self, const py::tuple& state) {
            static_cast<void>(unmade_value(self, typeid(T)));  // refused before the state is read
            const bool extra = has_instance_state(state);
            construct_once(self, from_state(extra ? py::tuple(state[0]) : state));
            if (extra) restore_instance_state(self, state[1]);
        },
        py::arg("state"));
    cls.def("__eq__",
            [equal](const T& self, const py::object& other) -> py::object {
                if (!py::isinstance<T>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                return py::bool_(equal(self, other.cast<const T&>()));
            })
        .def("__copy__", [](const py::object& self) { return record_copy<T>(self, py::none()); })
        .def("__deepcopy__", [](const py::object& self, const py::dict& memo) { return record_copy<T>(self, memo); },
             py::arg("memo"))
        .def("__getstate__",
             [get_state](const py::object& self) -> py::tuple {
                 py::tuple fields = get_state(self.cast<const T&>());
                 py::object extra = instance_state<T>(self);
                 return extra.is_none() ? fields : py::make_tuple(fields, extra);
             })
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
                (cls.def_property(
                     f.name, [m = f.member](const T& self) { return self.*m; },
                     [m = f.member, name = f.name](T& self, py::handle value) {
                         self.*m = field_value<T, typename std::decay_t<decltype(f)>::type>(value, name);
                     }),
                 ...);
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
