/*
 * Exposes a captured frame to Python as a record with read-only properties, handing out its
 * picture and sound as views that share the record's byte blocks. One tuple of field descriptions
 * drives the properties, the equality test, the text form and the pickled state, so these four
 * stay in step. Picture and sound stand outside that tuple and are handled by hand in each place.
 * Pickling copies both into bytes objects; unpickling checks them and builds new blocks.
 */
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "bindings.h"
#include "record_values.h"
#include "types/records.h"

namespace vidmora {

using namespace DeckLink;

namespace {

// A read-only memoryview of the frame's bytes, made without copying. The view
// holds a share of the byte block (through a read-only NumPy array whose base
// owns the share), so it stays valid after the record is refilled or freed.
py::memoryview frame_data_view(const CapturedFrame& frame) {
    auto block = frame.data.block();
    if (!block) {
        // PyMemoryView_FromMemory expects a non-null pointer, so a frame without a block gets a
        // zero-length view of this static byte.
        static const unsigned char nothing = 0;
        return py::memoryview::from_memory(static_cast<const void*>(&nothing), 0);
    }
    // The share is a heap-allocated shared_ptr owned by the capsule. The capsule is the array's
    // base, so the share is released when the last array or view built on it goes away.
    auto* share = new std::shared_ptr<const SharedBytes::Block>(block);
    py::capsule owner(share, [](void* p) { delete static_cast<std::shared_ptr<const SharedBytes::Block>*>(p); });
    // Giving a base object makes pybind11 wrap the block's memory; without one it would copy the
    // bytes.
    py::array_t<std::uint8_t> array({static_cast<py::ssize_t>(block->size())}, {1}, block->data(), owner);
    // The flag has to be cleared before the memoryview is made, because the view takes its
    // read-only state from the array at that moment.
    py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return py::memoryview(array);
}

// The frame's sound as a read-only NumPy array (samples, channels) of int16
// or int32, sharing the record's block; (0, 0) when audio was not enabled.
py::array audio_view(const CapturedFrame& frame) {
    const CapturedAudio& a = frame.audio;
    // A record without audio has 0 sample bits and falls to int16 here, so Python still receives
    // an array with a valid dtype.
    const py::dtype dtype = a.sample_bits == 32 ? py::dtype::of<std::int32_t>() : py::dtype::of<std::int16_t>();
    const auto channels = static_cast<py::ssize_t>(a.channels);
    const auto item = static_cast<py::ssize_t>(a.sample_bits == 32 ? 4 : 2);
    // Bytes become samples per channel: 6400 bytes of 2-channel int16 give 6400 / (2 * 2) = 1600.
    // The test for zero channels prevents a division by zero.
    const auto count = channels > 0 ? static_cast<py::ssize_t>(a.samples.size()) / (channels * item) : 0;
    py::array array;
    if (auto block = a.samples.block()) {
        auto* share = new std::shared_ptr<const SharedBytes::Block>(block);
        py::capsule owner(share, [](void* p) { delete static_cast<std::shared_ptr<const SharedBytes::Block>*>(p); });
        // The samples are interleaved, so one step along the first axis skips a whole group of
        // channels: 4 bytes for stereo int16, with 2 bytes between the channels.
        array = py::array(dtype, {count, channels}, {channels * item, item}, block->data(), owner);
    } else {
        array = py::array(dtype, {count, channels});
    }
    py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return array;
}

// The sound from a state: samples (bytes), channels, sample bits, time; the
// samples must fill whole samples of the channels.
CapturedAudio audio_from_state(const py::tuple& state, std::size_t at) {
    // The four items are read from position at onwards, so the caller must have made sure that the
    // tuple reaches at + 3.
    if (!py::isinstance<py::bytes>(state[at])) {
        throw py::type_error(record_name<CapturedFrame>() + ".audio must be bytes, not " +
                             Py_TYPE(state[at].ptr())->tp_name);
    }
    CapturedAudio audio;
    for (std::size_t i = 1; i < 4; ++i) {
        // Python's bool is a subclass of int and would pass the first test, so it is excluded
        // separately.
        if (!py::isinstance<py::int_>(state[at + i]) || py::isinstance<py::bool_>(state[at + i])) {
            throw py::type_error(record_name<CapturedFrame>() + " audio state must hold int values");
        }
    }
    audio.channels = state[at + 1].cast<std::int32_t>();
    audio.sample_bits = state[at + 2].cast<std::int32_t>();
    audio.time = state[at + 3].cast<std::int64_t>();
    const std::string_view samples = state[at].cast<py::bytes>();
    // Two forms are accepted: no sound at all, with everything zero and empty, or a supported
    // layout filled exactly. For 8 channels of 32 bits the size must be a multiple of 8 * 4 = 32
    // bytes. The channel and depth tests come before the modulo, which keeps its divisor from
    // being zero.
    const bool format_ok = (audio.channels == 0 && audio.sample_bits == 0 && samples.empty()) ||
                           ((audio.channels == 2 || audio.channels == 8 || audio.channels == 16) &&
                            (audio.sample_bits == 16 || audio.sample_bits == 32) &&
                            samples.size() % (static_cast<std::size_t>(audio.channels) * (audio.sample_bits / 8)) == 0);
    // A time of -1 is the lowest value accepted, so a default or absent time of -1 can pass
    // through a pickle.
    if (!format_ok || audio.time < -1) throw py::value_error(record_name<CapturedFrame>() + " audio state is not a sound");
    // Until this copy the string_view points into the bytes object, which the state tuple keeps
    // alive.
    audio.samples = SharedBytes(SharedBytes::Block(samples.begin(), samples.end()));
    return audio;
}

// Sizes are compared before contents, so memcmp reads equal lengths; with no samples it is
// skipped, since the data pointers may then be null.
bool same_audio(const CapturedAudio& a, const CapturedAudio& b) {
    return a.channels == b.channels && a.sample_bits == b.sample_bits && a.time == b.time &&
           a.samples.size() == b.samples.size() &&
           (a.samples.size() == 0 || std::memcmp(a.samples.data(), b.samples.data(), a.samples.size()) == 0);
}

}  // namespace

// The order of the field tuple is also the order of the pickled state, so adding, removing or
// moving a field changes which pickles can be read back.
void bind_captured_frame(py::module_& m) {
    // Every field after the bytes, in declared order.
#define VIDMORA_HDR_FIELD(name, id, default_value) std::make_tuple(field(#name, &CapturedFrame::name)),
// The group's items come first and its has_ flag after them. Each expansion ends in a comma, so
// the list can stand between the two make_tuple arguments of tuple_cat.
#define VIDMORA_HDR_GROUP(group, items) items std::make_tuple(field("has_" #group, &CapturedFrame::has_##group)),
    const auto fields = std::tuple_cat(
        std::make_tuple(field("width", &CapturedFrame::width), field("height", &CapturedFrame::height),
                        field("row_bytes", &CapturedFrame::row_bytes), field("format", &CapturedFrame::format),
                        field("mode", &CapturedFrame::mode), field("matrix", &CapturedFrame::matrix),
                        field("eotf", &CapturedFrame::eotf), field("has_metadata", &CapturedFrame::has_metadata),
                        field("valid", &CapturedFrame::valid)),
        VIDMORA_HDR_FLOAT_ITEMS(VIDMORA_HDR_GROUP, VIDMORA_HDR_FIELD)
        std::make_tuple(field("has_timecode", &CapturedFrame::has_timecode),
                        field("timecode_hours", &CapturedFrame::timecode_hours),
                        field("timecode_minutes", &CapturedFrame::timecode_minutes),
                        field("timecode_seconds", &CapturedFrame::timecode_seconds),
                        field("timecode_frames", &CapturedFrame::timecode_frames),
                        field("timecode_is_drop_frame", &CapturedFrame::timecode_is_drop_frame),
                        field("hardware_time_ns", &CapturedFrame::hardware_time_ns),
                        field("stream_time", &CapturedFrame::stream_time),
                        field("frame_duration", &CapturedFrame::frame_duration),
                        field("time_scale", &CapturedFrame::time_scale), field("sequence", &CapturedFrame::sequence),
                        field("dropped_before", &CapturedFrame::dropped_before)));
#undef VIDMORA_HDR_GROUP
#undef VIDMORA_HDR_FIELD

    py::class_<CapturedFrame> cls(m, "CapturedFrame");
    cls.def_property_readonly("data", &frame_data_view);
    // The fold registers one read-only property per field, so Python code can read the values but
    // not assign them.
    std::apply([&](const auto&... f) { (cls.def_readonly(f.name, f.member), ...); }, fields);
    cls.def_property_readonly("audio", &audio_view);
    cls.def_property_readonly("audio_time", [](const CapturedFrame& f) { return f.audio.time; });
    // A copy shares the (immutable) bytes; equality compares them.
    add_value_behaviour(
        cls,
        [fields](const CapturedFrame& a, const CapturedFrame& b) {
            // The cheap size test runs first and also bounds memcmp; the fields and the sound are
            // compared only when the picture bytes match.
            return a.data.size() == b.data.size() &&
                   (a.data.size() == 0 || std::memcmp(a.data.data(), b.data.data(), a.data.size()) == 0) &&
                   fields_equal(a, b, fields) && same_audio(a.audio, b.audio);
        },
        [fields](const CapturedFrame& v) {
            // The sample count follows the same rule as audio_view, so the text agrees with the
            // shape of the array Python sees.
            const std::size_t sample_bytes = v.audio.sample_bits == 32 ? 4 : 2;
            const std::size_t samples =
                v.audio.channels > 0 ? v.audio.samples.size() / (sample_bytes * static_cast<std::size_t>(v.audio.channels)) : 0;
            return "data=<" + std::to_string(v.data.size()) + " bytes>, " + fields_repr(v, fields) + ", audio=<" +
                   std::to_string(samples) + " samples x " + std::to_string(v.audio.channels) + " channels, " +
                   std::to_string(v.audio.sample_bits) + " bits>, audio_time=" + std::to_string(v.audio.time);
        },
        [fields](const CapturedFrame& v) {
            py::bytes bytes(reinterpret_cast<const char*>(v.data.data()), static_cast<py::ssize_t>(v.data.size()));
            py::bytes audio(reinterpret_cast<const char*>(v.audio.samples.data()),
                            static_cast<py::ssize_t>(v.audio.samples.size()));
            // The state is laid out as picture bytes, then the fields in order, then the sound's
            // bytes, channels, sample bits and time. The reader below finds the sound by counting
            // back from the end.
            return py::tuple(py::make_tuple(bytes) + fields_state(v, fields) +
                             py::make_tuple(audio, v.audio.channels, v.audio.sample_bits, v.audio.time));
        },
        [fields](const py::tuple& state) {
            CapturedFrame value;
            // The length is tested before state[0] is read, so an empty tuple gives this message
            // and not an index error.
            if (state.size() < 1) throw py::value_error("state has the wrong number of fields");
            if (!py::isinstance<py::bytes>(state[0])) {
                throw py::type_error(record_name<CapturedFrame>() + ".data must be bytes, not " +
                                     Py_TYPE(state[0].ptr())->tp_name);
            }
            const std::string_view bytes = state[0].cast<py::bytes>();
            value.data = SharedBytes(SharedBytes::Block(bytes.begin(), bytes.end()));
            // The sound's four values follow the fields.
            constexpr std::size_t kAudioItems = 4;
            if (state.size() < 1 + kAudioItems) throw py::value_error("state has the wrong number of fields");
            // With N fields the state has 1 + N + 4 items, so the sound starts at 1 + N. An
            // unequal number of fields shifts this position, and the slice handed to set_fields
            // then has the wrong length.
            const std::size_t at = state.size() - kAudioItems;
            // The slice drops the sound's items, and the 1 tells set_fields to start behind the
            // picture bytes.
            set_fields(value, py::tuple(state[py::slice(0, static_cast<py::ssize_t>(at), 1)]), 1, fields);
            value.audio = audio_from_state(state, at);
            return value;
        });
}

}  // namespace vidmora
