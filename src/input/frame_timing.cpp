/*
 * Asks a frame for its hardware time and its stream time separately, writing only what was
 * answered, so a refusal leaves the caller's values.
 */
#include "frame_timing.h"

namespace DeckLink {

namespace sdk = vidmora::sdk;

void read_frame_timing(sdk::IDeckLinkVideoInputFrame& frame, std::int64_t time_scale,
                       CapturedFrameInfo& info) noexcept {
    constexpr sdk::BMDTimeScale kNanoseconds = 1'000'000'000;
    sdk::BMDTimeValue time = 0;
    sdk::BMDTimeValue duration = 0;
    if (frame.GetHardwareReferenceTimestamp(kNanoseconds, &time, &duration) == sdk::S_OK) {
        info.hardware_time_ns = time;
    }
    if (time_scale <= 0) return;
    time = 0;
    duration = 0;
    if (frame.GetStreamTime(&time, &duration, time_scale) == sdk::S_OK) {
        info.stream_time = time;
        info.frame_duration = duration;
        // Stored only beside values measured in it: a duration of 1001 at 30000 is about 33.4 ms.
        info.time_scale = time_scale;
    }
}

}  // namespace DeckLink
