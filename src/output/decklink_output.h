// DeckLinkOutput: a playout object for one device. Failures are reported as
// one line on standard error and a false (or default) result; nothing is
// thrown.
//
// In a child made by fork(), an object that was open in the parent at the
// fork is abandoned: it lets go of its card references without calling the
// card (they stay with the parent), cleanup and destruction are silent, and
// every other method reports "DeckLink output belongs to a parent process
// (opened before fork)" and fails.
//
// The object owns its device's output from the moment the card enables it
// for the object until the object turns it off (sdk/device_owners.h). While
// another live object owns the output, setup_output reports the card's
// refusal ("...: the device is in use by another program") and never turns
// that output off. An object whose output another object has since enabled
// has lost it: its next call reports "DeckLink output taken over by another
// object" and fails, after which it holds no output (setup_output may try
// again); its stop and cleanup leave the new owner's output alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio_output.h"
#include "card_lines.h"
#include "frame_allocator.h"
#include "output_timecode.h"
#include "scheduled_frame_pool.h"
#include "sdk/decklink_api.h"
#include "sdk/device_owners.h"
#include "sdk/process_claim.h"
#include "sdk/ref.h"
#include "types/host_calls.h"
#include "types/interrupt.h"
#include "types/records.h"

namespace DeckLink {

// Whether the card's SDI link carries 4:4:4 for frames of `format`.
inline bool sends_444(PixelFormat format) noexcept {
    const PixelFormatFacts* f = find_pixel_format(format);
    return f && f->output_444;
}

class DeckLinkOutput {
public:
    DeckLinkOutput() = default;
    ~DeckLinkOutput();
    DeckLinkOutput(const DeckLinkOutput&) = delete;
    DeckLinkOutput& operator=(const DeckLinkOutput&) = delete;

    // Playout.
    bool initialize(std::int32_t device_index);
    bool setup_output(const VideoSettings& new_settings);
    // `size` bytes from `data`, one contiguous block.
    bool set_frame_data(const std::uint8_t* data, std::size_t size);
    // Whether set_frame_data would take `size` bytes; reports "Frame data too
    // large" when not. For a caller that must make the bytes contiguous
    // first, so that it need not copy a frame that is refused anyway.
    bool frame_fits(std::size_t size);
    bool display_frame();
    bool stop_output();
    void cleanup();

    // Scheduled playback on the card's clock. start_scheduled_playback makes
    // a pool of `queue_frames` card frames for the current settings and
    // starts the card's stream once `preroll` frames are scheduled (at once
    // for 0). schedule_frame copies `size` bytes into a free pool frame
    // (zeros after them up to the frame's size) and schedules it at the next
    // slot of the stream, n frame durations from its start, with the
    // colorimetry and HDR signalling display_frame would send. It waits up
    // to `timeout_ms` for a pool frame to come back from the card, asking
    // `interrupted` at least every kInterruptSlice (WaitInterrupted when it
    // says stop; nothing is scheduled then). stop_scheduled_playback stops
    // the stream and waits (bounded) for the card to return every queued
    // frame (flushed). While scheduled playback runs, display_frame fails;
    // setup_output, stop_output and cleanup stop it first.
    bool start_scheduled_playback(std::int32_t preroll, std::int32_t queue_frames);
    // Whether schedule_frame would take `size` bytes into the next slot of
    // the stream; reports why not.
    bool schedule_fits(std::size_t size);
    // With audio enabled, the frame's samples (`audio`, or silence for
    // null) are scheduled with it at its place in the stream (audio_output.h);
    // `audio` must hold next_audio_samples() samples.
    bool schedule_frame(const std::uint8_t* data, std::size_t size, std::int32_t timeout_ms,
                        InterruptCheck interrupted = nullptr, const AudioSamples* audio = nullptr);
    bool stop_scheduled_playback();
    PlaybackStats get_playback_stats();

