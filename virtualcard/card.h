// The virtual card's registry and its C++ control API.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "input_state.h"
#include "object.h"
#include "sdk/decklink_api.h"
#include "sdk/ref.h"

// Everything of the card but the driver factory stays inside its shared object.
#define VIDMORA_CARD_API

namespace vidmora::virtualcard {

struct ModeConfig {
    std::uint32_t mode = 0;
    std::string name;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int64_t frame_duration = 1000;
    std::int64_t time_scale = 25000;
    // Pixel formats the device plays and captures in this mode.
    std::vector<std::uint32_t> pixel_formats;
};

struct DeviceConfig {
    std::string name = "Virtual Card";
    std::string model = "Virtual Card";
    // The display name is handed out as text that is not valid UTF-8 (a lead
    // byte without its continuation), so it cannot be converted.
    bool invalid_name = false;
    // The display name, the model name and the modes' names are answered with
    // success and no string at all (a null pointer).
    bool null_names = false;
    // Connection bits answered for the 'vicn' and 'vocn' attributes.
    std::int64_t input_connections = sdk::bmdVideoConnectionSDI | sdk::bmdVideoConnectionHDMI;
    std::int64_t output_connections = sdk::bmdVideoConnectionSDI | sdk::bmdVideoConnectionHDMI;
    // The current input connection ('vicn' configuration); 0 takes the lowest
    // bit of input_connections.
    std::int64_t input_connection = 0;
    std::vector<ModeConfig> modes;
    bool has_output = true;
    bool has_input = true;
    bool has_configuration = true;
    bool has_attributes = true;
    bool has_edid = true;
    // Whether the input detects the format of its signal: the 'infd'
    // attribute, and EnableVideoInput with format detection is refused
    // without it.
    bool format_detection = true;
};

// What the card saw of one displayed frame.
struct OutputFrameRecord {
    int device = 0;
    std::uint64_t sequence = 0;  // per device, from 0
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t row_bytes = 0;
    std::uint32_t pixel_format = 0;
    std::uint32_t flags = 0;
    std::uint32_t mode = 0;  // the mode the output was enabled in
    bool rgb444 = false;     // the '444o' configuration flag the output was enabled with
    bool on_card_thread = false;
    // Shown by scheduled playback (else by DisplayVideoFrameSync): the
    // display time, duration and time scale it was scheduled with.
    bool scheduled = false;
    std::int64_t display_time = 0;
    std::int64_t display_duration = 0;
    std::int64_t time_scale = 0;
    // The frame's own RP188 timecode (hours, minutes, seconds, frames, flags),
    // when it answered one.
    bool has_timecode = false;
    std::uint8_t timecode[4] = {0, 0, 0, 0};
    std::uint32_t timecode_flags = 0;
    // The output was enabled with the RP188 flag: an RP188 timecode of the
    // frame goes out with its picture.
    bool timecode_sent = false;
    bool has_metadata_extensions = false;
    std::vector<std::pair<std::uint32_t, std::int64_t>> ints;  // items read, in order
    std::vector<std::pair<std::uint32_t, double>> floats;
    // Answers to queries a program's frame should refuse (see output.cpp).
    std::vector<std::pair<std::string, std::int64_t>> probes;
    // The frame's bytes (row_bytes * height), or null when byte recording is
    // off or GetBytes failed.
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

// A frame as it is displayed, passed to display listeners (loopback). The
// bytes are valid during the call only; `shared` is the card's one copy of
// them (made when bytes are recorded or a listener watches the device), which
// a listener keeps instead of copying again.
struct DisplayedFrame {
    const OutputFrameRecord* record = nullptr;
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> shared;
};

class BufferPool;
class RecordPool;
class Playback;

// What became of one frame given to ScheduleVideoFrame.
struct ScheduledRecord {
    std::uint64_t order = 0;  // per device, from 0, in the order of the calls
    std::int64_t display_time = 0;
    std::int64_t display_duration = 0;
    std::int64_t time_scale = 0;
    // The completion result (sdk::bmdOutputFrame...), or -1 while queued.
    std::int64_t result = -1;
    // The displayed-frame sequence it was shown as, or -1.
    std::int64_t shown_as = -1;
    std::int64_t completed_ns = 0;  // steady clock, when the completion was reported
};

struct OutputState {
    bool enabled = false;
    std::uint32_t mode = 0;
    std::uint32_t enable_flags = 0;
    // The '444o' configuration flag as it was at EnableVideoOutput: a change
    // while the output runs is stored and applies from the next enable.
    bool rgb444 = false;
    // The output object that enabled the output: when the program releases
    // it, the output is turned off, as a driver does.
    const void* owner = nullptr;
    std::uint64_t displayed = 0;
    std::deque<OutputFrameRecord> history;
    // The last displayed frame, when the card keeps it (keep_last_frame).
    ProgramRef<sdk::IDeckLinkVideoFrame> held_frame;
    std::shared_ptr<BufferPool> pool;
    // Blocks for the copies of displayed frames' bytes; made on first use.
    std::shared_ptr<RecordPool> record_pool;
    // Scheduled playback (playback.cpp); made on first use.
    std::shared_ptr<Playback> playback;
};

struct DeviceState {
    DeviceState(int index, DeviceConfig config);

