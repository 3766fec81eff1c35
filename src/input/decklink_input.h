// DeckLinkInput: a capture object for one device, and DeckLinkInputCallback,
// the object through which the card hands it format changes and frames.
//
// Threads: the host calls the methods of DeckLinkInput one at a time, except
// that capture_frame may let the host's other calls in while it waits (see
// there); the card calls the callback on a thread of its own. They meet in
// the frame slot (`frame_mutex`, `frame_cv`, `latest_frame`), the detected
// settings (`detect_mutex`) and the atomic flags; the two mutexes are never
// held together.
//
// In a child made by fork(), an input that was open in the parent at the
// fork is abandoned: the card's callback thread stayed in the parent, and may
// have held `frame_mutex`, `detect_mutex` or the callback's owner lock at the
// moment of the fork. The object lets go of its card references without
// calling the card and never takes those locks again; cleanup and destruction
// are silent, and every other method reports "DeckLink input belongs to a
// parent process (opened before fork)" and fails.
//
// The object owns its device's input from the moment its callback is set
// (initialize) until cleanup (sdk/device_owners.h). Another object that
// initializes on the same device takes the input over: this one's next
// capture call reports "DeckLink input taken over by another object" and
// fails, and its stop and cleanup leave the new owner's input and streams
// alone. The new owner may stop streams the loser left running; a restart of
// the loser's capture while the new owner is live is refused as "in use".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "frame_pool.h"
#include "frame_streams.h"
#include "sdk/decklink_api.h"
#include "sdk/device_owners.h"
#include "sdk/process_claim.h"
#include "sdk/ref.h"
#include "types/host_calls.h"
#include "types/interrupt.h"
#include "types/records.h"

namespace DeckLink {

class DeckLinkInput;

// Reference counted; created with a count of one. It keeps a non-owning link
// to its input object, which detach() clears: each callback holds
// `owner_mutex` while it uses the owner, so once detach() has returned no
// callback is inside the owner or will enter it.
class DeckLinkInputCallback final : public vidmora::sdk::IDeckLinkInputCallback {
public:
    explicit DeckLinkInputCallback(DeckLinkInput* owner) noexcept : owner(owner) {}
    DeckLinkInputCallback(const DeckLinkInputCallback&) = delete;
    DeckLinkInputCallback& operator=(const DeckLinkInputCallback&) = delete;

    vidmora::sdk::HRESULT QueryInterface(vidmora::sdk::REFIID iid, void** out) override;
    vidmora::sdk::ULONG AddRef() override;
    vidmora::sdk::ULONG Release() override;
    vidmora::sdk::HRESULT VideoInputFormatChanged(vidmora::sdk::BMDVideoInputFormatChangedEvents events,
                                                  vidmora::sdk::IDeckLinkDisplayMode* mode,
                                                  vidmora::sdk::BMDDetectedVideoInputFormatFlags flags) override;
    vidmora::sdk::HRESULT VideoInputFrameArrived(vidmora::sdk::IDeckLinkVideoInputFrame* frame,
                                                 vidmora::sdk::IDeckLinkAudioInputPacket* audio) override;

    // Clears the link to the owner, after any callback running now has
    // finished with it.
    void detach() noexcept;
    // Clears the link without waiting for the owner lock: for a child made
    // by fork(), where the lock may be held by a thread that is not there.
    void abandon() noexcept;

private:
    ~DeckLinkInputCallback() = default;

    std::mutex owner_mutex;
    std::atomic<DeckLinkInput*> owner;
    std::atomic<std::uint32_t> ref_count{1};
};

class DeckLinkInput {
public:
    DeckLinkInput();
    ~DeckLinkInput();
    DeckLinkInput(const DeckLinkInput&) = delete;
    DeckLinkInput& operator=(const DeckLinkInput&) = delete;

    // Setup.
    bool initialize(std::int32_t device_index, std::optional<InputConnection> input_connection);
    bool set_hdmi_input_dynamic_ranges(std::int64_t mask);
    bool stop_capture();
    void cleanup();

