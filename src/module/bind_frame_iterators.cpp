/*
 * Lets Python iterate over captured frames, either blocking or under asyncio. Both iterators hold
 * a share of a FrameStream opened from the input; the blocking one waits inside the stream, while
 * the asynchronous one polls it and lets the event loop watch its wake descriptor. An await runs
 * through FrameWait: step takes a frame if there is one, else arm yields a future that the
 * descriptor or a timer completes, and the task then calls step again. When the stream ends, the
 * iterator drops it, so later calls stop at once.
 */
#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>

#include "frame_iterators.h"
#include "host_call.h"
#include "log_delivery.h"

namespace vidmora {

using namespace DeckLink;

namespace {

using Taken = FrameStream::Taken;

// The Python error must be set first: error_already_set takes over whichever error is pending when
// it is constructed.
[[noreturn]] void raise_timeout(std::chrono::milliseconds timeout) {
    PyErr_Format(PyExc_TimeoutError, "no frame within %lld ms", static_cast<long long>(timeout.count()));
    throw py::error_already_set();
}

// Without a value this ends an iteration. With one it finishes an await, because Python takes the
// result of an await expression from the StopIteration that __next__ raises.
[[noreturn]] void raise_stop(PyObject* type, const py::object& value = py::object()) {
    if (value) {
        // The value as the exception's one argument, whatever its type.
        PyErr_SetObject(type, py::reinterpret_borrow<py::object>(type)(value).ptr());
    } else {
        PyErr_SetNone(type);
    }
    throw py::error_already_set();
}

// The HostCall covers only the opening and ends with the inner block, before a null stream is
// turned into a RuntimeError.
std::shared_ptr<FrameStream> open_stream(DeckLinkInput& input) {
    std::shared_ptr<FrameStream> stream;
    {
        HostCall call(input.host_calls, false);
        stream = input.open_stream();
    }
    if (!stream) throw std::runtime_error("Input not enabled");
    return stream;
}

py::object next_frame(FrameIterator& self) {
    MessageDelivery delivery;
    // Held here: another thread may end the iteration meanwhile.
    const std::shared_ptr<FrameStream> stream = self.stream;
    if (!stream) raise_stop(PyExc_StopIteration);
    // The settings are copied while the interpreter lock is still held, so the wait does not read
    // the iterator without it.
    const bool latest = self.latest;
    const std::chrono::milliseconds timeout = self.timeout;
    CapturedFrame frame;
    Taken taken = Taken::Empty;
    try {
        // The signal check has to match the lock: while it is released, the variant made for
        // running without it is passed. Leaving the block takes the lock back, on an exception
        // too, before Python objects are touched again.
        if (allow_threads()) {
            py::gil_scoped_release released;
            taken = stream->wait(frame, latest, timeout, &signal_raised_without_lock);
        } else {
            taken = stream->wait(frame, latest, timeout, &signal_raised);
        }
    } catch (const WaitInterrupted&) {
        throw py::error_already_set();  // what the signal handler raised
    }
    if (taken == Taken::Ended) {
        self.stream.reset();
        raise_stop(PyExc_StopIteration);
    }
    // A timeout keeps the stream, so the caller may catch the error and ask for the next frame
    // again.
    if (taken == Taken::Empty) raise_timeout(self.timeout);
    return py::cast(std::move(frame));
}

// Takes the future's reader and timer off the loop; the owner may be
// awaited again.
void disarm(FrameWait& w, AsyncFrameIterator& owner) {
    // A descriptor of -1 and an empty timer mark a wait that is not armed, so the second call,
    // from step after the done callback, finds nothing to remove.
    if (w.fd >= 0) {
        // The loop must forget the descriptor before unwatch may close it; a closed number can be
        // reused for something else.
        w.loop.attr("remove_reader")(w.fd);
        // A stream closed meanwhile closes its descriptor now.
        if (owner.stream) owner.stream->unwatch();
    }
    if (w.timer) w.timer.attr("cancel")();
    w.timer = py::object();
    w.fd = -1;
    owner.waiting = false;
}

py::object arm(const py::object& self, FrameWait& w, AsyncFrameIterator& owner) {
    // An event loop keeps one reader per descriptor, so a second waiter would replace the first
    // one's callback and leave it waiting until its deadline.
    if (owner.waiting) throw std::runtime_error("another task is awaiting a frame of this iterator");
    const std::shared_ptr<FrameStream> stream = owner.stream;
    const int fd = stream->wake_fd();
    if (fd < 0) {
        PyErr_SetFromErrno(PyExc_OSError);
        throw py::error_already_set();
    }
    py::object future = w.loop.attr("create_future")();
    // The descriptor is drained because the loop calls the reader again as long as it stays
    // readable. The done test is needed since set_result raises on a future already completed or
    // cancelled.
    w.loop.attr("add_reader")(fd, py::cpp_function([stream, future] {
        stream->drain_wake_fd();
        if (!py::bool_(future.attr("done")())) future.attr("set_result")(true);
    }));
    w.fd = fd;
    owner.waiting = true;
    // The deadline is an absolute loop time, so waking without a frame and arming again does not
    // extend it: a wait due at 51.0 that wakes empty at 50.4 is still due at 51.0.
    w.timer = w.loop.attr("call_at")(w.deadline, py::cpp_function([future] {
        if (!py::bool_(future.attr("done")())) future.attr("set_result")(false);
    }));
    // However it ends (a frame, the deadline, a cancel), the reader and the
    // timer go at once.
    py::object wait = self;
    // The callback holds both Python objects, which keeps the references inside disarm valid even
    // if a cancelled task has already dropped them.
    py::object keep = w.owner;
    future.attr("add_done_callback")(py::cpp_function([wait, keep](const py::object&) {
        disarm(wait.cast<FrameWait&>(), keep.cast<AsyncFrameIterator&>());
    }));
    // A task accepts a yielded future only with this flag set, as the future's own __await__ does;
    // without it the task fails with a RuntimeError.
    future.attr("_asyncio_future_blocking") = true;
    w.future = future;
    return future;
}

// Each call either returns a future for the task to sleep on or ends the await by raising:
// StopIteration with a frame, StopAsyncIteration at the end, TimeoutError at the deadline.
py::object step(const py::object& self) {
    MessageDelivery delivery;
    FrameWait& w = self.cast<FrameWait&>();
    AsyncFrameIterator& owner = w.owner.cast<AsyncFrameIterator&>();
    if (w.future && !w.future.is_none()) {
        // The task resumed: the future has its result (a cancel is thrown
        // into the task instead).
        const bool ready = py::bool_(w.future.attr("result")());
        // Cleared so that the next call does not read this result again. A true result says only
        // that the descriptor fired; the frame itself is still to be taken below.
        w.future = py::none();
        disarm(w, owner);
        if (!ready) raise_timeout(owner.timeout);
    }
    if (!owner.stream) raise_stop(PyExc_StopAsyncIteration);
    CapturedFrame frame;
    // raise_stop does not return, so the first two cases cannot fall through; only an empty stream
    // goes on to arm.
    switch (owner.stream->take(frame, owner.latest)) {
        case Taken::Frame:
            raise_stop(PyExc_StopIteration, py::cast(std::move(frame)));
        case Taken::Ended:
            owner.stream->close_wake_fd();
            owner.stream.reset();
            raise_stop(PyExc_StopAsyncIteration);
        case Taken::Empty:
            break;
    }
    return arm(self, w, owner);
}

// __iter__, __aiter__, __await__: the object itself, a made one only.
template <class T>
py::object itself(const py::object& self) {
    static_cast<void>(self.cast<const T&>());
    return self;
}

}  // namespace

void add_frame_iterators(py::module_& m, py::class_<DeckLinkInput>& input) {
    py::class_<FrameIterator>(m, "FrameIterator")
        .def("__iter__", &itself<FrameIterator>)
        .def("__next__", &next_frame);

    py::class_<FrameWait>(m, "FrameWait")
        .def("__await__", &itself<FrameWait>)
        .def("__iter__", &itself<FrameWait>)
        .def("__next__", &step);

    py::class_<AsyncFrameIterator>(m, "AsyncFrameIterator")
        .def("__aiter__", &itself<AsyncFrameIterator>)
        .def("__anext__", [](const py::object& self) {
            const auto& owner = self.cast<const AsyncFrameIterator&>();
            py::object loop = py::module_::import("asyncio").attr("get_running_loop")();
            FrameWait w;
            w.owner = self;
            // The deadline is fixed once per __anext__ call: 1500 ms at loop time 20.0 gives 21.5.
            // A negative timeout counts as 0.
            w.deadline = py::float_(loop.attr("time")()).cast<double>() +
                         static_cast<double>(std::max<std::int64_t>(owner.timeout.count(), 0)) / 1000.0;
            w.loop = std::move(loop);
            w.future = py::none();
            return w;
        });

    input
        .def(
            "frames",
            [](DeckLinkInput& self, std::int32_t timeout_ms, bool latest) {
                // The stream is opened when frames() is called, so an input that is not enabled
                // raises there and not at the first frame.
                return FrameIterator{open_stream(self), std::chrono::milliseconds(timeout_ms), latest};
            },
            "Iterate over the captured frames, each a new CapturedFrame; latest=True skips queued frames for the "
            "newest. Raises TimeoutError when no frame comes within timeout_ms; ends when capture stops",
            py::arg("timeout_ms") = 1000, py::arg("latest") = false)
        .def(
            "aframes",
            [](DeckLinkInput& self, std::int32_t timeout_ms, bool latest) {
                return AsyncFrameIterator{open_stream(self), std::chrono::milliseconds(timeout_ms), latest};
            },
            "Asynchronous iterator over the captured frames for asyncio, with the meaning of frames()",
            py::arg("timeout_ms") = 1000, py::arg("latest") = false);
}

}  // namespace vidmora