    const int index;
    const DeviceConfig config;
    std::mutex mutex;  // guards everything below
    std::map<std::uint32_t, bool> config_flags;
    std::map<std::uint32_t, std::int64_t> config_ints;
    OutputState output;
    InputState input;
    // Opened by another program (set_in_use): enabling video is refused.
    bool in_use = false;

    const ModeConfig* find_mode(std::uint32_t mode) const noexcept;
};

struct CallRecord {
    int device;  // -1 where no device is involved
    std::string op;
    std::vector<std::int64_t> args;
    sdk::HRESULT result;
};

struct FailureRule {
    std::string op;
    int device = -1;          // -1: any device
    std::int64_t after = 0;   // let this many matching calls succeed first
    std::int64_t times = -1;  // then fail this many (-1: for ever)
    sdk::HRESULT code = sdk::E_FAIL;
    std::int64_t seen = 0;
};

enum class DisplayThread { Caller, Card, Alternate };

// The card's own thread: runs tasks one at a time, in the order given.
class Worker {
public:
    // Runs `task` on the worker thread and returns when it is done.
    void run(const std::function<void()>& task);
    // Queues `task` and returns at once, unless `max_pending` tasks are
    // already queued or running: then it first waits for one to finish.
    void post(std::function<void()> task, std::size_t max_pending = 2);
    // Waits until no task is queued or running. Does nothing when called on
    // the worker thread itself.
    void drain();

private:
    void start_locked();
    void loop();
    std::mutex mutex_;
    std::condition_variable work_cv_;
    std::condition_variable idle_cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t running_ = 0;
    bool started_ = false;
    std::thread::id id_;
};

class VIDMORA_CARD_API Card {
public:
    // --- configuration --------------------------------------------------
    void configure(std::vector<DeviceConfig> devices);
    std::vector<DeviceConfig> device_configs() const;
    static std::vector<DeviceConfig> default_devices();
    static std::vector<ModeConfig> standard_modes();
    // Back to the default devices, no failure rules, empty logs and
    // histories, default switches.
    void reset();

    std::vector<std::shared_ptr<DeviceState>> devices() const;
    std::shared_ptr<DeviceState> device(int index) const;

    // --- failures and the call log ----------------------------------------
    static const std::vector<std::string>& operations();
    // Throws std::invalid_argument for an unknown operation name.
    void add_failure(FailureRule rule);
    void clear_failures();
    // Logs the call and returns the code of the first matching failure rule,
    // or S_OK.
    sdk::HRESULT check(int device, const char* op, std::initializer_list<std::int64_t> args = {});
    // For an operation the card does not model: logs the call and returns the
    // code of a matching failure rule, or E_NOTIMPL.
    sdk::HRESULT unimplemented(int device, const char* op, std::initializer_list<std::int64_t> args = {});
    std::vector<CallRecord> calls() const;
    void clear_calls();

    // --- switches -----------------------------------------------------------
    // Set from the control API, read on any thread.
    std::atomic<bool> record_bytes{true};
    std::atomic<bool> record_calls{true};
    std::atomic<bool> keep_last_frame{false};
    std::atomic<std::size_t> history_limit{kHistoryLimit};
    // Of the recorded frames, the most recent this many per device keep their
    // bytes; and the call log keeps the most recent this many calls.
    std::atomic<std::size_t> bytes_limit{kBytesLimit};
    std::atomic<std::size_t> call_limit{kCallLimit};
    static constexpr std::size_t kHistoryLimit = 256;
    static constexpr std::size_t kBytesLimit = 16;
    static constexpr std::size_t kCallLimit = 100000;
    std::atomic<DisplayThread> display_thread{DisplayThread::Alternate};
    // Frames of any raster are shown, not only the enabled mode's.
    std::atomic<bool> any_raster{false};
    // The driver version the card answers to (0xMMmmpp00). One older than
    // the interfaces' generation (sdk::kOldestDriverVersion) does not answer
    // their identifiers.
    std::atomic<std::int64_t> driver_version{kDriverVersion};
    static constexpr std::int64_t kDriverVersion = 0x0c020200;  // 12.2.2

