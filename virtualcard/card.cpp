/*
 * Holds the virtual card's process-wide state: its devices and their modes, rules that make chosen
 * operations fail, a log of calls, and listeners for displayed frames. card() builds the one
 * instance on first use and reset() gives it its defaults. check() and unimplemented() take an
 * operation's result from decide(), then log it; the registry and the log have separate locks,
 * held one after the other. Worker runs posted tasks singly and in order on its own thread, and
 * the output history is read or cleared only after waiting for that thread to go idle.
 */
#include "card.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "types/pixel_formats.h"

namespace vidmora::virtualcard {

// There is no default label, so a compiler that warns about unhandled enumerators can point out a
// kind added without a name. Count and values outside the enum give "?".
const char* kind_name(Kind kind) noexcept {
    switch (kind) {
        case Kind::Iterator: return "iterator";
        case Kind::Device: return "device";
        case Kind::Output: return "output";
        case Kind::Input: return "input";
        case Kind::Configuration: return "configuration";
        case Kind::Attributes: return "attributes";
        case Kind::Edid: return "edid";
        case Kind::DisplayModeIterator: return "display_mode_iterator";
        case Kind::DisplayMode: return "display_mode";
        case Kind::VideoFrame: return "video_frame";
        case Kind::InputFrame: return "input_frame";
        case Kind::Timecode: return "timecode";
        case Kind::MetadataExtensions: return "metadata_extensions";
        case Kind::AudioPacket: return "audio_packet";
        case Kind::ApiInformation: return "api_information";
        case Kind::Count: break;
    }
    return "?";
}

Counters& counters() noexcept {
    static Counters* instance = new Counters;  // never destroyed
    return *instance;
}

Card& card() {
    // Never destroyed: objects and threads of the card may outlive static
    // destruction at process exit.
    static Card* instance = [] {
        auto* c = new Card;
        // Runs inside the static's initializer, so nothing that reset() reaches on a new card may
        // call card(): entering the initializer again from the same thread is undefined.
        c->reset();
        return c;
    }();
    return *instance;
}

// --- Worker -----------------------------------------------------------------

void Worker::start_locked() {
    // Called with mutex_ held. The new thread's loop() first waits for that mutex, so id_ is set
    // before any task runs and drain() can rely on it.
    if (started_) return;
    started_ = true;
    std::thread thread([this] { loop(); });
    id_ = thread.get_id();
    thread.detach();  // lives for the rest of the process
}

// The task reaches `done` and `task` by reference, which holds because run() does not return
// before `done` is set. The wakeup comes from loop(), which notifies after each task. Must not be
// called from the worker's own thread, which would wait for a task only it can run.
void Worker::run(const std::function<void()>& task) {
    bool done = false;
    post([&] {
        task();
        std::lock_guard lock(mutex_);
        done = true;
    }, static_cast<std::size_t>(-1));
    std::unique_lock lock(mutex_);
    idle_cv_.wait(lock, [&] { return done; });
}

// The limit counts the running task as well as the queue: with max_pending 1 the caller waits
// until the worker is idle, and 0 would never be met. A task that posts counts itself.
void Worker::post(std::function<void()> task, std::size_t max_pending) {
    std::unique_lock lock(mutex_);
    start_locked();
    idle_cv_.wait(lock, [&] { return queue_.size() + running_ < max_pending; });
    queue_.push_back(std::move(task));
    work_cv_.notify_one();
}

void Worker::drain() {
    std::unique_lock lock(mutex_);
    // A task that drains would wait for its own end, as running_ includes it, so on the worker's
    // thread this returns at once.
    if (!started_ || std::this_thread::get_id() == id_) return;
    idle_cv_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void Worker::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_cv_.wait(lock, [&] { return !queue_.empty(); });
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        // Raised under the same lock as the pop, so a waiter never sees an empty queue and nothing
        // running while a task is in hand. It drops only after the task's captures are destroyed,
        // so drain() waits for those too.
        ++running_;
        lock.unlock();
        task();
        task = nullptr;  // what the task holds goes on this thread too
        lock.lock();
        --running_;
        idle_cv_.notify_all();
    }
}

