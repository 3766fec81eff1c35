#include "decklink_input.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "sdk/devices.h"
#include "sdk/display_modes.h"
#include "sdk/driver_version.h"
#include "sdk/loader.h"
#include "sdk/report.h"
#include "sdk/rp188_frames.h"
#include "sdk/sdk_string.h"

namespace DeckLink {

namespace sdk = vidmora::sdk;
using sdk::Ref;
using sdk::S_OK;

namespace {

constexpr std::int64_t kConnectionHDMI = static_cast<std::int64_t>(InputConnection::HDMI);

constexpr const char* kAbandoned = "DeckLink input belongs to a parent process (opened before fork)";
constexpr const char* kTakenOver = "DeckLink input taken over by another object";

// The mode the input is enabled in when capture starts; format detection
// then follows the signal.
constexpr DisplayMode kStartMode = DisplayMode::HD1080p2997;

}  // namespace

DeckLinkInput::DeckLinkInput() {
    latest_frame.matrix = Matrix::Rec709;
    latest_frame.eotf = Eotf::SDR;
}

DeckLinkInput::~DeckLinkInput() { cleanup(); }

// --- After fork() -------------------------------------------------------------

bool DeckLinkInput::refused_in_child() noexcept {
    if (!claim.inherited()) return false;
    abandon();
    sdk::report(kAbandoned);
    return true;
}

void DeckLinkInput::abandon() noexcept {
    // The card library in this process is a copy whose threads did not come
    // along; stopping the streams or releasing through it could wait for
    // ever. The references stay with the parent; this copy of them is leaked,
    // the callback object with them, unlinked from this object first.
    if (DeckLinkInputCallback* leaked = callback.detach()) leaked->abandon();
    (void)input.detach();
    (void)configuration.detach();
    (void)hdmi_edid.detach();
    (void)device.detach();
    capturing.store(false);
    ownership.abandon();
    // `frame_mutex`, `detect_mutex` and the slot are not touched again; the
    // frame pool looks after itself (frame_pool.h). No thread of this
    // process can be waiting on `frame_cv`: fork() copies only the thread
    // that called it.
}

// --- Setup ------------------------------------------------------------------

bool DeckLinkInput::initialize(std::int32_t device_index, std::optional<InputConnection> input_connection) {
    if (refused_in_child()) return false;
    // A second initialize releases what the first one acquired.
    cleanup();

    claim.claim();
    this->device_index = device_index;
    device = sdk::open_device(device_index, true);
    if (!device) {
        claim.drop();
        return false;
    }

    configuration = sdk::query<sdk::IDeckLinkConfiguration>(device);
    if (!configuration) {
        sdk::report("Could not get IDeckLinkConfiguration interface");
        return false;
    }

    if (input_connection) {
        const std::int64_t value = static_cast<std::int32_t>(*input_connection);
        if (configuration->SetInt(sdk::bmdDeckLinkConfigVideoInputConnection, value) != S_OK) {
            sdk::report("Could not set input connection");
            return false;
        }
    }

    std::int64_t connection = 0;
    if (configuration->GetInt(sdk::bmdDeckLinkConfigVideoInputConnection, &connection) == S_OK &&
        connection == kConnectionHDMI) {
        write_hdmi_edid();  // a failure has reported itself; setup goes on
    }

    input = sdk::query<sdk::IDeckLinkInput>(device);
    if (!input) {
        sdk::report_with_reason("Could not get IDeckLinkInput interface", sdk::old_driver_reason());
        return false;
    }

    callback = Ref<DeckLinkInputCallback>(new DeckLinkInputCallback(this));
    if (input->SetCallback(callback.get()) != S_OK) {
        sdk::report("Could not set input callback");
        return false;
    }
    // The device's frames come to this object now.
    took_from = ownership.take(device_index);
    return true;
}

bool DeckLinkInput::taken_over() {
    if (!ownership.lost()) return false;
    // The card's input, its streams and its callback are the new owner's:
    // nothing is stopped. The capture ends here, and its waits with it.
    if (capturing.load()) end_capture();
    {
        std::lock_guard<std::mutex> lock(detect_mutex);
        pending_change.reset();
    }
    ownership.release();
    input_lost = true;
    sdk::report(kTakenOver);
    return true;
}

bool DeckLinkInput::own_input() {
    const sdk::DeviceHolder holder = ownership.holder(device_index);
    if (holder == sdk::DeviceHolder::Self) return true;
    if (holder == sdk::DeviceHolder::Live) return false;
    // An input whose callback was never set stays so (initialize reported it).
    if (!input_lost) return true;
    if (input->SetCallback(callback.get()) != S_OK) {
        sdk::report("Could not set input callback");
        return false;
    }
    took_from = ownership.take(device_index);
    input_lost = false;
    return true;
}

bool DeckLinkInput::write_hdmi_edid() {
    if (!hdmi_edid) {
        hdmi_edid = sdk::query<sdk::IDeckLinkHDMIInputEDID>(device);
        // Hardware without an EDID interface is not an error.
        if (!hdmi_edid) return true;
    }
    if (hdmi_edid->SetInt(sdk::bmdDeckLinkHDMIInputEDIDDynamicRange, dynamic_range_mask) == S_OK &&
        hdmi_edid->WriteToEDID() == S_OK) {
        return true;
    }
    sdk::report("Could not write HDMI input EDID for HDR \xE2\x80\x94 source may not send HDR metadata");
    hdmi_edid.reset();
    return false;
}

bool DeckLinkInput::set_hdmi_input_dynamic_ranges(std::int64_t mask) {
    if (refused_in_child()) return false;
    dynamic_range_mask = mask;
    if (!device || !configuration) return true;
    std::int64_t connection = 0;
    if (configuration->GetInt(sdk::bmdDeckLinkConfigVideoInputConnection, &connection) != S_OK ||
        connection != kConnectionHDMI) {
        return true;
    }
    return write_hdmi_edid();
}

sdk::HRESULT DeckLinkInput::stop_streams() {
    if (!capturing.load() || !input) return S_OK;
    // A card refuses to disable an input whose streams run: when they do
    // not stop, capture goes on.
    if (const sdk::HRESULT refused = input->StopStreams()) return refused;
    input->DisableVideoInput();
    end_capture();
    // The card announces the signal again after the next enable.
    std::lock_guard<std::mutex> lock(detect_mutex);
    pending_change.reset();
    return S_OK;
}

class DeckLinkInput::CaptureLock {
public:
    explicit CaptureLock(DeckLinkInput& owner) : owner(owner), lock(owner.capture_mutex) {}
    CaptureLock(const CaptureLock&) = delete;
    CaptureLock& operator=(const CaptureLock&) = delete;
    // The card's thread leaves a change pending only while the mutex is
    // held, so one more look after unlocking catches a change announced
    // just before.
    ~CaptureLock() {
        for (;;) {
            owner.apply_pending_change();
            lock.unlock();
            if (!owner.change_pending()) return;
            lock.lock();
        }
    }

private:
    DeckLinkInput& owner;
    std::unique_lock<std::mutex> lock;
};

void DeckLinkInput::end_capture() {
    capturing.store(false);
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        capture_ends.fetch_add(1);
    }
    frame_cv.notify_all();
}

