// Scheduled playback of one output: frames the program schedules at times of
// the output's stream, shown by the card's own thread at the display mode's
// rate, with a completion reported for every frame.
//
// The card's clock: playback starts at a stream time given by the program;
// from then on the stream time advances with the steady clock (times the
// speed). The card shows a frame at each tick of the mode's frame period
// (tick k at stream time start + k * period * speed): the frame scheduled
// for that tick, that is the latest queued frame whose display time is at
// most half a period after the tick. Older frames due at the same tick are
// dropped. A shown frame completes as "completed" while the tick lies in its
// display time plus duration, else as "displayed late". A thread that falls
// behind skips ticks, as the card's hardware would not wait; so does one
// that works at a mode's rate faster than it can go (the thread waits a
// little, with its lock released, between any two ticks). Stopping
// flushes the queued frames ("flushed") and reports that playback stopped.
//
// Completions and the stop report go to the program's callback on the
// playback thread, in order, without any lock of the card held, and the card
// releases its reference to a frame right after its completion.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "card.h"

namespace vidmora::virtualcard {

class Playback {
public:
    explicit Playback(DeviceState& device);
    ~Playback();  // flushes and joins the thread
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    // The calls of IDeckLinkOutput (results as documented there). `mode` is
    // the mode the output is enabled in.
    HRESULT schedule(IDeckLinkVideoFrame* frame, BMDTimeValue time, BMDTimeValue duration, BMDTimeScale scale);
    void set_callback(IDeckLinkVideoOutputCallback* callback);
    HRESULT start(const ModeConfig& mode, BMDTimeValue start_time, BMDTimeScale scale, double speed);
    HRESULT stop(BMDTimeValue stop_time, BMDTimeValue* actual_stop_time, BMDTimeScale scale);
    bool running();
    std::uint32_t buffered();
    HRESULT stream_time(BMDTimeScale scale, BMDTimeValue* time, double* speed);
    HRESULT completion_timestamp(IDeckLinkVideoFrame* frame, BMDTimeScale scale, BMDTimeValue* timestamp);

    // Output turned off or released: playback stops, queued frames are
    // flushed and the callback is released. Waits for the playback thread to
    // finish what it is doing, unless called on that thread.
    void shutdown();

    std::vector<ScheduledRecord> records();
    void clear_records();

private:
    struct Queued {
        ProgramRef<IDeckLinkVideoFrame> frame;
        std::int64_t time_ns, duration_ns;
        std::int64_t time, duration, scale;  // as given
        std::uint64_t order;                 // of the scheduling call
    };
    struct Completion {
        ProgramRef<IDeckLinkVideoFrame> frame;
        BMDOutputFrameCompletionResult result;
        std::uint64_t order;
        std::int64_t shown_as = -1;
    };

    void loop();
    // Runs on the playback thread with the lock released.
    void complete(std::vector<Completion>& done, bool stopped);
    void flush_locked(std::vector<Completion>& done);
    std::int64_t stream_ns_locked(std::int64_t now_ns) const;

    DeviceState& device_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Queued> queue_;  // by display time, then order of scheduling
    ProgramRef<IDeckLinkVideoOutputCallback> callback_;
    bool running_ = false;
    bool stop_pending_ = false;  // stop at stop_at_ns_ (or at once)
    std::int64_t stop_at_ns_ = 0;
    bool busy_ = false;          // the thread works outside the lock
    bool quit_ = false;
    double speed_ = 1.0;
    std::int64_t period_ns_ = 40'000'000;
    std::int64_t stream_start_ns_ = 0;  // stream time at the start, in ns
    std::int64_t wall_start_ns_ = 0;
    std::int64_t next_tick_ = 0;
    std::int64_t rest_until_ns_ = 0;  // the thread takes no tick before this
    std::int64_t stopped_at_ns_ = 0;  // stream time when playback last stopped
    std::uint64_t scheduled_ = 0;
    std::deque<ScheduledRecord> records_;  // the most recent ones, by order
    ScheduledRecord* record_locked(std::uint64_t order);
    struct Completed {
        const void* frame;
        std::int64_t hardware_ns;
    };
    std::deque<Completed> completed_;  // recent completions, for completion_timestamp
    // The device's audio output, taken at the start of playback.
    std::shared_ptr<AudioOutput> audio_;
    std::thread thread_;
};

}  // namespace vidmora::virtualcard
