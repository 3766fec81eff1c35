#include "playback.h"

#include <algorithm>
#include <chrono>

#include "audio.h"
#include "output_side.h"

namespace vidmora::virtualcard {

namespace {

constexpr std::int64_t kNs = 1'000'000'000;
constexpr std::size_t kRecords = 4096;    // scheduled frames remembered
constexpr std::size_t kCompletions = 64;  // completion times remembered
// The shortest time between two ticks of the playback thread: far below
// the period of any real mode.
constexpr std::int64_t kRestNs = 200'000;

// True on a playback thread: calls the program makes from its callback must
// not wait for that thread.
thread_local bool on_playback_thread = false;

}  // namespace

Playback::Playback(DeviceState& device) : device_(device) {}

Playback::~Playback() {
    shutdown();
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

ScheduledRecord* Playback::record_locked(std::uint64_t order) {
    if (records_.empty() || order < records_.front().order) return nullptr;
    const std::uint64_t i = order - records_.front().order;
    return i < records_.size() ? &records_[static_cast<std::size_t>(i)] : nullptr;
}

std::int64_t Playback::stream_ns_locked(std::int64_t now_ns) const {
    if (!running_) return stopped_at_ns_;
    return stream_start_ns_ + static_cast<std::int64_t>(static_cast<double>(now_ns - wall_start_ns_) * speed_);
}

HRESULT Playback::schedule(IDeckLinkVideoFrame* frame, BMDTimeValue time, BMDTimeValue duration,
                           BMDTimeScale scale) {
    if (!frame || scale <= 0 || duration < 0) return E_INVALIDARG;
    Queued q{ProgramRef<IDeckLinkVideoFrame>(frame), rescale(time, scale, kNs), rescale(duration, scale, kNs),
             time, duration, scale, 0};
    std::lock_guard lock(mutex_);
    q.order = scheduled_++;
    ScheduledRecord rec;
    rec.order = q.order;
    rec.display_time = time;
    rec.display_duration = duration;
    rec.time_scale = scale;
    if (records_.size() >= kRecords) records_.pop_front();
    records_.push_back(rec);
    // After every frame of the same or an earlier time.
    auto at = std::upper_bound(queue_.begin(), queue_.end(), q.time_ns,
                               [](std::int64_t t, const Queued& other) { return t < other.time_ns; });
    queue_.insert(at, std::move(q));
    return S_OK;
}

void Playback::set_callback(IDeckLinkVideoOutputCallback* callback) {
    ProgramRef<IDeckLinkVideoOutputCallback> next(callback);
    // The previous callback is released after the lock (it may hold the last
    // reference to a program object whose destructor calls the card).
    ProgramRef<IDeckLinkVideoOutputCallback> previous;
    std::lock_guard lock(mutex_);
    previous = std::exchange(callback_, std::move(next));
}

HRESULT Playback::start(const ModeConfig& mode, BMDTimeValue start_time, BMDTimeScale scale, double speed) {
    if (scale <= 0 || !(speed > 0.0) || mode.frame_duration <= 0 || mode.time_scale <= 0) return E_INVALIDARG;
    std::shared_ptr<AudioOutput> audio = audio_output_of(device_);
    std::lock_guard lock(mutex_);
    if (running_) return E_ACCESSDENIED;
    audio_ = std::move(audio);
    running_ = true;
    stop_pending_ = false;
    speed_ = speed;
    period_ns_ = std::max<std::int64_t>(1, rescale(mode.frame_duration, mode.time_scale, kNs));
    stream_start_ns_ = rescale(start_time, scale, kNs);
    wall_start_ns_ = hardware_time_ns();
    next_tick_ = 0;
    rest_until_ns_ = 0;
    // The sound's stream starts with the pictures', on the same clock.
    audio_->playback_started(rescale(start_time, scale, kAudioRate), wall_start_ns_, speed);
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    wake_.notify_all();
    return S_OK;
}

HRESULT Playback::stop(BMDTimeValue stop_time, BMDTimeValue* actual_stop_time, BMDTimeScale scale) {
    if (stop_time != 0 && scale <= 0) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    if (!running_) return S_OK;  // nothing to stop
    const std::int64_t now = stream_ns_locked(hardware_time_ns());
    std::int64_t at = stop_time == 0 ? now : std::max(now, rescale(stop_time, scale, kNs));
    stop_pending_ = true;
    stop_at_ns_ = at;
    if (actual_stop_time && scale > 0) *actual_stop_time = rescale(at, kNs, scale);
    wake_.notify_all();
    return S_OK;
}

bool Playback::running() {
    std::lock_guard lock(mutex_);
    return running_;
}

std::uint32_t Playback::buffered() {
    std::lock_guard lock(mutex_);
    return static_cast<std::uint32_t>(queue_.size());
}

HRESULT Playback::stream_time(BMDTimeScale scale, BMDTimeValue* time, double* speed) {
    if (scale <= 0) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    if (time) *time = rescale(stream_ns_locked(hardware_time_ns()), kNs, scale);
    if (speed) *speed = running_ ? speed_ : 0.0;
    return S_OK;
}

HRESULT Playback::completion_timestamp(IDeckLinkVideoFrame* frame, BMDTimeScale scale, BMDTimeValue* timestamp) {
    if (!frame || !timestamp || scale <= 0) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    for (auto it = completed_.rbegin(); it != completed_.rend(); ++it) {
        if (it->frame == frame) {
            *timestamp = rescale(it->hardware_ns, kNs, scale);
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

void Playback::flush_locked(std::vector<Completion>& done) {
    for (Queued& q : queue_) done.push_back({std::move(q.frame), bmdOutputFrameFlushed, q.order});
    queue_.clear();
}

void Playback::shutdown() {
    std::vector<Completion> done;
    ProgramRef<IDeckLinkVideoOutputCallback> callback;
    bool was_running = false;
    {
        std::unique_lock lock(mutex_);
        if (!on_playback_thread) idle_.wait(lock, [&] { return !busy_; });
        was_running = running_;
        if (running_) stopped_at_ns_ = stream_ns_locked(hardware_time_ns());
        running_ = false;
        stop_pending_ = false;
        flush_locked(done);
        callback = std::move(callback_);
        if (audio_) audio_->playback_stopped();
    }
    // Flushed frames are reported to the callback being let go, then the
    // card's references go.
    {
        std::lock_guard lock(mutex_);
        for (Completion& c : done) {
            if (ScheduledRecord* r = record_locked(c.order)) {
                r->result = c.result;
                r->completed_ns = hardware_time_ns();
            }
        }
    }
    if (callback) {
        for (Completion& c : done) callback->ScheduledFrameCompleted(c.frame.get(), c.result);
        if (was_running) callback->ScheduledPlaybackHasStopped();
    }
}

void Playback::complete(std::vector<Completion>& done, bool stopped) {
    ProgramRef<IDeckLinkVideoOutputCallback> callback;
    {
        std::lock_guard lock(mutex_);
        if (callback_) callback = ProgramRef<IDeckLinkVideoOutputCallback>(callback_.get());
    }
    for (Completion& c : done) {
        const std::int64_t now = hardware_time_ns();
        {
            std::lock_guard lock(mutex_);
            if (ScheduledRecord* r = record_locked(c.order)) {
                r->result = c.result;
                r->completed_ns = now;
                r->shown_as = c.shown_as;
            }
            if (completed_.size() >= kCompletions) completed_.pop_front();
            completed_.push_back({c.frame.get(), now});
        }
        if (callback) callback->ScheduledFrameCompleted(c.frame.get(), c.result);
        c.frame.reset();
    }
    done.clear();
    if (stopped && callback) callback->ScheduledPlaybackHasStopped();
}

void Playback::loop() {
    on_playback_thread = true;
    std::unique_lock lock(mutex_);
    std::vector<Completion> done;
    while (!quit_) {
        if (!running_) {
            wake_.wait(lock);
            continue;
        }
        const std::int64_t now = hardware_time_ns();
        // The next tick, and never sooner than kRestNs after the last turn:
        // this thread always waits between two turns with the lock released,
        // however short the mode's period, so that the program's calls get
        // the lock (a thread that falls behind skips ticks).
        const std::int64_t due_ns = std::max(wall_start_ns_ + next_tick_ * period_ns_, rest_until_ns_);
        // A stop that came while this thread was busy outside the lock is
        // already due: it is not waited for (its wake-up went unheard).
        if (now < due_ns && !(stop_pending_ && stop_at_ns_ <= stream_ns_locked(now))) {
            wake_.wait_for(lock, std::chrono::nanoseconds(due_ns - now));
            if (!stop_pending_) continue;
        }
        const std::int64_t tick = (now - wall_start_ns_) / period_ns_;
        const std::int64_t tick_ns =
            stream_start_ns_ + static_cast<std::int64_t>(static_cast<double>(tick * period_ns_) * speed_);
        // A stop is due once the stream reaches its time, not only at the
        // next tick: a stop "now" in a slow mode must not wait a period.
        if (stop_pending_ && stop_at_ns_ <= std::max(tick_ns, stream_ns_locked(hardware_time_ns()))) {
            stopped_at_ns_ = stop_at_ns_;
            running_ = false;
            stop_pending_ = false;
            flush_locked(done);
            if (audio_) audio_->playback_stopped();
            busy_ = true;
            lock.unlock();
            complete(done, true);
            lock.lock();
            busy_ = false;
            idle_.notify_all();
            continue;
        }
        if (tick < next_tick_) continue;
        next_tick_ = tick + 1;
        rest_until_ns_ = now + kRestNs;

        // The frames due at this tick: the last one is shown, the others
        // missed their time.
        const std::int64_t half = period_ns_ / 2;
        std::size_t due = 0;
        while (due < queue_.size() && queue_[due].time_ns <= tick_ns + half) ++due;
        if (due == 0) continue;
        std::vector<AudioOutput::Span> spans;  // the sound of every frame leaving the queue
        for (std::size_t i = 0; i < due; ++i) {
            const Queued& q = queue_[i];
            std::int64_t end = 0;
            if (__builtin_add_overflow(q.time, q.duration, &end)) end = INT64_MAX;
            spans.push_back({rescale(q.time, q.scale, kAudioRate), rescale(end, q.scale, kAudioRate)});
        }
        for (std::size_t i = 0; i + 1 < due; ++i) {
            done.push_back({std::move(queue_[i].frame), bmdOutputFrameDropped, queue_[i].order});
        }
        Queued shown = std::move(queue_[due - 1]);
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(due));
        // On time when the tick falls in the frame's own slot (a frame lasting
        // several periods has that many slots).
        const std::int64_t extra = std::max<std::int64_t>(0, shown.duration_ns - period_ns_);
        const BMDOutputFrameCompletionResult result =
            shown.time_ns + extra > tick_ns - half ? bmdOutputFrameCompleted : bmdOutputFrameDisplayedLate;
        const std::shared_ptr<AudioOutput> audio = audio_;
        busy_ = true;
        lock.unlock();

        ShowInfo info;
        info.on_card_thread = true;
        info.scheduled = true;
        info.display_time = shown.time;
        info.display_duration = shown.duration;
        info.time_scale = shown.scale;
        // Each frame's sound plays as it leaves the queue; the shown one's
        // goes out with its picture.
        if (audio) info.audio = audio->play(spans);
        const std::uint64_t sequence = show_frame(device_, shown.frame.get(), info);
        Completion c{std::move(shown.frame), result, shown.order, static_cast<std::int64_t>(sequence)};
        done.push_back(std::move(c));
        complete(done, false);
        if (audio) audio->render(false);

        lock.lock();
        busy_ = false;
        idle_.notify_all();
    }
}

std::vector<ScheduledRecord> Playback::records() {
    std::lock_guard lock(mutex_);
    return {records_.begin(), records_.end()};
}

void Playback::clear_records() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

}  // namespace vidmora::virtualcard
