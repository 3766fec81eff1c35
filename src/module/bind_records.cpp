/*
 * Registers the plain data records as Python classes. Each one is made in two steps: py::class_
 * creates the class, then bind_value_record receives it with a tuple that pairs Python names with
 * member pointers. The tuples are written out by hand except for the HDR record, whose tuple is
 * generated from a macro list. The classes have to be registered before a bound function converts
 * one of these records, because pybind11 looks the type up at that time and raises a TypeError
 * when it is unknown.
 */
#include <tuple>

#include "bindings.h"
#include "record_values.h"
#include "types/records.h"

namespace vidmora {

using namespace DeckLink;

void bind_records(py::module_& m) {
    py::class_<HdrStaticMetadata> hdr(m, "HdrStaticMetadata");
// Turns one entry of the field list into a one-element tuple followed by a comma. The Python name
// is the member name as text, so the two can't drift apart; the id and the default value are not
// used here.
#define VIDMORA_HDR_FIELD(name, id, default_value) std::make_tuple(field(#name, &HdrStaticMetadata::name)),
    // tuple_cat joins the one-element tuples into one. The empty tuple at the end takes up the
    // comma left by the last entry: fields a and b give tuple_cat((a), (b), ()), which is (a, b).
    bind_value_record(
        hdr, std::tuple_cat(VIDMORA_HDR_FLOAT_ITEMS(VIDMORA_HDR_GROUP_ITEMS, VIDMORA_HDR_FIELD) std::tuple<>()), true);
#undef VIDMORA_HDR_FIELD

    py::class_<VideoSettings> video(m, "VideoSettings");
    // Nothing ties the text to the pointer beside it. Pairing "width" with the height member would
    // still compile, as long as the types fit, and would swap the values seen from Python.
    bind_value_record(video,
                      std::make_tuple(field("mode", &VideoSettings::mode), field("format", &VideoSettings::format),
                                      field("width", &VideoSettings::width), field("height", &VideoSettings::height),
                                      field("framerate", &VideoSettings::framerate),
                                      field("matrix", &VideoSettings::matrix), field("eotf", &VideoSettings::eotf)),
                      true);

    py::class_<OutputInfo> info(m, "OutputInfo");
    // The Python names follow the members of each struct, so the mode's text is display_mode_name
    // here but name in DisplayModeInfo.
    bind_value_record(info,
                      std::make_tuple(field("display_mode", &OutputInfo::display_mode),
                                      field("pixel_format", &OutputInfo::pixel_format),
                                      field("width", &OutputInfo::width), field("height", &OutputInfo::height),
                                      field("framerate", &OutputInfo::framerate),
                                      field("rgb444_mode_enabled", &OutputInfo::rgb444_mode_enabled),
                                      field("display_mode_name", &OutputInfo::display_mode_name),
                                      field("pixel_format_name", &OutputInfo::pixel_format_name)),
                      true);

    py::class_<DisplayModeInfo> mode(m, "DisplayModeInfo");
    bind_value_record(mode,
                      std::make_tuple(field("display_mode", &DisplayModeInfo::display_mode),
                                      field("name", &DisplayModeInfo::name), field("width", &DisplayModeInfo::width),
                                      field("height", &DisplayModeInfo::height),
                                      field("framerate", &DisplayModeInfo::framerate)),
                      true);

    py::class_<DeviceCapabilities> caps(m, "DeviceCapabilities");
    bind_value_record(caps,
                      std::make_tuple(field("name", &DeviceCapabilities::name),
                                      field("supports_input", &DeviceCapabilities::supports_input),
                                      field("supports_output", &DeviceCapabilities::supports_output)),
                      true);

    py::class_<PlaybackStats> stats(m, "PlaybackStats");
    // The helper is given this tuple and can't discover members by itself, so a counter added to
    // PlaybackStats needs an entry here as well.
    bind_value_record(stats,
                      std::make_tuple(field("running", &PlaybackStats::running),
                                      field("scheduled", &PlaybackStats::scheduled),
                                      field("completed", &PlaybackStats::completed),
                                      field("displayed_late", &PlaybackStats::displayed_late),
                                      field("dropped", &PlaybackStats::dropped),
                                      field("flushed", &PlaybackStats::flushed),
                                      field("queued", &PlaybackStats::queued),
                                      field("buffered", &PlaybackStats::buffered),
                                      field("stream_time", &PlaybackStats::stream_time),
                                      field("frame_duration", &PlaybackStats::frame_duration),
                                      field("time_scale", &PlaybackStats::time_scale),
                                      field("audio_scheduled", &PlaybackStats::audio_scheduled),
                                      field("audio_buffered", &PlaybackStats::audio_buffered)),
                      true);
}

}  // namespace vidmora
