// When a captured frame came: the card's hardware reference timestamp of the
// frame and its place in the input's stream.
#pragma once

#include <cstdint>

#include "sdk/decklink_api.h"
#include "types/records.h"

namespace DeckLink {

// Fills hardware_time_ns (GetHardwareReferenceTimestamp at a time scale of
// 10^9) and stream_time, frame_duration and time_scale (GetStreamTime at
// `time_scale`, the time scale of the mode the input runs in; not asked for
// when it is unknown, 0). What the card refuses stays 0.
void read_frame_timing(vidmora::sdk::IDeckLinkVideoInputFrame& frame, std::int64_t time_scale,
                       CapturedFrameInfo& info) noexcept;

}  // namespace DeckLink