    // --- output history -------------------------------------------------------
    std::vector<OutputFrameRecord> frames(int device) const;  // -1: all
    void clear_frames();

    // --- listeners for displayed frames (loopback) ---------------------------
    // A listener hears the frames displayed by one device.
    using DisplayListener = std::function<void(const DisplayedFrame&)>;
    int add_display_listener(int device, DisplayListener listener);
    void remove_display_listener(int id);
    bool has_display_listener(int device) const;
    void notify_displayed(int device, const DisplayedFrame& frame);

    Worker& worker() { return worker_; }
    // Waits until the card's thread has dealt with every frame it took.
    void settle() { worker_.drain(); }

private:
    sdk::HRESULT decide(int device, const char* op);
    void log(int device, const char* op, std::initializer_list<std::int64_t> args, sdk::HRESULT result);

    mutable std::mutex mutex_;  // devices_, rules_, listeners_
    std::vector<std::shared_ptr<DeviceState>> devices_;
    std::vector<FailureRule> rules_;
    std::map<int, std::pair<int, DisplayListener>> listeners_;  // id -> (device, listener)
    int next_listener_ = 1;
    mutable std::mutex log_mutex_;
    std::deque<CallRecord> calls_;
    Worker worker_;
};

VIDMORA_CARD_API Card& card();

// Objects of the card, made by display_mode.cpp / output.cpp / input.cpp /
// timecode.cpp.
sdk::IDeckLinkDisplayMode* make_display_mode(int device, const ModeConfig& mode);
sdk::BMDFieldDominance field_dominance(const ModeConfig& mode) noexcept;
sdk::IDeckLinkDisplayModeIterator* make_display_mode_iterator(int device, std::vector<ModeConfig> modes);
sdk::IDeckLinkOutput* make_output(std::shared_ptr<DeviceState> device);
sdk::IDeckLinkInput* make_input(std::shared_ptr<DeviceState> device);
sdk::IDeckLinkHDMIInputEDID* make_edid(std::shared_ptr<DeviceState> device);
struct TimecodeValue {
    std::uint8_t components[4] = {0, 0, 0, 0};  // hours, minutes, seconds, frames
    std::uint32_t flags = 0;
    std::uint32_t user_bits = 0;
};
sdk::IDeckLinkTimecode* make_timecode(int device, const TimecodeValue& value);
// Whether a timecode of `format` is one of the RP188 timecodes (any of them
// for bmdTimecodeRP188Any).
bool is_rp188_format(sdk::BMDTimecodeFormat format) noexcept;
// A program's timecode as a frame takes it: E_INVALIDARG for hours, minutes
// or seconds no clock shows.
sdk::HRESULT check_timecode(const TimecodeValue& value) noexcept;
// Turns the device's output off: scheduled playback stops (queued frames
// are flushed) and the held frame is released.
void release_output_state(DeviceState& device);

// The card's hardware reference clock as an output or input reports it (any
// out-parameter may be null): the time, the time since the start of the
// current frame, and the frame period of `mode` (40 ms without one).
sdk::HRESULT reference_clock(const ModeConfig* mode, sdk::BMDTimeScale scale, sdk::BMDTimeValue* hardware_time,
                             sdk::BMDTimeValue* time_in_frame, sdk::BMDTimeValue* ticks_per_frame);
// What became of the frames scheduled on a device's output (the most recent).
VIDMORA_CARD_API std::vector<ScheduledRecord> scheduled_records(int device);

// The card's hardware reference clock: nanoseconds of the steady clock.
std::int64_t hardware_time_ns() noexcept;
// A time in `scale` units per second converted to another scale (rounded
// towards minus infinity), without overflow for any 64-bit time.
std::int64_t rescale(std::int64_t time, std::int64_t from_scale, std::int64_t to_scale) noexcept;

// Minimum row bytes of a pixel format for a width, or -1 for an unknown
// format. v210 rows are whole 128-byte blocks of 48 pixels.
std::int64_t min_row_bytes(std::uint32_t pixel_format, std::int64_t width) noexcept;
// Whether the card takes `row_bytes` for frames of a pixel format and width:
// at least the minimum, and for v210 a whole number of 128-byte blocks.
bool row_bytes_allowed(std::uint32_t pixel_format, std::int64_t width, std::int64_t row_bytes) noexcept;

// The codes of the pixel formats the card knows: all of them, or only the
// Y'CbCr ones.
std::vector<std::uint32_t> card_pixel_formats(bool ycbcr_only = false);

}  // namespace vidmora::virtualcard
