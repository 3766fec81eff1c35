// The input's delivery thread: format-change announcements and frames, at
// the mode's rate, at a rate of its own, or stepped by the control API.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "input_control.h"
#include "input_side.h"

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

bool active(const InputState& s) noexcept { return s.enabled && s.streams_running && !s.paused && s.callback; }

// A buffer of the program's allocator holding a copy of `bytes` (or the
// pattern or zeros); empty when the allocator gives none.
ProgramBuffer program_buffer(IDeckLinkMemoryAllocator* allocator, const FrameGeometry& g,
                             const std::uint8_t* bytes, bool pattern) {
    ProgramBuffer out;
    const std::size_t size = static_cast<std::size_t>(g.row_bytes) * static_cast<std::size_t>(g.height);
    if (size > UINT32_MAX) return out;
    void* p = nullptr;
    if (allocator->AllocateBuffer(static_cast<std::uint32_t>(size), &p) != S_OK || !p) return out;
    out.allocator = ProgramRef<IDeckLinkMemoryAllocator>(allocator);
    out.bytes = p;
    auto* dst = static_cast<std::uint8_t*>(p);
    if (bytes) {
        std::memcpy(dst, bytes, size);
    } else if (pattern) {
        fill_pattern(dst, g.row_bytes, g.height);
    } else {
        std::memset(dst, 0, size);
    }
    return out;
}

// One tick: a pending format change is announced, then one frame delivered.
// The tick works from one signal, taken at its start: the announcement is
// decided on it and the frame carries it, so a frame never carries a signal
// that was not announced to the program (a loopback may replace the signal
// while the program handles the announcement; the next tick announces that
// one). Returns true when a frame was delivered.
bool tick(DeviceState& d) {
    InputState& s = d.input;
    {
        // A thread waiting for the end of the last tick goes first: the
        // mutex alone would let this thread take it again at once.
        std::unique_lock lock(d.mutex);
        s.wake.wait(lock, [&] { return s.delivery_waiters == 0 || s.quit; });
    }
    std::lock_guard delivery(s.delivery_mutex);

    ProgramRef<IDeckLinkInputCallback> callback;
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
        if (announce) callback = ProgramRef<IDeckLinkInputCallback>(s.callback.get());
    }

    if (announce) {
        Ref<IDeckLinkDisplayMode> mode(make_display_mode(d.index, *announce));
        callback->VideoInputFormatChanged(events, mode.get(), signal->flags);
        mode.reset();
        callback.reset();
        std::lock_guard lock(d.mutex);
        ++s.format_changes;
    }

    FrameGeometry g;
    std::uint64_t sequence = 0;
    std::optional<AudioFormat> audio_format;
    bool fresh_picture = false;
    ProgramRef<IDeckLinkMemoryAllocator> allocator;
    {
        std::lock_guard lock(d.mutex);
        // The program may have changed the input while it handled the change;
        // the frame keeps the signal the announcement was decided on.
        if (!active(s)) return false;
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
        g.arrival_ns = hardware_time_ns();
        sequence = s.next_sequence++;
        if (s.audio_enabled) {
            audio_format = s.audio_format;
            const bool same = !s.audio_picture.owner_before(signal) && !signal.owner_before(s.audio_picture);
            fresh_picture = !same;
            s.audio_picture = signal;
        }
        callback = ProgramRef<IDeckLinkInputCallback>(s.callback.get());
        if (s.allocator) allocator = ProgramRef<IDeckLinkMemoryAllocator>(s.allocator.get());
    }

    InputBufferPool::Buffer buffer;
    ProgramBuffer from_program;
    const bool own_bytes = signal->present && signal->data && signal->data_format == g.format &&
                           signal->data_width == g.width && signal->data_height == g.height &&
                           signal->data_row_bytes >= g.row_bytes &&
                           signal->data->size() >= static_cast<std::size_t>(signal->data_row_bytes) *
                                                       static_cast<std::size_t>(g.height);
    if (own_bytes) g.row_bytes = signal->data_row_bytes;
    if (allocator) {
        // Frames in the program's memory: a copy of the signal's bytes, or of
        // the pattern with the frame counter.
        from_program = program_buffer(allocator.get(), g, own_bytes ? signal->data->data() : nullptr,
                                      signal->present);
        if (!from_program.bytes) return false;  // no buffer: the card drops the frame
        if (!own_bytes && signal->present) {
            write_sequence(static_cast<std::uint8_t*>(from_program.bytes),
                           static_cast<std::size_t>(g.row_bytes * g.height), sequence);
        }
    } else if (!own_bytes) {
        try {
            buffer = s.pool->take({signal->present, g.row_bytes, g.height});
        } catch (const std::bad_alloc&) {
            return false;  // no memory for a frame: the card drops it
        }
        if (signal->present) {
            write_sequence(buffer.bytes.get(), static_cast<std::size_t>(g.row_bytes * g.height), sequence);
        }
    }
    allocator.reset();

    Ref<IDeckLinkAudioInputPacket> packet;
    if (audio_format) {
        try {
            packet = Ref<IDeckLinkAudioInputPacket>(make_audio_packet(
                d.index, input_sound(*signal, *audio_format, sequence, g.frame_duration, g.time_scale, fresh_picture)));
        } catch (const std::bad_alloc&) {
            return false;  // no memory for the sound: the card drops the frame
        }
    }

    DeliveryRecord record;
    record.sequence = sequence;
    record.no_input_source = !signal->present;
    {
        Ref<IDeckLinkVideoInputFrame> frame(
            make_input_frame(d.index, g, sequence, signal, s.pool, std::move(buffer), std::move(from_program)));
        signal.reset();  // the frame holds it
        {
            // The frame goes to the callback the tick took, while the input
            // still delivers to it. A hold ends early when that stops being
            // so: a program that stops the streams, disables the input or
            // changes the callback meanwhile waits for this tick, and the
            // frame is dropped instead of keeping it waiting.
            std::unique_lock lock(d.mutex);
            const auto delivering = [&] { return active(s) && s.callback.get() == callback.get() && !s.quit; };
            if (s.hold) {
                s.holding = true;
                s.wake.wait_for(lock, s.hold_timeout, [&] { return !s.hold || !delivering(); });
                s.hold = false;
                s.holding = false;
            }
            if (!delivering()) return false;
        }
        record.start_ns = now_ns();
        callback->VideoInputFrameArrived(frame.get(), packet.get());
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
        if (s.locked_tick) next = *std::exchange(s.locked_tick, std::nullopt);
        const Clock::time_point now = Clock::now();
        if (now < next) {
            s.wake.wait_until(lock, next);
            continue;
        }
        next = std::max({next + interval_of(*d), now, s.locked_until});
        lock.unlock();
        tick(*d);
        lock.lock();
    }
}

}  // namespace

