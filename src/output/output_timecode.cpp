/*
 * Turns timecode text into a running frame count and back into the fields a card frame takes, and
 * ties that count to the output. set_output_timecode gets the mode's rate, lets start() check the
 * text, and installs the result. After that stamp_timecode writes current() on a frame, while
 * advance() is a separate step that moves the count on. The count holds only frame numbers really
 * used since midnight, so drop-frame gaps matter just when converting from text and to fields.
 */
#include "output_timecode.h"

#include "decklink_output.h"
#include "sdk/display_modes.h"
#include "sdk/report.h"
#include "sdk/rp188_frames.h"

namespace DeckLink {

namespace sdk = vidmora::sdk;
using sdk::Ref;
using sdk::S_OK;

namespace {

constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

// Frame numbers drop-frame counting leaves out at the start of a minute.
constexpr std::int64_t dropped_per_minute(std::int32_t frames_per_second) noexcept { return frames_per_second / 15; }

// Frames in ten minutes of drop-frame counting: the first minute keeps all
// its frame numbers, the nine after it drop some.
constexpr std::int64_t drop_frame_ten_minutes(std::int32_t fps) noexcept {
    return std::int64_t{fps} * 600 - 9 * dropped_per_minute(fps);
}

// The count at which the timecode wraps to midnight: at base 30 it is 17982 * 144 = 2589408 with
// drop-frame and 30 * 86400 = 2592000 without.
std::int64_t frames_per_day(const TimecodeRate& rate, bool drop_frame) noexcept {
    return drop_frame ? drop_frame_ten_minutes(rate.frames_per_second) * 6 * 24
                      : std::int64_t{rate.frames_per_second} * kSecondsPerDay;
}

// The caller must make sure that at + 1 lies inside text, as indexing a string_view is unchecked;
// start() tests the length first for that reason. value is written only on success.
bool two_digits(std::string_view text, std::size_t at, int& value) noexcept {
    const char a = text[at], b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    value = (a - '0') * 10 + (b - '0');
    return true;
}

}  // namespace

std::optional<TimecodeRate> timecode_rate(std::int64_t duration, std::int64_t scale) noexcept {
    if (duration <= 0 || scale <= 0) return std::nullopt;
    // The count's base is the rate rounded up: 30 at 29.97, 24 at 23.98.
    const std::int64_t base = scale / duration + (scale % duration != 0 ? 1 : 0);
    // Tested before the narrowing to 32 bits below. 60000/1001 gives 59 with a remainder, so base
    // 60, and passes.
    if (base > 60) return std::nullopt;
    TimecodeRate rate;
    rate.frames_per_second = static_cast<std::int32_t>(base);
    // A remainder marks a fractional rate: 30000/1001 has base 30 and may drop numbers, while
    // exactly 30, or 24000/1001 with base 24, may not.
    rate.drop_frame_allowed = scale % duration != 0 && (base == 30 || base == 60);
    rate.framerate = static_cast<double>(scale) / static_cast<double>(duration);
    return rate;
}

std::string OutputTimecode::start(std::string_view text, const TimecodeRate& rate) {
    int h = 0, m = 0, s = 0, f = 0;
    if (text.size() != 11 || text[2] != ':' || text[5] != ':' || (text[8] != ':' && text[8] != ';') ||
        !two_digits(text, 0, h) || !two_digits(text, 3, m) || !two_digits(text, 6, s) || !two_digits(text, 9, f)) {
        return "Invalid timecode: expected \"HH:MM:SS:FF\", or \"HH:MM:SS;FF\" counting drop-frame";
    }
    const bool drop_frame = text[8] == ';';
    if (drop_frame && !rate.drop_frame_allowed) {
        return "Drop-frame timecode (';' before the frames) only in 29.97 and 59.94 frames per second modes";
    }
    const int fps = rate.frames_per_second;
    if (h > 23 || m > 59 || s > 59 || f >= fps) {
        return "Invalid timecode: hours 00-23, minutes and seconds 00-59, frames 00-" + std::to_string(fps - 1) +
               " in this display mode";
    }
    const std::int64_t dropped = drop_frame ? dropped_per_minute(fps) : 0;
    // At base 30, 00:01:00;00 and 00:01:00;01 do not exist, but 00:10:00;00 does.
    if (drop_frame && s == 0 && m % 10 != 0 && f < dropped) {
        return "Invalid timecode: drop-frame counting has no frames 00-0" + std::to_string(dropped - 1) +
               " at the start of a minute other than every tenth";
    }
    const std::int64_t minutes = std::int64_t{h} * 60 + m;
    // Members are written only from here on, after the last check, so a refused text changes
    // nothing.
    rate_ = rate;
    drop_frame_ = drop_frame;
    // Takes away the numbers skipped so far, one group for each minute begun except every tenth:
    // 00:01:00;02 at base 30 gives 1802 - 2 * (1 - 0) = 1800, the count right after 1799 for
    // 00:00:59;29.
    count_ = (minutes * 60 + s) * fps + f - dropped * (minutes - minutes / 10);
    active_ = true;
    return {};
}

CardTimecode OutputTimecode::current() const noexcept {
    const std::int64_t fps = rate_.frames_per_second;
    std::int64_t n = count_;
    if (drop_frame_) {
        // The frame numbers left out before this frame are put back, giving
        // the count as if no number were dropped.
        const std::int64_t dropped = dropped_per_minute(rate_.frames_per_second);
        const std::int64_t ten_minutes = drop_frame_ten_minutes(rate_.frames_per_second);
        const std::int64_t minute = fps * 60 - dropped;
        const std::int64_t tens = n / ten_minutes, rest = n % ten_minutes;
        // Each full ten minutes skipped 9 * dropped numbers. In the rest, the first minute is
        // longer than the others by dropped frames, hence the subtraction. At base 30, count 1800
        // gives 2 * (1798 / 1798) = 2, so n becomes 1802 and reads 00:01:00;02; count 1799 adds 0
        // and reads 00:00:59;29.
        n += 9 * dropped * tens + (rest > dropped ? dropped * ((rest - dropped) / minute) : 0);
    }
    const auto frame = static_cast<std::uint8_t>(n % fps);
    const std::int64_t seconds = n / fps;
    const sdk::Rp188Frames field = sdk::rp188_frames_of(frame, rate_.framerate);
    CardTimecode tc;
    tc.hours = static_cast<std::uint8_t>(seconds / 3600 % 24);
    tc.minutes = static_cast<std::uint8_t>(seconds / 60 % 60);
    tc.seconds = static_cast<std::uint8_t>(seconds % 60);
    tc.frames = field.frames;
    tc.flags = field.flags | (drop_frame_ ? sdk::bmdTimecodeIsDropFrame : sdk::bmdTimecodeFlagDefault);
    return tc;
}

void OutputTimecode::advance() noexcept {
    if (++count_ >= frames_per_day(rate_, drop_frame_)) count_ = 0;
}

// --- DeckLinkOutput's timecode --------------------------------------------------------

bool DeckLinkOutput::set_output_timecode(const std::optional<std::string>& text) {
    if (!output_set_up()) return false;
    if (!text) {
        // The frames of a running pool keep the timecodes they were given:
        // sent again without one, they would repeat old ones.
        if (playout && timecode.active()) {
            sdk::report("Scheduled playback active: stop it before turning the timecode off");
            return false;
        }
        timecode.stop();
        return true;
    }
    std::optional<TimecodeRate> rate;
    {
        Ref<sdk::IDeckLinkDisplayMode> mode;
        sdk::BMDTimeValue duration = 0;
        sdk::BMDTimeScale scale = 0;
        if (output->GetDisplayMode(static_cast<sdk::BMDDisplayMode>(settings.mode), mode.put()) != S_OK || !mode ||
            mode->GetFrameRate(&duration, &scale) != S_OK) {
            sdk::report("Could not get the display mode's frame rate");
            return false;
        }
        rate = timecode_rate(duration, scale);
    }
    if (!rate) {
        sdk::report("Timecode not available in this display mode: RP188 numbers at most 60 frames per second");
        return false;
    }
    // A copy, because a running playout can still refuse the change below, and the timecode in use
    // must then stay as it is.
    OutputTimecode next = timecode;
    if (const std::string refused = next.start(*text, *rate); !refused.empty()) {
        sdk::report(refused);
        return false;
    }
    // An output already enabled with RP188 takes the new count without being restarted, whether
    // playout is running or not.
    if (rp188_on_card) {
        timecode = next;
        return true;
    }
    // The card sends RP188 only from an output enabled with it: the output is
    // turned off and enabled again with it, which a running stream would not
    // survive.
    if (playout) {
        sdk::report("Scheduled playback active: set the timecode before start_scheduled_playback");
        return false;
    }
    disable_output();
    output_enabled = false;
    timecode = next;
    // Any nonzero result counts as a refusal. The previous timecode is not restored then: the
    // output stays marked as not enabled, with its timecode stopped.
    if (const sdk::HRESULT refused = enable_output()) {
        timecode.stop();
        sdk::report_refusal("Could not enable video output", refused);
        return false;
    }
    output_enabled = true;
    output_lost = false;
    return true;
}

// With no timecode active this succeeds and leaves the frame alone. It does not advance the count,
// so stamping again before advance() gives the same timecode.
bool DeckLinkOutput::stamp_timecode(sdk::IDeckLinkMutableVideoFrame& frame) {
    if (!timecode.active()) return true;
    const CardTimecode tc = timecode.current();
    if (frame.SetTimecodeFromComponents(sdk::bmdTimecodeRP188VITC1, tc.hours, tc.minutes, tc.seconds, tc.frames,
                                        tc.flags) == S_OK) {
        return true;
    }
    sdk::report("Could not set the frame's timecode");
    return false;
}

}  // namespace DeckLink
