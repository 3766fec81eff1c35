// Plain value records exchanged with Python. Fields are in the order in
// which they are exposed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "enums.h"
#include "hdr_metadata_items.h"
#include "shared_bytes.h"

namespace DeckLink {

struct VideoSettings {
    DisplayMode mode = DisplayMode::HD1080p25;
    PixelFormat format = PixelFormat::YUV10;
    std::int32_t width = 1920;
    std::int32_t height = 1080;
    double framerate = 25.0;
    Matrix matrix = Matrix::Rec709;
    Eotf eotf = Eotf::SDR;
};

struct DisplayModeInfo {
    DisplayMode display_mode = DisplayMode{0};
    std::string name;
    std::int32_t width = 0;
    std::int32_t height = 0;
    double framerate = 0.0;
};

// One device as the card lists it: its place in the card's order, display
// and model names, the persistent ID the driver keeps for it across
// restarts (none where the driver answers none), and whether it has video
// inputs and outputs.
struct DeviceInfo {
    std::int32_t index = 0;
    std::string name;
    std::string model;
    std::optional<std::int64_t> persistent_id;
    bool has_input = false;
    bool has_output = false;
};

struct DeviceCapabilities {
    std::string name;
    bool supports_input = false;
    bool supports_output = false;
};

// SMPTE ST 2086 / CEA-861.3 Type 1 static metadata; chromaticities are CIE 1931
// x, y and luminances cd/m^2. Fields and defaults are those of
// VIDMORA_HDR_FLOAT_ITEMS: Rec.709 primaries, D65, a 1000 cd/m^2 mastering
// display, MaxCLL 1000 and MaxFALL 50.
struct HdrStaticMetadata {
#define VIDMORA_HDR_FIELD(field, id, value) double field = value;
    VIDMORA_HDR_FLOAT_ITEMS(VIDMORA_HDR_GROUP_ITEMS, VIDMORA_HDR_FIELD)
#undef VIDMORA_HDR_FIELD
};

struct OutputInfo {
    DisplayMode display_mode = DisplayMode{0};
    PixelFormat pixel_format = PixelFormat{0};
    std::int32_t width = 0;
    std::int32_t height = 0;
    double framerate = 0.0;
    bool rgb444_mode_enabled = false;
    std::string display_mode_name;
    std::string pixel_format_name;
};

// Scheduled playback of an output: the counts of the current run (or of the
// last one, once it stopped), and where the card's stream stands. Stream
// times are in units of 1 / time_scale seconds, the display mode's time
// scale; a frame lasts frame_duration of them.
struct PlaybackStats {
    bool running = false;
    std::int64_t scheduled = 0;
    std::int64_t completed = 0;
    std::int64_t displayed_late = 0;
    std::int64_t dropped = 0;
    std::int64_t flushed = 0;
    std::int64_t queued = 0;
    std::int64_t buffered = 0;
    std::int64_t stream_time = 0;
    std::int64_t frame_duration = 0;
    std::int64_t time_scale = 0;
    // Embedded audio: samples scheduled in the run, and those the card
    // holds that have not played yet.
    std::int64_t audio_scheduled = 0;
    std::int64_t audio_buffered = 0;
};

// Everything of a captured frame after its bytes; plain values only, so the
// whole block is copied in one assignment.
struct CapturedFrameInfo {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t row_bytes = 0;
    PixelFormat format = PixelFormat{0};
    DisplayMode mode = DisplayMode{0};
    Matrix matrix = Matrix::Rec601;
    Eotf eotf = Eotf::SDR;
    bool has_metadata = false;
    bool valid = false;
    // The HDR static metadata items, each group followed by has_<group>.
#define VIDMORA_HDR_FIELD(field, id, value) double field = 0.0;
#define VIDMORA_HDR_GROUP(group, items) items bool has_##group = false;
    VIDMORA_HDR_FLOAT_ITEMS(VIDMORA_HDR_GROUP, VIDMORA_HDR_FIELD)
#undef VIDMORA_HDR_GROUP
#undef VIDMORA_HDR_FIELD
    bool has_timecode = false;
    std::uint8_t timecode_hours = 0;
    std::uint8_t timecode_minutes = 0;
    std::uint8_t timecode_seconds = 0;
    std::uint8_t timecode_frames = 0;
    bool timecode_is_drop_frame = false;
    // When the frame came, as the card reports it (0 where it reports
    // nothing): its hardware reference timestamp in nanoseconds, and its
    // stream time and duration in units of 1 / time_scale seconds, the
    // time scale of the mode the input runs in.
    std::int64_t hardware_time_ns = 0;
    std::int64_t stream_time = 0;
    std::int64_t frame_duration = 0;
    std::int64_t time_scale = 0;
    // The frame's number among the frames the card delivered since capture
    // started (from 1), and how many delivered before it never reached the
    // program's hands because a newer frame replaced them.
    std::int64_t sequence = 0;
    std::int64_t dropped_before = 0;
};

// The audio packet that arrived with a captured frame: interleaved 48 kHz
// samples of `sample_bits` bits, `channels` each (0 channels: audio was not
// enabled), and the packet's time in samples since the streams started (-1:
// the frame came without a packet).
struct CapturedAudio {
    SharedBytes samples;
    std::int32_t channels = 0;
    std::int32_t sample_bits = 0;
    std::int64_t time = -1;
};

// One captured frame: its bytes (shared with any view handed out of them)
// followed by the block of plain values, and its sound.
struct CapturedFrame : CapturedFrameInfo {
    SharedBytes data;
    CapturedAudio audio;
};

}  // namespace DeckLink