bool DeckLinkInput::stop_or_report() {
    if (const sdk::HRESULT refused = stop_streams()) {
        sdk::report_refusal("Could not stop input streams", refused);
        return false;
    }
    return true;
}

bool DeckLinkInput::stop_capture() {
    if (refused_in_child()) return false;
    if (taken_over()) return false;
    CaptureLock capture(*this);
    return stop_or_report();
}

void DeckLinkInput::release_references() noexcept {
    // Once detached, no callback of the card reaches this object any more,
    // whatever the card still does with the callback object it holds.
    if (callback) callback->detach();
    callback.reset();
    input.reset();
    configuration.reset();
    hdmi_edid.reset();
    device.reset();
}

void DeckLinkInput::cleanup() {
    if (claim.inherited()) {
        abandon();
        return;
    }
    {
        CaptureLock capture(*this);
        if (ownership.lost()) {
            // Another object took the input over: its input and streams
            // are left to it.
            if (capturing.load()) end_capture();
        } else if (stop_streams() != S_OK) {
            // The callback is let go below whatever the card says: the
            // input is disabled as far as the card allows.
            input->DisableVideoInput();
            end_capture();
        }
    }
    release_references();
    ownership.release();
    took_from = sdk::DeviceHolder::Nobody;
    input_lost = false;
    frame_pool->clear();
    claim.drop();
}