InputState::InputState() : pool(std::make_shared<InputBufferPool>()) {}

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
}

void ensure_delivery_thread(DeviceState& d) {
    if (!d.input.thread.joinable()) {
        d.input.thread_mutex = &d.mutex;
        d.input.thread = std::thread(delivery_loop, &d);
    }
}

void wait_for_delivery(DeviceState& d) {
    if (on_delivery_thread) return;
    InputState& s = d.input;
    {
        std::lock_guard lock(d.mutex);
        ++s.delivery_waiters;
    }
    { std::lock_guard delivery(s.delivery_mutex); }
    std::lock_guard lock(d.mutex);
    if (--s.delivery_waiters == 0) s.wake.notify_all();
}

void present_signal(DeviceState& d, std::shared_ptr<const InputSignal> signal, Clock::duration lock_period) {
    InputState& s = d.input;
    std::shared_ptr<const InputSignal> old;  // released after the lock
    std::lock_guard lock(d.mutex);
    if (s.signal->mode != signal->mode || s.signal->flags != signal->flags) s.announced = false;
    old = std::exchange(s.signal, std::move(signal));
    if (!s.manual && s.fps < 0.0 && lock_period > Clock::duration::zero()) {
        s.locked_tick = Clock::now() + lock_period / 2;
        s.locked_until = *s.locked_tick + 2 * lock_period;
    }
    s.wake.notify_all();
}

void replace_signal(DeviceState& d, std::shared_ptr<const InputSignal> signal) {
    present_signal(d, std::move(signal));
    wait_for_delivery(d);
}

}  // namespace vidmora::virtualcard
