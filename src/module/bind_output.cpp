// DeckLinkOutput.
#include <pybind11/stl.h>

#include "bindings.h"
#include "host_call.h"
#include "output/decklink_output.h"

namespace vidmora {

// The argument of set_frame_data: any object NumPy makes an array of. An
// array is held as it is, of any type and layout, so that its element count
// can be checked before it is cast or made contiguous (a broadcast view may
// stand for far more bytes than memory holds); anything else is converted to
// a uint8 array at once.
struct FrameData {
    // The reference held here keeps the elements alive while a bound function reads them, which
    // matters when the array was made by the caster and nobody else owns it.
    py::array array;
};

}  // namespace vidmora

namespace PYBIND11_NAMESPACE {
namespace detail {
// This specialization has to come before bind_output, whose lambdas take a FrameData. Without it
// pybind11 would look for a registered Python class of that type and refuse every argument.
template <>
struct type_caster<vidmora::FrameData> {
    PYBIND11_TYPE_CASTER(vidmora::FrameData, const_name("numpy.typing.ArrayLike"));
    // The unnamed convert flag is ignored, so a list or other sequence is accepted even in
    // pybind11's first pass over the overloads, where conversions are off.
    bool load(handle src, bool) {
        if (isinstance<array>(src)) {
            value.array = reinterpret_borrow<array>(src);
        } else {
            // ensure() clears the Python error when the conversion fails and gives back a null
            // array instead of throwing.
            value.array = array_t<std::uint8_t, array::forcecast>::ensure(src);
        }
        // A null array becomes false here, and pybind11 then raises its usual TypeError for
        // incompatible arguments.
        return static_cast<bool>(value.array);
    }
};
}  // namespace detail
}  // namespace PYBIND11_NAMESPACE