// --- Capture ------------------------------------------------------------------

namespace {

// The code the input is enabled in for a requested pixel format; 0 when the
// format cannot be captured.
sdk::BMDPixelFormat hardware_format(PixelFormat format) noexcept {
    const PixelFormatFacts* f = find_pixel_format(format);
    return f ? static_cast<sdk::BMDPixelFormat>(f->captured_as) : 0;
}

// The pixel format that a detected signal is captured in.
PixelFormat detected_pixel_format(sdk::BMDDetectedVideoInputFormatFlags flags) noexcept {
    const bool rgb = (flags & sdk::bmdDetectedVideoInputRGB444) != 0;
    if (rgb) return (flags & sdk::bmdDetectedVideoInput12BitDepth) ? PixelFormat::RGB12 : PixelFormat::RGB10;
    return (flags & sdk::bmdDetectedVideoInput8BitDepth) ? PixelFormat::YUV8 : PixelFormat::YUV10;
}

}  // namespace

bool DeckLinkInput::start_capture(PixelFormat format) {
    if (refused_in_child()) return false;
    if (!input) {
        sdk::report("DeckLink input not initialized");
        return false;
    }
    if (taken_over()) return false;
    CaptureLock capture(*this);
    // A running capture stops first: its streams, then the input.
    if (!stop_or_report()) return false;
    format_detected.store(false);
    const sdk::BMDPixelFormat code = hardware_format(format);
    if (code == 0) {
        sdk::report("Unsupported pixel format for capture");
        return false;
    }
    constexpr const char* kCannotEnable = "Could not enable video input with format detection";
    if (const char* why = detection_missing(code)) {
        sdk::report_with_reason(kCannotEnable, why);
        return false;
    }
    if (!own_input()) {
        sdk::report_refusal(kCannotEnable, sdk::E_ACCESSDENIED);
        return false;
    }
    sdk::HRESULT refused = enable_input(code);
    if (refused == sdk::E_ACCESSDENIED &&
        (took_from == sdk::DeviceHolder::Live || took_from == sdk::DeviceHolder::Left)) {
        // The input was taken over from another object of this module,
        // whose streams may still run: they are this object's to stop (once).
        took_from = sdk::DeviceHolder::Nobody;
        if (input->StopStreams() == S_OK) {
            input->DisableVideoInput();
            refused = enable_input(code);
        }
    }
    if (refused) {
        sdk::report_refusal(kCannotEnable, refused);
        return false;
    }
    capturing.store(true);
    // Until the card reports a change, the signal is in the mode and format
    // the input runs in: frames are tagged with it.
    Ref<sdk::IDeckLinkDisplayMode> mode;
    if (input->GetDisplayMode(static_cast<sdk::BMDDisplayMode>(kStartMode), mode.put()) == S_OK && mode) {
        set_input_mode(*mode, format);
    } else {
        set_input_mode(kStartMode, format);
    }
    if (input->StartStreams() != S_OK) {
        sdk::report("Could not start input streams");
        return false;
    }
    return true;
}

sdk::HRESULT DeckLinkInput::enable_input(sdk::BMDPixelFormat code) {
    return input->EnableVideoInput(static_cast<sdk::BMDDisplayMode>(kStartMode), code,
                                   sdk::bmdVideoInputEnableFormatDetection);
}

