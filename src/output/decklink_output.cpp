#include "decklink_output.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <new>

#include "hdr_video_frame.h"
#include "sdk/audio_format.h"
#include "sdk/device_identity.h"
#include "sdk/devices.h"
#include "sdk/display_modes.h"
#include "sdk/driver_version.h"
#include "sdk/loader.h"
#include "sdk/report.h"
#include "sdk/sdk_string.h"

namespace DeckLink {

namespace sdk = vidmora::sdk;
using sdk::Ref;
using sdk::S_OK;

namespace {

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

constexpr const char* kAbandoned = "DeckLink output belongs to a parent process (opened before fork)";
constexpr const char* kTakenOver = "DeckLink output taken over by another object";
constexpr const char* kCompletionsElsewhere =
    "Scheduled playback queue full: the card holds none of the queued frames; their completions go to another "
    "callback (another program in the process may have set its own on the device)";

}  // namespace

namespace {

// A value that names no format gets 2vuy's rows: the card refuses its
// frames later.
const PixelFormatFacts& facts_or_2vuy(PixelFormat format) noexcept {
    const PixelFormatFacts* f = find_pixel_format(format);
    return f ? *f : pixel_format(PixelFormat::YUV8);
}

}  // namespace

std::int64_t DeckLinkOutput::row_bytes_for(PixelFormat format, std::int64_t width) noexcept {
    return facts_or_2vuy(format).row_bytes(width);
}

CardLines DeckLinkOutput::card_lines() const noexcept {
    const PixelFormatFacts& f = facts_or_2vuy(settings.format);
    return CardLines{f.row_bytes(settings.width), f.card_row_bytes(settings.width), settings.height};
}

DeckLinkOutput::~DeckLinkOutput() { cleanup(); }

// --- After fork() -------------------------------------------------------------

bool DeckLinkOutput::refused_in_child() noexcept {
    if (!claim.inherited()) return false;
    abandon();
    sdk::report(kAbandoned);
    return true;
}

void DeckLinkOutput::abandon() noexcept {
    // The card library in this process is a copy whose threads did not come
    // along; releasing through it, or disabling the output, could wait for
    // ever. The references stay with the parent; this copy of them is leaked.
    (void)playout.detach();
    playback_started = false;
    callback_on_card = false;
    audio.forget();
    (void)configuration.detach();
    (void)output.detach();
    (void)device.detach();
    output_enabled = false;
    timecode.stop();
    ownership.abandon();
}

// --- Playout ------------------------------------------------------------------

bool DeckLinkOutput::initialize(std::int32_t device_index) {
    if (refused_in_child()) return false;
    // A second initialize lets go of the device it opened before.
    if (device || output || configuration) cleanup();

    claim.claim();
    this->device_index = device_index;
    device = sdk::open_device(device_index, true);
    if (!device) {
        claim.drop();
        return false;
    }

    output = sdk::query<sdk::IDeckLinkOutput>(device);
    if (!output) {
        sdk::report_with_reason("Could not get IDeckLinkOutput interface", sdk::old_driver_reason());
        return false;
    }
    configuration = sdk::query<sdk::IDeckLinkConfiguration>(device);
    if (!configuration) {
        sdk::report("Could not get IDeckLinkConfiguration interface");
        return false;
    }
    return true;
}

bool DeckLinkOutput::setup_output(const VideoSettings& new_settings) {
    if (refused_in_child()) return false;
    if (!output) {
        sdk::report("DeckLink output not initialized");
        return false;
    }
    if (taken_over()) return false;
    Ref<sdk::IDeckLinkDisplayModeIterator> modes;
    if (output->GetDisplayModeIterator(modes.put()) != S_OK || !modes) {
        sdk::report("Could not get display mode iterator");
        return false;
    }
    bool found = false;
    Ref<sdk::IDeckLinkDisplayMode> mode;
    while (modes->Next(mode.put()) == S_OK && mode) {
        if (mode->GetDisplayMode() == static_cast<sdk::BMDDisplayMode>(new_settings.mode)) {
            found = true;
            break;
        }
    }
    mode.reset();
    modes.reset();
    if (!found) {
        sdk::report("Could not find display mode");
        return false;
    }

    // The raster is checked, and a larger buffer allocated, before anything
    // changes: a refusal leaves settings, output and buffer as they were.
    const std::optional<std::int64_t> size = frame_size_for(new_settings);
    if (!size) {
        sdk::report(new_settings.width < 0 || new_settings.height < 0 ? "Invalid frame size" : "Frame size too large");
        return false;
    }
    const auto new_size = static_cast<std::size_t>(*size);
    FrameBuffer grown;
    if (new_size > frame_buffer.capacity()) {
        try {
            grown.reserve(new_size);
            grown.assign(frame_buffer.begin(), frame_buffer.end());  // bytes already there are kept
            grown.resize(new_size);
        } catch (const std::bad_alloc&) {
            sdk::report("Could not allocate frame buffer");
            return false;
        }
    }

    // Scheduled playback ends before the output changes.
    if (playout) end_scheduled_playback(true);
    if (configuration) {
        configuration->SetFlag(sdk::bmdDeckLinkConfig444SDIVideoOutput, sends_444(new_settings.format));
    }
    // Timecodes count at the rate of the mode they were set in.
    if (settings.mode != new_settings.mode) timecode.stop();
    // Audio is set up for one mode's frames.
    if (settings.mode != new_settings.mode) audio.disable(*output);
    // The card applies its configuration when the output is enabled: a new
    // 4:4:4 setting needs the output enabled again, as a new mode does.
    if (output_enabled &&
        (settings.mode != new_settings.mode || sends_444(settings.format) != sends_444(new_settings.format))) {
        disable_output();
        output_enabled = false;
    }
    settings = new_settings;
    output_lost = false;
    if (!output_enabled) {
        if (const sdk::HRESULT refused = enable_output()) {
            sdk::report_refusal("Could not enable video output", refused);
            return false;
        }
        output_enabled = true;
    }
    std::lock_guard lock(buffer_mutex);
    if (new_size > frame_buffer.capacity()) {
        frame_buffer.swap(grown);
    } else {
        frame_buffer.resize(new_size);  // within the capacity: no allocation, cannot fail
    }
    return true;
}

std::optional<std::int64_t> DeckLinkOutput::frame_size_for(const VideoSettings& s) noexcept {
    if (s.width < 0 || s.height < 0) return std::nullopt;
    // A width of at most 2^31 - 1 gives at most 2^33 row bytes: the product
    // is checked, not assumed to fit.
    std::int64_t size = 0;
    if (__builtin_mul_overflow(row_bytes_for(s.format, s.width), std::int64_t{s.height}, &size) ||
        size > kMaxFrameBytes) {
        return std::nullopt;
    }
    return size;
}

bool DeckLinkOutput::set_frame_data(const std::uint8_t* data, std::size_t size) {
    if (refused_in_child()) return false;
    std::lock_guard lock(buffer_mutex);
    if (size > frame_buffer.size()) {
        sdk::report("Frame data too large");
        return false;
    }
    if (size > 0) std::memcpy(frame_buffer.data(), data, size);
    return true;
}

bool DeckLinkOutput::frame_fits(std::size_t size) {
    std::lock_guard lock(buffer_mutex);
    if (size > frame_buffer.size()) {
        sdk::report("Frame data too large");
        return false;
    }
    return true;
}

sdk::HRESULT DeckLinkOutput::enable_output() {
    // After a call that failed, the card may still run an output this object
    // no longer counts as enabled: it is turned off first when it is this
    // object's own or one an object let go of running, never when another
    // live object owns it or no object of this module does (another program
    // holds the device then).
    const sdk::DeviceHolder holder = ownership.holder(device_index);
    if (card_state_unknown && (holder == sdk::DeviceHolder::Self || holder == sdk::DeviceHolder::Left)) {
        disable_output();
    }
    const sdk::BMDVideoOutputFlags flags =
        timecode.active() ? sdk::bmdVideoOutputRP188 : sdk::bmdVideoOutputFlagDefault;
    const sdk::HRESULT result = output->EnableVideoOutput(static_cast<sdk::BMDDisplayMode>(settings.mode), flags);
    card_state_unknown = result != S_OK;
    rp188_on_card = result == S_OK && flags == sdk::bmdVideoOutputRP188;
    // The output is the object's once enabled. A refusal other than "in use"
    // may have left an output of the object's running: it is the object's
    // to turn off next time, unless another live object owns the device.
    if (result == S_OK || (result != sdk::E_ACCESSDENIED && holder != sdk::DeviceHolder::Live)) {
        ownership.take(device_index);
    }
    return result;
}

bool DeckLinkOutput::disable_output() {
    if (output->DisableVideoOutput() != S_OK) {
        card_state_unknown = true;
        return false;
    }
    card_state_unknown = false;
    rp188_on_card = false;
    ownership.release();
    return true;
}

bool DeckLinkOutput::taken_over() {
    if (!ownership.lost()) return false;
    // The card's output, its stream and its completion callback are the new
    // owner's now: nothing is stopped or cleared. Frames the card still
    // holds stay with the pool until it lets go of them.
    if (playout) {
        last_stats = run_counts();
        playout.reset();
    }
    playback_started = false;
    callback_on_card = false;
    audio.forget();
    output_enabled = false;
    output_lost = false;
    card_state_unknown = false;
    timecode.stop();
    rp188_on_card = false;
    ownership.release();
    sdk::report(kTakenOver);
    return true;
}

bool DeckLinkOutput::make_card_frame(const CardLines& lines, Ref<sdk::IDeckLinkMutableVideoFrame>& frame) {
    // A raster whose lines do not fit the card's 32-bit sizes cannot be made.
    if (lines.line_bytes < 0 || lines.line_bytes > kInt32Max) return false;
    if (output->CreateVideoFrame(settings.width, settings.height, static_cast<std::int32_t>(lines.line_bytes),
                                 static_cast<sdk::BMDPixelFormat>(settings.format), sdk::bmdFrameFlagDefault,
                                 frame.put()) == S_OK &&
        frame) {
        return true;
    }
    frame.reset();
    // A card makes frames only for an output it runs: it may have turned
    // this one off behind the object's back.
    if (output_enabled) output_lost = true;
    return false;
}

bool DeckLinkOutput::display_frame() {
    if (refused_in_child()) return false;
    if (!output) {
        sdk::report("DeckLink output not initialized");
        return false;
    }
    if (taken_over()) return false;
    if (playout) {
        sdk::report("Scheduled playback active: stop it before display_frame");
        return false;
    }
    // The last frame of an enabled output was refused: the card may have
    // turned the output off behind this object's back, so it is enabled
    // again (in the mode of the settings) before this frame.
    if (output_lost.exchange(false) && output_enabled) {
        card_state_unknown = true;
        if (enable_output() != S_OK) output_lost = true;
    }
    // A card makes frames only for an output it runs.
    if (!output_enabled) {
        sdk::report("Could not create frame");
        return false;
    }
    Ref<sdk::IDeckLinkMutableVideoFrame> frame;
    {
        std::lock_guard lock(buffer_mutex);
        const CardLines lines = card_lines();
        if (!make_card_frame(lines, frame)) {
            sdk::report("Could not create frame");
            return false;
        }
        void* bytes = nullptr;
        if (frame->GetBytes(&bytes) == S_OK && bytes) {
            copy_to_card_lines(static_cast<std::uint8_t*>(bytes), lines, frame_buffer.data(), frame_buffer.size());
        }
    }
    if (!stamp_timecode(*frame)) return false;

    Ref<sdk::IDeckLinkVideoFrame> to_send;
    if (metadata_enabled) {
        // The wrapper takes its own reference to the frame; ours goes, so the
        // wrapper holds the frame's only reference on this side.
        to_send = Ref<sdk::IDeckLinkVideoFrame>(
            new DeckLinkHdrVideoFrame(frame.get(), hdr_metadata, signal_eotf, signal_matrix));
        frame.reset();
    } else {
        to_send = Ref<sdk::IDeckLinkVideoFrame>(frame.detach());
    }
    const sdk::HRESULT result = output->DisplayVideoFrameSync(to_send.get());
    to_send.reset();
    if (result != S_OK) {
        sdk::report("Could not display video frame");
        if (output_enabled) output_lost = true;
        return false;
    }
    timecode.advance();
    return true;
}

bool DeckLinkOutput::stop_output() {
    if (refused_in_child()) return false;
    if (taken_over()) return false;
    if (playout && output) end_scheduled_playback(true);
    timecode.stop();
    if (output) audio.disable(*output);
    if (output_enabled && output) {
        disable_output();
        output_enabled = false;
    }
    return true;
}

void DeckLinkOutput::cleanup() {
    if (claim.inherited()) {
        abandon();
        return;
    }
    // An output another object took over is left to it, silently.
    if (ownership.lost()) {
        if (playout) playout.reset();
        callback_on_card = false;
        audio.forget();
        output_enabled = false;
        ownership.release();
    }
    if (output) {
        if (playout) end_scheduled_playback(true);
        if (callback_on_card) clear_completion_callback();
        audio.disable(*output);
    }
    playout.reset();
    callback_on_card = false;
    timecode.stop();
    if (output_enabled && output) {
        disable_output();
        output_enabled = false;
    }
    // An output the card refused to turn off may still run once the object
    // is gone: the next object may turn it off.
    ownership.release(card_state_unknown);
    card_state_unknown = false;
    configuration.reset();
    output.reset();
    device.reset();
    claim.drop();
}

// --- Scheduled playback -----------------------------------------------------------

bool DeckLinkOutput::output_set_up() {
    if (refused_in_child()) return false;
    if (!output) {
        sdk::report("DeckLink output not initialized");
        return false;
    }
    if (taken_over()) return false;
    if (!output_enabled) {
        sdk::report("Video output not set up");
        return false;
    }
    return true;
}

bool DeckLinkOutput::start_scheduled_playback(std::int32_t preroll, std::int32_t queue_frames) {
    if (!output_set_up()) return false;
    if (playout) {
        sdk::report("Scheduled playback already started");
        return false;
    }
    if (queue_frames < 1 || queue_frames > kMaxQueueFrames || preroll < 0 || preroll > queue_frames) {
        sdk::report("Invalid preroll or queue size");
        return false;
    }
    sdk::BMDTimeValue duration = 0;
    sdk::BMDTimeScale scale = 0;
    {
        Ref<sdk::IDeckLinkDisplayMode> mode;
        if (output->GetDisplayMode(static_cast<sdk::BMDDisplayMode>(settings.mode), mode.put()) != S_OK || !mode ||
            mode->GetFrameRate(&duration, &scale) != S_OK || duration <= 0 || scale <= 0) {
            sdk::report("Could not get the display mode's frame rate");
            return false;
        }
    }
    // As in display_frame: after a refused frame the output is enabled again.
    if (output_lost.exchange(false)) {
        card_state_unknown = true;
        if (const sdk::HRESULT refused = enable_output()) {
            output_lost = true;
            sdk::report_refusal("Could not enable video output", refused);
            return false;
        }
    }

    const std::optional<std::int64_t> size = frame_size_for(settings);
    const CardLines lines = card_lines();
    Ref<ScheduledFramePool> pool(new ScheduledFramePool());
    for (std::int32_t i = 0; i < queue_frames; ++i) {
        Ref<sdk::IDeckLinkMutableVideoFrame> frame;
        void* bytes = nullptr;
        if (!size || !make_card_frame(lines, frame) || frame->GetBytes(&bytes) != S_OK ||
            (!bytes && lines.frame_bytes() > 0)) {
            sdk::report("Could not create frame");
            return false;  // the frames made so far go with the pool
        }
        pool->add(std::move(frame), static_cast<std::uint8_t*>(bytes));
    }
    if (output->SetScheduledFrameCompletionCallback(pool.get()) != S_OK) {
        sdk::report("Could not set scheduled frame completion callback");
        return false;
    }
    callback_on_card = true;
    completions_elsewhere = false;
    if (!audio.begin_run(*output)) {
        clear_completion_callback();
        return false;
    }
    frame_duration = duration;
    time_scale = scale;
    scheduled_lines = lines;
    next_slot = 0;
    preroll_frames = preroll;
    scheduled_frame_size = static_cast<std::size_t>(*size);
    playback_started = false;
    last_stats = PlaybackStats{};
    playout = std::move(pool);
    if (preroll == 0 && !start_stream()) {
        audio.end_run(*output);
        clear_completion_callback();
        playout.reset();
        return false;
    }
    return true;
}

bool DeckLinkOutput::start_stream() {
    // The frames' sound scheduled so far is the audio preroll.
    if (!audio.end_preroll(*output)) return false;
    if (output->StartScheduledPlayback(0, time_scale, 1.0) != S_OK) {
        sdk::report("Could not start scheduled playback");
        return false;
    }
    playback_started = true;
    return true;
}

std::optional<std::int64_t> DeckLinkOutput::slot_time(std::int64_t slot) const {
    // A card may report a frame duration near the largest time: the slot's
    // time is checked, not assumed to fit.
    std::int64_t time = 0;
    std::int64_t end = 0;
    if (__builtin_mul_overflow(slot, frame_duration, &time) || __builtin_add_overflow(time, frame_duration, &end)) {
        sdk::report("Stream time out of range");
        return std::nullopt;
    }
    return time;
}

bool DeckLinkOutput::schedule_fits(std::size_t size) {
    if (refused_in_child()) return false;
    if (taken_over()) return false;
    if (!playout) {
        sdk::report("Scheduled playback not started");
        return false;
    }
    if (size > scheduled_frame_size) {
        sdk::report("Frame data too large");
        return false;
    }
    return slot_time(next_slot).has_value();
}

bool DeckLinkOutput::schedule_frame(const std::uint8_t* data, std::size_t size, std::int32_t timeout_ms,
                                    InterruptCheck interrupted, const AudioSamples* samples) {
    if (!schedule_fits(size)) return false;
    const auto deadline =
        ScheduledFramePool::Clock::now() + std::chrono::milliseconds(std::max<std::int32_t>(0, timeout_ms));
    // The interrupt check may run a signal handler that calls this object
    // again and ends the run (stop_scheduled_playback, setup_output, cleanup,
    // ...): the pool waited on is held here, its close ends the wait, and the
    // frame goes to the run playing after the handler, if any.
    int index = -1;
    for (;;) {
        // A stream whose start the card refused starts before the frame
        // waits: with the whole pool in the preroll no frame comes back
        // until it runs.
        if (!playback_started && playout->counts().scheduled >= preroll_frames && !start_stream()) return false;
        const Ref<ScheduledFramePool> pool = Ref<ScheduledFramePool>::share(playout.get());
        index = pool->take(deadline, interrupted);
        if (pool.get() == playout.get()) break;
        if (index >= 0) pool->give_back(index);
        if (!schedule_fits(size)) return false;
    }
    if (index < 0 && completions_go_elsewhere(index)) {
        sdk::report(kCompletionsElsewhere);
        return false;
    }
    if (index < 0) {
        sdk::report("Scheduled playback queue full");
        return false;
    }
    // A signal handler run during the wait may have scheduled frames of
    // this run itself: the slot is the one after them.
    const std::optional<std::int64_t> display_time = slot_time(next_slot);
    if (!display_time) {
        playout->give_back(index);
        return false;
    }
    // The sound was measured for the slot the frame was meant for; a signal
    // handler's frames may have taken it meanwhile.
    if (audio.enabled() && samples && samples->count != audio_frame_samples(next_slot, frame_duration, time_scale)) {
        playout->give_back(index);
        sdk::report("Audio samples do not fit the frame's slot");
        return false;
    }
    copy_to_card_lines(playout->bytes(index), scheduled_lines, data, size);
    if (!stamp_timecode(*playout->frame(index))) {
        playout->give_back(index);
        return false;
    }
    // The frame's sound goes first, at its place in the stream: the card
    // has it by the time it takes the picture, however late that is.
    if (audio.enabled() && !audio.schedule(*output, samples, next_slot, frame_duration, time_scale)) {
        playout->give_back(index);
        return false;
    }

    Ref<sdk::IDeckLinkVideoFrame> to_send;
    if (metadata_enabled) {
        to_send = Ref<sdk::IDeckLinkVideoFrame>(
            new DeckLinkHdrVideoFrame(playout->frame(index), hdr_metadata, signal_eotf, signal_matrix));
    } else {
        to_send = Ref<sdk::IDeckLinkVideoFrame>::share(playout->frame(index));
    }
    // Marked as queued first: the card may complete the frame before it
    // returns from scheduling it.
    playout->queue(index, to_send.get());
    const sdk::HRESULT result =
        output->ScheduleVideoFrame(to_send.get(), *display_time, frame_duration, time_scale);
    to_send.reset();
    if (result != S_OK) {
        playout->give_back(index);
        sdk::report("Could not schedule video frame");
        return false;
    }
    ++next_slot;
    timecode.advance();
    // A stream that could not start is started by the next frame.
    if (!playback_started && playout->counts().scheduled >= preroll_frames) return start_stream();
    return true;
}

std::int64_t DeckLinkOutput::next_audio_samples() const noexcept {
    if (!audio.enabled() || !playout || frame_duration <= 0 || time_scale <= 0) return -1;
    return audio_frame_samples(next_slot, frame_duration, time_scale);
}

bool DeckLinkOutput::enable_audio(std::int32_t channels, std::int32_t sample_bits) {
    if (!output_set_up()) return false;
    if (playout) {
        sdk::report("Scheduled playback active: enable audio before start_scheduled_playback");
        return false;
    }
    if (!sdk::audio_format_allowed(*device, channels, sample_bits)) return false;
    return audio.enable(*output, channels, sample_bits);
}

bool DeckLinkOutput::stop_scheduled_playback() {
    if (refused_in_child()) return false;
    if (taken_over()) return false;
    if (!playout || !output) return true;
    return end_scheduled_playback(false);
}

void DeckLinkOutput::clear_completion_callback() {
    // The callback on the card is another program's now: it stays.
    if (completions_elsewhere) {
        callback_on_card = false;
        return;
    }
    callback_on_card = output->SetScheduledFrameCompletionCallback(nullptr) != S_OK;
}

namespace {

// The frame period of a mode (a duration of `duration` / `scale` seconds,
// both positive), at most a second.
std::chrono::microseconds frame_period(std::int64_t duration, std::int64_t scale) noexcept {
    if (duration >= scale) return std::chrono::seconds(1);
    // Under a second: the period in microseconds fits, but the product that
    // gives it may not, for durations past 2^63 / 10^6. The scale is larger
    // still then, and dividing it first loses less than a millionth.
    std::int64_t micro = 0;
    if (!__builtin_mul_overflow(duration, std::int64_t{1'000'000}, &micro)) {
        return std::chrono::microseconds(micro / scale);
    }
    return std::chrono::microseconds(duration / (scale / 1'000'000));
}

}  // namespace

bool DeckLinkOutput::completions_go_elsewhere(int& index) {
    std::uint32_t buffered = 0;
    if (playout->out() == 0 || output->GetBufferedVideoFrameCount(&buffered) != S_OK || buffered != 0) return false;
    // The card may be reporting its last frame at this very moment.
    index = playout->take(ScheduledFramePool::Clock::now() + frame_period(frame_duration, time_scale) +
                              std::chrono::milliseconds(50),
                          nullptr);
    if (index >= 0) return false;
    completions_elsewhere = true;
    return true;
}

bool DeckLinkOutput::end_scheduled_playback(bool force) {
    sdk::BMDTimeValue stream_time = 0;
    bool flush_by_disabling = false;
    if (playback_started) {
        double speed = 0.0;
        if (output->GetScheduledStreamTime(time_scale, &stream_time, &speed) != S_OK) stream_time = 0;
        sdk::BMDTimeValue actual = 0;
        if (output->StopScheduledPlayback(0, &actual, time_scale) != S_OK) {
            sdk::report("Could not stop scheduled playback");
            if (!force) return false;
            flush_by_disabling = true;
        }
    } else if (playout->out() > 0) {
        // The card's stream never started: turning the output off flushes
        // the frames it holds.
        flush_by_disabling = true;
    }
    bool enable_failed = false;
    if (flush_by_disabling && output_enabled) {
        disable_output();
        output_enabled = false;
        // Only a caller that keeps the output running wants it back. When the
        // card refuses, the output still counts as set up and is lost: the
        // next display_frame or start_scheduled_playback enables it again.
        if (!force) {
            output_enabled = true;
            if (const sdk::HRESULT refused = enable_output()) {
                output_lost = true;
                enable_failed = true;
                sdk::report_refusal("Could not enable video output", refused);
            }
        }
    }
    // A stopped stream returns its frames flushed within a frame or two and
    // says so (until then the card refuses frames to display at once); a
    // card that does neither is given a couple of seconds. A card whose
    // output was turned off instead owes no completions: nothing is waited
    // for, and frames it still holds stay with the pool until it lets go.
    // Completions that go to another callback are not waited for.
    bool returned = true;
    if (!flush_by_disabling && !completions_elsewhere) {
        returned = playout->wait_all_returned(
            ScheduledFramePool::Clock::now() + std::chrono::seconds(2) + 4 * frame_period(frame_duration, time_scale),
            playback_started);
        std::uint32_t buffered = 1;
        if (!returned && output->GetBufferedVideoFrameCount(&buffered) == S_OK && buffered == 0) {
            completions_elsewhere = true;
            sdk::report_with_reason(playout->out() > 0 ? "Scheduled frames not returned by the card"
                                                       : "Scheduled playback did not report its stop",
                                    "the card holds none of them; their completions go to another callback");
        } else if (!returned) {
            sdk::report(playout->out() > 0 ? "Scheduled frames not returned by the card"
                                            : "Scheduled playback did not report its stop");
        }
    }

    last_stats = run_counts();
    last_stats.stream_time = stream_time;

    audio.end_run(*output);
    clear_completion_callback();
    playout->release_free_frames();
    playout.reset();
    playback_started = false;
    return (returned || force) && !enable_failed;
}

PlaybackStats DeckLinkOutput::run_counts() const {
    PlaybackStats s = playout->counts();
    s.frame_duration = frame_duration;
    s.time_scale = time_scale;
    s.audio_scheduled = audio.scheduled();
    return s;
}

PlaybackStats DeckLinkOutput::get_playback_stats() {
    if (refused_in_child()) return {};
    if (taken_over() || !playout || !output) return last_stats;
    PlaybackStats s = run_counts();
    s.running = playback_started;
    std::uint32_t buffered = 0;
    if (output->GetBufferedVideoFrameCount(&buffered) == S_OK) {
        s.buffered = buffered;
    } else {
        sdk::report("Could not get buffered video frame count");
    }
    if (audio.enabled()) {
        std::uint32_t samples = 0;
        if (output->GetBufferedAudioSampleFrameCount(&samples) == S_OK) {
            s.audio_buffered = samples;
        } else {
            sdk::report("Could not get buffered audio sample count");
        }
    }
    if (playback_started) {
        sdk::BMDTimeValue stream_time = 0;
        double speed = 0.0;
        if (output->GetScheduledStreamTime(time_scale, &stream_time, &speed) == S_OK) {
            s.stream_time = stream_time;
        } else {
            sdk::report("Could not get scheduled stream time");
        }
    }
    return s;
}

// --- Signalling ---------------------------------------------------------------------

void DeckLinkOutput::set_matrix(Matrix matrix) {
    if (refused_in_child()) return;
    metadata_enabled = true;
    signal_matrix = matrix;
    HdrStaticMetadata& m = hdr_metadata;
    if (matrix == Matrix::Rec2020) {
        m.display_primaries_red_x = 0.708;
        m.display_primaries_red_y = 0.292;
        m.display_primaries_green_x = 0.170;
        m.display_primaries_green_y = 0.797;
        m.display_primaries_blue_x = 0.131;
        m.display_primaries_blue_y = 0.046;
    } else {
        m.display_primaries_red_x = 0.64;
        m.display_primaries_red_y = 0.33;
        m.display_primaries_green_x = 0.30;
        m.display_primaries_green_y = 0.60;
        m.display_primaries_blue_x = 0.15;
        m.display_primaries_blue_y = 0.06;
    }
    m.white_point_x = 0.3127;
    m.white_point_y = 0.3290;
    m.max_display_mastering_luminance = 1000.0;
    m.min_display_mastering_luminance = 0.0001;
    m.max_content_light_level = 1000.0;
    m.max_frame_average_light_level = 50.0;
}

void DeckLinkOutput::set_eotf(Eotf eotf) {
    if (refused_in_child()) return;
    metadata_enabled = true;
    signal_eotf = eotf;
}

void DeckLinkOutput::set_static_metadata(const HdrStaticMetadata& static_metadata) {
    if (refused_in_child()) return;
    metadata_enabled = true;
    hdr_metadata = static_metadata;
}

// --- Queries --------------------------------------------------------------------------

std::vector<std::string> DeckLinkOutput::get_device_list() {
    if (refused_in_child()) return {};
    return sdk::device_names();
}

VideoSettings DeckLinkOutput::get_video_settings(DisplayMode mode) {
    VideoSettings result;
    result.mode = mode;
    result.format = PixelFormat::BGRA;
    result.width = 1920;
    result.height = 1080;
    result.framerate = 25.0;
    result.matrix = Matrix::Rec709;
    result.eotf = Eotf::SDR;
    if (refused_in_child()) return result;
    if (!output) {
        sdk::report("Warning: DeckLink output not initialized, using default settings");
        return result;
    }
    Ref<sdk::IDeckLinkDisplayMode> display_mode;
    if (output->GetDisplayMode(static_cast<sdk::BMDDisplayMode>(mode), display_mode.put()) != S_OK || !display_mode) {
        sdk::report("Warning: Could not get display mode information for mode ", static_cast<std::int32_t>(mode),
                    ", using defaults");
        return result;
    }
    sdk::describe_mode(*display_mode, result);
    return result;
}

bool DeckLinkOutput::is_pixel_format_supported(DisplayMode mode, PixelFormat format) {
    if (refused_in_child() || !output) return false;
    sdk::BMDDisplayMode actual = 0;
    bool supported = false;
    const sdk::HRESULT result = output->DoesSupportVideoMode(
        sdk::bmdVideoConnectionUnspecified, static_cast<sdk::BMDDisplayMode>(mode),
        static_cast<sdk::BMDPixelFormat>(format), sdk::bmdNoVideoOutputConversion, sdk::bmdSupportedVideoModeDefault,
        &actual, &supported);
    return result == S_OK && supported;
}

OutputInfo DeckLinkOutput::get_current_output_info() {
    OutputInfo info;
    info.display_mode = settings.mode;
    info.pixel_format = settings.format;
    info.width = settings.width;
    info.height = settings.height;
    info.framerate = settings.framerate;
    info.rgb444_mode_enabled = false;
    // An abandoned object answers as one that holds no references.
    refused_in_child();
    if (configuration) {
        bool flag = false;
        if (configuration->GetFlag(sdk::bmdDeckLinkConfig444SDIVideoOutput, &flag) == S_OK) {
            info.rgb444_mode_enabled = flag;
        }
    }
    Ref<sdk::IDeckLinkDisplayModeIterator> modes;
    if (output && output->GetDisplayModeIterator(modes.put()) == S_OK && modes) {
        Ref<sdk::IDeckLinkDisplayMode> mode;
        while (modes->Next(mode.put()) == S_OK && mode) {
            if (mode->GetDisplayMode() == static_cast<sdk::BMDDisplayMode>(settings.mode)) {
                std::string name = sdk::mode_name(*mode);
                // The name field holds at most 255 bytes of text.
                if (name.size() <= 255) info.display_mode_name = std::move(name);
                break;
            }
        }
    }
    if (info.display_mode_name.empty()) info.display_mode_name = "Unknown mode";
    const PixelFormatFacts* f = find_pixel_format(settings.format);
    info.pixel_format_name = f ? f->description : "Unknown format";
    return info;
}

std::vector<DisplayModeInfo> DeckLinkOutput::get_supported_display_modes() {
    if (refused_in_child()) return {};
    if (!output) {
        sdk::report("DeckLink output not initialized");
        return {};
    }
    return sdk::supported_modes(*output);
}

// --- Module function ------------------------------------------------------------------------

DeviceCapabilities get_device_capabilities(std::int32_t device_index) {
    DeviceCapabilities result;
    Ref<sdk::IDeckLink> device = sdk::open_device(device_index, false);
    if (!device) return result;
    sdk::OwnedString name;
    if (device->GetDisplayName(name.put()) == S_OK) {
        if (std::optional<std::string> text = name.utf8()) result.name = std::move(*text);
    }
    std::tie(result.supports_input, result.supports_output) = sdk::device_sides(*device);
    return result;
}

}  // namespace DeckLink