// --- Devices ----------------------------------------------------------------

DeviceState::DeviceState(int index_, DeviceConfig config_) : index(index_), config(std::move(config_)) {
    std::int64_t connection = config.input_connection;
    // With no connection named, the lowest one in the bit mask is chosen: 6 & -6 is 2. An empty
    // mask leaves 0. This reads the member `config`, as the parameter has been moved from.
    if (connection == 0 && config.input_connections != 0) {
        connection = config.input_connections & -config.input_connections;
    }
    config_ints[bmdDeckLinkConfigVideoInputConnection] = connection;
}

// The pointer leads into config.modes, so it is good only while the device lives and that list is
// unchanged; null for a mode the device lacks.
const ModeConfig* DeviceState::find_mode(std::uint32_t mode) const noexcept {
    for (const ModeConfig& m : config.modes) {
        if (m.mode == mode) return &m;
    }
    return nullptr;
}

std::vector<std::uint32_t> card_pixel_formats(bool ycbcr_only) {
    std::vector<std::uint32_t> codes;
    for (const DeckLink::PixelFormatFacts& f : DeckLink::kPixelFormats) {
        if (!ycbcr_only || !f.rgb) codes.push_back(static_cast<std::uint32_t>(f.code));
    }
    return codes;
}

std::vector<ModeConfig> Card::standard_modes() {
    // Frames a second are scale / duration: 24000 / 1001 is about 23.976. From 100 up, the suffix
    // is a two-character code, not the rate.
    struct Rate {
        const char* suffix;  // in the FourCC and the name
        const char* label;
        std::int64_t duration, scale;
    };
    static const Rate rates[] = {
        {"23", "23.98", 1001, 24000}, {"24", "24", 1000, 24000},   {"25", "25", 1000, 25000},
        {"29", "29.97", 1001, 30000}, {"30", "30", 1000, 30000},   {"47", "47.95", 1001, 48000},
        {"48", "48", 1000, 48000},    {"50", "50", 1000, 50000},   {"59", "59.94", 1001, 60000},
        {"60", "60", 1000, 60000},    {"95", "95.90", 1001, 96000}, {"96", "96", 1000, 96000},
        {"10", "100", 1000, 100000},  {"11", "119.88", 1001, 120000}, {"12", "120", 1000, 120000},
    };
    const std::vector<std::uint32_t> all = card_pixel_formats();
    const std::vector<std::uint32_t> yuv_only = card_pixel_formats(true);
    std::vector<ModeConfig> modes;
    auto add = [&](const char* code, std::string name, int w, int h, std::int64_t d, std::int64_t s,
                   const std::vector<std::uint32_t>& formats) {
        char c[5] = {code[0], code[1], code[2], code[3], 0};
        modes.push_back({fourcc(c), std::move(name), w, h, d, s, formats});
    };
    add("ntsc", "NTSC", 720, 486, 1001, 30000, all);
    add("nt23", "NTSC 23.98", 720, 486, 1001, 24000, all);
    add("pal ", "PAL", 720, 576, 1000, 25000, all);
    add("ntsp", "NTSC p", 720, 486, 1001, 60000, all);
    add("palp", "PAL p", 720, 576, 1000, 50000, all);
    // Progressive families: code prefix, name prefix, raster, which rates.
    struct Family {
        const char* prefix;
        const char* name;
        int w, h;
        const char* rate_set;  // suffixes, two characters each
        bool yuv_only;
    };
    static const Family families[] = {
        {"", "1080p", 1920, 1080, "232425293047485059609596101112", false},
        {"2k", "2K ", 2048, 1556, "232425", false},
        {"2d", "2K DCI ", 2048, 1080, "232425293047485059609596101112", false},
        {"4k", "2160p", 3840, 2160, "232425293047485059609596101112", false},
        {"4d", "4K DCI ", 4096, 2160, "232425293047485059609596101112", false},
        {"8k", "4320p", 7680, 4320, "23242529304748505960", true},
        {"8d", "8K DCI ", 8192, 4320, "23242529304748505960", true},
    };
    for (const Family& f : families) {
        for (const Rate& r : rates) {
            const std::string set = f.rate_set;
            bool listed = false;
            // Steps by whole pairs. A plain substring search would find "96" across the "59" and
            // "60" that end the 8K sets and list a rate they do not have.
            for (std::size_t i = 0; i + 1 < set.size(); i += 2) {
                if (set.compare(i, 2, r.suffix) == 0) listed = true;
            }
            if (!listed) continue;
            char code[5];
            const char a = r.suffix[0], b = r.suffix[1];
            if (f.prefix[0] == '\0') {
                // 1080p: "23ps", "24ps", then "Hp25" ...
                const bool film = (a == '2' && (b == '3' || b == '4'));
                code[0] = film ? a : 'H', code[1] = film ? b : 'p', code[2] = film ? 'p' : a, code[3] = film ? 's' : b;
            } else {
                // The other families join prefix and suffix: "4k" with "25" gives "4k25", named
                // "2160p25".
                code[0] = f.prefix[0], code[1] = f.prefix[1], code[2] = a, code[3] = b;
            }
            code[4] = 0;
            add(code, std::string(f.name) + r.label, f.w, f.h, r.duration, r.scale, f.yuv_only ? yuv_only : all);
        }
        // Added once, right after the 1080p family. The interlaced modes are named by fields but
        // timed by whole frames: 1080i50 has 1000 / 25000, which is 25 frames a second.
        if (f.prefix[0] == '\0') {
            add("Hi50", "1080i50", 1920, 1080, 1000, 25000, all);
            add("Hi59", "1080i59.94", 1920, 1080, 1001, 30000, all);
            add("Hi60", "1080i60", 1920, 1080, 1000, 30000, all);
            add("hp50", "720p50", 1280, 720, 1000, 50000, all);
            add("hp59", "720p59.94", 1280, 720, 1001, 60000, all);
            add("hp60", "720p60", 1280, 720, 1000, 60000, all);
        }
    }
    return modes;
}

