// Shared by the files of the Python control module vidmora_virtual.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "card.h"

namespace vidmora::virtualcard::control {

namespace py = pybind11;

// A FourCC from a four-character string, an integer or an enumeration member.
inline std::uint32_t code_of(const py::handle& value) {
    if (py::isinstance<py::str>(value)) {
        const std::string s = value.cast<std::string>();
        if (s.size() != 4) throw py::value_error("a FourCC has four characters: '" + s + "'");
        char c[5] = {s[0], s[1], s[2], s[3], 0};
        return sdk::fourcc(c);
    }
    // Integers and enumeration members (anything with __index__).
    return static_cast<std::uint32_t>(py::reinterpret_borrow<py::object>(value).attr("__index__")().cast<long long>());
}

inline std::string fourcc_text(std::uint32_t code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    return s;
}

// Result codes are shown to Python as unsigned 32-bit numbers (0x80000003).
inline std::uint32_t hr_out(sdk::HRESULT hr) { return static_cast<std::uint32_t>(hr); }

// Runs f with the interpreter lock released (it may wait for the card's threads).
template <class F>
auto without_gil(F&& f) {
    py::gil_scoped_release release;
    return f();
}

// Runs f, turning the control API's errors into Python's.
template <class F>
auto on_device(F&& f) {
    try {
        return f();
    } catch (const std::out_of_range& e) {
        throw py::index_error(e.what());
    } catch (const std::logic_error& e) {
        throw py::value_error(e.what());
    }
}

// The families of the module, one file each.
void bind_devices(py::module_& m);   // control_devices.cpp
void bind_failures(py::module_& m);  // control_failures.cpp
void bind_output(py::module_& m);    // control_output.cpp
void bind_counters(py::module_& m);  // control_counters.cpp
void bind_input(py::module_& m);     // control_input.cpp
void bind_abi(py::module_& m);       // control_abi.cpp

}  // namespace vidmora::virtualcard::control