const char* DeckLinkInput::detection_missing(sdk::BMDPixelFormat code) {
    bool detection = false;
    const Ref<sdk::IDeckLinkProfileAttributes> attributes = sdk::query<sdk::IDeckLinkProfileAttributes>(device);
    if (!attributes || attributes->GetFlag(sdk::BMDDeckLinkSupportsInputFormatDetection, &detection) != S_OK ||
        !detection) {
        return "the device has no input format detection";
    }
    bool supported = false;
    sdk::BMDDisplayMode actual = 0;
    if (input->DoesSupportVideoMode(sdk::bmdVideoConnectionUnspecified, static_cast<sdk::BMDDisplayMode>(kStartMode), code,
                                    sdk::bmdNoVideoInputConversion, sdk::bmdSupportedVideoModeDefault, &actual,
                                    &supported) == S_OK &&
        !supported) {
        return "the device cannot capture 1080p29.97 in that pixel format";
    }
    return nullptr;
}

void DeckLinkInput::set_input_mode(sdk::IDeckLinkDisplayMode& mode, PixelFormat format) {
    const auto code = static_cast<DisplayMode>(mode.GetDisplayMode());
    const auto width = static_cast<std::int32_t>(mode.GetWidth());
    const auto height = static_cast<std::int32_t>(mode.GetHeight());
    const std::optional<double> rate = sdk::frame_rate(mode);
    std::lock_guard<std::mutex> lock(detect_mutex);
    detected_settings.format = format;
    detected_settings.mode = code;
    detected_settings.width = width;
    detected_settings.height = height;
    if (rate) detected_settings.framerate = *rate;  // else the rate keeps its value
    settings.mode = code;
}

void DeckLinkInput::set_input_mode(DisplayMode mode, PixelFormat format) {
    std::lock_guard<std::mutex> lock(detect_mutex);
    detected_settings = VideoSettings{};
    detected_settings.mode = mode;
    detected_settings.format = format;
    detected_settings.width = 0;  // unknown: frames are not held to a raster
    detected_settings.height = 0;
    settings.mode = mode;
}

bool DeckLinkInput::capture_frame(CapturedFrame& frame, std::int32_t timeout_ms, InterruptCheck interrupted,
                                  HostCallLock* let_go) {
    using Clock = std::chrono::steady_clock;
    if (refused_in_child()) return false;
    if (taken_over()) return false;
    if (!capturing.load()) {
        sdk::report("Input not enabled");
        return false;
    }
    // Read while the caller holds the object: any end of capture from here
    // on ends the wait.
    const std::uint64_t ends = capture_ends.load();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    if (let_go) let_go->unlock();
    // Runs with no lock held: the check may run code that calls back into
    // this object.
    const auto check = [interrupted] {
        if (interrupted && interrupted()) throw WaitInterrupted();
    };
    const auto stopped = [this, ends] { return capture_ends.load() != ends; };
    constexpr const char* kStopped = "Capture stopped while waiting for frame";
    while (!format_detected.load()) {
        if (stopped()) {
            sdk::report(kStopped);
            return false;
        }
        if (Clock::now() >= deadline) {
            sdk::report("Timeout waiting for format detection");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        check();
    }
    frame_ready.store(false);

    // The bytes the caller's record held are let go after unlocking.
    SharedBytes previous;
    std::unique_lock<std::mutex> lock(frame_mutex);
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining < std::chrono::milliseconds(1)) {
        sdk::report("Timeout waiting for frame");
        return false;
    }
    // The wait goes in slices when there is a check to ask between them; a
    // frame or an end of capture ends it at once either way. After the
    // deadline the flags are looked at once more.
    const auto ready = [this, &stopped] { return frame_ready.load() || stopped(); };
    while (!ready()) {
        const auto now = Clock::now();
        if (now >= deadline) break;
        if (!interrupted) {
            frame_cv.wait_until(lock, deadline, ready);
            break;
        }
        frame_cv.wait_until(lock, std::min(deadline, now + kInterruptSlice), ready);
        if (ready()) break;
        lock.unlock();
        check();
        lock.lock();
    }
    if (!frame_ready.load()) {
        sdk::report(stopped() ? kStopped : "Timeout waiting for frame");
        return false;
    }
    // The slot's frame is used up: a wait of another thread goes on to the
    // next.
    frame_ready.store(false);
    if (!latest_frame.valid) {
        sdk::report("Invalid frame received");
        return false;
    }
    static_cast<CapturedFrameInfo&>(frame) = static_cast<const CapturedFrameInfo&>(latest_frame);
    previous = std::exchange(frame.data, std::exchange(latest_frame.data, SharedBytes{}));
    lock.unlock();
    return true;
}

