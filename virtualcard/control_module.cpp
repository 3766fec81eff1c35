// vidmora_virtual: the Python control module of the virtual card. The card
// itself is compiled into the same shared object, which carries the card
// driver's soname: importing this module is what makes the card the driver
// that vidmora (or any program in the process) finds.
#include "control_common.h"

using namespace vidmora::virtualcard;
namespace control = vidmora::virtualcard::control;
namespace py = pybind11;

PYBIND11_MODULE(vidmora_virtual, m, py::mod_gil_not_used()) {
    m.doc() = "Control of the virtual card: devices, recorded output, failures on demand, live-object counters";

    m.attr("S_OK") = 0u;
    m.attr("S_FALSE") = 1u;
    m.attr("E_NOTIMPL") = control::hr_out(vidmora::sdk::E_NOTIMPL);
    m.attr("E_OUTOFMEMORY") = control::hr_out(vidmora::sdk::E_OUTOFMEMORY);
    m.attr("E_INVALIDARG") = control::hr_out(vidmora::sdk::E_INVALIDARG);
    m.attr("E_NOINTERFACE") = control::hr_out(vidmora::sdk::E_NOINTERFACE);
    m.attr("E_POINTER") = control::hr_out(vidmora::sdk::E_POINTER);
    m.attr("E_FAIL") = control::hr_out(vidmora::sdk::E_FAIL);
    m.attr("E_ACCESSDENIED") = control::hr_out(vidmora::sdk::E_ACCESSDENIED);

    m.def("fourcc", [](const std::string& s) { return control::code_of(py::str(s)); }, py::arg("text"),
          "The 32-bit code of a four-character code ('v210' -> 0x76323130)");
    m.def("fourcc_text", &control::fourcc_text, py::arg("code"), "The four characters of a 32-bit code");

    control::bind_devices(m);
    control::bind_failures(m);
    control::bind_output(m);
    control::bind_counters(m);
    control::bind_input(m);
    control::bind_abi(m);
    control::bind_audio(m);
}
