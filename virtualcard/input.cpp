// The input side: IDeckLinkInput, IDeckLinkHDMIInputEDID, the frames the card
// delivers (with their metadata and timecode), the delivery thread, and the
// input part of the control API.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "card.h"
#include "input_control.h"

namespace vidmora::virtualcard {

namespace {

using Clock = std::chrono::steady_clock;

// True on a delivery thread: calls the program makes from inside its
// callback must not wait for the delivery to end.
thread_local bool on_delivery_thread = false;

constexpr std::size_t kDeliveryHistory = 4096;

std::int64_t now_ns() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

bool mode_supports(const ModeConfig& mode, std::uint32_t format) {
    for (std::uint32_t f : mode.pixel_formats) {
        if (f == format) return true;
    }
    return false;
}

constexpr std::uint32_t kColourFlags = bmdDetectedVideoInputYCbCr422 | bmdDetectedVideoInputRGB444 |
                                       bmdDetectedVideoInput8BitDepth | bmdDetectedVideoInput10BitDepth |
                                       bmdDetectedVideoInput12BitDepth;

void fill_pattern(std::uint8_t* bytes, std::int64_t row_bytes, std::int64_t height) noexcept {
    for (std::int64_t y = 0; y < height; ++y) {
        std::uint8_t* row = bytes + y * row_bytes;
        const auto start = static_cast<std::uint8_t>(3 * y);
        for (std::int64_t x = 0; x < row_bytes; ++x) row[x] = static_cast<std::uint8_t>(start + x);
    }
}

void write_sequence(std::uint8_t* bytes, std::size_t size, std::uint64_t sequence) noexcept {
    for (std::size_t i = 0; i < 8 && i < size; ++i) bytes[i] = static_cast<std::uint8_t>(sequence >> (8 * i));
}

// Waits until no tick of the device's delivery thread runs, unless called
// from a delivery thread (the program calling the card from its callback).
void wait_for_delivery(InputState& s) {
    if (on_delivery_thread) return;
    std::lock_guard lock(s.delivery_mutex);
}

}  // namespace

// Frame buffers of one input, kept filled with the test pattern (or zeros)
// of their geometry, so that a delivery only writes the frame counter.
class InputBufferPool {
public:
    struct Key {
        bool pattern;
        std::int64_t row_bytes, height;
        bool operator==(const Key&) const = default;
    };
    struct Buffer {
        Key key;
        std::unique_ptr<std::uint8_t[]> bytes;
    };

    Buffer take(const Key& key) {
        {
            std::lock_guard lock(mutex_);
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                if (it->key == key) {
                    Buffer b = std::move(*it);
                    free_.erase(it);
                    return b;
                }
            }
        }
        const auto size = static_cast<std::size_t>(key.row_bytes * key.height);
        Buffer b{key, std::unique_ptr<std::uint8_t[]>(new std::uint8_t[size])};
        if (key.pattern) {
            fill_pattern(b.bytes.get(), key.row_bytes, key.height);
        } else {
            std::memset(b.bytes.get(), 0, size);
        }
        return b;
    }
    void give(Buffer b) {
        std::lock_guard lock(mutex_);
        if (free_.size() >= kKeep) free_.erase(free_.begin());
        free_.push_back(std::move(b));
    }

private:
    static constexpr std::size_t kKeep = 4;
    std::mutex mutex_;
    std::vector<Buffer> free_;
};

InputState::InputState() : pool(std::make_shared<InputBufferPool>()) {}

