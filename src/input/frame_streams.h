// Frames handed to the program's iterators.
//
// An iterator over an input's frames reads a FrameStream of its own: a queue
// that gets every frame the input takes from the card, from the moment the
// stream is opened until it is closed (capture stopped, the input cleaned up,
// or taken over). The card's thread pushes; program threads take, waiting on
// a condition variable or, for an event loop, watching the stream's wake-up
// descriptor, which the card's thread makes readable after each push and at
// the close. The card's thread never waits for a program thread: the queue
// holds at most kDepth frames, and a push into a full queue lets the oldest
// go (the next frame taken counts it in dropped_before).
//
// A stream inherited by a child made by fork() is over there: the card's
// thread of the parent may have held its lock at the fork. It takes no lock
// in the child and only ever answers Ended; its descriptor (the parent's
// too) is closed in the child without being read.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "types/interrupt.h"
#include "types/records.h"

namespace DeckLink {

class FrameStream {
public:
    // The most frames a stream holds before it lets the oldest go: a third
    // of a second at 50 frames per second.
    static constexpr std::size_t kDepth = 16;

    // `last_sequence`: the sequence of the last frame the input took before
    // the stream opened, from which the first frame's dropped_before counts.
    explicit FrameStream(std::int64_t last_sequence);
    ~FrameStream();
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;

    // Card thread: queues a copy of `frame` (sharing its bytes).
    void push(const CapturedFrame& frame) noexcept;
    // No frame is queued after this; takers get what is queued, then Ended.
    void close() noexcept;

    enum class Taken { Frame, Empty, Ended };
    // The oldest queued frame, or with `latest` the newest (the older ones
    // are let go), into `out` with its dropped_before set. Does not wait.
    Taken take(CapturedFrame& out, bool latest);
    // As take, waiting up to `timeout` for a frame (Empty when none came).
    // `interrupted` is asked at least every kInterruptSlice; when it says
    // stop, throws WaitInterrupted with nothing taken.
    Taken wait(CapturedFrame& out, bool latest, std::chrono::milliseconds timeout, InterruptCheck interrupted);

    // The wake-up descriptor (non-blocking, closed on exec), made on the
    // first call, and watched until unwatch(); -1 when none can be had or
    // the stream is inherited. close() closes a descriptor nobody watches;
    // a watched one is made readable, and its watcher closes it.
    int wake_fd();
    void unwatch() noexcept;
    // Reads the descriptor's count back to zero, so that it is readable
    // again only after the next push or the close.
    void drain_wake_fd() noexcept;
    // Closes the descriptor (the stream's owner no longer watches it).
    void close_wake_fd() noexcept;

    bool inherited() const noexcept;

private:
    Taken take_locked(CapturedFrame& out, bool latest);
    void wake_locked() noexcept;

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<CapturedFrame> queue_;
    bool closed_ = false;
    std::int64_t last_sequence_;
    std::atomic<int> fd_{-1};
    bool watched_ = false;
    const std::uint64_t generation_;
};

// The open streams of one input.
class FrameStreams {
public:
    FrameStreams() = default;
    FrameStreams(const FrameStreams&) = delete;
    FrameStreams& operator=(const FrameStreams&) = delete;

    // A new stream that gets the frames pushed from now on.
    std::shared_ptr<FrameStream> open(std::int64_t last_sequence);
    // Card thread: the frame to every open stream.
    void push(const CapturedFrame& frame) noexcept;
    // Closes every open stream and forgets it.
    void close_all() noexcept;

private:
    std::mutex mutex_;
    // A stream whose iterator was let go of expires and is dropped.
    std::vector<std::weak_ptr<FrameStream>> streams_;
};

}  // namespace DeckLink