    // RP188 timecode of the frames sent from now on (output_timecode.h):
    // each frame displayed or scheduled carries the next one, the first the
    // given "HH:MM:SS:FF" ("HH:MM:SS;FF" counting drop-frame). The output is
    // enabled again with the card's RP188 flag when it runs without it. None
    // stops it; so do stop_output, cleanup and a setup_output with another
    // mode. After setup_output; during scheduled playback only on an output
    // that already sends RP188, and not to stop it.
    bool set_output_timecode(const std::optional<std::string>& timecode);
    // Embedded audio of scheduled playback, 48 kHz: after setup_output and
    // before start_scheduled_playback; 2, 8 or 16 channels (at most the
    // device's), 16 or 32 bits. Off after stop_output, a setup_output in
    // another mode, and cleanup.
    bool enable_audio(std::int32_t channels, std::int32_t sample_bits);
    std::int32_t audio_channels() const noexcept { return audio.channels(); }
    std::int32_t audio_sample_bits() const noexcept { return audio.sample_bits(); }
    // The samples the next scheduled frame takes: -1 without audio or
    // without a run.
    std::int64_t next_audio_samples() const noexcept;

    // Colorimetry and HDR signalling of the frames displayed from now on.
    void set_matrix(Matrix matrix);
    void set_eotf(Eotf eotf);
    void set_static_metadata(const HdrStaticMetadata& static_metadata);

    // Queries.
    std::vector<std::string> get_device_list();
    VideoSettings get_video_settings(DisplayMode mode);
    bool is_pixel_format_supported(DisplayMode mode, PixelFormat format);
    OutputInfo get_current_output_info();
    std::vector<DisplayModeInfo> get_supported_display_modes();

    // Row bytes of a frame of `width` pixels in `format` (the card's packing
    // rules, no row padding). Negative for a negative width.
    static std::int64_t row_bytes_for(PixelFormat format, std::int64_t width) noexcept;

    // The largest frame the object takes: the card describes frames with
    // 32-bit sizes, so a frame of more bytes than a signed 32-bit integer
    // holds is one no card frame can carry.
    static constexpr std::int64_t kMaxFrameBytes = 2147483647;

    // Bytes of a frame of the settings' raster and format; none for a
    // negative width or height, or a frame of more than kMaxFrameBytes.
    static std::optional<std::int64_t> frame_size_for(const VideoSettings& settings) noexcept;

    // The most frames a scheduled-playback pool holds.
    static constexpr std::int32_t kMaxQueueFrames = 64;

    // Held by the bindings for every call made on the object.
    HostCalls host_calls;

private:
    // EnableVideoOutput in the mode of `settings`, preceded by a
    // DisableVideoOutput while the card's output state is unknown and the
    // output is this object's or was let go of running; the card's answer.
    vidmora::sdk::HRESULT enable_output();
    // DisableVideoOutput of the object's own output; false when refused
    // (the output is then still the object's, in an unknown state).
    bool disable_output();
    // When another object took the output over: forgets the output without
    // calling the card, reports it and returns true.
    bool taken_over();
    // In a child, for an object open at the fork: abandons it, reports it,
    // and returns true.
    bool refused_in_child() noexcept;
    // Whether a call may act on the object's set-up output: the object is
    // not a forked child's copy, is initialized, still owns the output and
    // has set it up. Otherwise it reports why and returns false.
    bool output_set_up();
    // Forgets the card references without releasing them.
    void abandon() noexcept;
    // Stops scheduled playback, if any, waits for the card to return the
    // queued frames and lets go of the pool. With `force`, a card that
    // refuses to stop has its output turned off instead (no completions are
    // waited for then) and the result is true; otherwise the playback goes on
    // and the result is false.
    bool end_scheduled_playback(bool force);
    // The counts of the run in progress (playout set), taken at one moment,
    // with its timing.
    PlaybackStats run_counts() const;
    // Clears the card's completion callback; remembered when the card refuses.
    // Not done once another program's callback replaced this object's.
    void clear_completion_callback();
    // After a wait for a pool frame that ended with none: whether the card
    // holds none of the frames the pool counts as queued, so that their
    // completions went to a callback another program set on the device (the
    // card keeps one per device output). A frame coming back within a frame
    // period proves otherwise: its index is set then.
    bool completions_go_elsewhere(int& index);
    // StartScheduledPlayback at stream time 0, reported when refused.
    bool start_stream();
    // The display time of slot `slot` of the run (that many frame durations
    // from the start), when it and the end of its frame are stream times
    // (64 bits); reports "Stream time out of range" when not.
    std::optional<std::int64_t> slot_time(std::int64_t slot) const;
    // Gives `frame` the timecode of the next frame sent, when one is set;
    // false (reported) when the card refuses it.
    bool stamp_timecode(vidmora::sdk::IDeckLinkMutableVideoFrame& frame);
    // The lines of a card frame of the current settings.
    CardLines card_lines() const noexcept;
    // A card frame of the current settings with `lines`; false when the
    // card refuses it or its lines do not fit the card's sizes.
    bool make_card_frame(const CardLines& lines, vidmora::sdk::Ref<vidmora::sdk::IDeckLinkMutableVideoFrame>& frame);