    // Capture.
    bool start_capture(PixelFormat format);
    // Embedded audio, 48 kHz, with every captured frame (CapturedFrame.audio):
    // before start_capture; 2, 8 or 16 channels (at most the device's), 16
    // or 32 bits. Kept across restarts; cleanup turns it off.
    bool enable_audio(std::int32_t channels, std::int32_t sample_bits);
    // Waits for a format, then for the next frame, at most `timeout_ms`; a
    // stop of the capture meanwhile (stop_capture, cleanup, a restart) ends
    // the wait at once with "Capture stopped while waiting for frame".
    // `interrupted` is asked at least every kInterruptSlice while waiting;
    // when it says stop, the method throws WaitInterrupted with `frame`
    // untouched and the capture going on. `let_go`, when given, is the
    // caller's hold on `host_calls`, let go of (for good) before the wait:
    // the wait and what follows use only the frame slot and the atomic
    // flags, so that other threads' calls, a stop among them, can run
    // meanwhile.
    bool capture_frame(CapturedFrame& frame, std::int32_t timeout_ms, InterruptCheck interrupted = nullptr,
                       HostCallLock* let_go = nullptr);

    // A stream of the frames the input takes from now on, for an iterator
    // (frame_streams.h); it is closed when capture ends. Null when the
    // input is not capturing (a refusal in a child or after a takeover is
    // reported).
    std::shared_ptr<FrameStream> open_stream();

    // Queries.
    VideoSettings get_detected_format();
    PixelFormat get_detected_pixel_format();
    std::vector<std::string> get_device_list();
    std::vector<InputConnection> get_available_input_connections(std::int32_t device_index);
    VideoSettings get_video_settings(DisplayMode mode);
    std::vector<DisplayModeInfo> get_supported_display_modes();

    // Held by the bindings for every call made on the object.
    HostCalls host_calls;

private:
    friend class DeckLinkInputCallback;

    bool write_hdmi_edid();
    // Stops the streams, then disables the input, when capturing; the
    // card's refusal to stop the streams (capture going on) otherwise S_OK.
    // Both are called with `capture_mutex` held; stop_or_report reports a
    // refusal and says whether capture stopped.
    vidmora::sdk::HRESULT stop_streams();
    bool stop_or_report();
    // Capture is off: says so, and ends the waits of capture_frame.
    void end_capture();
    // Why capture cannot start in the pixel format `code`: no format
    // detection, or the starting mode not in that format; null when it can.
    const char* detection_missing(vidmora::sdk::BMDPixelFormat code);
    // The mode the input now runs in, with the pixel format asked for: the
    // detected settings and the mode that tags frames.
    void set_input_mode(vidmora::sdk::IDeckLinkDisplayMode& mode, PixelFormat format);
    void set_input_mode(DisplayMode mode, PixelFormat format);
    void release_references() noexcept;
    // In a child, for an object open at the fork: abandons it, reports it,
    // and returns true.
    bool refused_in_child() noexcept;
    // Forgets the card references without releasing them.
    void abandon() noexcept;
    // When another object took the input over: ends the capture without
    // calling the card, reports it and returns true.
    bool taken_over();
    // Makes the input this object's again after it was lost or let go of;
    // refused ("in use") while another live object owns it.
    bool own_input();
    // EnableVideoInput in the starting mode with format detection.
    vidmora::sdk::HRESULT enable_input(vidmora::sdk::BMDPixelFormat code);

    // Holds `capture_mutex` for a program thread. Before letting it go it
    // applies a format change that the card announced meanwhile (the card's
    // thread could not take the mutex), so that no announcement is lost.
    class CaptureLock;
    // A format change the card announced, not yet applied to the input.
    struct FormatChange {
        vidmora::sdk::BMDDisplayMode mode = 0;
        vidmora::sdk::BMDDetectedVideoInputFormatFlags flags = 0;
    };
    // With `capture_mutex` held: re-enables a capturing input in the
    // announced mode and format; a change that comes while capture is off
    // is dropped (the card announces again after the next enable).
    void apply_format_change(vidmora::sdk::IDeckLinkDisplayMode& mode,
                             vidmora::sdk::BMDDetectedVideoInputFormatFlags flags);
    void apply_pending_change();
    bool change_pending();

