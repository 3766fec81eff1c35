// The input side: IDeckLinkInput and IDeckLinkHDMIInputEDID.
#include "input_side.h"

namespace vidmora::virtualcard {

namespace {

// Implements the program-facing input and EDID objects as thin fronts over one shared DeviceState.
// The calls validate their arguments, then change or read InputState under the device mutex;
// frames and format changes are delivered by a separate thread that reads the same state and is
// woken through its condition variable. Delivery needs the input enabled, streams started and a
// callback set; the callback may be set before or after the start. Calls that must leave no
// delivery under way release the mutex first and then wait for the current tick.
bool mode_supports(const ModeConfig& mode, std::uint32_t format) {
    for (std::uint32_t f : mode.pixel_formats) {
        if (f == format) return true;
    }
    return false;
}

// Streams running and not paused: the input's mode cannot change under them.
bool running(const InputState& s) { return s.enabled && s.streams_running && !s.paused; }

// Holds no settings of its own: two Input objects on one device act on the same InputState, so a
// mode enabled through one is seen through the other. What ties an object to that state is
// callback_setter, which the destructor compares with itself.
class Input final : public CardObject<Kind::Input, IDeckLinkInput> {
public:
    explicit Input(std::shared_ptr<DeviceState> device) : device_(std::move(device)) {}

    // A driver ends the input when the program lets go of it: streams stop,
    // and the callback and allocator set through this object are released.
    ~Input() override {
        InputState& s = device_->input;
        // Both references are declared outside the locked block, so they are let go after the
        // mutex is free and the wait below is over. Releasing them can run the program's own code,
        // which must not happen under the device mutex.
        ProgramRef<IDeckLinkInputCallback> callback;
        ProgramRef<IDeckLinkMemoryAllocator> allocator;
        {
            std::lock_guard lock(device_->mutex);
            // Another Input object may have set its own callback since; destroying this one must
            // then leave that object's streams and callback alone.
            if (s.callback_setter != this) return;
            s.callback_setter = nullptr;
            s.enabled = false;
            s.audio_enabled = false;
            s.streams_running = false;
            s.announced = false;
            callback = std::move(s.callback);
            allocator = std::move(s.allocator);
            // Wakes the delivery thread to see the new state; a tick waiting at a hold gives up
            // its frame at once, so the wait below need not last for the hold's time-out.
            s.wake.notify_all();
        }
        wait_for_delivery(*device_);
    }

