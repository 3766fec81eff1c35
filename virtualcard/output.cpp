// The output side: IDeckLinkOutput.
#include "audio.h"
#include "output_side.h"
#include "playback.h"

namespace vidmora::virtualcard {

namespace {

// The device's scheduled playback, made on first use.
Playback& playback_of(DeviceState& device) {
    // The test and the creation happen under one lock, so two threads that arrive first still get
    // the same Playback. The lock ends on return, and the methods below call this with the
    // device's mutex free.
    std::lock_guard lock(device.mutex);
    if (!device.output.playback) device.output.playback = std::make_shared<Playback>(device);
    return *device.output.playback;
}

// What the output is doing lives in DeviceState::output, which Output objects for the same device
// share; an object itself holds just two shared pointers. Most methods run in the same order: test
// the out pointers, let card().check() answer with an error of its own, then act. The device's
// mutex is held for short reads and writes of that state, and is free again before Playback or
// AudioOutput is called.
class Output final : public CardObject<Kind::Output, IDeckLinkOutput> {
public:
    // The first interface on a device makes the buffer pool and later ones find it there, so a
    // buffer given back by a frame from one interface can serve another. Frames hold a pool
    // pointer too, so a frame may outlive the Output that made it.
    explicit Output(std::shared_ptr<DeviceState> device) : device_(std::move(device)) {
        std::lock_guard lock(device_->mutex);
        if (!device_->output.pool) device_->output.pool = std::make_shared<BufferPool>();
        pool_ = device_->output.pool;
    }

    // A driver ends the output when the program lets go of the interface that
    // enabled it: video output goes off, scheduled frames are flushed.
    ~Output() override {
        // Ownership is read under the lock but acted on after it, because release_output_state
        // takes the same mutex. An interface that did not enable the video output leaves it
        // running for the one that did.
        bool owner = false;
        {
            std::lock_guard lock(device_->mutex);
            owner = device_->output.owner == this;
        }
        if (owner) release_output_state(*device_);
        // Audio this interface enabled goes off with it, and the audio
        // callback goes with the interface that ran the output.
        const std::shared_ptr<AudioOutput> audio = audio_output_of(*device_);
        // disable(this) stands on the left so that it runs even when owner is true; with the
        // operands swapped, an interface that ran the video would skip switching off its audio.
        if (audio->disable(this) || owner) audio->release_callback();
    }