namespace vidmora {

using namespace DeckLink;

// Most methods are bound straight through host_method. set_frame_data and schedule_frame are
// lambdas because their size check has to run between taking the argument and making it
// contiguous, which may allocate and copy.
void bind_output(py::module_& m) {
    py::class_<DeckLinkOutput>(m, "DeckLinkOutput")
        .def(py::init<>())
        .def("initialize", host_method(&DeckLinkOutput::initialize),
             "Initialize DeckLink device", py::arg("device_index") = 0)
        .def("setup_output", host_method(&DeckLinkOutput::setup_output), "Setup video output with specified settings")
        .def(
            "set_frame_data",
            [](DeckLinkOutput& self, const FrameData& frame) {
                // The guard lives to the end of the lambda, so the size check, the cast and the
                // copy all belong to one host call.
                HostCall call(self.host_calls, false);
                // This counts elements, not bytes. After the cast to uint8 each element is one
                // byte, so the count is also the length of the data passed on: a uint16 array of
                // 1080 x 1920 x 3 counts as 6,220,800, although it occupies 12,441,600 bytes now.
                const auto size = static_cast<std::size_t>(frame.array.size());
                // A wrong size returns False before anything is allocated, so a huge broadcast
                // view is never expanded.
                if (!self.frame_fits(size)) return false;
                // Cast to uint8 and made C-contiguous (copied when it is not
                // already so); a failure raises its own error.
                const py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast> bytes(frame.array);
                // The cast keeps the number of elements, so the size taken earlier still describes
                // this buffer. The local array owns the memory that data() points to and must
                // outlive the call.
                return self.set_frame_data(bytes.data(), size);
            },
            "Set frame data from numpy array")
        .def("display_frame", host_method<true>(&DeckLinkOutput::display_frame),
             "Display the current frame synchronously")
        .def("start_scheduled_playback", host_method<true>(&DeckLinkOutput::start_scheduled_playback),
             "Start scheduled playback on the card's clock: a pool of queue_frames card frames, the stream starting "
             "once preroll frames are scheduled (at once for 0)",
             py::arg("preroll") = 3, py::arg("queue_frames") = 8)
        .def(
            "schedule_frame",
            [](DeckLinkOutput& self, const FrameData& frame, std::int32_t timeout_ms) {
                // As in set_frame_data, the element count equals the byte count once the array is
                // cast to uint8.
                const auto size = static_cast<std::size_t>(frame.array.size());
                {
                    // This first host call ends with the inner block. The cast after it works on
                    // Python objects and needs the interpreter lock, so it stands between the two
                    // calls and not inside the second, which may run without the lock.
                    HostCall call(self.host_calls, false);
                    // The answer holds only for the moment of the check, since the host call ends
                    // before the cast. That is why schedule_frame is handed the size again.
                    if (!self.schedule_fits(size)) return false;
                }
                const py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast> bytes(frame.array);
                try {
                    // The guard is built inside the try block so that unwinding destroys it before
                    // the handler runs. The handler's error_already_set fetches the pending Python
                    // exception and needs the interpreter lock to do so.
                    HostCall call(self.host_calls, true);
                    // signal_raised calls PyErr_CheckSignals, which requires the interpreter lock,
                    // so it is passed only when this host call kept the lock. Otherwise the
                    // variant for a released lock is used.
                    return self.schedule_frame(bytes.data(), size, timeout_ms,
                                               call.released() ? &signal_raised_without_lock : &signal_raised);
                } catch (const WaitInterrupted&) {
                    throw py::error_already_set();  // what the signal handler raised
                }
            },
            "Copy a frame into a free card frame and schedule it at the next slot of the stream; waits up to "
            "timeout_ms for a frame to come back from the card when all are queued",
            py::arg("frame_data"), py::arg("timeout_ms") = 0)
        .def("stop_scheduled_playback", host_method<true>(&DeckLinkOutput::stop_scheduled_playback),
             "Stop scheduled playback, flushing the queued frames, and wait for the card to return them")
        .def("get_playback_stats", host_method(&DeckLinkOutput::get_playback_stats),
             "Counts and stream time of scheduled playback")
        .def("stop_output", host_method(&DeckLinkOutput::stop_output), "Stop video output")
        .def("cleanup", host_method(&DeckLinkOutput::cleanup), "Cleanup resources")
        .def("get_device_list", host_method(&DeckLinkOutput::get_device_list), "Get list of available devices")
        .def("get_video_settings", host_method(&DeckLinkOutput::get_video_settings),
             "Get video settings for display mode")
        .def("is_pixel_format_supported", host_method(&DeckLinkOutput::is_pixel_format_supported),
             "Check if pixel format is supported for given display mode", py::arg("mode"), py::arg("format"))
        .def("set_matrix", host_method(&DeckLinkOutput::set_matrix),
             "Set the Y'CbCr matrix (Rec.601/709/2020) used for encoding and signalled on the wire (VPID for SDI, "
             "AVI InfoFrame for HDMI). Also default-fills HDR Static Metadata primaries / white point / mastering "
             "luminance from the matrix name; only meaningful for PQ output (the SDK suppresses HDR static metadata "
             "for HLG and SDR). Call set_static_metadata afterwards to override the defaults.",
             py::arg("matrix"))
        .def("set_eotf", host_method(&DeckLinkOutput::set_eotf),
             "Set the EOTF. Setting to non-SDR enables HDR Static Metadata transmission; setting back to SDR "
             "suppresses it. Metadata is committed to the wire atomically with the video buffer at display_frame() "
             "time \u2014 every wire-frame carries the metadata from the last committed frame, so changing the EOTF "
             "mid-stream requires a subsequent display_frame() to push the new state. Applies to both SDI and HDMI.",
             py::arg("eotf"))
        .def("set_static_metadata", host_method(&DeckLinkOutput::set_static_metadata),
             "Set HDR Static Metadata (per SMPTE ST 2086 / CEA-861.3 Type 1) with explicit display primaries, white "
             "point, mastering display luminance, and content light level fields. Overrides the defaults set by "
             "set_matrix. Only meaningful for PQ output.",
             py::arg("static_metadata"))
        .def("set_output_timecode", host_method(&DeckLinkOutput::set_output_timecode),
             "Send an RP188 timecode with every frame from now on, counting from the given \"HH:MM:SS:FF\" "
             "(\"HH:MM:SS;FF\" counts drop-frame, in 29.97 and 59.94 modes); None stops it",
             py::arg("timecode"))
        .def("get_current_output_info", host_method(&DeckLinkOutput::get_current_output_info),
             "Get current output configuration info")
        .def("get_supported_display_modes", host_method(&DeckLinkOutput::get_supported_display_modes),
             "Get list of supported display modes");
}

}  // namespace vidmora
