/*
 * Exposes the capture device to Python. Methods run through host_method or, where arguments or
 * results need handling of their own, through an explicit HostCall on the object's host_calls. A
 * session goes from initialize, with an optional enable_audio, to start_capture, then to
 * capture_frame or the iterators, and ends with stop_capture and cleanup. The context manager and
 * the iterators are added to the same class by helpers at the end.
 */
#include <optional>

#include <pybind11/stl.h>

#include "bindings.h"
#include "context_manager.h"
#include "frame_iterators.h"
#include "host_call.h"
#include "input/decklink_input.h"

namespace vidmora {

using namespace DeckLink;

void bind_input(py::module_& m) {
    // The class is kept in a named variable because the helpers at the end add further methods to
    // it.
    py::class_<DeckLinkInput> cls(m, "DeckLinkInput");
    cls.def(py::init<>())
        .def(
            "initialize",
            [](DeckLinkInput& self, std::int32_t device_index, const py::object& input_connection) {
                // None leaves the connection as it is; anything else must be
                // an InputConnection (a cast error otherwise, before any
                // device is touched).
                std::optional<InputConnection> connection;
                if (!input_connection.is_none()) connection = input_connection.cast<InputConnection>();
                // Declared after the argument conversion, so a wrong connection type raises before
                // this call takes its turn on the object; it then lasts until the lambda returns.
                HostCall call(self.host_calls, false);
                return self.initialize(device_index, connection);
            },
            "Initialize DeckLink device for input", py::arg("device_index") = 0, py::arg("input_connection") = py::none())
        .def("start_capture", host_method(&DeckLinkInput::start_capture),
             "Start capturing with specified or auto-detected format",
             py::arg("format") = PixelFormat::YUV10)
        .def("enable_audio", host_method(&DeckLinkInput::enable_audio),
             "Capture 48 kHz embedded audio with every frame (CapturedFrame.audio): before start_capture; 2, 8 or 16 "
             "channels (at most the device's), 16 or 32 bits",
             py::arg("channels") = 2, py::arg("sample_bits") = 16)
        .def(
            "capture_frame",
            // Taken by pointer so that None reaches here and fails as a cast
            // to the record (a cast error, RuntimeError); other objects fail to
            // convert (TypeError).
            [](DeckLinkInput& self, CapturedFrame* frame, std::int32_t timeout_ms) {
                if (!frame) {
                    throw py::cast_error("Unable to cast Python instance of type <class 'NoneType'> to C++ type "
                                         "'CapturedFrame'");
                }
                // Stays false when the wait ends without a frame; Python then gets False and no
                // exception.
                bool captured = false;
                CapturedFrame arrived;
                try {
                    // Into a record of its own while the call may run without
                    // the interpreter lock: another thread may be reading the
                    // caller's meanwhile.
                    HostCall call(self.host_calls, true);
                    // The signal check is chosen by whether this call really released the
                    // interpreter lock, because the wait must use the variant that fits. The last
                    // argument gives the wait the lock it may let go, so that other threads' calls
                    // on this input, such as stop_capture, can run meanwhile.
                    captured = self.capture_frame(arrived, timeout_ms,
                                                  call.released() ? &signal_raised_without_lock : &signal_raised,
                                                  call.lock_to_let_go());
                } catch (const WaitInterrupted&) {
                    // The HostCall lives inside the try block, so unwinding has already destroyed
                    // it when this handler picks up the pending Python error.
                    throw py::error_already_set();  // what the signal handler raised
                }
                // The move happens after the HostCall has ended and only on success, so a timeout
                // leaves the caller's record with its earlier frame. Views handed out from that
                // earlier frame keep their own share of its bytes.
                if (captured) *frame = std::move(arrived);
                return captured;
            },
            "Capture a single frame", py::arg("frame"), py::arg("timeout_ms") = 5000)
        .def("stop_capture", host_method(&DeckLinkInput::stop_capture), "Stop video capture")
        .def("cleanup", host_method(&DeckLinkInput::cleanup), "Cleanup and release resources")
        .def("get_detected_format", host_method(&DeckLinkInput::get_detected_format), "Get the detected video format")
        .def("get_detected_pixel_format", host_method(&DeckLinkInput::get_detected_pixel_format),
             "Get the detected pixel format")
        .def("get_device_list", host_method(&DeckLinkInput::get_device_list), "Get list of DeckLink devices")
        .def("get_available_input_connections", host_method(&DeckLinkInput::get_available_input_connections),
             "Get available input connections for a device", py::arg("device_index") = 0)
        .def("get_video_settings", host_method(&DeckLinkInput::get_video_settings),
             "Get video settings for display mode")
        .def("get_supported_display_modes", host_method(&DeckLinkInput::get_supported_display_modes),
             "Get list of supported display modes")
        .def("set_hdmi_input_dynamic_ranges", host_method(&DeckLinkInput::set_hdmi_input_dynamic_ranges),
             "Set HDMI EDID advertised BMDDynamicRange bitmask. Default is SDR | HDR Static PQ | HDR Static HLG. "
             "Pass any combination of BMDDynamicRange bits as int64. May be called before or after initialize(); "
             "no effect on non-HDMI connections or hardware lacking IDeckLinkHDMIInputEDID.",
             py::arg("dynamic_range_mask"));
    // Both helpers need the class to be registered already. The second also registers the iterator
    // types on the module, which frames() and aframes() return.
    add_context_manager(cls);
    add_frame_iterators(m, cls);
}

}  // namespace vidmora
