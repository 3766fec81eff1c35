// The input side of a virtual device: the signal at its input, what the
// program set through IDeckLinkInput and IDeckLinkHDMIInputEDID, and the
// card's delivery thread that calls the program's callback.
//
// Locks: DeviceState::mutex guards the fields of InputState (except where
// noted). `delivery_mutex` is held by the delivery thread for the whole of
// one tick (a possible format-change notification and one frame), including
// the calls into the program; StopStreams, DisableVideoInput, SetCallback and
// the control API's signal changes take it after changing the state, so once
// they return no callback of the old state runs or starts; a tick does not
// start while one of them waits (`delivery_waiters`). A loopback changes
// the signal without taking it: the output never waits for the input. Lock order:
// delivery_mutex before DeviceState::mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "audio.h"
#include "object.h"
#include "sdk/decklink_api.h"

namespace vidmora::virtualcard {

// What arrives at an input. Immutable once handed to the card: frames keep
// the signal they were made from.
struct InputSignal {
    // False: no source is connected; frames carry the no-input-source flag
    // and zero bytes, and no format change is announced.
    bool present = true;
    // The signal's display mode and the detected-signal flags announced with
    // a format change (BMDDetectedVideoInputFormatFlags).
    std::uint32_t mode = sdk::fourcc("Hp29");
    std::uint32_t flags = sdk::bmdDetectedVideoInputYCbCr422 | sdk::bmdDetectedVideoInput10BitDepth;
    // Picture bytes given by the caller (or a loopback), in `data_format`
    // with the given geometry. Delivered as they are when the input is
    // enabled in that pixel format and a mode of that raster; otherwise (and
    // when there are none) the card generates its test pattern.
    std::shared_ptr<const std::vector<std::uint8_t>> data;
    std::uint32_t data_format = 0;
    std::int32_t data_width = 0;
    std::int32_t data_height = 0;
    std::int32_t data_row_bytes = 0;
    // Frame metadata: whether frames offer the metadata extensions interface,
    // and the items they answer (an item not listed answers E_INVALIDARG).
    bool metadata_extensions = true;
    std::vector<std::pair<std::uint32_t, std::int64_t>> ints;
    std::vector<std::pair<std::uint32_t, double>> floats;
    // RP188 timecode of every frame, when present.
    bool has_timecode = false;
    std::uint8_t timecode[4] = {0, 0, 0, 0};  // hours, minutes, seconds, frames
    std::uint32_t timecode_flags = 0;         // BMDTimecodeFlags
    // Sound: a stream that plays on in a loop (each frame carries the
    // samples of its own time span), or, from a loopback, the samples that
    // went with this one picture (carried once: a frame that repeats the
    // picture carries silence).
    std::shared_ptr<const AudioBlock> audio;
    bool audio_per_picture = false;
};

// One frame handed to the program's callback.
struct DeliveryRecord {
    std::uint64_t sequence = 0;
    std::int64_t start_ns = 0;  // steady clock, when VideoInputFrameArrived was called
    std::int64_t end_ns = 0;    // when it returned
    bool no_input_source = false;
};

class InputBufferPool;

struct InputState {
    InputState();
    ~InputState();  // stops and joins the delivery thread
    InputState(const InputState&) = delete;
    InputState& operator=(const InputState&) = delete;

    // --- set by the program -------------------------------------------------
    bool enabled = false;
    std::uint32_t mode = 0;
    std::uint32_t pixel_format = 0;
    std::uint32_t flags = 0;
    bool streams_running = false;
    bool paused = false;
    // The program's callback, while one is set (a reference the card holds),
    // and the input object that set it.
    ProgramRef<sdk::IDeckLinkInputCallback> callback;
    const void* callback_setter = nullptr;
    // The program's allocator for frame buffers, while one is set.
    ProgramRef<sdk::IDeckLinkMemoryAllocator> allocator;
    // EDID: the value given to SetInt, and each value written by WriteToEDID.
    std::int64_t edid_dynamic_range = 0;
    bool edid_dynamic_range_set = false;
    std::vector<std::int64_t> edid_writes;
    // Audio input (EnableAudioInput): its format while enabled. Each frame
    // then comes with a packet of the samples of its time span.
    bool audio_enabled = false;
    AudioFormat audio_format;

    // --- set by the control API ---------------------------------------------
    std::shared_ptr<const InputSignal> signal = std::make_shared<const InputSignal>();
    // Delivery: timed at the enabled mode's rate (fps < 0), at `fps` frames
    // per second, as fast as possible (fps == 0); or in manual mode only the
    // ticks asked for by step().
    bool manual = false;
    double fps = -1.0;
    bool force_format_change = false;
    // hold_input_delivery: the next delivering tick waits (at most
    // hold_timeout) before the callback until the hold is released;
    // `holding` while it waits.
    bool hold = false;
    std::chrono::steady_clock::duration hold_timeout{};
    bool holding = false;

    // --- kept by the card -------------------------------------------------------
    // (mode, flags) of the last format change announced since the input was
    // last disabled or the signal changed; each change is announced once.
    bool announced = false;
    std::uint32_t announced_mode = 0;
    std::uint32_t announced_flags = 0;
    std::uint64_t next_sequence = 0;
    // The signal whose picture's sound was delivered last.
    std::weak_ptr<const InputSignal> audio_picture;
    std::uint64_t frames_delivered = 0;
    std::uint64_t format_changes = 0;
    std::uint64_t ticks_requested = 0;
    std::uint64_t ticks_done = 0;
    // A looped-back output in scheduled playback shows its frames on its
    // clock; an input timed at the mode's rate takes each one at this time
    // (half a frame later), as an input locked to that signal would. While
    // the output's frames keep coming (until `locked_until`, two periods after
    // the latest is due) the input takes no tick of its own: a frame the
    // output's thread shows late on a loaded machine is still taken once,
    // never replaced by a second copy of the one before.
    std::optional<std::chrono::steady_clock::time_point> locked_tick;
    std::chrono::steady_clock::time_point locked_until{};
    std::deque<DeliveryRecord> deliveries;  // the most recent ones

    // --- the delivery thread ------------------------------------------------------
    std::mutex delivery_mutex;       // see above; not guarded by DeviceState::mutex
    std::size_t delivery_waiters = 0;  // threads in wait_for_delivery; a tick starts when none is
    std::condition_variable wake;    // state changed (waits on DeviceState::mutex)
    std::condition_variable ticked;  // ticks_done changed
    bool quit = false;
    std::mutex* thread_mutex = nullptr;  // the DeviceState::mutex the thread waits on
    std::thread thread;
    std::shared_ptr<InputBufferPool> pool;
};

}  // namespace vidmora::virtualcard