std::vector<DeviceConfig> Card::default_devices() {
    // Two devices that detect their input's format, and one that does not.
    std::vector<DeviceConfig> devices(3);
    for (int i = 0; i < 3; ++i) {
        devices[i].name = "Virtual Card " + std::to_string(i + 1);
        devices[i].model = "Virtual Card";
        devices[i].modes = standard_modes();
    }
    devices[2].format_detection = false;
    return devices;
}

// A device's index is its place in `configs`. The new devices are built before the lock is taken,
// and the lists are swapped under it, so other threads see the old set or the new one, never a
// mix. Whoever still holds an old device keeps that object alive.
void Card::configure(std::vector<DeviceConfig> configs) {
    std::vector<std::shared_ptr<DeviceState>> made;
    for (std::size_t i = 0; i < configs.size(); ++i) {
        made.push_back(std::make_shared<DeviceState>(static_cast<int>(i), std::move(configs[i])));
        made.back()->output.pool = nullptr;
    }
    std::vector<std::shared_ptr<DeviceState>> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(devices_);
        devices_ = std::move(made);
    }
    // Frames the old devices still hold go now, outside the registry lock.
    for (auto& d : old) release_output_state(*d);
}

std::vector<DeviceConfig> Card::device_configs() const {
    std::lock_guard lock(mutex_);
    std::vector<DeviceConfig> out;
    for (const auto& d : devices_) out.push_back(d->config);
    return out;
}

// Returns a copy of the list, so callers can walk it and lock single devices without holding the
// registry lock.
std::vector<std::shared_ptr<DeviceState>> Card::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

std::shared_ptr<DeviceState> Card::device(int index) const {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= devices_.size()) return nullptr;
    return devices_[static_cast<std::size_t>(index)];
}

