// The RP188 timecode an output puts on the frames it sends: started from
// text ("HH:MM:SS:FF", or "HH:MM:SS;FF" counting drop-frame), then one frame
// further with every frame sent, at the display mode's rate. Drop-frame
// counting (SMPTE 12M) leaves out frame numbers 00 and 01 (00 to 03 at
// 59.94) at the start of every minute except every tenth. Above 30 frames per
// second the card gets frame pairs with the field mark (sdk/rp188_frames.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/decklink_api.h"

namespace DeckLink {

// How timecodes count in a display mode.
struct TimecodeRate {
    std::int32_t frames_per_second = 0;  // the count's base: 30 at 29.97, 60 at 59.94
    bool drop_frame_allowed = false;     // 29.97 and 59.94 (and their interlaced modes)
    double framerate = 0.0;              // the mode's exact rate
};

// The timecode rate of a mode whose frames last `duration` / `scale`
// seconds; none without a rate, or above 60 frames per second, where RP188
// cannot number the frames.
std::optional<TimecodeRate> timecode_rate(std::int64_t duration, std::int64_t scale) noexcept;

// A timecode as the card's frames take it: the RP188 frames field and flags.
struct CardTimecode {
    std::uint8_t hours = 0, minutes = 0, seconds = 0, frames = 0;
    vidmora::sdk::BMDTimecodeFlags flags = vidmora::sdk::bmdTimecodeFlagDefault;
};

class OutputTimecode {
public:
    // Counts from `text` at `rate`: an empty result, or why the text is
    // refused (the timecode is then as it was).
    std::string start(std::string_view text, const TimecodeRate& rate);
    void stop() noexcept { active_ = false; }
    bool active() const noexcept { return active_; }
    // The timecode of the next frame sent.
    CardTimecode current() const noexcept;
    // A frame went out with current(): the next one carries the following
    // timecode (after 23:59:59 comes 00:00:00).
    void advance() noexcept;

private:
    TimecodeRate rate_;
    bool drop_frame_ = false;
    std::int64_t count_ = 0;  // frames since 00:00:00:00, as the timecode counts them
    bool active_ = false;
};

}  // namespace DeckLink