namespace {

// --- Objects handed to the program with a frame ----------------------------------

class Timecode final : public CardObject<Kind::Timecode, IDeckLinkTimecode> {
public:
    Timecode(int device, std::shared_ptr<const InputSignal> signal) : device_(device), signal_(std::move(signal)) {}
    HRESULT GetComponents(std::uint8_t* hours, std::uint8_t* minutes, std::uint8_t* seconds,
                          std::uint8_t* frames) override {
        if (!hours || !minutes || !seconds || !frames) return E_POINTER;
        if (HRESULT hr = card().check(device_, "IDeckLinkTimecode.GetComponents", {})) return hr;
        *hours = signal_->timecode[0];
        *minutes = signal_->timecode[1];
        *seconds = signal_->timecode[2];
        *frames = signal_->timecode[3];
        return S_OK;
    }
    BMDTimecodeFlags GetFlags() override { return signal_->timecode_flags; }

private:
    const int device_;
    const std::shared_ptr<const InputSignal> signal_;
};

class Metadata final : public CardObject<Kind::MetadataExtensions, IDeckLinkVideoFrameMetadataExtensions> {
public:
    Metadata(int device, std::shared_ptr<const InputSignal> signal) : device_(device), signal_(std::move(signal)) {}
    HRESULT GetInt(BMDDeckLinkFrameMetadataID id, std::int64_t* value) override {
        if (!value) return E_POINTER;
        if (HRESULT hr = card().check(device_, "IDeckLinkVideoFrameMetadataExtensions.GetInt", {id})) return hr;
        for (const auto& [item, v] : signal_->ints) {
            if (item == id) {
                *value = v;
                return S_OK;
            }
        }
        return E_INVALIDARG;
    }
    HRESULT GetFloat(BMDDeckLinkFrameMetadataID id, double* value) override {
        if (!value) return E_POINTER;
        if (HRESULT hr = card().check(device_, "IDeckLinkVideoFrameMetadataExtensions.GetFloat", {id})) return hr;
        for (const auto& [item, v] : signal_->floats) {
            if (item == id) {
                *value = v;
                return S_OK;
            }
        }
        return E_INVALIDARG;
    }
    HRESULT GetFlag(BMDDeckLinkFrameMetadataID, bool*) override { return E_INVALIDARG; }
    HRESULT GetString(BMDDeckLinkFrameMetadataID, IDeckLinkString** value) override {
        if (value) *value = nullptr;
        return E_INVALIDARG;
    }
    HRESULT GetBytes(BMDDeckLinkFrameMetadataID, void*, std::uint32_t*) override { return E_INVALIDARG; }

private:
    const int device_;
    const std::shared_ptr<const InputSignal> signal_;
};

struct FrameGeometry {
    long width = 0, height = 0, row_bytes = 0;
    BMDPixelFormat format = 0;
    BMDFrameFlags flags = 0;
    std::int64_t frame_duration = 1000, time_scale = 25000;
};

class InputFrame final : public CardObject<Kind::InputFrame, IDeckLinkVideoInputFrame> {
public:
    // The bytes are either the signal's own (`data`) or a buffer of the pool.
    InputFrame(int device, const FrameGeometry& g, std::uint64_t sequence, std::shared_ptr<const InputSignal> signal,
               std::shared_ptr<InputBufferPool> pool, InputBufferPool::Buffer buffer)
        : device_(device),
          g_(g),
          sequence_(sequence),
          signal_(std::move(signal)),
          pool_(std::move(pool)),
          buffer_(std::move(buffer)) {
        bytes_ = buffer_.bytes ? buffer_.bytes.get() : signal_->data ? signal_->data->data() : nullptr;
    }
    ~InputFrame() override {
        if (buffer_.bytes) pool_->give(std::move(buffer_));
    }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IDeckLinkVideoFrameMetadataExtensions::kIID) {
            if (HRESULT hr = card().check(
                    device_, "IDeckLinkVideoInputFrame.QueryInterface.IDeckLinkVideoFrameMetadataExtensions", {})) {
                return hr;
            }
            if (!signal_->metadata_extensions) return E_NOINTERFACE;
            *out = static_cast<IDeckLinkVideoFrameMetadataExtensions*>(new Metadata(device_, signal_));
            return S_OK;
        }
        return CardObject::QueryInterface(iid, out);
    }

    long GetWidth() override { return g_.width; }
    long GetHeight() override { return g_.height; }
    long GetRowBytes() override { return g_.row_bytes; }
    BMDPixelFormat GetPixelFormat() override { return g_.format; }
    BMDFrameFlags GetFlags() override { return g_.flags; }
    HRESULT GetBytes(void** buffer) override {
        if (!buffer) return E_POINTER;
        if (HRESULT hr = card().check(device_, "IDeckLinkVideoInputFrame.GetBytes", {})) return hr;
        *buffer = const_cast<std::uint8_t*>(bytes_);
        return S_OK;
    }
    HRESULT GetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode** timecode) override {
        if (!timecode) return E_POINTER;
        *timecode = nullptr;
        if (HRESULT hr = card().check(device_, "IDeckLinkVideoInputFrame.GetTimecode", {format})) return hr;
        if (format != bmdTimecodeRP188Any || !signal_->has_timecode) return S_FALSE;
        *timecode = new Timecode(device_, signal_);
        return S_OK;
    }
    HRESULT GetAncillaryData(IDeckLinkVideoFrameAncillary** ancillary) override {
        if (ancillary) *ancillary = nullptr;
        return E_FAIL;
    }
    HRESULT GetStreamTime(BMDTimeValue* frame_time, BMDTimeValue* frame_duration, BMDTimeScale time_scale) override {
        if (!frame_time || !frame_duration || time_scale <= 0 || g_.time_scale <= 0) return E_INVALIDARG;
        *frame_duration = g_.frame_duration * time_scale / g_.time_scale;
        *frame_time = static_cast<BMDTimeValue>(sequence_) * *frame_duration;
        return S_OK;
    }

