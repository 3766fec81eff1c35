// Shared by the files of the Python control module vidmora_virtual.
#pragma once

#include <pybind11/pybind11.h>

#include <cmath>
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

// Numeric arguments: one out of its range, or not a finite number, raises
// ValueError naming the argument and its range.
[[noreturn]] inline void out_of_range_arg(const char* name, std::int64_t low, std::int64_t high,
                                          const std::string& value) {
    throw py::value_error(std::string(name) + " must be from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not " + value);
}

inline std::int64_t whole_arg(std::int64_t value, const char* name, std::int64_t low, std::int64_t high) {
    if (value < low || value > high) out_of_range_arg(name, low, high, std::to_string(value));
    return value;
}

// The same for a Python integer of any size (anything with __index__).
inline std::int64_t whole_arg(const py::handle& value, const char* name, std::int64_t low, std::int64_t high) {
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0 || v < low || v > high) out_of_range_arg(name, low, high, py::str(index).cast<std::string>());
    return static_cast<std::int64_t>(v);
}

inline double finite_arg(double value, const char* name) {
    if (!std::isfinite(value)) throw py::value_error(std::string(name) + " must be a finite number");
    return value;
}

// The largest width or height the card takes (twice the widest mode's).
inline constexpr std::int64_t kMaxRaster = 16384;

// Result codes are shown to Python as unsigned 32-bit numbers (0x80000003).
inline std::uint32_t hr_out(sdk::HRESULT hr) { return static_cast<std::uint32_t>(hr); }

// Runs f with the interpreter lock released (it may wait for the card's threads).
template <class F>
auto without_gil(F&& f) {
    py::gil_scoped_release release;
    return f();
}

// Waits until the card's thread has dealt with every frame it took, letting
// other Python threads run meanwhile.
inline void settle_card() {
    without_gil([] {
        card().settle();
        return 0;
    });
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
void bind_audio(py::module_& m);     // control_audio.cpp
// A signal's sound from an int16 or int32 NumPy array (samples, channels).
std::shared_ptr<const AudioBlock> audio_block_of(const py::handle& value);

}  // namespace vidmora::virtualcard::control
