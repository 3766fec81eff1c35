#include "host_call.h"

namespace vidmora {

namespace {
std::atomic<bool> threads_allowed{false};
}  // namespace

bool allow_threads() noexcept { return threads_allowed.load(std::memory_order_relaxed); }
void set_allow_threads(bool allow) noexcept { threads_allowed.store(allow, std::memory_order_relaxed); }

HostCall::HostCall(DeckLink::HostCalls& calls, bool may_release) {
    // Messages the card's threads reported since the last call.
    deliver_messages();
    const bool release = may_release && allow_threads();
    lock_ = DeckLink::HostCallLock(calls.mutex(), std::try_to_lock);
    // In a child, a parent's thread may hold it for ever: go on without it
    // then. Otherwise busy means another thread's call, which may need the
    // interpreter lock before it ends.
    if (!lock_ && !calls.inherited()) {
        try {
            py::gil_scoped_release waiting;
            DeckLink::take_host_lock(lock_, &signal_raised_without_lock);
        } catch (const DeckLink::WaitInterrupted&) {
            throw py::error_already_set();  // what the signal handler raised
        }
    }
    if (release) released_.emplace();
}

bool signal_raised_without_lock() {
    py::gil_scoped_acquire acquired;
    return PyErr_CheckSignals() != 0;
}

}  // namespace vidmora