protected:
    bool query_more(REFIID iid, void** out) override {
        if (iid == IDeckLinkVideoFrame::kIID) {
            *out = static_cast<IDeckLinkVideoFrame*>(this);
            return true;
        }
        return false;
    }

private:
    const int device_;
    const FrameGeometry g_;
    const std::uint64_t sequence_;
    const std::shared_ptr<const InputSignal> signal_;
    const std::shared_ptr<InputBufferPool> pool_;
    InputBufferPool::Buffer buffer_;
    const std::uint8_t* bytes_ = nullptr;
};

// --- The delivery thread -----------------------------------------------------------

bool active(const InputState& s) noexcept { return s.enabled && s.streams_running && !s.paused && s.callback; }

// A counted share of the program's callback for the length of one call.
struct CallbackShare {
    explicit CallbackShare(IDeckLinkInputCallback* cb) : ref(Ref<IDeckLinkInputCallback>::share(cb)) {
        if (ref) counters().program_references.fetch_add(1);
    }
    ~CallbackShare() {
        if (ref) {
            ref.reset();
            counters().program_references.fetch_sub(1);
        }
    }
    Ref<IDeckLinkInputCallback> ref;
};

// One tick: a pending format change is announced, then one frame delivered.
// Returns true when a frame was delivered.
bool tick(DeviceState& d) {
    InputState& s = d.input;
    std::lock_guard delivery(s.delivery_mutex);

    std::unique_ptr<CallbackShare> callback;
    std::shared_ptr<const InputSignal> signal;
    const ModeConfig* announce = nullptr;
    BMDVideoInputFormatChangedEvents events = 0;
    {
        std::lock_guard lock(d.mutex);
        if (!active(s)) return false;
        signal = s.signal;
        const bool detection = (s.flags & bmdVideoInputEnableFormatDetection) != 0;
        if (signal->present && detection) {
            const bool mode_differs = signal->mode != s.mode;
            const bool colour_differs = (signal->flags & kColourFlags) != signal_flags_of(s.pixel_format);
            const bool seen = s.announced && s.announced_mode == signal->mode && s.announced_flags == signal->flags;
            if (((mode_differs || colour_differs) && !seen) || s.force_format_change) {
                announce = d.find_mode(signal->mode);
                if (announce) {
                    events = (mode_differs ? bmdVideoInputDisplayModeChanged : 0) |
                             (colour_differs ? bmdVideoInputColorspaceChanged : 0);
                    if (events == 0) events = bmdVideoInputDisplayModeChanged;
                    s.announced = true;
                    s.announced_mode = signal->mode;
                    s.announced_flags = signal->flags;
                    s.force_format_change = false;
                }
            }
        }
        if (announce) callback = std::make_unique<CallbackShare>(s.callback.get());
    }

    if (announce) {
        Ref<IDeckLinkDisplayMode> mode(make_display_mode(d.index, *announce));
        callback->ref->VideoInputFormatChanged(events, mode.get(), signal->flags);
        mode.reset();
        callback.reset();
        std::lock_guard lock(d.mutex);
        ++s.format_changes;
    }

    FrameGeometry g;
    std::uint64_t sequence = 0;
    {
        std::lock_guard lock(d.mutex);
        // The program may have changed the input while it handled the change.
        if (!active(s)) return false;
        signal = s.signal;
        const ModeConfig* m = d.find_mode(s.mode);
        const std::int64_t row_bytes = m ? min_row_bytes(s.pixel_format, m->width) : -1;
        if (!m || row_bytes <= 0) return false;
        g.width = m->width;
        g.height = m->height;
        g.row_bytes = static_cast<long>(row_bytes);
        g.format = s.pixel_format;
        g.flags = signal->present ? bmdFrameFlagDefault : bmdFrameHasNoInputSource;
        g.frame_duration = m->frame_duration;
        g.time_scale = m->time_scale;
        sequence = s.next_sequence++;
        callback = std::make_unique<CallbackShare>(s.callback.get());
    }

    InputBufferPool::Buffer buffer;
    const bool own_bytes = signal->present && signal->data && signal->data_format == g.format &&
                           signal->data_width == g.width && signal->data_height == g.height &&
                           signal->data_row_bytes >= g.row_bytes &&
                           signal->data->size() >= static_cast<std::size_t>(signal->data_row_bytes) *
                                                       static_cast<std::size_t>(g.height);
    if (own_bytes) {
        g.row_bytes = signal->data_row_bytes;
    } else {
        try {
            buffer = s.pool->take({signal->present, g.row_bytes, g.height});
        } catch (const std::bad_alloc&) {
            return false;  // no memory for a frame: the card drops it
        }
        if (signal->present) {
            write_sequence(buffer.bytes.get(), static_cast<std::size_t>(g.row_bytes * g.height), sequence);
        }
    }

    DeliveryRecord record;
    record.sequence = sequence;
    record.no_input_source = !signal->present;
    {
        Ref<IDeckLinkVideoInputFrame> frame(new InputFrame(d.index, g, sequence, signal, s.pool, std::move(buffer)));
        record.start_ns = now_ns();
        callback->ref->VideoInputFrameArrived(frame.get(), nullptr);
        record.end_ns = now_ns();
    }
    callback.reset();
    std::lock_guard lock(d.mutex);
    ++s.frames_delivered;
    if (s.deliveries.size() >= kDeliveryHistory) s.deliveries.pop_front();
    s.deliveries.push_back(record);
    return true;
}

