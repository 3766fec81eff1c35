/*
 * Moves captured frames from the pushing thread to any number of readers, each with its own
 * bounded queue. FrameStreams holds the streams weakly and pushes or closes them; readers own them
 * and take, wait or watch a descriptor. In a stream, mutex_ guards the queue, the closed and
 * watched flags and the last sequence taken. fd_ is atomic because a forked child swaps it out
 * without that lock. Locks nest one way, list first and then stream, so stream code must not call
 * back into the list.
 */
#include "frame_streams.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "sdk/process_claim.h"

namespace DeckLink {

FrameStream::FrameStream(std::int64_t last_sequence)
    : last_sequence_(last_sequence), generation_(vidmora::sdk::process_generation()) {}

FrameStream::~FrameStream() { close_wake_fd(); }

bool FrameStream::inherited() const noexcept { return generation_ != vidmora::sdk::process_generation(); }

void FrameStream::wake_locked() noexcept {
    const int fd = fd_.load();
    if (fd < 0) return;
    const std::uint64_t one = 1;
    // Non-blocking: a count at its maximum stays readable, which is all the
    // watcher needs.
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void FrameStream::push(const CapturedFrame& frame) noexcept {
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        // Room is made before the append, so the queue never exceeds kDepth. With 1 to 16 queued
        // and 0 taken last, pushing 17 drops 1, and taking 2 then reports one frame dropped.
        if (queue_.size() >= kDepth) queue_.pop_front();
        queue_.push_back(frame);
        wake_locked();
    } catch (...) {
        return;  // no memory for the queue's entry: the stream misses the frame
    }
    arrived_.notify_all();
}

void FrameStream::close() noexcept {
    if (inherited()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        closed_ = true;
        wake_locked();
        // An unwatched descriptor is closed at once. A watched one stays open and readable, so
        // that an event loop still notices the end. Exchanging in -1 makes sure that one caller
        // only closes the number.
        if (!watched_) {
            const int fd = fd_.exchange(-1);
            if (fd >= 0) ::close(fd);
        }
    }
    arrived_.notify_all();
}

FrameStream::Taken FrameStream::take_locked(CapturedFrame& out, bool latest) {
    // The queue is tested before closed_, so frames queued before the close are still delivered
    // ahead of Ended.
    if (queue_.empty()) return closed_ ? Taken::Ended : Taken::Empty;
    if (latest) {
        out = std::move(queue_.back());
        queue_.clear();
    } else {
        out = std::move(queue_.front());
        queue_.pop_front();
    }
    // Sequence gaps cover both frames pushed out of a full queue and those skipped by `latest`.
    // With 10 taken last and 11 to 14 queued, taking the newest gives 14 - 10 - 1 = 3. A sequence
    // that does not advance gives 0.
    out.dropped_before = std::max<std::int64_t>(0, out.sequence - last_sequence_ - 1);
    last_sequence_ = std::max(last_sequence_, out.sequence);
    return Taken::Frame;
}

FrameStream::Taken FrameStream::take(CapturedFrame& out, bool latest) {
    if (inherited()) return Taken::Ended;
    std::lock_guard<std::mutex> lock(mutex_);
    return take_locked(out, latest);
}

FrameStream::Taken FrameStream::wait(CapturedFrame& out, bool latest, std::chrono::milliseconds timeout,
                                     InterruptCheck interrupted) {
    using Clock = std::chrono::steady_clock;
    if (inherited()) return Taken::Ended;
    // A negative timeout counts as zero, which still looks at the queue once before answering
    // Empty.
    const Clock::time_point deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ready = [this] { return !queue_.empty() || closed_; };
    for (;;) {
        // Tested before the deadline, so a frame that arrives just as time runs out is returned.
        if (ready()) return take_locked(out, latest);
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return Taken::Empty;
        if (!interrupted) {
            arrived_.wait_until(lock, deadline, ready);
            continue;
        }
        // Sleeping in slices bounds the delay before the next interrupt check; a push or close
        // still ends the sleep early.
        arrived_.wait_until(lock, std::min(deadline, now + kInterruptSlice), ready);
        if (ready()) continue;
        // The check runs with no lock held: it may run code that calls the
        // input (and so pushes or closes).
        lock.unlock();
        if (interrupted()) throw WaitInterrupted();
        lock.lock();
    }
}

int FrameStream::wake_fd() {
    if (inherited()) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    int fd = fd_.load();
    if (fd >= 0) {
        watched_ = true;
        return fd;
    }
    fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return -1;
    fd_.store(fd);
    watched_ = true;
    // Frames queued, or the close, before the descriptor existed.
    if (!queue_.empty() || closed_) wake_locked();
    return fd;
}

void FrameStream::unwatch() noexcept {
    if (inherited()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    watched_ = false;
    // close() left a watched descriptor open, so it is closed here. While the stream is open it is
    // kept for the next wake_fd().
    if (closed_) {
        const int fd = fd_.exchange(-1);
        if (fd >= 0) ::close(fd);
    }
}

// Call this before taking frames. Drained afterwards, it could swallow the wake-up of a frame
// pushed in between, leaving that frame queued behind a quiet descriptor. With a count of zero the
// read fails at once and the loop ends.
void FrameStream::drain_wake_fd() noexcept {
    if (inherited()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = fd_.load();
    if (fd < 0) return;
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

void FrameStream::close_wake_fd() noexcept {
    if (inherited()) {
        // The parent's card thread may hold the lock; nobody in this
        // process writes to the descriptor.
        const int fd = fd_.exchange(-1);
        if (fd >= 0) ::close(fd);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

std::shared_ptr<FrameStream> FrameStreams::open(std::int64_t last_sequence) {
    auto stream = std::make_shared<FrameStream>(last_sequence);
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(streams_, [](const std::weak_ptr<FrameStream>& s) { return s.expired(); });
    streams_.push_back(stream);
    return stream;
}

void FrameStreams::push(const CapturedFrame& frame) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::weak_ptr<FrameStream>& s : streams_) {
        // The last holder may let go here: the stream is then destroyed on
        // this thread, which only closes its descriptor.
        if (const std::shared_ptr<FrameStream> stream = s.lock()) stream->push(frame);
    }
}

void FrameStreams::close_all() noexcept {
    // The list is swapped out so that streams are closed without the list lock, and a later push
    // finds none of them.
    std::vector<std::weak_ptr<FrameStream>> closing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing.swap(streams_);
    }
    for (const std::weak_ptr<FrameStream>& s : closing) {
        if (const std::shared_ptr<FrameStream> stream = s.lock()) stream->close();
    }
}

}  // namespace DeckLink