    HRESULT DoesSupportVideoMode(BMDVideoConnection connection, BMDDisplayMode mode, BMDPixelFormat format,
                                 BMDVideoOutputConversionMode conversion, BMDSupportedVideoModeFlags flags,
                                 BMDDisplayMode* actual_mode, bool* supported) override {
        // supported is required and actual_mode is optional. An unsupported combination is not an
        // error: the call returns S_OK with false and, if asked, an actual mode of 0. The
        // conversion and the flags go to the check and do not change the answer.
        if (!supported) return E_POINTER;
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.DoesSupportVideoMode",
                                      {connection, mode, format, conversion, flags})) {
            return hr;
        }
        const ModeConfig* m = device_->find_mode(mode);
        // A connection of 0 means no particular connector. Otherwise one shared bit is enough:
        // with output_connections 0x3, a request for 0x2 passes and one for 0x4 does not.
        bool ok = m != nullptr &&
                  (connection == 0 || (static_cast<std::int64_t>(connection) & device_->config.output_connections));
        if (ok) {
            ok = false;
            for (std::uint32_t f : m->pixel_formats) ok = ok || f == format;
        }
        *supported = ok;
        if (actual_mode) *actual_mode = ok ? mode : 0;
        return S_OK;
    }
    HRESULT GetDisplayMode(BMDDisplayMode mode, IDeckLinkDisplayMode** result) override {
        // The result is cleared before anything can fail, so a caller that ignores the code finds
        // null instead of a stale pointer. An unknown mode is refused with E_INVALIDARG here,
        // unlike in DoesSupportVideoMode.
        if (!result) return E_POINTER;
        *result = nullptr;
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.GetDisplayMode", {mode})) return hr;
        const ModeConfig* m = device_->find_mode(mode);
        if (!m) return E_INVALIDARG;
        *result = make_display_mode(index(), *m);
        return S_OK;
    }
    HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) override {
        if (!iterator) return E_POINTER;
        *iterator = nullptr;
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.GetDisplayModeIterator", {})) return hr;
        *iterator = make_display_mode_iterator(index(), device_->config.modes);
        return S_OK;
    }
    HRESULT SetScreenPreviewCallback(IDeckLinkScreenPreviewCallback*) override {
        return card().unimplemented(index(), "IDeckLinkOutput.SetScreenPreviewCallback");
    }
    HRESULT EnableVideoOutput(BMDDisplayMode mode, BMDVideoOutputFlags flags) override {
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.EnableVideoOutput", {mode, flags})) return hr;
        // The mode is validated before any state changes, and the state then stores its
        // identifier; StartScheduledPlayback and raster_fits look it up again.
        if (!device_->find_mode(mode)) return E_INVALIDARG;
        // The two refusals and the writes after them share one lock, so of two interfaces enabling
        // at once one wins and the other gets E_ACCESSDENIED.
        std::lock_guard lock(device_->mutex);
        if (device_->in_use) return E_ACCESSDENIED;          // another program has the device
        if (device_->output.enabled) return E_ACCESSDENIED;  // disable first
        device_->output.enabled = true;
        device_->output.mode = mode;
        device_->output.enable_flags = flags;
        // The destructor compares this pointer with itself to decide whether the output ends with
        // the interface. release_output_state clears it, so it does not outlast the object.
        device_->output.owner = this;
        // The configuration is applied now; later changes wait for the next enable.
        auto flag = device_->config_flags.find(bmdDeckLinkConfig444SDIVideoOutput);
        // A setting that was never made counts as false. show_frame copies this stored value into
        // its records, which is why a later change of the setting does not show in them.
        device_->output.rgb444 = flag != device_->config_flags.end() && flag->second;
        return S_OK;
    }
    HRESULT DisableVideoOutput() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.DisableVideoOutput", {})) return hr;
        // There is no owner test here: any interface of the device can switch the output off, and
        // doing so when it is already off succeeds as well.
        release_output_state(*device_);
        return S_OK;
    }
    HRESULT SetVideoOutputFrameMemoryAllocator(IDeckLinkMemoryAllocator*) override {
        return card().unimplemented(index(), "IDeckLinkOutput.SetVideoOutputFrameMemoryAllocator");
    }
    HRESULT CreateVideoFrame(std::int32_t width, std::int32_t height, std::int32_t row_bytes, BMDPixelFormat format,
                             BMDFrameFlags flags, IDeckLinkMutableVideoFrame** frame) override {
        if (!frame) return E_POINTER;
        *frame = nullptr;
        if (HRESULT hr =
                card().check(index(), "IDeckLinkOutput.CreateVideoFrame", {width, height, row_bytes, format, flags})) {
            return hr;
        }
        // Frames come from the memory of an enabled output.
        if (!enabled()) return E_ACCESSDENIED;
        // Width and height must be positive before the size is computed, since the casts to size_t
        // would turn a negative number into a huge one. The row length is then held to the
        // format's minimum and line multiple.
        if (width <= 0 || height <= 0 || !row_bytes_allowed(format, width, row_bytes)) return E_INVALIDARG;
        // Allocation reports failure by throwing, and the exception must not cross the COM
        // interface. The frame pointer is still null at that point, as the assignment did not
        // happen.
        try {
            *frame = make_video_frame(index(), pool_, width, height, row_bytes, format, flags);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // Copies made when the frame is shown will have this same size, so their memory is
        // prepared now and not in the middle of playback. A failure here is swallowed and does not
        // affect the frame already made.
        reserve_copies(*device_, static_cast<std::size_t>(row_bytes) * static_cast<std::size_t>(height));
        return S_OK;
    }
    HRESULT CreateAncillaryData(BMDPixelFormat format, IDeckLinkVideoFrameAncillary** result) override {
        if (result) *result = nullptr;
        return card().unimplemented(index(), "IDeckLinkOutput.CreateAncillaryData", {format});
    }
    HRESULT DisplayVideoFrameSync(IDeckLinkVideoFrame* frame) override {
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.DisplayVideoFrameSync", {})) return hr;
        // Null is refused first because raster_fits calls into the frame. The enabled test also
        // comes before it, so a disabled output answers E_ACCESSDENIED and not E_INVALIDARG.
        if (!frame) return E_INVALIDARG;
        if (!enabled()) return E_ACCESSDENIED;
        if (!raster_fits(frame)) return E_INVALIDARG;
        bool on_card_thread = false;
        std::shared_ptr<Playback> playback;
        {
            std::lock_guard lock(device_->mutex);
            // Tested a second time: the lock was free while the frame was asked for its size, and
            // another thread may have disabled the output meanwhile.
            if (!device_->output.enabled) return E_ACCESSDENIED;
            playback = device_->output.playback;
            switch (card().display_thread.load()) {
                case DisplayThread::Caller: on_card_thread = false; break;
                case DisplayThread::Card: on_card_thread = true; break;
                // The count of frames shown so far picks the thread: with 0 shown the caller's
                // thread is used, with 1 the card's, with 2 the caller's again. show_frame raises
                // the count, for scheduled frames too if they pass through it.
                case DisplayThread::Alternate: on_card_thread = (device_->output.displayed % 2) == 1; break;
            }
        }
        // Frames are either scheduled or displayed at once, not both.
        if (playback && playback->running()) return E_ACCESSDENIED;
        // The card takes the frame: it holds a reference of its own while it
        // reads the frame, on its own thread or on this one, and returns when
        // it is done (a loopback input has the frame by then).
        ProgramRef<IDeckLinkVideoFrame> held(frame);
        DeviceState& device = *device_;
        ShowInfo info;
        info.on_card_thread = on_card_thread;
        if (on_card_thread) {
            // The job borrows held and info from this call's stack, so it depends on run()
            // returning after the job has ended. The reference is moved out inside the job, which
            // means the frame may be released on the card's thread.
            card().worker().run([&device, &held, &info] {
                show_frame(device, held.get(), info);
                keep_or_release(device, std::move(held));
            });
        } else {
            // Without this wait a frame shown on the caller's thread could overtake one still
            // queued on the worker, and the sequence numbers would no longer follow the order of
            // the calls.
            card().worker().drain();  // frames are dealt with in order
            show_frame(device, held.get(), info);
            keep_or_release(device, std::move(held));
        }
        return S_OK;
    }

    // --- Scheduled playback ---------------------------------------------------------

    HRESULT ScheduleVideoFrame(IDeckLinkVideoFrame* frame, BMDTimeValue display_time, BMDTimeValue display_duration,
                               BMDTimeScale time_scale) override {
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.ScheduleVideoFrame",
                                      {display_time, display_duration, time_scale})) {
            return hr;
        }
        if (!enabled()) return E_ACCESSDENIED;
        // A null frame skips the raster test, which would dereference it, and is left for
        // schedule() to answer. Time and duration are in ticks of time_scale: a duration of 1001
        // at a scale of 30000 is 1001/30000 of a second.
        if (frame && !raster_fits(frame)) return E_INVALIDARG;
        return playback_of(*device_).schedule(frame, display_time, display_duration, time_scale);
    }
    HRESULT SetScheduledFrameCompletionCallback(IDeckLinkVideoOutputCallback* callback) override {
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.SetScheduledFrameCompletionCallback",
                                      {callback != nullptr})) {
            return hr;
        }
        // The output need not be enabled: playback_of makes the Playback if there is none yet, so
        // a program can set its callback before or after EnableVideoOutput.
        playback_of(*device_).set_callback(callback);
        return S_OK;
    }
    HRESULT GetBufferedVideoFrameCount(std::uint32_t* count) override {
        if (!count) return E_POINTER;
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.GetBufferedVideoFrameCount", {})) return hr;
        *count = playback_of(*device_).buffered();
        return S_OK;
    }
    HRESULT StartScheduledPlayback(BMDTimeValue start_time, BMDTimeScale time_scale, double speed) override {
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.StartScheduledPlayback", {start_time, time_scale})) {
            return hr;
        }
        // The mode is copied under the lock and used after it. The block has to end before
        // playback_of, which takes the same mutex.
        ModeConfig mode;
        {
            std::lock_guard lock(device_->mutex);
            if (!device_->output.enabled) return E_ACCESSDENIED;
            const ModeConfig* m = device_->find_mode(device_->output.mode);
            // EnableVideoOutput accepted this mode from the same list, so this branch guards a
            // state that a normal enable does not produce.
            if (!m) return E_FAIL;
            mode = *m;
        }
        return playback_of(*device_).start(mode, start_time, time_scale, speed);
    }
    HRESULT StopScheduledPlayback(BMDTimeValue stop_time, BMDTimeValue* actual_stop_time,
                                  BMDTimeScale time_scale) override {
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.StopScheduledPlayback", {stop_time, time_scale})) {
            return hr;
        }
        // No enabled test is made here, so what happens when nothing is playing is up to
        // Playback::stop().
        return playback_of(*device_).stop(stop_time, actual_stop_time, time_scale);
    }
    HRESULT IsScheduledPlaybackRunning(bool* running) override {
        if (!running) return E_POINTER;
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.IsScheduledPlaybackRunning", {})) return hr;
        *running = playback_of(*device_).running();
        return S_OK;
    }
    HRESULT GetScheduledStreamTime(BMDTimeScale time_scale, BMDTimeValue* stream_time, double* speed) override {
        // Both results are required, unlike the optional actual_mode of DoesSupportVideoMode;
        // neither is written if one is missing.
        if (!stream_time || !speed) return E_POINTER;
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.GetScheduledStreamTime", {time_scale})) return hr;
        return playback_of(*device_).stream_time(time_scale, stream_time, speed);
    }
    HRESULT GetReferenceStatus(BMDReferenceStatus* status) override {
        if (status) *status = 0;
        return card().unimplemented(index(), "IDeckLinkOutput.GetReferenceStatus");
    }
    HRESULT GetHardwareReferenceClock(BMDTimeScale time_scale, BMDTimeValue* hardware_time,
                                      BMDTimeValue* time_in_frame, BMDTimeValue* ticks_per_frame) override {
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.GetHardwareReferenceClock", {time_scale})) return hr;
        const ModeConfig* mode = nullptr;  // the device's modes are fixed: the pointer stays valid
        {
            std::lock_guard lock(device_->mutex);
            // While the output is off the mode stays null, and reference_clock is called with that
            // null, so the clock can be asked for before the output is enabled.
            if (device_->output.enabled) mode = device_->find_mode(device_->output.mode);
        }
        return reference_clock(mode, time_scale, hardware_time, time_in_frame, ticks_per_frame);
    }
    HRESULT GetFrameCompletionReferenceTimestamp(IDeckLinkVideoFrame* frame, BMDTimeScale time_scale,
                                                 BMDTimeValue* timestamp) override {
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.GetFrameCompletionReferenceTimestamp", {time_scale})) {
            return hr;
        }
        return playback_of(*device_).completion_timestamp(frame, time_scale, timestamp);
    }

    // --- Audio (audio_output.cpp) -------------------------------------------------------

    HRESULT EnableAudioOutput(BMDAudioSampleRate rate, BMDAudioSampleType type, std::uint32_t channels,
                              BMDAudioOutputStreamType stream_type) override {
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.EnableAudioOutput", {rate, type, channels, stream_type})) {
            return hr;
        }
        {
            // The lock covers just the in_use test and ends before audio_output_of, which locks
            // the same mutex.
            std::lock_guard lock(device_->mutex);
            if (device_->in_use) return E_ACCESSDENIED;  // another program has the device
        }
        // Passing this records which interface enabled the audio, which the destructor needs for
        // its disable(this). Video output does not have to be enabled first.
        return audio_output_of(*device_)->enable(rate, type, channels, stream_type,
                                                 device_->config.max_audio_channels, this);
    }
    HRESULT DisableAudioOutput() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.DisableAudioOutput", {})) return hr;
        // Called without an interface, in contrast to the destructor, so the request is not tied
        // to the one that enabled the audio.
        audio_output_of(*device_)->disable();
        return S_OK;
    }
    HRESULT WriteAudioSamplesSync(void*, std::uint32_t count, std::uint32_t* written) override {
        if (written) *written = 0;
        return card().unimplemented(index(), "IDeckLinkOutput.WriteAudioSamplesSync", {count});
    }
    HRESULT BeginAudioPreroll() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.BeginAudioPreroll", {})) return hr;
        return audio_output_of(*device_)->begin_preroll();
    }
    HRESULT EndAudioPreroll() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.EndAudioPreroll", {})) return hr;
        return audio_output_of(*device_)->end_preroll();
    }
    HRESULT ScheduleAudioSamples(void* buffer, std::uint32_t count, BMDTimeValue stream_time, BMDTimeScale time_scale,
                                 std::uint32_t* written) override {
        // Cleared ahead of the check so that a refused call reports zero samples taken. The
        // pointer is optional.
        if (written) *written = 0;
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.ScheduleAudioSamples", {count, stream_time, time_scale})) {
            return hr;
        }
        return audio_output_of(*device_)->schedule(buffer, count, stream_time, time_scale, written);
    }
    HRESULT GetBufferedAudioSampleFrameCount(std::uint32_t* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.GetBufferedAudioSampleFrameCount", {})) return hr;
        return audio_output_of(*device_)->buffered(count);
    }
    HRESULT FlushBufferedAudioSamples() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.FlushBufferedAudioSamples", {})) return hr;
        return audio_output_of(*device_)->flush();
    }
    HRESULT SetAudioCallback(IDeckLinkAudioOutputCallback* callback) override {
        // The check receives whether a callback was given, not its address, so the logged
        // arguments do not differ from run to run.
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.SetAudioCallback", {callback != nullptr})) return hr;
        audio_output_of(*device_)->set_callback(callback);
        return S_OK;
    }

