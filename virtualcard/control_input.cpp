// vidmora_virtual: control of the card's input side (signals, delivery,
// loopback, EDID and input state). Everything handed to the card here is
// plain bytes and values: the card's threads never call back into Python.
#include <pybind11/stl.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "control_common.h"
#include "input_control.h"
#include "types/hdr_metadata_items.h"

namespace vidmora::virtualcard::control {

namespace {

// Whether a frame answers the metadata item by GetInt (else by GetFloat).
bool is_int_item(std::uint32_t id) {
    // The list comes from the shared HDR header, so an item added there is handled here too. An id
    // outside it, even an unknown one, counts as a float item and raises no error.
    constexpr std::uint32_t kIntItems[] = {VIDMORA_HDR_INT_ITEMS(VIDMORA_HDR_ITEM_ID)};
    return std::ranges::find(kIntItems, id) != std::end(kIntItems);
}

// Describes a signal with copies only, so the dict stays valid after the signal is replaced. Codes
// become four-character text, and absent data, timecode or sound become None; sound is summarised,
// not returned as samples.
py::dict signal_dict(const InputSignal& s) {
    py::dict d;
    d["present"] = s.present;
    d["mode"] = fourcc_text(s.mode);
    d["flags"] = s.flags;
    d["data"] = s.data ? py::object(py::bytes(reinterpret_cast<const char*>(s.data->data()), s.data->size()))
                       : py::object(py::none());
    d["data_format"] = fourcc_text(s.data_format);
    d["data_width"] = s.data_width;
    d["data_height"] = s.data_height;
    d["data_row_bytes"] = s.data_row_bytes;
    d["metadata_extensions"] = s.metadata_extensions;
    py::dict items;
    // Integer and float items share one dict keyed by the id's text. If an id occurs more than
    // once the last one written wins, and floats are written after integers.
    for (const auto& [id, v] : s.ints) items[py::str(fourcc_text(id))] = v;
    for (const auto& [id, v] : s.floats) items[py::str(fourcc_text(id))] = v;
    d["metadata"] = items;
    d["timecode"] = s.has_timecode ? py::object(py::make_tuple(s.timecode[0], s.timecode[1], s.timecode[2],
                                                                 s.timecode[3]))
                                   : py::object(py::none());
    d["timecode_flags"] = s.timecode_flags;
    // The sound: (samples, channels, sample bits, one picture's sound), or None.
    d["audio"] = s.audio ? py::object(py::make_tuple(s.audio->count(), s.audio->format.channels,
                                                     s.audio->format.sample_bytes * 8, s.audio_per_picture))
                         : py::object(py::none());
    return d;
}

}  // namespace

// Binds the input controls. set_signal does the real work here, building a complete InputSignal
// from Python values; the others mostly check arguments and forward to the input control
// functions. Where on_device wraps a call, std::out_of_range becomes IndexError and other logic
// errors become ValueError.
void bind_input(py::module_& m) {
    m.attr("DETECTED_YCBCR422") = bmdDetectedVideoInputYCbCr422;
    m.attr("DETECTED_RGB444") = bmdDetectedVideoInputRGB444;
    m.attr("DETECTED_12BIT") = bmdDetectedVideoInput12BitDepth;
    m.attr("DETECTED_10BIT") = bmdDetectedVideoInput10BitDepth;
    m.attr("DETECTED_8BIT") = bmdDetectedVideoInput8BitDepth;
    m.attr("TIMECODE_DROP_FRAME") = bmdTimecodeIsDropFrame;
    m.attr("TIMECODE_FIELD_MARK") = bmdTimecodeFieldMark;
    m.attr("FRAME_NO_INPUT_SOURCE") = bmdFrameHasNoInputSource;
    m.attr("INPUT_FORMAT_DETECTION") = bmdVideoInputEnableFormatDetection;

    m.def(
        "set_signal",
        [](int device, bool present, py::object mode, py::object flags, py::object data, py::object data_format,
           py::object data_width, py::object data_height, py::object data_row_bytes, bool metadata_extensions,
           py::object metadata, py::object timecode, const py::handle& timecode_flags, const py::handle& audio) {
            InputSignal s;
            s.present = present;
            s.mode = code_of(mode);
            // None keeps the default flags of InputSignal, whatever the data format; an explicit 0
            // replaces them with 0.
            s.flags = flags.is_none() ? InputSignal{}.flags
                                      : static_cast<std::uint32_t>(whole_arg(flags, "flags", 0, UINT32_MAX));
            // The raster of data defaults to the signal's mode on this device.
            std::int32_t width = 0, height = 0;
            // An unknown device raises before any data is copied. A mode the device does not list
            // is no error: width and height then stay 0. mc is used only inside the if, while d
            // keeps the device's state alive.
            if (auto d = card().device(device)) {
                if (const ModeConfig* mc = d->find_mode(s.mode)) width = mc->width, height = mc->height;
            } else {
                throw py::index_error("no device " + std::to_string(device));
            }
            if (!data.is_none()) {
                // Any object with the buffer protocol (bytes, memoryview, array).
                PyObject* raw = PyBytes_FromObject(data.ptr());
                if (!raw) throw py::error_already_set();
                // Takes over the reference PyBytes_FromObject returned, so it is dropped at the
                // end of this block. view points into bytes, which therefore has to live until the
                // copy below is made.
                const auto bytes = py::reinterpret_steal<py::bytes>(raw);
                const std::string_view view = bytes;
                // The vector is a copy of its own, so the card's threads can read and free the
                // pixels without the interpreter lock.
                s.data = std::make_shared<const std::vector<std::uint8_t>>(view.begin(), view.end());
                s.data_format = data_format.is_none() ? fourcc("v210") : code_of(data_format);
                s.data_width = static_cast<std::int32_t>(
                    data_width.is_none() ? width : whole_arg(data_width, "data_width", 1, kMaxRaster));
                s.data_height = static_cast<std::int32_t>(
                    data_height.is_none() ? height : whole_arg(data_height, "data_height", 1, kMaxRaster));
                // The smallest row depends on both format and width, so this has to follow the
                // lines that settle their defaults. It is used only when no data_row_bytes is
                // given.
                const std::int64_t min_rb = min_row_bytes(s.data_format, s.data_width);
                s.data_row_bytes = static_cast<std::int32_t>(
                    data_row_bytes.is_none() ? min_rb : whole_arg(data_row_bytes, "data_row_bytes", 1, INT32_MAX));
            }
            s.metadata_extensions = metadata_extensions;
            if (!metadata.is_none()) {
                // Keys may be strings or integers, so 'abcd' and 0x61626364 are two dict entries
                // for the same id. Both are appended, in the dict's order.
                for (auto [key, value] : metadata.cast<py::dict>()) {
                    const std::uint32_t id = code_of(key);
                    if (is_int_item(id)) {
                        // An integer item may itself hold a FourCC, so a string is accepted as its
                        // value: 'abcd' is stored as 0x61626364. Any other value is converted as
                        // an integer.
                        s.ints.emplace_back(id, py::isinstance<py::str>(value)
                                                    ? static_cast<std::int64_t>(code_of(value))
                                                    : value.cast<std::int64_t>());
                    } else {
                        s.floats.emplace_back(id, value.cast<double>());
                    }
                }
            }
            if (!timecode.is_none()) {
                // Any sequence converts, and its elements stay Python objects so that whole_arg
                // can check each one and name it in the error.
                auto t = timecode.cast<std::vector<py::object>>();
                if (t.size() != 4) throw py::value_error("timecode is (hours, minutes, seconds, frames)");
                static constexpr const char* kNames[] = {"timecode hours", "timecode minutes", "timecode seconds",
                                                         "timecode frames"};
                // The last value allowed for hours, minutes, seconds and frames, in that order,
                // matching kNames. Hours of 24 raise "timecode hours must be from 0 to 23, not
                // 24". Each limit fits the 8-bit fields, so the cast below loses nothing.
                static constexpr std::int64_t kLast[] = {23, 59, 59, 59};
                s.has_timecode = true;
                for (std::size_t i = 0; i < 4; ++i) {
                    s.timecode[i] = static_cast<std::uint8_t>(whole_arg(t[i], kNames[i], 0, kLast[i]));
                }
            }
            s.timecode_flags = static_cast<std::uint32_t>(whole_arg(timecode_flags, "timecode_flags", 0, UINT32_MAX));
            if (!audio.is_none()) s.audio = audio_block_of(audio);
            // The signal is complete before the card sees it, so an argument refused above leaves
            // the old signal in place. s holds no Python objects, which is why it can be moved and
            // destroyed with the interpreter lock released.
            without_gil([&] {
                set_input_signal(device, std::move(s));
                return 0;
            });
        },
        py::arg("device"), py::kw_only(), py::arg("present") = true, py::arg("mode") = "Hp29",
        py::arg("flags") = py::none(), py::arg("data") = py::none(), py::arg("data_format") = py::none(),
        py::arg("data_width") = py::none(), py::arg("data_height") = py::none(),
        py::arg("data_row_bytes") = py::none(), py::arg("metadata_extensions") = true,
        py::arg("metadata") = py::none(), py::arg("timecode") = py::none(), py::arg("timecode_flags") = 0,
        py::arg("audio") = py::none(), "Replace the signal at an input (see the README)");
    m.def(
        "signal", [](int device) { return on_device([&] { return signal_dict(*input_signal(device)); }); },
        py::arg("device"), "The signal at an input, as a dict");
    m.def(
        "set_delivery",
        [](int device, bool manual, double fps) {
            // A NaN would be neither below 0 nor equal to 0 and so fit none of the delivery modes;
            // infinities are refused as well.
            finite_arg(fps, "fps");
            on_device([&] {
                set_input_delivery(device, manual, fps);
                return 0;
            });
        },
        py::arg("device"), py::kw_only(), py::arg("manual") = false, py::arg("fps") = -1.0,
        "Timed delivery (fps < 0: the enabled mode's rate; 0: as fast as possible) or manual (step)");
    m.def(
        "step",
        [](int device, std::int64_t count, double timeout) {
            whole_arg(count, "count", 0, INT64_MAX);
            // The nesting order matters: an exception first leaves without_gil, which takes the
            // interpreter lock back, and only then does on_device turn it into a Python error.
            // Releasing the lock lets other Python threads, and callbacks that need Python, run
            // during the ticks.
            return on_device([&] { return without_gil([&] { return step_input(device, count, timeout); }); });
        },
        py::arg("device"), py::arg("count") = 1, py::arg("timeout") = 10.0,
        "Run ticks on the card's thread (manual delivery) and wait for them; the number of frames delivered, "
        "-1 on time-out");
    m.def(
        "hold_delivery",
        [](int device, double timeout) {
            // Unlike step, this keeps the interpreter lock throughout, so hold_input_delivery must
            // return without waiting for the delivery; otherwise no Python thread could call
            // release_delivery.
            on_device([&] {
                hold_input_delivery(device, timeout);
                return 0;
            });
        },
        py::arg("device"), py::arg("timeout") = 10.0,
        "The next delivery waits before calling the program's callback until release_delivery (or the time-out)");
    m.def(
        "release_delivery",
        [](int device) {
            on_device([&] {
                release_input_delivery(device);
                return 0;
            });
        },
        py::arg("device"), "Let a held delivery go on");
    m.def(
        "force_format_change",
        [](int device) {
            on_device([&] {
                force_input_format_change(device);
                return 0;
            });
        },
        py::arg("device"), "Announce a format change at the next tick even if the signal matches");
    m.def(
        "input_state",
        [](int device) {
            // One snapshot is taken and then copied field by field, so the dict comes from a
            // single query rather than one per field.
            InputSnapshot s = on_device([&] { return input_snapshot(device); });
            py::dict d;
            d["enabled"] = s.enabled;
            // The text is always four characters long: a code of 0 reads as four NUL characters,
            // not as an empty string.
            d["mode"] = fourcc_text(s.mode);
            d["pixel_format"] = fourcc_text(s.pixel_format);
            d["flags"] = s.flags;
            d["streams_running"] = s.streams_running;
            d["paused"] = s.paused;
            d["has_callback"] = s.has_callback;
            d["manual"] = s.manual;
            d["fps"] = s.fps;
            d["frames_delivered"] = s.frames_delivered;
            d["holding"] = s.holding;
            d["format_changes"] = s.format_changes;
            d["edid_dynamic_range"] = s.edid_dynamic_range;
            d["edid_dynamic_range_set"] = s.edid_dynamic_range_set;
            d["edid_writes"] = s.edid_writes;
            d["in_use"] = s.in_use;
            d["audio_enabled"] = s.audio_enabled;
            d["audio_channels"] = s.audio_channels;
            d["audio_sample_bits"] = s.audio_sample_bits;
            return d;
        },
        py::arg("device"), "What the program set on an input, the EDID, and the delivery counters");
    m.def(
        "deliveries",
        [](int device) {
            py::list out;
            // on_device returns by value, so the loop runs over its own list of records, which
            // lives until the loop ends.
            for (const DeliveryRecord& r : on_device([&] { return input_deliveries(device); })) {
                out.append(py::make_tuple(r.sequence, r.start_ns, r.end_ns, r.no_input_source));
            }
            return out;
        },
        py::arg("device"),
        "Recent frame deliveries: (sequence, start_ns, end_ns, no_input_source), steady clock "
        "(time.monotonic_ns)");
    m.def(
        "test_pattern",
        [](py::object format, const py::handle& width, const py::handle& height, const py::handle& row_bytes,
           std::uint64_t sequence) {
            // row_bytes may be 0 here and is by default, while set_signal's data_row_bytes starts
            // at 1. A negative sequence fails in the conversion to an unsigned integer, before
            // this body runs.
            std::vector<std::uint8_t> b = test_pattern(
                code_of(format), static_cast<std::int32_t>(whole_arg(width, "width", 1, kMaxRaster)),
                static_cast<std::int32_t>(whole_arg(height, "height", 1, kMaxRaster)),
                static_cast<std::int32_t>(whole_arg(row_bytes, "row_bytes", 0, INT32_MAX)), sequence);
            // py::bytes copies the frame, so the vector can be freed on return.
            return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
        },
        py::arg("pixel_format"), py::arg("width"), py::arg("height"), py::arg("row_bytes") = 0,
        py::arg("sequence") = 0, "The bytes of the card's generated frame number `sequence`");
    // set_signal does not call this itself, so a caller who wants flags that match a pixel format
    // passes this result as its flags.
    m.def("signal_flags", [](py::object format) { return signal_flags_of(code_of(format)); }, py::arg("pixel_format"),
          "The detected-signal flags of a signal in a pixel format");
    m.def(
        "loopback", [](int output_device, int input_device) {
            // The id returned here is the handle for undoing the link: keep it and pass it to
            // remove_loopback.
            return on_device([&] { return add_loopback(output_device, input_device); });
        },
        py::arg("output_device"), py::arg("input_device"),
        "Make the frames displayed by an output device the signal of an input device; returns an id");
    m.def("remove_loopback", &remove_loopback, py::arg("id"));
}

}  // namespace vidmora::virtualcard::control