    vidmora::sdk::Ref<vidmora::sdk::IDeckLink> device;
    vidmora::sdk::Ref<vidmora::sdk::IDeckLinkOutput> output;
    vidmora::sdk::Ref<vidmora::sdk::IDeckLinkConfiguration> configuration;
    VideoSettings settings;
    using FrameBuffer = std::vector<std::uint8_t, FrameAllocator<std::uint8_t>>;
    FrameBuffer frame_buffer;
    std::mutex buffer_mutex;
    std::atomic<bool> output_enabled{false};
    // The card refused to make or show a frame while the output was
    // enabled: the next display_frame enables the output again first.
    std::atomic<bool> output_lost{false};
    // A DisableVideoOutput or EnableVideoOutput failed: whether the card runs
    // an output is not known until the next one succeeds.
    bool card_state_unknown = false;
    bool metadata_enabled = false;
    Matrix signal_matrix = Matrix::Rec709;
    Eotf signal_eotf = Eotf::SDR;
    HdrStaticMetadata hdr_metadata;
    // The timecode frames are sent with, and whether the card's output was
    // enabled with the RP188 flag.
    OutputTimecode timecode;
    bool rp188_on_card = false;
    // Scheduled playback: the pool of the current run (none when stopped),
    // the display mode's frame timing, the next slot of the stream, and
    // whether the card's stream was started.
    vidmora::sdk::Ref<ScheduledFramePool> playout;
    std::int64_t frame_duration = 0;
    std::int64_t time_scale = 0;
    std::int64_t next_slot = 0;
    std::size_t scheduled_frame_size = 0;  // the packed frame the program gives
    CardLines scheduled_lines;             // how it lies in the pool's card frames
    std::int32_t preroll_frames = 0;
    bool playback_started = false;
    // The card still holds a completion callback this object set.
    bool callback_on_card = false;
    // Another callback took the run's completions (completions_go_elsewhere).
    bool completions_elsewhere = false;
    // The counts of the last run, once it stopped.
    PlaybackStats last_stats;
    // Embedded audio (enable_audio).
    PlayoutAudio audio;
    // Set by initialize, dropped by cleanup in the same process.
    vidmora::sdk::ProcessClaim claim;
    // The device initialize opened, and whether the object owns its output.
    std::int32_t device_index = -1;
    vidmora::sdk::DeviceOwnership ownership{vidmora::sdk::DeviceSide::Output};
};

// Name of a device and whether it has input and output connections.
DeviceCapabilities get_device_capabilities(std::int32_t device_index);

}  // namespace DeckLink
