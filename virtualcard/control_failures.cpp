// vidmora_virtual: failures on demand and the call log.
#include <pybind11/stl.h>

#include "control_common.h"

namespace vidmora::virtualcard::control {

namespace {

// Lets Python add and clear rules that make card operations fail, and read back the calls the card
// logged. Rules go in through a range-checked FailureRule, and log records come out as dicts made
// by call_dict. Result codes are unsigned on the Python side in both directions, so a code reads
// 0x80000003 and not -2147483645.
py::dict call_dict(const CallRecord& c) {
    py::dict d;
    d["device"] = c.device;
    d["op"] = c.op;
    d["args"] = py::tuple(py::cast(c.args));
    d["result"] = hr_out(c.result);
    return d;
}

}  // namespace

void bind_failures(py::module_& m) {
    m.def("operations", &Card::operations, "Names of the operations that can be made to fail");
    m.def(
        "fail",
        [](const std::string& op, std::int64_t times, std::int64_t after, int device, std::uint32_t code) {
            FailureRule rule;
            rule.op = op;
            rule.times = whole_arg(times, "times", -1, INT64_MAX);
            rule.after = whole_arg(after, "after", 0, INT64_MAX);
            // The argument is already a C++ int, so in practice this refuses values below -1.
            // Whether such a device exists is not checked here.
            rule.device = static_cast<int>(whole_arg(device, "device", -1, INT32_MAX));
            rule.code = static_cast<vidmora::sdk::HRESULT>(code);
            try {
                card().add_failure(std::move(rule));
            } catch (const std::invalid_argument& e) {
                throw py::value_error(e.what());
            }
        },
        py::arg("op"), py::arg("times") = -1, py::arg("after") = 0, py::arg("device") = -1,
        py::arg("code") = hr_out(vidmora::sdk::E_FAIL),
        "Make `op` fail with `code`: after `after` matching calls succeeded, the next `times` (-1: all) fail; "
        "device -1 matches any device");
    m.def("clear_failures", [] { card().clear_failures(); });

    m.def(
        "calls",
        [](py::object device, py::object op) {
            py::list out;
            for (const CallRecord& c : card().calls()) {
                // None lets every record pass; when both filters are given a record must match
                // both. Records keep the order in which the card returns them.
                if (!device.is_none() && c.device != device.cast<int>()) continue;
                if (!op.is_none() && c.op != op.cast<std::string>()) continue;
                out.append(call_dict(c));
            }
            return out;
        },
        py::arg("device") = py::none(), py::arg("op") = py::none(),
        "Logged calls, oldest first: dicts with device, op, args, result");
    m.def("clear_calls", [] { card().clear_calls(); });

}

}  // namespace vidmora::virtualcard::control