// --- The card's side ------------------------------------------------------------

bool DeckLinkInput::change_pending() {
    std::lock_guard<std::mutex> lock(detect_mutex);
    return pending_change.has_value();
}

void DeckLinkInput::apply_pending_change() {
    std::optional<FormatChange> change;
    {
        std::lock_guard<std::mutex> lock(detect_mutex);
        change = std::exchange(pending_change, std::nullopt);
    }
    if (!change || !capturing.load() || !input) return;
    Ref<sdk::IDeckLinkDisplayMode> mode;
    if (input->GetDisplayMode(change->mode, mode.put()) != S_OK || !mode) {
        sdk::report("Could not enable video input in the detected format");
        return;
    }
    apply_format_change(*mode, change->flags);
}

void DeckLinkInput::apply_format_change(sdk::IDeckLinkDisplayMode& mode,
                                        sdk::BMDDetectedVideoInputFormatFlags flags) {
    if (!capturing.load() || !input) return;
    const PixelFormat format = detected_pixel_format(flags);
    input->PauseStreams();
    const sdk::HRESULT enabled = input->EnableVideoInput(mode.GetDisplayMode(), static_cast<sdk::BMDPixelFormat>(format),
                                                         sdk::bmdVideoInputEnableFormatDetection);
    if (enabled == S_OK) {
        // From now on frames are tagged with the detected mode.
        set_input_mode(mode, format);
        format_detected.store(true);
    }
    input->FlushStreams();
    input->StartStreams();
    // When the card keeps the input in its old mode, so do the detected
    // settings; frames of the new signal do not fit its raster.
    if (enabled != S_OK) sdk::report_refusal("Could not enable video input in the detected format", enabled);
}

void DeckLinkInput::on_format_changed(sdk::IDeckLinkDisplayMode& mode,
                                      sdk::BMDDetectedVideoInputFormatFlags flags) {
    {
        std::lock_guard<std::mutex> lock(detect_mutex);
        pending_change = FormatChange{mode.GetDisplayMode(), flags};
    }
    // A program thread starting or stopping capture at this moment (and
    // perhaps waiting for this callback to return) applies the change before
    // it lets the mutex go.
    std::unique_lock<std::mutex> capture(capture_mutex, std::try_to_lock);
    if (!capture.owns_lock()) return;
    {
        std::lock_guard<std::mutex> lock(detect_mutex);
        pending_change.reset();
    }
    apply_format_change(mode, flags);
}

namespace {

void read_metadata(sdk::IDeckLinkVideoFrameMetadataExtensions& metadata, CapturedFrameInfo& info) noexcept {
    std::int64_t value = 0;
    if (metadata.GetInt(sdk::bmdDeckLinkFrameMetadataColorspace, &value) == S_OK) {
        if (value == sdk::bmdColorspaceRec601) {
            info.matrix = Matrix::Rec601;
        } else if (value == sdk::bmdColorspaceRec709) {
            info.matrix = Matrix::Rec709;
        } else if (value == sdk::bmdColorspaceRec2020) {
            info.matrix = Matrix::Rec2020;
        }
        info.has_metadata = true;
    }
    value = 0;
    if (metadata.GetInt(sdk::bmdDeckLinkFrameMetadataHDRElectroOpticalTransferFunc, &value) == S_OK) {
        if (value >= 0 && value <= 3) info.eotf = static_cast<Eotf>(value);
        info.has_metadata = true;
    }
    // Each group's items in order, up to the first the card refuses; the
    // group's flag tells whether all were read.
#define VIDMORA_HDR_READ(field, id, default_value) \
    all_read = all_read && metadata.GetFloat(sdk::id, &info.field) == S_OK;
#define VIDMORA_HDR_GROUP(group, items)    \
    {                                      \
        bool all_read = true;              \
        items info.has_##group = all_read; \
    }
    VIDMORA_HDR_FLOAT_ITEMS(VIDMORA_HDR_GROUP, VIDMORA_HDR_READ)
#undef VIDMORA_HDR_GROUP
#undef VIDMORA_HDR_READ
}

void read_timecode(sdk::IDeckLinkVideoInputFrame& frame, double framerate, CapturedFrameInfo& info) noexcept {
    Ref<sdk::IDeckLinkTimecode> timecode;
    if (frame.GetTimecode(sdk::bmdTimecodeRP188Any, timecode.put()) != S_OK || !timecode) return;
    const sdk::BMDTimecodeFlags flags = timecode->GetFlags();
    std::uint8_t hours = 0, minutes = 0, seconds = 0, frames = 0;
    if (timecode->GetComponents(&hours, &minutes, &seconds, &frames) != S_OK) return;
    frames = sdk::rp188_frame_number(frames, flags, framerate);
    info.has_timecode = true;
    info.timecode_hours = hours;
    info.timecode_minutes = minutes;
    info.timecode_seconds = seconds;
    info.timecode_frames = frames;
    info.timecode_is_drop_frame = (flags & sdk::bmdTimecodeIsDropFrame) != 0;
}

}  // namespace