// The listeners go in a block of their own because configure() and clear_failures() take mutex_
// themselves. next_listener_ is left alone, so an id from before the reset cannot remove a
// listener added after it.
void Card::reset() {
    {
        std::lock_guard lock(mutex_);
        listeners_.clear();  // loopbacks
    }
    configure(default_devices());
    clear_failures();
    clear_calls();
    record_bytes = true;
    record_calls = true;
    keep_last_frame = false;
    history_limit = kHistoryLimit;
    bytes_limit = kBytesLimit;
    call_limit = kCallLimit;
    display_thread = DisplayThread::Alternate;
    any_raster = false;
    driver_version = kDriverVersion;
}

// --- Failures and calls -----------------------------------------------------------

const std::vector<std::string>& Card::operations() {
    // The names add_failure() accepts. They must match the strings passed to check() and
    // unimplemented() letter for letter; a new operation needs an entry here before a rule can
    // make it fail.
    static const std::vector<std::string> names = {
        "CreateDeckLinkIteratorInstance",
        "CreateDeckLinkAPIInformationInstance",
        "IDeckLinkIterator.QueryInterface.IDeckLinkAPIInformation",
        "IDeckLinkAPIInformation.GetInt",
        "IDeckLinkAPIInformation.GetString",
        "IDeckLinkIterator.Next",
        "IDeckLink.GetDisplayName",
        "IDeckLink.GetModelName",
        "IDeckLink.QueryInterface.IDeckLinkOutput",
        "IDeckLink.QueryInterface.IDeckLinkInput",
        "IDeckLink.QueryInterface.IDeckLinkConfiguration",
        "IDeckLink.QueryInterface.IDeckLinkProfileAttributes",
        "IDeckLink.QueryInterface.IDeckLinkHDMIInputEDID",
        "IDeckLinkOutput.DoesSupportVideoMode",
        "IDeckLinkOutput.GetDisplayMode",
        "IDeckLinkOutput.GetDisplayModeIterator",
        "IDeckLinkOutput.EnableVideoOutput",
        "IDeckLinkOutput.DisableVideoOutput",
        "IDeckLinkOutput.CreateVideoFrame",
        "IDeckLinkOutput.DisplayVideoFrameSync",
        "IDeckLinkOutput.ScheduleVideoFrame",
        "IDeckLinkOutput.SetScheduledFrameCompletionCallback",
        "IDeckLinkOutput.GetBufferedVideoFrameCount",
        "IDeckLinkOutput.StartScheduledPlayback",
        "IDeckLinkOutput.StopScheduledPlayback",
        "IDeckLinkOutput.IsScheduledPlaybackRunning",
        "IDeckLinkOutput.GetScheduledStreamTime",
        "IDeckLinkOutput.GetHardwareReferenceClock",
        "IDeckLinkOutput.GetFrameCompletionReferenceTimestamp",
        "IDeckLinkVideoFrame.GetBytes",
        "IDeckLinkMutableVideoFrame.SetTimecodeFromComponents",
        "IDeckLinkInput.SetCallback",
        "IDeckLinkInput.EnableVideoInput",
        "IDeckLinkInput.DisableVideoInput",
        "IDeckLinkInput.StartStreams",
        "IDeckLinkInput.StopStreams",
        "IDeckLinkInput.PauseStreams",
        "IDeckLinkInput.FlushStreams",
        "IDeckLinkInput.GetDisplayMode",
        "IDeckLinkInput.GetDisplayModeIterator",
        "IDeckLinkInput.DoesSupportVideoMode",
        "IDeckLinkInput.GetAvailableVideoFrameCount",
        "IDeckLinkInput.SetVideoInputFrameMemoryAllocator",
        "IDeckLinkInput.GetHardwareReferenceClock",
        "IDeckLinkDisplayModeIterator.Next",
        "IDeckLinkDisplayMode.GetName",
        "IDeckLinkDisplayMode.GetFrameRate",
        "IDeckLinkConfiguration.SetFlag",
        "IDeckLinkConfiguration.GetFlag",
        "IDeckLinkConfiguration.SetInt",
        "IDeckLinkConfiguration.GetInt",
        "IDeckLinkConfiguration.GetString",
        "IDeckLinkConfiguration.WriteConfigurationToPreferences",
        "IDeckLinkProfileAttributes.GetFlag",
        "IDeckLinkProfileAttributes.GetInt",
        "IDeckLinkProfileAttributes.GetFloat",
        "IDeckLinkProfileAttributes.GetString",
        "IDeckLinkHDMIInputEDID.SetInt",
        "IDeckLinkHDMIInputEDID.GetInt",
        "IDeckLinkHDMIInputEDID.WriteToEDID",
        "IDeckLinkVideoInputFrame.GetBytes",
        "IDeckLinkVideoInputFrame.GetTimecode",
        "IDeckLinkVideoInputFrame.QueryInterface.IDeckLinkVideoFrameMetadataExtensions",
        "IDeckLinkTimecode.GetComponents",
        "IDeckLinkTimecode.GetString",
        "IDeckLinkVideoInputFrame.GetStreamTime",
        "IDeckLinkVideoInputFrame.GetHardwareReferenceTimestamp",
        "IDeckLinkVideoFrameMetadataExtensions.GetInt",
        "IDeckLinkVideoFrameMetadataExtensions.GetFloat",
    };
    return names;
}