private:
    int index() const noexcept { return device_->index; }
    // The answer is a snapshot that can be out of date once the lock is gone. Code that must act
    // on it atomically, like DisplayVideoFrameSync, reads the field again under its own lock.
    bool enabled() const {
        std::lock_guard lock(device_->mutex);
        return device_->output.enabled;
    }
    // Whether the frame has the raster of the mode the output is enabled in
    // (any raster with the any_raster option). The frame is asked with no
    // lock held: it may be the program's own object.
    bool raster_fits(IDeckLinkVideoFrame* frame) const {
        // With this option the answer is true even for a disabled output, so callers test
        // enabled() separately. The frame must not be null.
        if (card().any_raster) return true;
        const ModeConfig* mode = nullptr;  // the device's modes are fixed: the pointer stays valid
        {
            std::lock_guard lock(device_->mutex);
            if (device_->output.enabled) mode = device_->find_mode(device_->output.mode);
        }
        // Width and height alone are compared; the pixel format and row length are not looked at.
        // With a 1920 by 1080 mode, a 1280 by 720 frame is refused, and so is any frame when no
        // mode is set.
        return mode && frame->GetWidth() == mode->width && frame->GetHeight() == mode->height;
    }

    // Shared ownership keeps the state and its mutex alive for as long as the program holds the
    // interface.
    const std::shared_ptr<DeviceState> device_;
    std::shared_ptr<BufferPool> pool_;
};

}  // namespace