Clock::duration interval_of(const DeviceState& d) {
    const InputState& s = d.input;
    double seconds = 0.0;
    if (s.fps > 0.0) {
        seconds = 1.0 / s.fps;
    } else if (s.fps < 0.0) {
        const ModeConfig* m = d.find_mode(s.mode);
        seconds = (m && m->time_scale > 0) ? static_cast<double>(m->frame_duration) / static_cast<double>(m->time_scale)
                                           : 0.04;
    }
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void delivery_loop(DeviceState* d) {
    on_delivery_thread = true;
    InputState& s = d->input;
    std::unique_lock lock(d->mutex);
    Clock::time_point next = Clock::now();
    while (!s.quit) {
        if (s.manual) {
            if (s.ticks_done >= s.ticks_requested) {
                s.wake.wait(lock);
                continue;
            }
            lock.unlock();
            tick(*d);
            lock.lock();
            ++s.ticks_done;
            s.ticked.notify_all();
            continue;
        }
        if (!active(s)) {
            s.wake.wait(lock);
            next = Clock::now();
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (now < next) {
            s.wake.wait_until(lock, next);
            continue;
        }
        next = std::max(next + interval_of(*d), now);
        lock.unlock();
        tick(*d);
        lock.lock();
    }
}

// Starts the device's delivery thread if it is not running. Called with the
// device's mutex held.
void ensure_thread(DeviceState& d) {
    if (!d.input.thread.joinable()) {
        d.input.thread_mutex = &d.mutex;
        d.input.thread = std::thread(delivery_loop, &d);
    }
}

// --- IDeckLinkInput and IDeckLinkHDMIInputEDID ------------------------------------------

class Input final : public CardObject<Kind::Input, IDeckLinkInput> {
public:
    explicit Input(std::shared_ptr<DeviceState> device) : device_(std::move(device)) {}

    // A driver ends the input when the program lets go of it: streams stop
    // and the callback that was set through this object is released.
    ~Input() override {
        InputState& s = device_->input;
        Ref<IDeckLinkInputCallback> callback;
        {
            std::lock_guard lock(device_->mutex);
            if (s.callback_setter != this) return;
            s.callback_setter = nullptr;
            s.enabled = false;
            s.streams_running = false;
            s.announced = false;
            callback = std::move(s.callback);
        }
        wait_for_delivery(s);
        if (callback) {
            callback.reset();
            counters().program_references.fetch_sub(1);
        }
    }

    HRESULT SetCallback(IDeckLinkInputCallback* callback) override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.SetCallback", {callback != nullptr})) return hr;
        InputState& s = device_->input;
        Ref<IDeckLinkInputCallback> previous;
        {
            std::lock_guard lock(device_->mutex);
            previous = std::move(s.callback);
            s.callback = Ref<IDeckLinkInputCallback>::share(callback);
            s.callback_setter = callback ? this : nullptr;
            if (callback) counters().program_references.fetch_add(1);
            s.wake.notify_all();
        }
        wait_for_delivery(s);
        if (previous) {
            previous.reset();
            counters().program_references.fetch_sub(1);
        }
        return S_OK;
    }
    HRESULT EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat format, BMDVideoInputFlags flags) override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.EnableVideoInput", {mode, format, flags})) return hr;
        const ModeConfig* m = device_->find_mode(mode);
        if (!m || !mode_supports(*m, format)) return E_INVALIDARG;
        std::lock_guard lock(device_->mutex);
        InputState& s = device_->input;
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
            s.enabled = false;
            s.announced = false;
            s.wake.notify_all();
        }
        wait_for_delivery(s);
        return S_OK;
    }
    HRESULT StartStreams() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.StartStreams", {})) return hr;
        std::lock_guard lock(device_->mutex);
        InputState& s = device_->input;
        if (!s.enabled) return E_ACCESSDENIED;
        s.streams_running = true;
        s.paused = false;
        ensure_thread(*device_);
        s.wake.notify_all();
        return S_OK;
    }
    HRESULT StopStreams() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.StopStreams", {})) return hr;
        InputState& s = device_->input;
        {
            std::lock_guard lock(device_->mutex);
            s.streams_running = false;
            s.wake.notify_all();
        }
        wait_for_delivery(s);
        return S_OK;
    }
    HRESULT PauseStreams() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.PauseStreams", {})) return hr;
        std::lock_guard lock(device_->mutex);
        device_->input.paused = true;
        return S_OK;
    }
    HRESULT FlushStreams() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.FlushStreams", {})) return hr;
        return S_OK;
    }
    HRESULT GetDisplayMode(BMDDisplayMode mode, IDeckLinkDisplayMode** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.GetDisplayMode", {mode})) return hr;
        const ModeConfig* m = device_->find_mode(mode);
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

private:
    int index() const noexcept { return device_->index; }
    const std::shared_ptr<DeviceState> device_;
};

