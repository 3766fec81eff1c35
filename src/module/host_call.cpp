#include "host_call.h"

namespace vidmora {

namespace {
std::atomic<bool> threads_allowed{false};
}  // namespace

bool allow_threads() noexcept { return threads_allowed.load(std::memory_order_relaxed); }
void set_allow_threads(bool allow) noexcept { threads_allowed.store(allow, std::memory_order_relaxed); }

HostCall::HostCall(DeckLink::HostCalls& calls, bool may_release) {
    std::recursive_mutex& mutex = calls.mutex();
    const bool release = may_release && allow_threads();
    if (calls.inherited()) {
        // A parent's thread may hold it for ever: go on without it then.
        lock_ = std::unique_lock(mutex, std::try_to_lock);
        if (release) released_.emplace();
        return;
    }
    if (release) {
        released_.emplace();
        lock_ = std::unique_lock(mutex);
        return;
    }
    lock_ = std::unique_lock(mutex, std::try_to_lock);
    if (!lock_) {
        // Busy: another thread's call, which may need the interpreter lock
        // before it ends.
        py::gil_scoped_release waiting;
        lock_.lock();
    }
}

bool signal_raised_without_lock() {
    py::gil_scoped_acquire acquired;
    return PyErr_CheckSignals() != 0;
}

}  // namespace vidmora
