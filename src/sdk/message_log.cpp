#include "message_log.h"

#include <pthread.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace vidmora::sdk {

namespace {

std::mutex log_mutex;
std::atomic<bool> any_kept{false};

// Never destroyed: a message may be reported after static destructors ran,
// at the end of the process.
std::deque<std::string>& kept() {
    static auto* const list = new std::deque<std::string>();
    return *list;
}

void lock_for_fork() noexcept { log_mutex.lock(); }
void unlock_in_parent() noexcept { log_mutex.unlock(); }
void unlock_in_child() noexcept {
    kept().clear();
    any_kept.store(false);
    log_mutex.unlock();
}

std::unique_lock<std::mutex> lock_log() {
    static const bool registered = ::pthread_atfork(lock_for_fork, unlock_in_parent, unlock_in_child) == 0;
    (void)registered;
    return std::unique_lock<std::mutex>(log_mutex);
}

}  // namespace

void keep_message(std::string_view message) noexcept {
    try {
        std::string text(message);
        const auto lock = lock_log();
        if (kept().size() >= kKeptMessages) kept().pop_front();
        kept().push_back(std::move(text));
        any_kept.store(true);
    } catch (...) {
        // No memory for it: the message stays on the standard error stream only.
    }
}

bool messages_kept() noexcept { return any_kept.load(); }

std::vector<std::string> take_messages() {
    std::deque<std::string> taken;
    {
        const auto lock = lock_log();
        taken.swap(kept());
        any_kept.store(false);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

}  // namespace vidmora::sdk
