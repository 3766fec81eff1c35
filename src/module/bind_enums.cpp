#include <cstdint>

#include "bindings.h"
#include "types/enums.h"

namespace vidmora {

namespace {

using namespace DeckLink;

// Adds pickling for every protocol. Protocols 2 and up use the enumeration's
// own state (its integer through __getstate__/__setstate__). Protocols 0 and 1
// would rebuild the instance through object.__new__, which cannot make an
// instance of a bound class; for them the instance reduces to a call of the
// class with its integer.
template <typename E>
void add_pickling(py::enum_<E>& e) {
    e.def("__reduce_ex__", [](py::object self, int protocol) -> py::object {
        if (protocol >= 2) {
            return py::module_::import("builtins")
                .attr("object")
                .attr("__reduce_ex__")(self, protocol);
        }
        return py::make_tuple(py::type::of(self), py::make_tuple(py::int_(self.attr("value"))));
    });
}

template <typename E>
py::enum_<E> make_enum(py::module_& m, const char* name) {
    py::enum_<E> e(m, name);
    add_pickling(e);
    return e;
}

}  // namespace

void bind_enums(py::module_& m) {
#define VIDMORA_ENUM_VALUE(name, ...) .value(#name, E::name)
    {
        using E = PixelFormat;
        make_enum<E>(m, "PixelFormat") VIDMORA_PIXEL_FORMATS(VIDMORA_ENUM_VALUE);
    }
    {
        using E = DisplayMode;
        make_enum<E>(m, "DisplayMode") VIDMORA_DISPLAY_MODES(VIDMORA_ENUM_VALUE);
    }
#undef VIDMORA_ENUM_VALUE
    make_enum<Matrix>(m, "Matrix")
        .value("Rec601", Matrix::Rec601)
        .value("Rec709", Matrix::Rec709)
        .value("Rec2020", Matrix::Rec2020);
    make_enum<Gamut>(m, "Gamut")
        .value("Rec601", Gamut::Rec601)
        .value("Rec709", Gamut::Rec709)
        .value("Rec2020", Gamut::Rec2020);
    make_enum<Eotf>(m, "Eotf")
        .value("SDR", Eotf::SDR)
        .value("HDR_Traditional", Eotf::HDR_Traditional)
        .value("PQ", Eotf::PQ)
        .value("HLG", Eotf::HLG);
    make_enum<InputConnection>(m, "InputConnection")
        .value("SDI", InputConnection::SDI)
        .value("HDMI", InputConnection::HDMI)
        .value("OpticalSDI", InputConnection::OpticalSDI)
        .value("Component", InputConnection::Component)
        .value("Composite", InputConnection::Composite)
        .value("SVideo", InputConnection::SVideo);
}

}  // namespace vidmora