class Edid final : public CardObject<Kind::Edid, IDeckLinkHDMIInputEDID> {
public:
    explicit Edid(std::shared_ptr<DeviceState> device) : device_(std::move(device)) {}

    HRESULT SetInt(BMDDeckLinkHDMIInputEDIDID id, std::int64_t value) override {
        if (HRESULT hr = card().check(device_->index, "IDeckLinkHDMIInputEDID.SetInt", {id, value})) return hr;
        if (id != bmdDeckLinkHDMIInputEDIDDynamicRange) return E_INVALIDARG;
        std::lock_guard lock(device_->mutex);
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
        device_->input.edid_writes.push_back(device_->input.edid_dynamic_range);
        return S_OK;
    }

private:
    const std::shared_ptr<DeviceState> device_;
};

std::shared_ptr<DeviceState> device_or_throw(int index) {
    std::shared_ptr<DeviceState> d = card().device(index);
    if (!d) throw std::out_of_range("no device " + std::to_string(index));
    return d;
}

// Replaces the signal of a device; a change of mode or flags may be
// announced again.
void replace_signal(DeviceState& d, std::shared_ptr<const InputSignal> signal) {
    InputState& s = d.input;
    std::shared_ptr<const InputSignal> old;
    std::lock_guard delivery(s.delivery_mutex);
    std::lock_guard lock(d.mutex);
    if (s.signal->mode != signal->mode || s.signal->flags != signal->flags) s.announced = false;
    old = std::exchange(s.signal, std::move(signal));
    s.wake.notify_all();
}

}  // namespace

