// DeckLinkInput.frames() and aframes(): iterators over the frames an input
// captures, each frame a new CapturedFrame.
//
// Each iterator reads a stream of its own (input/frame_streams.h), opened
// when frames() or aframes() is called, so it gets every frame the input
// takes from then on; with `latest`, a step skips the frames queued before
// the newest. A step raises TimeoutError when no frame comes within
// `timeout_ms` (the iterator stays usable), and the iteration ends when
// capture stops or the input is cleaned up, from any thread.
//
// frames() waits like capture_frame: with the interpreter lock held, unless
// vidmora.set_allow_threads(True), asking the signal handlers at least every
// 20 ms, so that Ctrl-C interrupts it. aframes() does not wait at all: when
// no frame is queued it has the running event loop watch the stream's
// wake-up descriptor (loop.add_reader), which the card's thread makes
// readable, and takes the frame when the awaiting task resumes; a task
// cancelled meanwhile leaves the frame queued and the loop without the
// reader. Only one task at a time may await one async iterator.
#pragma once

#include <chrono>
#include <memory>

#include "bindings.h"
#include "input/decklink_input.h"

namespace vidmora {

// Made by frames() and aframes() only (no constructor of their own).
struct FrameIterator {
    std::shared_ptr<DeckLink::FrameStream> stream;  // null once the iteration ended
    std::chrono::milliseconds timeout{0};
    bool latest = false;
};

struct AsyncFrameIterator {
    std::shared_ptr<DeckLink::FrameStream> stream;  // null once the iteration ended
    std::chrono::milliseconds timeout{0};
    bool latest = false;
    bool waiting = false;  // a task awaits a frame of it
};

// One awaited step of an AsyncFrameIterator: the awaitable that __anext__
// returns, and its own iterator. Each time the awaiting task runs it, it
// takes a frame (the step's result) or, when none is queued, hands the task
// a future that the stream's descriptor or the deadline completes.
struct FrameWait {
    py::object owner;  // the AsyncFrameIterator
    py::object loop;
    double deadline = 0.0;  // on the loop's clock
    py::object future;      // while the task waits for it
    py::object timer;
    int fd = -1;
};

void add_frame_iterators(py::module_& m, py::class_<DeckLink::DeckLinkInput>& input);

}  // namespace vidmora

VIDMORA_CONSTRUCTED_ONLY(vidmora::FrameIterator, type_caster_base<vidmora::FrameIterator>)
VIDMORA_CONSTRUCTED_ONLY(vidmora::AsyncFrameIterator, type_caster_base<vidmora::AsyncFrameIterator>)
VIDMORA_CONSTRUCTED_ONLY(vidmora::FrameWait, type_caster_base<vidmora::FrameWait>)
