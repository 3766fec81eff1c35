#include "device_owners.h"

#include <pthread.h>

#include <map>
#include <mutex>
#include <utility>

#include "process_claim.h"

namespace vidmora::sdk {

namespace {

struct Record {
    std::uint64_t ticket = 0;      // the taking that owns it
    std::uint64_t generation = 0;  // the process it was taken in (process_claim.h)
    bool live = true;              // false: let go of with the card perhaps still running it
};

using Key = std::pair<int, std::int32_t>;

// Held for a few map operations by program threads only (never by a card
// thread). Held across fork() so that a child finds it unlocked and the map
// whole.
std::mutex owners_mutex;
std::uint64_t last_ticket = 0;

// Never destroyed: an object may let go of its device after static
// destructors ran, at the end of the process.
std::map<Key, Record>& records() {
    static auto* const map = new std::map<Key, Record>();
    return *map;
}

void lock_for_fork() noexcept { owners_mutex.lock(); }
void unlock_after_fork() noexcept { owners_mutex.unlock(); }

std::unique_lock<std::mutex> lock_owners() {
    static const bool registered = ::pthread_atfork(lock_for_fork, unlock_after_fork, unlock_after_fork) == 0;
    (void)registered;
    return std::unique_lock<std::mutex>(owners_mutex);
}

Key key_of(DeviceSide side, std::int32_t device) noexcept { return {static_cast<int>(side), device}; }

}  // namespace

DeviceHolder DeviceOwnership::take(std::int32_t device) noexcept {
    // A hold of this object's on another device is let go of as it stands:
    // the card may still run that one.
    if (ticket_ != 0 && device != device_) release(true);
    const DeviceHolder before = holder(device);
    const std::uint64_t generation = process_generation();
    const auto lock = lock_owners();
    device_ = device;
    ticket_ = ++last_ticket;
    try {
        records()[key_of(side_, device)] = Record{ticket_, generation, true};
    } catch (...) {
        // No record: the device counts as nobody's.
        ticket_ = 0;
    }
    return before;
}

void DeviceOwnership::release(bool left_running) noexcept {
    if (ticket_ == 0) return;
    const auto lock = lock_owners();
    const auto found = records().find(key_of(side_, device_));
    if (found != records().end() && found->second.ticket == ticket_) {
        if (left_running) {
            found->second.live = false;
        } else {
            records().erase(found);
        }
    }
    ticket_ = 0;
}

bool DeviceOwnership::lost() const noexcept {
    if (ticket_ == 0) return false;
    const auto lock = lock_owners();
    const auto found = records().find(key_of(side_, device_));
    return found == records().end() || found->second.ticket != ticket_;
}

DeviceHolder DeviceOwnership::holder(std::int32_t device) const noexcept {
    const std::uint64_t generation = process_generation();
    const auto lock = lock_owners();
    const auto found = records().find(key_of(side_, device));
    if (found == records().end()) return DeviceHolder::Nobody;
    const Record& r = found->second;
    if (ticket_ != 0 && r.ticket == ticket_ && device == device_) return DeviceHolder::Self;
    return r.live && r.generation == generation ? DeviceHolder::Live : DeviceHolder::Left;
}

}  // namespace vidmora::sdk