InputState::~InputState() {
    if (thread.joinable()) {
        {
            std::lock_guard lock(*thread_mutex);
            quit = true;
        }
        wake.notify_all();
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
    if (callback) {
        callback.reset();
        counters().program_references.fetch_sub(1);
    }
}

IDeckLinkInput* make_input(std::shared_ptr<DeviceState> device) { return new Input(std::move(device)); }
IDeckLinkHDMIInputEDID* make_edid(std::shared_ptr<DeviceState> device) { return new Edid(std::move(device)); }

// --- Control API -------------------------------------------------------------------------

void set_input_signal(int device, InputSignal signal) {
    std::shared_ptr<DeviceState> d = device_or_throw(device);
    replace_signal(*d, std::make_shared<const InputSignal>(std::move(signal)));
}

std::shared_ptr<const InputSignal> input_signal(int device) {
    std::shared_ptr<DeviceState> d = device_or_throw(device);
    std::lock_guard lock(d->mutex);
    return d->input.signal;
}

void set_input_delivery(int device, bool manual, double fps) {
    std::shared_ptr<DeviceState> d = device_or_throw(device);
    std::lock_guard lock(d->mutex);
    d->input.manual = manual;
    d->input.fps = fps;
    ensure_thread(*d);
    d->input.wake.notify_all();
}

std::int64_t step_input(int device, std::int64_t count, double timeout_s) {
    std::shared_ptr<DeviceState> d = device_or_throw(device);
    InputState& s = d->input;
    std::unique_lock lock(d->mutex);
    if (!s.manual) throw std::logic_error("stepping needs manual delivery");
    const std::uint64_t before = s.frames_delivered;
    s.ticks_requested += static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0));
    const std::uint64_t target = s.ticks_requested;
    ensure_thread(*d);
    s.wake.notify_all();
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(timeout_s, 0.0)));
    if (!s.ticked.wait_until(lock, deadline, [&] { return s.ticks_done >= target; })) return -1;
    return static_cast<std::int64_t>(s.frames_delivered - before);
}

void force_input_format_change(int device) {
    std::shared_ptr<DeviceState> d = device_or_throw(device);
    std::lock_guard lock(d->mutex);
    d->input.force_format_change = true;
}

InputSnapshot input_snapshot(int device) {
    std::shared_ptr<DeviceState> d = device_or_throw(device);
    std::lock_guard lock(d->mutex);
    const InputState& s = d->input;
    InputSnapshot out;
    out.enabled = s.enabled;
    out.mode = s.mode;
    out.pixel_format = s.pixel_format;
    out.flags = s.flags;
    out.streams_running = s.streams_running;
    out.paused = s.paused;
    out.has_callback = static_cast<bool>(s.callback);
    out.manual = s.manual;
    out.fps = s.fps;
    out.frames_delivered = s.frames_delivered;
    out.format_changes = s.format_changes;
    out.edid_dynamic_range = s.edid_dynamic_range;
    out.edid_dynamic_range_set = s.edid_dynamic_range_set;
    out.edid_writes = s.edid_writes;
    return out;
}

std::vector<DeliveryRecord> input_deliveries(int device) {
    std::shared_ptr<DeviceState> d = device_or_throw(device);
    std::lock_guard lock(d->mutex);
    return {d->input.deliveries.begin(), d->input.deliveries.end()};
}