void DeckLinkInput::on_frame_arrived(sdk::IDeckLinkVideoInputFrame& frame) {
    if (frame.GetFlags() & sdk::bmdFrameHasNoInputSource) return;

    CapturedFrame record;
    record.width = static_cast<std::int32_t>(frame.GetWidth());
    record.height = static_cast<std::int32_t>(frame.GetHeight());
    double framerate = 0.0;
    {
        std::lock_guard<std::mutex> lock(detect_mutex);
        // A frame that does not have the raster of the mode the input runs
        // in is not that mode's frame: it is not handed out as one.
        if (detected_settings.width > 0 && detected_settings.height > 0 &&
            (record.width != detected_settings.width || record.height != detected_settings.height)) {
            return;
        }
        // Nor is a frame of a signal whose announced change is not applied yet.
        if (pending_change) return;
        record.mode = settings.mode;
        framerate = detected_settings.framerate;
    }
    format_detected.store(true);
    record.row_bytes = static_cast<std::int32_t>(frame.GetRowBytes());
    record.format = static_cast<PixelFormat>(frame.GetPixelFormat());
    record.matrix = Matrix::Rec709;
    record.eotf = Eotf::SDR;

    if (Ref<sdk::IDeckLinkVideoFrameMetadataExtensions> metadata =
            sdk::query<sdk::IDeckLinkVideoFrameMetadataExtensions>(&frame)) {
        read_metadata(*metadata.get(), record);
    }
    read_timecode(frame, framerate, record);

    void* bytes = nullptr;
    if (frame.GetBytes(&bytes) == S_OK && bytes) {
        const long long size = static_cast<long long>(frame.GetRowBytes()) * static_cast<long long>(frame.GetHeight());
        if (size > 0) {
            const auto* first = static_cast<const std::uint8_t*>(bytes);
            // The one copy of the frame; when memory cannot be had the frame
            // is dropped.
            try {
                record.data = frame_pool->copy(first, static_cast<std::size_t>(size));
            } catch (...) {
                return;
            }
            record.valid = true;
        }
    }

    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        // The previous frame leaves in `record` and is let go after unlocking.
        std::swap(latest_frame, record);
        frame_ready.store(true);
    }
    frame_cv.notify_one();
}

// --- Queries ----------------------------------------------------------------------

VideoSettings DeckLinkInput::get_detected_format() {
    if (refused_in_child()) return VideoSettings{};
    std::lock_guard<std::mutex> lock(detect_mutex);
    return detected_settings;
}

PixelFormat DeckLinkInput::get_detected_pixel_format() {
    if (refused_in_child()) return VideoSettings{}.format;
    std::lock_guard<std::mutex> lock(detect_mutex);
    return detected_settings.format;
}

std::vector<std::string> DeckLinkInput::get_device_list() {
    if (refused_in_child()) return {};
    return sdk::device_names();
}

