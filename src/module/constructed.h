// Objects that hold no C++ value are refused.
//
// `Cls.__new__(Cls)` without `__init__` makes a Python object of a bound
// class whose C++ value was never constructed (the binding layer would even
// hand out fresh, unconstructed memory for it). Every bound class therefore
// gets a caster that checks, before the binding layer touches the value, that
// the value was constructed, and raises a TypeError naming the class when it
// was not. The self argument of every method and property, and every
// argument of a bound class, goes through that caster, so one check covers
// them all. The constructors and the unpickling `__setstate__` take the bare
// object instead and make its value (construct_once, below), which is how
// such an object can still be made whole, once.
#pragma once

#include <typeinfo>
#include <utility>

#include <pybind11/pybind11.h>

#include "types/enums.h"
#include "types/records.h"

namespace DeckLink {
class DeckLinkOutput;
class DeckLinkInput;
}  // namespace DeckLink

namespace vidmora {

namespace py = pybind11;

// Raises TypeError when `src` is an instance of the bound class of `type`
// whose C++ value was never constructed. Anything else passes (and is left
// to the usual conversion).
void require_constructed(py::handle src, const std::type_info& type);

// A caster that runs the check above before `Base` loads the value.
template <class T, class Base>
class ConstructedOnly : public Base {
public:
    bool load(py::handle src, bool convert) {
        require_constructed(src, typeid(T));
        return Base::load(src, convert);
    }
};

// Makes the C++ value of `self`, an instance of the bound class of `T` (or
// of a Python subclass) that holds none yet, from `value`. An object that
// holds its value already raises TypeError: the value is never replaced
// under a call that may be using it (with other threads running).
py::detail::value_and_holder unmade_value(py::handle self, const std::type_info& type);

template <class T>
void construct_once(py::handle self, T value) {
    py::detail::value_and_holder v_h = unmade_value(self, typeid(T));
    v_h.value_ptr() = new T(std::move(value));
    v_h.type->init_instance(v_h.inst, nullptr);
}

// The binding layer takes every method named __init__ or __setstate__ for a
// constructor and, on an object that holds its value already, returns None
// without running it. def_maker defines such a method on `cls` as a plain
// one, run on every call, which makes the value itself (construct_once) and
// so can refuse. While the function is made it is declared a constructor of
// the layer's current kind (which keeps the layer from warning of an old
// kind); make_plain_method then makes it plain.
void make_plain_method(py::handle method);

template <class T, class F, class... Extra>
void def_maker(py::class_<T>& cls, const char* name, F&& f, const Extra&... extra) {
    py::cpp_function method(std::forward<F>(f), py::name(name), py::is_method(cls),
                            py::detail::is_new_style_constructor(), extra...);
    make_plain_method(method);
    cls.attr(name) = method;
}

// Replaces the binding layer's `_pybind11_conduit_v1_` of every bound class
// in `m` (which hands another extension a raw pointer to the value) by one
// that makes the same check first.
void guard_conduits(py::module_& m);

}  // namespace vidmora

#define VIDMORA_CONSTRUCTED_ONLY(T, Base)                                 \
    namespace PYBIND11_NAMESPACE {                                        \
    namespace detail {                                                    \
    template <>                                                           \
    class type_caster<T> : public ::vidmora::ConstructedOnly<T, Base> {}; \
    }                                                                     \
    }

// Every bound class: the records, the device classes and the enumerations.
#define VIDMORA_CONSTRUCTED_CLASS(T) VIDMORA_CONSTRUCTED_ONLY(T, type_caster_base<T>)
#define VIDMORA_CONSTRUCTED_ENUM(T) VIDMORA_CONSTRUCTED_ONLY(T, type_caster_enum_type<T>)
VIDMORA_CONSTRUCTED_CLASS(DeckLink::HdrStaticMetadata)
VIDMORA_CONSTRUCTED_CLASS(DeckLink::VideoSettings)
VIDMORA_CONSTRUCTED_CLASS(DeckLink::OutputInfo)
VIDMORA_CONSTRUCTED_CLASS(DeckLink::DisplayModeInfo)
VIDMORA_CONSTRUCTED_CLASS(DeckLink::DeviceCapabilities)
VIDMORA_CONSTRUCTED_CLASS(DeckLink::PlaybackStats)
VIDMORA_CONSTRUCTED_CLASS(DeckLink::DeviceInfo)
VIDMORA_CONSTRUCTED_CLASS(DeckLink::CapturedFrame)
VIDMORA_CONSTRUCTED_CLASS(DeckLink::DeckLinkOutput)
VIDMORA_CONSTRUCTED_CLASS(DeckLink::DeckLinkInput)
VIDMORA_CONSTRUCTED_ENUM(DeckLink::PixelFormat)
VIDMORA_CONSTRUCTED_ENUM(DeckLink::DisplayMode)
VIDMORA_CONSTRUCTED_ENUM(DeckLink::Matrix)
VIDMORA_CONSTRUCTED_ENUM(DeckLink::Gamut)
VIDMORA_CONSTRUCTED_ENUM(DeckLink::Eotf)
VIDMORA_CONSTRUCTED_ENUM(DeckLink::InputConnection)
#undef VIDMORA_CONSTRUCTED_CLASS
#undef VIDMORA_CONSTRUCTED_ENUM