std::uint32_t signal_flags_of(std::uint32_t format) noexcept {
    if (format == fourcc("2vuy")) return bmdDetectedVideoInputYCbCr422 | bmdDetectedVideoInput8BitDepth;
    if (format == fourcc("v210")) return bmdDetectedVideoInputYCbCr422 | bmdDetectedVideoInput10BitDepth;
    if (format == fourcc("BGRA")) return bmdDetectedVideoInputRGB444 | bmdDetectedVideoInput8BitDepth;
    if (format == fourcc("R10l") || format == fourcc("r210")) {
        return bmdDetectedVideoInputRGB444 | bmdDetectedVideoInput10BitDepth;
    }
    if (format == fourcc("R12L") || format == fourcc("R12B")) {
        return bmdDetectedVideoInputRGB444 | bmdDetectedVideoInput12BitDepth;
    }
    return 0;
}

std::vector<std::uint8_t> test_pattern(std::uint32_t format, std::int32_t width, std::int32_t height,
                                       std::int32_t row_bytes, std::uint64_t sequence) {
    std::int64_t rb = row_bytes > 0 ? row_bytes : min_row_bytes(format, width);
    if (rb <= 0 || height <= 0) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rb * height));
    fill_pattern(bytes.data(), rb, height);
    write_sequence(bytes.data(), bytes.size(), sequence);
    return bytes;
}

namespace {

// The RP188 timecode an output embeds in its `sequence`-th frame (counted
// from 00:00:00:00, non-drop, at the mode's nominal rate). Above 30 frames
// per second the timecode counts frame pairs and the field mark tells the
// second frame of a pair.
void loopback_timecode(const ModeConfig* mode, std::uint64_t sequence, InputSignal& signal) {
    if (!mode || mode->frame_duration <= 0 || mode->time_scale <= 0) return;
    const std::uint64_t rate = static_cast<std::uint64_t>(
        (mode->time_scale + mode->frame_duration - 1) / mode->frame_duration);
    if (rate == 0) return;
    std::uint64_t frames = sequence % rate;
    const std::uint64_t seconds = sequence / rate;
    signal.timecode_flags = 0;
    if (rate > 30) {
        if (frames % 2) signal.timecode_flags |= sdk::bmdTimecodeFieldMark;
        frames /= 2;
    }
    signal.has_timecode = true;
    signal.timecode[0] = static_cast<std::uint8_t>(seconds / 3600 % 24);
    signal.timecode[1] = static_cast<std::uint8_t>(seconds / 60 % 60);
    signal.timecode[2] = static_cast<std::uint8_t>(seconds % 60);
    signal.timecode[3] = static_cast<std::uint8_t>(frames);
}

}  // namespace

int add_loopback(int from, int to) {
    std::weak_ptr<DeviceState> target = device_or_throw(to);
    std::weak_ptr<DeviceState> source = device_or_throw(from);
    return card().add_display_listener([from, target, source](int device, const DisplayedFrame& frame) {
        if (device != from || !frame.record) return;
        std::shared_ptr<DeviceState> d = target.lock();
        std::shared_ptr<DeviceState> src = source.lock();
        // Devices configured anew since the loopback was made are not joined.
        if (!d || !src || card().device(from) != src) return;
        const OutputFrameRecord& r = *frame.record;
        auto signal = std::make_shared<InputSignal>();
        signal->present = true;
        signal->mode = r.mode;
        signal->flags = signal_flags_of(r.pixel_format);
        if (frame.bytes && frame.size > 0) {
            signal->data = std::make_shared<const std::vector<std::uint8_t>>(frame.bytes, frame.bytes + frame.size);
            signal->data_format = r.pixel_format;
            signal->data_width = static_cast<std::int32_t>(r.width);
            signal->data_height = static_cast<std::int32_t>(r.height);
            signal->data_row_bytes = static_cast<std::int32_t>(r.row_bytes);
        }
        signal->metadata_extensions = r.has_metadata_extensions;
        signal->ints = r.ints;
        signal->floats = r.floats;
        loopback_timecode(src->find_mode(r.mode), r.sequence, *signal);
        replace_signal(*d, std::move(signal));
    });
}

void remove_loopback(int id) { card().remove_display_listener(id); }

}  // namespace vidmora::virtualcard