std::vector<InputConnection> DeckLinkInput::get_available_input_connections(std::int32_t device_index) {
    std::vector<InputConnection> connections;
    if (refused_in_child()) return connections;
    Ref<sdk::IDeckLink> found = sdk::open_device(device_index, false);
    if (!found) return connections;
    Ref<sdk::IDeckLinkProfileAttributes> attributes = sdk::query<sdk::IDeckLinkProfileAttributes>(found);
    std::int64_t set = 0;
    if (attributes && attributes->GetInt(sdk::BMDDeckLinkVideoInputConnections, &set) == S_OK) {
        for (InputConnection c : {InputConnection::SDI, InputConnection::HDMI, InputConnection::OpticalSDI,
                                  InputConnection::Component, InputConnection::Composite, InputConnection::SVideo}) {
            if (set & static_cast<std::int64_t>(c)) connections.push_back(c);
        }
    }
    return connections;
}

VideoSettings DeckLinkInput::get_video_settings(DisplayMode mode) {
    VideoSettings result;
    result.mode = mode;
    result.format = PixelFormat::BGRA;
    result.width = 1920;
    result.height = 1080;
    result.framerate = 25.0;
    result.matrix = Matrix::Rec709;
    result.eotf = Eotf::SDR;
    if (refused_in_child()) return result;
    if (!input) {
        sdk::report("Warning: DeckLink input not initialized, using defaults");
        return result;
    }
    Ref<sdk::IDeckLinkDisplayMode> display_mode;
    if (input->GetDisplayMode(static_cast<sdk::BMDDisplayMode>(mode), display_mode.put()) != S_OK || !display_mode) {
        sdk::report("Warning: Could not get display mode information, using defaults");
        return result;
    }
    sdk::describe_mode(*display_mode, result);
    return result;
}

std::vector<DisplayModeInfo> DeckLinkInput::get_supported_display_modes() {
    if (refused_in_child()) return {};
    if (!input) {
        sdk::report("DeckLink input not initialized");
        return {};
    }
    return sdk::supported_modes(*input);
}

// --- DeckLinkInputCallback --------------------------------------------------------

sdk::HRESULT DeckLinkInputCallback::QueryInterface(sdk::REFIID iid, void** out) {
    if (!out) return sdk::E_POINTER;
    if (iid == sdk::IUnknown::kIID || iid == sdk::IDeckLinkInputCallback::kIID) {
        AddRef();
        *out = static_cast<sdk::IDeckLinkInputCallback*>(this);
        return S_OK;
    }
    *out = nullptr;
    return sdk::E_NOINTERFACE;
}

sdk::ULONG DeckLinkInputCallback::AddRef() { return ref_count.fetch_add(1) + 1; }

sdk::ULONG DeckLinkInputCallback::Release() {
    const sdk::ULONG count = ref_count.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return count;
}

sdk::HRESULT DeckLinkInputCallback::VideoInputFormatChanged(sdk::BMDVideoInputFormatChangedEvents,
                                                            sdk::IDeckLinkDisplayMode* mode,
                                                            sdk::BMDDetectedVideoInputFormatFlags flags) {
    if (!mode) return S_OK;
    try {
        std::lock_guard<std::mutex> lock(owner_mutex);
        if (DeckLinkInput* current = owner.load()) current->on_format_changed(*mode, flags);
    } catch (...) {
    }
    return S_OK;
}

sdk::HRESULT DeckLinkInputCallback::VideoInputFrameArrived(sdk::IDeckLinkVideoInputFrame* frame,
                                                           sdk::IDeckLinkAudioInputPacket*) {
    if (!frame) return S_OK;
    try {
        std::lock_guard<std::mutex> lock(owner_mutex);
        if (DeckLinkInput* current = owner.load()) current->on_frame_arrived(*frame);
    } catch (...) {
    }
    return S_OK;
}

void DeckLinkInputCallback::detach() noexcept {
    std::lock_guard<std::mutex> lock(owner_mutex);
    owner.store(nullptr);
}

void DeckLinkInputCallback::abandon() noexcept { owner.store(nullptr); }

}  // namespace DeckLink