void Card::add_failure(FailureRule rule) {
    const auto& names = operations();
    if (std::find(names.begin(), names.end(), rule.op) == names.end()) {
        throw std::invalid_argument("unknown card operation: " + rule.op);
    }
    if (rule.code == S_OK) throw std::invalid_argument("a failure needs a result code other than S_OK");
    // The count starts at zero whatever the caller's rule held, so `after` is measured from the
    // moment the rule is added.
    rule.seen = 0;
    std::lock_guard lock(mutex_);
    rules_.push_back(std::move(rule));
}

void Card::clear_failures() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

// Rules are tried in the order added, and each match counts the call. With after 2 and times 1,
// the first two matching calls pass, the third fails and later ones pass; negative times fails all
// from the third on. A rule that does not fire lets the next be tried, while one that fires ends
// the search, so later rules do not count that call. A negative rule.device matches every device.
HRESULT Card::decide(int device, const char* op) {
    std::lock_guard lock(mutex_);
    for (FailureRule& rule : rules_) {
        if (rule.op != op || (rule.device >= 0 && rule.device != device)) continue;
        const std::int64_t n = rule.seen++;
        if (n >= rule.after && (rule.times < 0 || n < rule.after + rule.times)) return rule.code;
    }
    return S_OK;
}

void Card::log(int device, const char* op, std::initializer_list<std::int64_t> args, HRESULT result) {
    if (!record_calls) return;
    const std::size_t limit = call_limit;
    std::lock_guard lock(log_mutex_);
    // Without this, a limit of 0 would make the loop below pop from an empty log.
    if (limit == 0) return;
    while (calls_.size() >= limit) calls_.pop_front();
    calls_.push_back({device, op, std::vector<std::int64_t>(args), result});
}

// Logs failed calls as well as successful ones. Callers test the result as a boolean, which works
// because S_OK is 0.
HRESULT Card::check(int device, const char* op, std::initializer_list<std::int64_t> args) {
    const HRESULT result = decide(device, op);
    log(device, op, args, result);
    return result;
}

// A rule's code takes precedence; otherwise the answer is E_NOTIMPL, and the log shows whichever
// was returned.
HRESULT Card::unimplemented(int device, const char* op, std::initializer_list<std::int64_t> args) {
    HRESULT result = decide(device, op);
    if (result == S_OK) result = E_NOTIMPL;
    log(device, op, args, result);
    return result;
}

