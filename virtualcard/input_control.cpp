// The input side's control API: signals, delivery, state, and loopback.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <stdexcept>

#include "input_control.h"
#include "input_side.h"
#include "types/pixel_formats.h"

namespace vidmora::virtualcard {

namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<DeviceState> device_or_throw(int index) {
    std::shared_ptr<DeviceState> d = card().device(index);
    if (!d) throw std::out_of_range("no device " + std::to_string(index));
    return d;
}

// A time-out in seconds as a duration of the card's clock: at most `limit`
// (infinity included); a negative time-out, or not a number, is refused. A
// double beyond the clock's range would not convert.
Clock::duration timeout_of(double seconds, double limit) {
    if (std::isnan(seconds)) throw std::invalid_argument("the timeout is not a number");
    if (seconds < 0.0) throw std::invalid_argument("the timeout must be 0 or more seconds");
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(seconds, limit)));
}

// The longest wait of step_input: "for ever" to a test.
constexpr double kLongestStep = 1e9;

}  // namespace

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
    ensure_delivery_thread(*d);
    d->input.wake.notify_all();
}

std::int64_t step_input(int device, std::int64_t count, double timeout_s) {
    const Clock::duration timeout = timeout_of(timeout_s, kLongestStep);
    std::shared_ptr<DeviceState> d = device_or_throw(device);
    InputState& s = d->input;
    std::unique_lock lock(d->mutex);
    if (!s.manual) throw std::logic_error("stepping needs manual delivery");
    const std::uint64_t before = s.frames_delivered;
    s.ticks_requested += static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0));
    const std::uint64_t target = s.ticks_requested;
    ensure_delivery_thread(*d);
    s.wake.notify_all();
    const auto deadline = Clock::now() + timeout;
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
    out.holding = s.holding;
    out.format_changes = s.format_changes;
    out.edid_dynamic_range = s.edid_dynamic_range;
    out.edid_dynamic_range_set = s.edid_dynamic_range_set;
    out.edid_writes = s.edid_writes;
    out.in_use = d->in_use;
    return out;
}

std::vector<DeliveryRecord> input_deliveries(int device) {
    std::shared_ptr<DeviceState> d = device_or_throw(device);
    std::lock_guard lock(d->mutex);
    return {d->input.deliveries.begin(), d->input.deliveries.end()};
}

std::uint32_t signal_flags_of(std::uint32_t format) noexcept {
    const DeckLink::PixelFormatFacts* f = DeckLink::find_pixel_format(static_cast<std::int32_t>(format));
    if (!f) return 0;
    const std::uint32_t colour = f->rgb ? bmdDetectedVideoInputRGB444 : bmdDetectedVideoInputYCbCr422;
    switch (f->bits) {
        case 8: return colour | bmdDetectedVideoInput8BitDepth;
        case 10: return colour | bmdDetectedVideoInput10BitDepth;
        case 12: return colour | bmdDetectedVideoInput12BitDepth;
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
        (mode->time_scale - 1) / mode->frame_duration + 1);  // rounded up, without overflow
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
    return card().add_display_listener(from, [from, target, source](const DisplayedFrame& frame) {
        if (!frame.record) return;
        std::shared_ptr<DeviceState> d = target.lock();
        std::shared_ptr<DeviceState> src = source.lock();
        // Devices configured anew since the loopback was made are not joined.
        if (!d || !src || card().device(from) != src) return;
        const OutputFrameRecord& r = *frame.record;
        auto signal = std::make_shared<InputSignal>();
        signal->present = true;
        signal->mode = r.mode;
        signal->flags = signal_flags_of(r.pixel_format);
        // The card's one copy of the displayed bytes (none when there was no
        // memory for it: the input then shows its test pattern).
        if (frame.shared) {
            signal->data = frame.shared;
            signal->data_format = r.pixel_format;
            signal->data_width = static_cast<std::int32_t>(r.width);
            signal->data_height = static_cast<std::int32_t>(r.height);
            signal->data_row_bytes = static_cast<std::int32_t>(r.row_bytes);
        }
        signal->metadata_extensions = r.has_metadata_extensions;
        signal->ints = r.ints;
        signal->floats = r.floats;
        if (r.has_timecode && r.timecode_sent) {
            // The frame's own RP188 timecode, as the output sent it.
            signal->has_timecode = true;
            std::copy(std::begin(r.timecode), std::end(r.timecode), signal->timecode);
            signal->timecode_flags = r.timecode_flags;
        } else {
            loopback_timecode(src->find_mode(r.mode), r.sequence, *signal);
        }
        // As on a cable, the output does not wait for the input: a frame the
        // input is delivering keeps the picture it had, the next one carries
        // this one. Frames shown on the output's clock set the input's.
        const ModeConfig* m = src->find_mode(r.mode);
        if (r.scheduled && m && m->time_scale > 0 && m->frame_duration > 0) {
            present_signal(*d, std::move(signal),
                                  std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                      static_cast<double>(m->frame_duration) / static_cast<double>(m->time_scale))));
        } else {
            present_signal(*d, std::move(signal));
        }
    });
}

void hold_input_delivery(int device, double timeout_s) {
    const Clock::duration timeout = timeout_of(timeout_s, 3600.0);
    std::shared_ptr<DeviceState> d = device_or_throw(device);
    std::lock_guard lock(d->mutex);
    InputState& s = d->input;
    s.hold = true;
    s.hold_timeout = timeout;
}

void release_input_delivery(int device) {
    std::shared_ptr<DeviceState> d = device_or_throw(device);
    std::lock_guard lock(d->mutex);
    d->input.hold = false;
    d->input.wake.notify_all();
}

void remove_loopback(int id) { card().remove_display_listener(id); }

}  // namespace vidmora::virtualcard
