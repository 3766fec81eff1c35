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
        static const unsigned char nothing = 0;
        return py::memoryview::from_memory(static_cast<const void*>(&nothing), 0);
    }
    auto* share = new std::shared_ptr<const SharedBytes::Block>(block);
    py::capsule owner(share, [](void* p) { delete static_cast<std::shared_ptr<const SharedBytes::Block>*>(p); });
    py::array_t<std::uint8_t> array({static_cast<py::ssize_t>(block->size())}, {1}, block->data(), owner);
    py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return py::memoryview(array);
}

}  // namespace

void bind_captured_frame(py::module_& m) {
    // Every field after the bytes, in declared order.
#define VIDMORA_HDR_FIELD(name, id, default_value) std::make_tuple(field(#name, &CapturedFrame::name)),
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
    std::apply([&](const auto&... f) { (cls.def_readonly(f.name, f.member), ...); }, fields);
    // A copy shares the (immutable) bytes; equality compares them.
    add_value_behaviour(
        cls,
        [fields](const CapturedFrame& a, const CapturedFrame& b) {
            return a.data.size() == b.data.size() &&
                   (a.data.size() == 0 || std::memcmp(a.data.data(), b.data.data(), a.data.size()) == 0) &&
                   fields_equal(a, b, fields);
        },
        [fields](const CapturedFrame& v) {
            return "data=<" + std::to_string(v.data.size()) + " bytes>, " + fields_repr(v, fields);
        },
        [fields](const CapturedFrame& v) {
            py::bytes bytes(reinterpret_cast<const char*>(v.data.data()), static_cast<py::ssize_t>(v.data.size()));
            return py::tuple(py::make_tuple(bytes) + fields_state(v, fields));
        },
        [fields](const py::tuple& state) {
            CapturedFrame value;
            if (state.size() < 1) throw py::value_error("state has the wrong number of fields");
            if (!py::isinstance<py::bytes>(state[0])) {
                throw py::type_error(record_name<CapturedFrame>() + ".data must be bytes, not " +
                                     Py_TYPE(state[0].ptr())->tp_name);
            }
            const std::string_view bytes = state[0].cast<py::bytes>();
            value.data = SharedBytes(SharedBytes::Block(bytes.begin(), bytes.end()));
            set_fields(value, state, 1, fields);
            return value;
        });
}

}  // namespace vidmora
