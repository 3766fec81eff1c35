#include "log_delivery.h"

#include <string>
#include <vector>

#include "bindings.h"
#include "sdk/message_log.h"

namespace vidmora {

namespace {

// A handler's error, reported as logging.Handler.handleError reports one.
void report_handler_error(py::error_already_set& error, const py::module_& logging, const std::string& message) {
    if (error.matches(PyExc_KeyboardInterrupt)) {
        // Raised again in the program as soon as the call returns.
        PyErr_SetInterrupt();
        return;
    }
    if (!py::bool_(logging.attr("raiseExceptions"))) return;
    py::object stderr_stream = py::module_::import("sys").attr("stderr");
    if (stderr_stream.is_none()) return;
    stderr_stream.attr("write")("--- Logging error ---\n");
    py::module_::import("traceback").attr("print_exception")(error.value(), py::arg("file") = stderr_stream);
    stderr_stream.attr("write")("Message: " + py::repr(py::str(message)).cast<std::string>() + "\n");
}

// The messages to the logger, or nowhere when logging is not configured.
void hand_on(const std::vector<std::string>& messages) {
    PyObject* loaded = PyImport_GetModule(py::str("logging").ptr());
    if (!loaded) {
        PyErr_Clear();
        return;  // never imported: nothing is configured
    }
    const auto logging = py::reinterpret_steal<py::module_>(loaded);
    py::object logger = logging.attr("getLogger")("vidmora");
    if (!py::bool_(logger.attr("hasHandlers")())) return;
    for (const std::string& message : messages) {
        try {
            logger.attr("warning")(message);
        } catch (py::error_already_set& error) {
            try {
                report_handler_error(error, logging, message);
            } catch (py::error_already_set&) {
                // Reporting failed too (a broken sys.stderr): let it go.
            }
        }
    }
}

// Set while this thread hands messages on: a handler that calls the module
// does not start a second round inside the first (its messages wait for
// the next call).
thread_local bool delivering = false;

}  // namespace

void deliver_messages() noexcept {
    if (!sdk::messages_kept() || delivering || !Py_IsInitialized() || Py_IsFinalizing()) return;
    delivering = true;
    PyObject* raised = PyErr_GetRaisedException();
    try {
        hand_on(sdk::take_messages());
    } catch (py::error_already_set&) {
        // The logging module itself failed (during shutdown, say).
    } catch (...) {
    }
    PyErr_Clear();
    PyErr_SetRaisedException(raised);
    delivering = false;
}

}  // namespace vidmora
