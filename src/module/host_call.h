// Calls that let other Python threads run, as an opt-in.
//
// By default every call holds the interpreter lock from start to end. After
// vidmora.set_allow_threads(True), the waits of the device methods
// (capture_frame, display_frame, the scheduled playback calls) and the pixel
// loops of the conversion functions run without it, so that another Python
// thread can work meanwhile.
//
// Every method of a device object holds the object's HostCalls for the whole
// call, so that two threads never work on one object at once, with one
// exception: capture_frame, running without the interpreter lock, lets its
// input go for its wait (lock_to_let_go), so that a stop_capture or cleanup
// from another thread can end that wait. The lock is always waited for
// without the interpreter lock held: the call that holds it may need the
// interpreter lock before it lets go (to run signal handlers between slices
// of a wait), and a thread blocked on the object with the interpreter lock
// in hand would wait for ever. The wait goes in slices, with the signal
// handlers run between them, so that Ctrl-C raises KeyboardInterrupt in the
// waiting thread while the other call goes on.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "bindings.h"
#include "log_delivery.h"
#include "types/host_calls.h"

namespace vidmora {

// vidmora.set_allow_threads / get_allow_threads.
bool allow_threads() noexcept;
void set_allow_threads(bool allow) noexcept;

// Runs `f` without the interpreter lock when the opt-in is on, else with it.
// `f` must not touch Python objects (the arrays it reads or writes are kept
// alive by the caller).
template <class F>
decltype(auto) pixel_loop(F&& f) {
    if (!allow_threads()) return std::forward<F>(f)();
    py::gil_scoped_release released;
    return std::forward<F>(f)();
}

// One call on a device object: holds its HostCalls, and, for a call that may
// wait (`may_release`) while the opt-in is on, runs without the interpreter
// lock. In a child made by fork(), an inherited lock is taken only if free.
// Raises what a signal handler raised while the lock was waited for.
class HostCall {
public:
    HostCall(DeckLink::HostCalls& calls, bool may_release);
    HostCall(const HostCall&) = delete;
    HostCall& operator=(const HostCall&) = delete;
    // True when the call runs without the interpreter lock.
    bool released() const noexcept { return released_.has_value(); }
    // The hold on the object for a method that lets it go while it waits,
    // so that other threads can call the object meanwhile: only for a call
    // without the interpreter lock (with it, no other thread runs). Null
    // otherwise.
    DeckLink::HostCallLock* lock_to_let_go() noexcept {
        return released() && lock_.owns_lock() ? &lock_ : nullptr;
    }

private:
    // Destroyed in reverse order: the object is let go before the
    // interpreter lock is taken back, and the messages of the call are
    // handed on last, with the lock (log_delivery.h).
    MessageDelivery delivery_;
    std::optional<py::gil_scoped_release> released_;
    DeckLink::HostCallLock lock_;
};

// The interrupt check of a wait that runs without the interpreter lock: takes
// it to run the handlers of signals that arrived.
bool signal_raised_without_lock();

// A method bound so that each call is a HostCall; `Release` for the methods
// that may wait.
template <bool Release = false, class C, class R, class... A>
auto host_method(R (C::*method)(A...)) {
    return [method](C& self, A... args) -> R {
        HostCall call(self.host_calls, Release);
        return (self.*method)(std::forward<A>(args)...);
    };
}

}  // namespace vidmora