    // An unsupported combination is an answer, not an error: the call returns S_OK with *supported
    // false and the actual mode 0. The conversion and flags are passed to the check but do not
    // affect the answer.
    HRESULT DoesSupportVideoMode(BMDVideoConnection connection, BMDDisplayMode mode, BMDPixelFormat format,
                                 BMDVideoInputConversionMode conversion, BMDSupportedVideoModeFlags flags,
                                 BMDDisplayMode* actual_mode, bool* supported) override {
        if (!supported) return E_POINTER;
        // A nonzero result from the check is returned as it is, before any output is written. The
        // other methods use the same pattern ahead of their state changes.
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.DoesSupportVideoMode",
                                      {connection, mode, format, conversion, flags})) {
            return hr;
        }
        const ModeConfig* m = device_->find_mode(mode);
        // Connection 0 means no particular connector. Otherwise one shared bit is enough:
        // connection 2 against input_connections 3 gives 2 and passes, connection 4 gives 0 and
        // fails.
        const bool ok =
            m != nullptr && mode_supports(*m, format) &&
            (connection == 0 || (static_cast<std::int64_t>(connection) & device_->config.input_connections));
        *supported = ok;
        if (actual_mode) *actual_mode = ok ? mode : 0;
        return S_OK;
    }
    HRESULT GetDisplayMode(BMDDisplayMode mode, IDeckLinkDisplayMode** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.GetDisplayMode", {mode})) return hr;
        const ModeConfig* m = device_->find_mode(mode);
        // An unknown mode leaves *result null, as set above, so the caller finds no stale pointer
        // after a failure.
        if (!m) return E_INVALIDARG;
        *result = make_display_mode(index(), *m);
        return S_OK;
    }
    HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) override {
        if (!iterator) return E_POINTER;
        *iterator = nullptr;
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.GetDisplayModeIterator", {})) return hr;
        *iterator = make_display_mode_iterator(index(), device_->config.modes);
        return S_OK;
    }
    HRESULT SetScreenPreviewCallback(IDeckLinkScreenPreviewCallback*) override {
        return card().unimplemented(index(), "IDeckLinkInput.SetScreenPreviewCallback");
    }
    HRESULT EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat format, BMDVideoInputFlags flags) override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.EnableVideoInput", {mode, format, flags})) return hr;
        // A mode and pixel format the device captures in, and format
        // detection only where the device has it.
        const ModeConfig* m = device_->find_mode(mode);
        if (!m || !mode_supports(*m, format)) return E_INVALIDARG;
        if ((flags & bmdVideoInputEnableFormatDetection) && !device_->config.format_detection) return E_INVALIDARG;
        std::lock_guard lock(device_->mutex);
        InputState& s = device_->input;
        if (device_->in_use) return E_ACCESSDENIED;  // another program has the device
        // Paused streams pass this test, so a program can answer a format change by pausing,
        // enabling the new mode and starting again.
        if (running(s)) return E_ACCESSDENIED;       // pause or stop the streams first
        // The announced state is left alone here: a signal already announced is not announced
        // again merely because the program enabled a mode that still differs from it.
        s.enabled = true;
        s.mode = mode;
        s.pixel_format = format;
        s.flags = flags;
        s.wake.notify_all();
        return S_OK;
    }
    HRESULT DisableVideoInput() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.DisableVideoInput", {})) return hr;
        InputState& s = device_->input;
        {
            std::lock_guard lock(device_->mutex);
            if (running(s)) return E_ACCESSDENIED;  // pause or stop the streams first
            s.enabled = false;
            // Forgets the last announcement, so after the input is enabled again a signal that
            // differs from the mode is announced anew.
            s.announced = false;
            s.wake.notify_all();
        }
        // Must run without the device mutex, which the tick needs in order to finish. Called from
        // inside the program's callback it returns at once, since the delivery thread cannot wait
        // for itself.
        wait_for_delivery(*device_);
        return S_OK;
    }
    // Frames are handed over as they arrive: none wait in the card.
    HRESULT GetAvailableVideoFrameCount(std::uint32_t* count) override {
        if (!count) return E_POINTER;
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.GetAvailableVideoFrameCount", {})) return hr;
        *count = 0;
        return S_OK;
    }
    HRESULT SetVideoInputFrameMemoryAllocator(IDeckLinkMemoryAllocator* allocator) override {
        if (HRESULT hr =
                card().check(index(), "IDeckLinkInput.SetVideoInputFrameMemoryAllocator", {allocator != nullptr})) {
            return hr;
        }
        // Frames from the next one on are made with the new allocator. No
        // wait for a delivery under way: its frame keeps a reference to the
        // allocator it came from, and a program may call this holding a lock
        // its own callback takes (GStreamer's source does).
        ProgramRef<IDeckLinkMemoryAllocator> next(allocator);
        ProgramRef<IDeckLinkMemoryAllocator> previous;  // released after the lock
        {
            std::lock_guard lock(device_->mutex);
            // A tick takes its own reference to the allocator under this mutex, so the swap cannot
            // pull it away from a frame being built.
            previous = std::exchange(device_->input.allocator, std::move(next));
        }
        return S_OK;
    }
    // Audio comes with the frames, one packet each: nothing waits to be
    // read on its own. Like the video input, audio is not changed while the
    // streams run.
    HRESULT EnableAudioInput(BMDAudioSampleRate rate, BMDAudioSampleType type, std::uint32_t channels) override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.EnableAudioInput", {rate, type, channels})) return hr;
        AudioFormat format;
        // The format is worked out in a local, so refused settings leave the stored audio format
        // as it was.
        if (!audio_format_of(rate, type, channels, device_->config.max_audio_channels, format)) return E_INVALIDARG;
        std::lock_guard lock(device_->mutex);
        InputState& s = device_->input;
        if (s.streams_running && !s.paused) return E_ACCESSDENIED;
        s.audio_enabled = true;
        // Enabled flag and format change under one lock, and a tick copies both under that lock,
        // so a packet is never built from a half-changed setting.
        s.audio_format = format;
        return S_OK;
    }
    HRESULT DisableAudioInput() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.DisableAudioInput", {})) return hr;
        std::lock_guard lock(device_->mutex);
        InputState& s = device_->input;
        if (s.streams_running && !s.paused) return E_ACCESSDENIED;
        // There is no wait here: a delivery already under way may still hand over the packet it
        // has made.
        s.audio_enabled = false;
        return S_OK;
    }
    HRESULT GetAvailableAudioSampleFrameCount(std::uint32_t* count) override {
        // Written ahead of the check, so the count is 0 even when the call returns an error.
        if (!count) return E_POINTER;
        *count = 0;
        return card().check(index(), "IDeckLinkInput.GetAvailableAudioSampleFrameCount", {});
    }
    HRESULT StartStreams() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.StartStreams", {})) return hr;
        std::lock_guard lock(device_->mutex);
        InputState& s = device_->input;
        // EnableVideoInput has to come first. A missing callback is not an error: the delivery
        // thread then sleeps until SetCallback wakes it.
        if (!s.enabled) return E_ACCESSDENIED;
        s.streams_running = true;
        // Starting also resumes paused streams; calling this on streams that already run changes
        // nothing.
        s.paused = false;
        // Creates the thread on the first call and does nothing later. The mutex is held so that
        // two callers cannot both create it; the new thread blocks on that mutex until this call
        // returns.
        ensure_delivery_thread(*device_);
        s.wake.notify_all();
        return S_OK;
    }
    HRESULT StopStreams() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.StopStreams", {})) return hr;
        InputState& s = device_->input;
        {
            std::lock_guard lock(device_->mutex);
            // The enabled mode, the callback and the allocator stay, so StartStreams alone is
            // enough to go on.
            s.streams_running = false;
            s.wake.notify_all();
        }
        // Once this returns, the callback is no longer running and is not called again until the
        // streams restart, except when the stop comes from inside the callback itself.
        wait_for_delivery(*device_);
        return S_OK;
    }
    HRESULT PauseStreams() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.PauseStreams", {})) return hr;
        std::lock_guard lock(device_->mutex);
        // Unlike StopStreams this does not wait, so a callback may still be running when the call
        // returns.
        device_->input.paused = true;
        device_->input.wake.notify_all();  // a held frame is not delivered
        return S_OK;
    }
    HRESULT FlushStreams() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.FlushStreams", {})) return hr;
        // Nothing to discard, as no frames are queued.
        return S_OK;
    }
    HRESULT SetCallback(IDeckLinkInputCallback* callback) override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.SetCallback", {callback != nullptr})) return hr;
        InputState& s = device_->input;
        ProgramRef<IDeckLinkInputCallback> next(callback);
        ProgramRef<IDeckLinkInputCallback> previous;
        {
            std::lock_guard lock(device_->mutex);
            // A tick compares the current callback with the one it took just before the hand-over,
            // so a frame prepared for the old callback is dropped instead of going to either.
            previous = std::exchange(s.callback, std::move(next));
            // Marks this object as the one whose destruction ends the input; clearing the callback
            // clears the mark too. The pointer is used for comparison, not to reach the object.
            s.callback_setter = callback ? this : nullptr;
            s.wake.notify_all();
        }
        // The old callback is still referenced during this wait and let go on return, when a
        // delivery to it has ended.
        wait_for_delivery(*device_);
        return S_OK;
    }
    // The reference clock, with the frame period of the enabled input mode.
    HRESULT GetHardwareReferenceClock(BMDTimeScale time_scale, BMDTimeValue* hardware_time,
                                      BMDTimeValue* time_in_frame, BMDTimeValue* ticks_per_frame) override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.GetHardwareReferenceClock", {time_scale})) return hr;
        const ModeConfig* mode = nullptr;  // the device's modes are fixed: the pointer stays valid
        {
            std::lock_guard lock(device_->mutex);
            // While the input is disabled the mode stays null and is passed on that way, rather
            // than failing the call.
            if (device_->input.enabled) mode = device_->find_mode(device_->input.mode);
        }
        return reference_clock(mode, time_scale, hardware_time, time_in_frame, ticks_per_frame);
    }