// Made on first use under the lock, like the Playback. The pointer is returned by value, so the
// caller can work on the AudioOutput after the device's mutex is released.
std::shared_ptr<AudioOutput> audio_output_of(DeviceState& device) {
    std::lock_guard lock(device.mutex);
    if (!device.output.audio) device.output.audio = std::make_shared<AudioOutput>();
    return device.output.audio;
}

IDeckLinkOutput* make_output(std::shared_ptr<DeviceState> device) { return new Output(std::move(device)); }

// Three steps in a fixed order: let the worker finish, shut the playback down, then clear the
// state. Clearing first would let frames still under way be recorded against an output already
// marked as off. The caller must not hold the device's mutex.
void release_output_state(DeviceState& device) {
    card().worker().drain();  // frames taken before are dealt with first
    std::shared_ptr<Playback> playback;
    {
        std::lock_guard lock(device.mutex);
        playback = device.output.playback;
    }
    // Runs with the mutex free, because work on a frame, such as show_frame, needs it to finish.
    // The Playback stays in the device afterwards, so scheduled_records can still read it.
    if (playback) playback->shutdown();
    // Declared before the lock and therefore destroyed after it: the last shown frame may be the
    // program's own object, and its Release must not run while the mutex is held.
    ProgramRef<IDeckLinkVideoFrame> held;
    std::lock_guard lock(device.mutex);
    held = std::move(device.output.held_frame);
    device.output.enabled = false;
    device.output.owner = nullptr;
}

// An unknown index and a device that has not scheduled anything both give an empty list. The
// playback is read directly and not through playback_of, so that asking does not create one.
std::vector<ScheduledRecord> scheduled_records(int index) {
    std::shared_ptr<DeviceState> d = card().device(index);
    if (!d) return {};
    std::shared_ptr<Playback> playback;
    {
        std::lock_guard lock(d->mutex);
        playback = d->output.playback;
    }
    return playback ? playback->records() : std::vector<ScheduledRecord>{};
}

}  // namespace vidmora::virtualcard