// The steady clock does not jump when the system time is set, but its zero point is arbitrary:
// only differences between readings mean anything.
std::int64_t hardware_time_ns() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each output pointer may be null. Without a usable mode a frame lasts 40 ms; 1001 / 30000 gives
// 33366666 ns. The lower bound of 1 ns keeps the modulo from dividing by zero. Frame boundaries
// are multiples of the period on the hardware clock, not tied to when a stream started.
HRESULT reference_clock(const ModeConfig* mode, BMDTimeScale scale, BMDTimeValue* hardware_time,
                        BMDTimeValue* time_in_frame, BMDTimeValue* ticks_per_frame) {
    if (scale <= 0) return E_INVALIDARG;
    constexpr std::int64_t kNs = 1'000'000'000;
    const std::int64_t now = hardware_time_ns();
    std::int64_t period_ns = 40'000'000;
    if (mode && mode->frame_duration > 0 && mode->time_scale > 0) {
        period_ns = std::max<std::int64_t>(1, rescale(mode->frame_duration, mode->time_scale, kNs));
    }
    if (hardware_time) *hardware_time = rescale(now, kNs, scale);
    if (time_in_frame) *time_in_frame = rescale(now % period_ns, kNs, scale);
    if (ticks_per_frame) *ticks_per_frame = rescale(period_ns, kNs, scale);
    return S_OK;
}

// Rounds down, also below zero, where integer division would round toward zero: -1 from scale 3 to
// scale 1 gives -1, not 0. The 128-bit product cannot overflow; a quotient too large for 64 bits
// is clamped, and a source scale of 0 or less gives 0.
std::int64_t rescale(std::int64_t time, std::int64_t from_scale, std::int64_t to_scale) noexcept {
    if (from_scale <= 0) return 0;
    const __int128 product = static_cast<__int128>(time) * to_scale;
    __int128 q = product / from_scale;
    if ((product % from_scale != 0) && (product < 0)) --q;
    if (q > INT64_MAX) return INT64_MAX;
    if (q < INT64_MIN) return INT64_MIN;
    return static_cast<std::int64_t>(q);
}

std::vector<CallRecord> Card::calls() const {
    std::lock_guard lock(log_mutex_);
    return {calls_.begin(), calls_.end()};
}

void Card::clear_calls() {
    std::lock_guard lock(log_mutex_);
    calls_.clear();
}

// --- Output history and listeners ---------------------------------------------------

std::vector<OutputFrameRecord> Card::frames(int device) const {
    // Lets work already posted finish first, so that what it adds to the history is included. A
    // negative `device` collects from all devices, in list order.
    const_cast<Worker&>(worker_).drain();
    std::vector<OutputFrameRecord> out;
    for (const auto& d : devices()) {
        if (device >= 0 && d->index != device) continue;
        std::lock_guard lock(d->mutex);
        out.insert(out.end(), d->output.history.begin(), d->output.history.end());
    }
    return out;
}

void Card::clear_frames() {
    // Drained first, or a task still queued could put frames back after the clearing.
    worker_.drain();
    for (const auto& d : devices()) {
        std::lock_guard lock(d->mutex);
        d->output.history.clear();
    }
}

int Card::add_display_listener(int device, DisplayListener listener) {
    std::lock_guard lock(mutex_);
    const int id = next_listener_++;
    listeners_.emplace(id, std::make_pair(device, std::move(listener)));
    return id;
}

void Card::remove_display_listener(int id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

bool Card::has_display_listener(int device) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : listeners_) {
        if (entry.first == device) return true;
    }
    return false;
}

// Listeners are copied under the lock and called without it, so one may add or remove listeners,
// itself included. In return, a listener removed while this runs can still get this frame, so what
// it refers to must last that long.
void Card::notify_displayed(int device, const DisplayedFrame& frame) {
    std::vector<DisplayListener> copy;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : listeners_) {
            // An exact match: unlike in failure rules, a negative device here does not stand for
            // all of them.
            if (entry.first == device) copy.push_back(entry.second);
        }
    }
    for (const auto& l : copy) l(frame);
}

}  // namespace vidmora::virtualcard
