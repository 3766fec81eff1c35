// vidmora_virtual: what the card shows and records of its outputs, and its options.
#include <pybind11/stl.h>

#include <optional>

#include "control_common.h"

namespace vidmora::virtualcard::control {

// Builds the Python side of the card's output: a read-only view of recorded frames and module
// functions that read or change the card's state. Options are single values on the card, while
// scheduled, output_state and configuration look up one device by index and raise IndexError if
// there is none. The two that read device state directly first let the card's thread settle, then
// lock the device and copy values into a new dict. What Python receives from them is a copy taken
// at that moment, so changing it does not touch the card.
void bind_output(py::module_& m) {
    py::class_<OutputFrameRecord>(m, "OutputFrame")
        .def_readonly("device", &OutputFrameRecord::device)
        .def_readonly("sequence", &OutputFrameRecord::sequence)
        .def_readonly("width", &OutputFrameRecord::width)
        .def_readonly("height", &OutputFrameRecord::height)
        .def_readonly("row_bytes", &OutputFrameRecord::row_bytes)
        .def_readonly("pixel_format", &OutputFrameRecord::pixel_format)
        .def_readonly("flags", &OutputFrameRecord::flags)
        .def_readonly("mode", &OutputFrameRecord::mode)
        .def_readonly("rgb444", &OutputFrameRecord::rgb444)
        .def_readonly("on_card_thread", &OutputFrameRecord::on_card_thread)
        .def_readonly("scheduled", &OutputFrameRecord::scheduled)
        .def_readonly("display_time", &OutputFrameRecord::display_time)
        .def_readonly("display_duration", &OutputFrameRecord::display_duration)
        .def_readonly("time_scale", &OutputFrameRecord::time_scale)
        .def_property_readonly("timecode",
                               [](const OutputFrameRecord& r) -> py::object {
                                   // None keeps a frame without a timecode apart from one whose
                                   // timecode is all zeros. Otherwise the tuple has five items:
                                   // the four timecode parts in stored order, then the flags.
                                   if (!r.has_timecode) return py::none();
                                   return py::make_tuple(r.timecode[0], r.timecode[1], r.timecode[2], r.timecode[3],
                                                         r.timecode_flags);
                               })
        .def_readonly("timecode_sent", &OutputFrameRecord::timecode_sent)
        .def_readonly("has_metadata_extensions", &OutputFrameRecord::has_metadata_extensions)
        .def_property_readonly("ints",
                               [](const OutputFrameRecord& r) {
                                   // The stored keys are 32-bit ids, turned into their four
                                   // characters so that Python code can look values up by text. A
                                   // new dict is made at each access, so editing it leaves the
                                   // record as it was.
                                   py::dict d;
                                   for (auto& [id, v] : r.ints) d[py::str(fourcc_text(id))] = v;
                                   return d;
                               })
        .def_property_readonly("floats",
                               [](const OutputFrameRecord& r) {
                                   py::dict d;
                                   for (auto& [id, v] : r.floats) d[py::str(fourcc_text(id))] = v;
                                   return d;
                               })
        .def_property_readonly("probes",
                               [](const OutputFrameRecord& r) {
                                   py::dict d;
                                   // Only negative values are converted, and the rest pass through
                                   // unchanged. For example, -2147483645 becomes 2147483651
                                   // (0x80000003), which can be compared directly with the E_
                                   // constants that the module defines through the same hr_out.
                                   for (auto& [name, v] : r.probes) {
                                       // Result codes as unsigned 32-bit numbers.
                                       d[py::str(name)] = v < 0 ? static_cast<std::int64_t>(hr_out(static_cast<vidmora::sdk::HRESULT>(v))) : v;
                                   }
                                   return d;
                               })
        .def_property_readonly("data",
                               [](const OutputFrameRecord& r) -> py::object {
                                   // A record without a byte buffer gives None, whereas an empty
                                   // buffer would give b''. The length is passed explicitly below
                                   // because picture data may contain zero bytes, which would
                                   // otherwise end the text early.
                                   if (!r.bytes) return py::none();
                                   return py::bytes(reinterpret_cast<const char*>(r.bytes->data()), r.bytes->size());
                               })
        .def("__repr__", [](const OutputFrameRecord& r) {
            // For example, "OutputFrame(device=0, #12, 1920x1080 'v210')".
            return "OutputFrame(device=" + std::to_string(r.device) + ", #" + std::to_string(r.sequence) + ", " +
                   std::to_string(r.width) + "x" + std::to_string(r.height) + " '" + fourcc_text(r.pixel_format) +
                   "')";
        });

    m.def("frames", [](int device) { return card().frames(device); }, py::arg("device") = -1,
          "Recorded output frames (the last history_limit per device), oldest first");
    m.def("clear_frames", [] { card().clear_frames(); });
    m.def("settle", [] { settle_card(); },
          "Wait until the card's thread has dealt with every frame it took (the readers here do so themselves)");

    // Every parameter is a plain Python object with None as its default, so that False and 0
    // remain real values and only None means "not given".
    m.def(
        "set_options",
        [](py::object record_bytes, py::object record_calls, py::object keep_last_frame, py::object history_limit,
           py::object display_thread, py::object bytes_limit, py::object call_limit, py::object any_raster) {
            Card& c = card();
            if (!any_raster.is_none()) c.any_raster = any_raster.cast<bool>();
            if (!record_bytes.is_none()) c.record_bytes = record_bytes.cast<bool>();
            if (!record_calls.is_none()) c.record_calls = record_calls.cast<bool>();
            if (!keep_last_frame.is_none()) c.keep_last_frame = keep_last_frame.cast<bool>();
            // Validated all before any is changed.
            const auto limit = [](const py::object& value, const char* name) -> std::optional<std::size_t> {
                // nullopt stands for "not given". A limit of 0 is a value like any other and gets
                // stored.
                if (value.is_none()) return std::nullopt;
                // The lower bound of 0 matters for the cast: a negative number turned into
                // std::size_t would become a huge limit.
                return static_cast<std::size_t>(whole_arg(value, name, 0, INT64_MAX));
            };
            // The three limits go into locals first, so an exception for call_limit, say, leaves
            // history_limit and bytes_limit at their old values.
            const std::optional<std::size_t> history = limit(history_limit, "history_limit");
            const std::optional<std::size_t> bytes = limit(bytes_limit, "bytes_limit");
            const std::optional<std::size_t> calls = limit(call_limit, "call_limit");
            if (history) c.history_limit = *history;
            if (bytes) c.bytes_limit = *bytes;
            if (calls) c.call_limit = *calls;
            if (!display_thread.is_none()) {
                const std::string t = display_thread.cast<std::string>();
                // These words must stay in step with the ones that options() returns for the same
                // enumerators.
                if (t == "caller") c.display_thread = DisplayThread::Caller;
                else if (t == "card") c.display_thread = DisplayThread::Card;
                else if (t == "alternate") c.display_thread = DisplayThread::Alternate;
                else throw py::value_error("display_thread is 'caller', 'card' or 'alternate'");
            }
        },
        py::arg("record_bytes") = py::none(), py::arg("record_calls") = py::none(),
        py::arg("keep_last_frame") = py::none(), py::arg("history_limit") = py::none(),
        py::arg("display_thread") = py::none(), py::arg("bytes_limit") = py::none(),
        py::arg("call_limit") = py::none(), py::arg("any_raster") = py::none(),
        "Change the options given; None leaves one as it is");
    m.def("options", [] {
        Card& c = card();
        py::dict d;
        // load() takes the plain value out of the atomic option, which is what pybind11 can
        // convert. The keys are the parameter names of set_options.
        d["record_bytes"] = c.record_bytes.load();
        d["record_calls"] = c.record_calls.load();
        d["keep_last_frame"] = c.keep_last_frame.load();
        d["history_limit"] = c.history_limit.load();
        d["bytes_limit"] = c.bytes_limit.load();
        d["call_limit"] = c.call_limit.load();
        d["any_raster"] = c.any_raster.load();
        const DisplayThread t = c.display_thread.load();
        // The last branch takes whatever is neither Caller nor Card, so a further enumerator would
        // be reported as "alternate" until it gets its own test here.
        d["display_thread"] = t == DisplayThread::Caller ? "caller" : t == DisplayThread::Card ? "card" : "alternate";
        return d;
    });

    m.def(
        "scheduled",
        [](int index) {
            // The index is tested before the records are fetched, so an unknown device raises
            // IndexError instead of looking like an output with nothing scheduled.
            if (!card().device(index)) throw py::index_error("no device " + std::to_string(index));
            py::list out;
            // The fetch runs with the GIL released, so other Python threads can go on meanwhile.
            // The loop body starts after it has returned and the GIL is held again, as making
            // dicts and strings requires.
            for (const ScheduledRecord& r : without_gil([&] { return scheduled_records(index); })) {
                py::dict d;
                d["order"] = r.order;
                d["display_time"] = r.display_time;
                d["display_duration"] = r.display_duration;
                d["time_scale"] = r.time_scale;
                // The position in this table is the numeric result code, so its order must follow
                // the codes: 2 gives 'dropped'. A code outside 0 to 3 becomes None. Both branches
                // below are wrapped in py::object because the conditional operator needs one
                // common type.
                static const char* const kResults[] = {"completed", "displayed_late", "dropped", "flushed"};
                d["result"] = r.result >= 0 && r.result < 4 ? py::object(py::str(kResults[r.result]))
                                                             : py::object(py::none());
                // Zero is a valid sequence number, so only a negative value means that no
                // displayed frame exists.
                d["shown_as"] = r.shown_as >= 0 ? py::object(py::int_(r.shown_as)) : py::object(py::none());
                d["completed_ns"] = r.completed_ns;
                out.append(d);
            }
            return out;
        },
        py::arg("device"),
        "The frames scheduled on an output (the most recent 4096), in the order of the calls: dicts with order, "
        "display_time, display_duration, time_scale, result ('completed', 'displayed_late', 'dropped', 'flushed', "
        "or None while queued), shown_as (the sequence of the displayed frame it became) and completed_ns");
    m.def(
        "output_state",
        [](int index) {
            // Settling comes before the lock, so this thread does not hold the device's mutex
            // while it waits for the card's thread.
            settle_card();
            auto d = card().device(index);
            if (!d) throw py::index_error("no device " + std::to_string(index));
            // One lock covers all the reads below, so the values belong to the same moment. It is
            // declared after d and therefore released first, while d still keeps the state that
            // contains the mutex.
            std::lock_guard lock(d->mutex);
            py::dict out;
            out["enabled"] = d->output.enabled;
            out["mode"] = d->output.mode;
            out["displayed"] = d->output.displayed;
            // Tells only whether a frame is held; the frame itself is not handed to Python.
            out["holding_frame"] = static_cast<bool>(d->output.held_frame);
            out["flags"] = d->output.enable_flags;
            out["rgb444"] = d->output.rgb444;
            out["in_use"] = d->in_use;
            return out;
        },
        py::arg("device"),
        "enabled, mode, flags, displayed (frames so far), holding_frame, rgb444 (the '444o' setting applied at "
        "enable), in_use (opened by another program)");
    m.def(
        "configuration",
        [](int index) {
            settle_card();
            auto d = card().device(index);
            if (!d) throw py::index_error("no device " + std::to_string(index));
            std::lock_guard lock(d->mutex);
            py::dict out;
            // Lists just the entries that exist. A flag without an entry is missing from this
            // dict, although Configuration::GetFlag answers false for it. Integers are written
            // second, so an id present in both maps would show its integer.
            for (auto& [id, v] : d->config_flags) out[py::str(fourcc_text(id))] = v;
            for (auto& [id, v] : d->config_ints) out[py::str(fourcc_text(id))] = v;
            return out;
        },
        py::arg("device"), "The device's configuration settings by FourCC ('444o', 'vicn')");

}

}  // namespace vidmora::virtualcard::control
