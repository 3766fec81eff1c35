#include "process_claim.h"

#include <pthread.h>

#include <atomic>

namespace vidmora::sdk {

namespace {

std::atomic<std::uint64_t> generation{0};

// Runs in the child, on its only thread, before fork() returns there.
void count_fork() noexcept { generation.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

std::uint64_t process_generation() noexcept {
    // Registered before the first generation is handed out, so every fork
    // that could separate an object from its references is counted.
    static const bool registered = ::pthread_atfork(nullptr, nullptr, count_fork) == 0;
    (void)registered;
    return generation.load(std::memory_order_relaxed);
}

}  // namespace vidmora::sdk