    // Called by the callback, on the card's thread, with the callback's
    // owner lock held. The callback catches what they throw.
    void on_format_changed(vidmora::sdk::IDeckLinkDisplayMode& mode,
                           vidmora::sdk::BMDDetectedVideoInputFormatFlags flags);
    void on_frame_arrived(vidmora::sdk::IDeckLinkVideoInputFrame& frame,
                          vidmora::sdk::IDeckLinkAudioInputPacket* packet);
    // EnableAudioInput in the format enable_audio asked for; reports a refusal.
    bool enable_audio_input();

    vidmora::sdk::Ref<vidmora::sdk::IDeckLink> device;
    vidmora::sdk::Ref<vidmora::sdk::IDeckLinkInput> input;
    vidmora::sdk::Ref<vidmora::sdk::IDeckLinkConfiguration> configuration;
    vidmora::sdk::Ref<vidmora::sdk::IDeckLinkHDMIInputEDID> hdmi_edid;
    vidmora::sdk::Ref<DeckLinkInputCallback> callback;
    std::int64_t dynamic_range_mask = 0x60000000;
    VideoSettings settings;
    // Held by start_capture, stop_capture and cleanup while they change the
    // input, and tried by the format-change restart on the card's thread,
    // which leaves the change pending for a program thread holding it (that
    // thread may be waiting for the callback to return; it applies the change
    // before it lets the mutex go). Taken before `detect_mutex`.
    std::mutex capture_mutex;
    std::atomic<bool> capturing{false};
    std::mutex frame_mutex;
    std::condition_variable frame_cv;
    CapturedFrame latest_frame;
    std::atomic<bool> frame_ready{false};
    // How many times capture ended; a capture_frame wait ends when it
    // changes. Changed under `frame_mutex`, with `frame_cv` notified.
    std::atomic<std::uint64_t> capture_ends{0};
    std::mutex detect_mutex;
    std::atomic<bool> format_detected{false};
    VideoSettings detected_settings;
    // Guarded by `detect_mutex`. While a change is pending, frames are in a
    // mode the input does not run in yet: they are not handed out.
    std::optional<FormatChange> pending_change;
    // Frames taken from the card since capture started (the sequence of the
    // last one; reset by start_capture, counted by the card's thread), the
    // sequence of the last frame capture_frame handed out (guarded by
    // `frame_mutex`), and the iterators' streams.
    std::atomic<std::int64_t> frames_taken{0};
    std::int64_t last_captured = 0;
    FrameStreams streams;
    // The time scale of the mode the input runs in (0: unknown); guarded by
    // `detect_mutex`.
    std::int64_t mode_time_scale = 0;
    // Where the callback's frame copies come from.
    const std::shared_ptr<FramePool> frame_pool = std::make_shared<FramePool>();
    // Set by initialize, dropped by cleanup in the same process.
    vidmora::sdk::ProcessClaim claim;
    // The device initialize opened, whether the object owns its input, and
    // who owned it before: streams an object of this module left running
    // when it lost the input are this object's to stop.
    std::int32_t device_index = -1;
    vidmora::sdk::DeviceOwnership ownership{vidmora::sdk::DeviceSide::Input};
    vidmora::sdk::DeviceHolder took_from = vidmora::sdk::DeviceHolder::Nobody;
    // The input was taken over (taken_over reported it): a restart sets the
    // object's callback again.
    bool input_lost = false;
    // Embedded audio asked for (0 channels: none), read by the card's thread.
    std::atomic<std::int32_t> audio_channels{0};
    std::atomic<std::int32_t> audio_sample_bits{0};
};

}  // namespace DeckLink