private:
    int index() const noexcept { return device_->index; }
    // Shared ownership keeps the device state alive for as long as the program holds this object,
    // even if the card has dropped the device.
    const std::shared_ptr<DeviceState> device_;
};

// Setting and writing are separate steps: SetInt stores one pending value, GetInt reads it back
// whether written or not, and WriteToEDID records it.
class Edid final : public CardObject<Kind::Edid, IDeckLinkHDMIInputEDID> {
public:
    explicit Edid(std::shared_ptr<DeviceState> device) : device_(std::move(device)) {}

    HRESULT SetInt(BMDDeckLinkHDMIInputEDIDID id, std::int64_t value) override {
        if (HRESULT hr = card().check(device_->index, "IDeckLinkHDMIInputEDID.SetInt", {id, value})) return hr;
        if (id != bmdDeckLinkHDMIInputEDIDDynamicRange) return E_INVALIDARG;
        std::lock_guard lock(device_->mutex);
        // The value is stored as given, without a range check. The flag beside it tells a value
        // the program set from the initial one, even when the two are equal.
        device_->input.edid_dynamic_range = value;
        device_->input.edid_dynamic_range_set = true;
        return S_OK;
    }
    HRESULT GetInt(BMDDeckLinkHDMIInputEDIDID id, std::int64_t* value) override {
        if (!value) return E_POINTER;
        if (HRESULT hr = card().check(device_->index, "IDeckLinkHDMIInputEDID.GetInt", {id})) return hr;
        if (id != bmdDeckLinkHDMIInputEDIDDynamicRange) return E_INVALIDARG;
        std::lock_guard lock(device_->mutex);
        *value = device_->input.edid_dynamic_range;
        return S_OK;
    }
    HRESULT WriteToEDID() override {
        if (HRESULT hr = card().check(device_->index, "IDeckLinkHDMIInputEDID.WriteToEDID", {})) return hr;
        std::lock_guard lock(device_->mutex);
        // Appends on every call, repeated values included: setting 3 and writing twice adds 3, 3.
        // The list thus shows how often and in what order the program wrote.
        device_->input.edid_writes.push_back(device_->input.edid_dynamic_range);
        return S_OK;
    }

private:
    const std::shared_ptr<DeviceState> device_;
};

}  // namespace

IDeckLinkInput* make_input(std::shared_ptr<DeviceState> device) { return new Input(std::move(device)); }
IDeckLinkHDMIInputEDID* make_edid(std::shared_ptr<DeviceState> device) { return new Edid(std::move(device)); }

}  // namespace vidmora::virtualcard
