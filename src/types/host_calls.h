// The lock that serialises the calls program threads make on one device
// object.
//
// While every call holds the interpreter lock, two calls on one object never
// overlap. Calls that let go of it (the bindings' opt-in) can, so each device
// object has a HostCalls that the bindings hold for the whole of every call.
// It is recursive: a signal handler run from inside a wait, on the waiting
// thread, may call the same object again.
//
// A child made by fork() inherits the lock as it was at the fork; a thread of
// the parent that held it is not in the child and would never let it go.
// There the lock is taken only when it is free (see inherited()).
//
// A call that finds the lock busy may wait for as long as the other call
// runs (a wait of its own): it waits in slices and asks its interrupt check
// between them, as the methods' own waits do.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "interrupt.h"
#include "sdk/process_claim.h"

namespace DeckLink {

class HostCalls {
public:
    HostCalls() noexcept : generation_(vidmora::sdk::process_generation()) {}
    HostCalls(const HostCalls&) = delete;
    HostCalls& operator=(const HostCalls&) = delete;

    std::recursive_timed_mutex& mutex() noexcept { return mutex_; }
    // Set by the first `with` block that enters the object; an object is
    // entered once (leaving the block cleans it up).
    std::atomic<bool> entered{false};
    // True in a child made by fork() from the process that made the object.
    bool inherited() const noexcept { return generation_ != vidmora::sdk::process_generation(); }

private:
    std::recursive_timed_mutex mutex_;
    const std::uint64_t generation_;
};

// One call's hold on a HostCalls.
using HostCallLock = std::unique_lock<std::recursive_timed_mutex>;

// Takes `lock` (which does not hold its mutex), asking `interrupted` at
// least every kInterruptSlice while it waits; when the check says stop,
// throws WaitInterrupted without the lock. A null check waits for good.
inline void take_host_lock(HostCallLock& lock, InterruptCheck interrupted) {
    if (!interrupted) {
        lock.lock();
        return;
    }
    while (!lock.try_lock_for(kInterruptSlice)) {
        if (interrupted()) throw WaitInterrupted();
    }
}

}  // namespace DeckLink
