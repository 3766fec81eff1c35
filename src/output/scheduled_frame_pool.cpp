/*
 * Lends card frames to the program and takes them back from the card, counting how each one ended.
 * A frame goes round through take(), queue() and ScheduledFrameCompleted(), or returns early
 * through give_back(). The mutex keeps slot states and counts in step, and take() and
 * wait_all_returned() sleep on one condition variable with different conditions, which is why
 * wake-ups go to all waiters. release_free_frames() ends the run for good, as nothing reopens a
 * closed pool.
 */
#include "scheduled_frame_pool.h"

#include <algorithm>

namespace DeckLink {

namespace sdk = vidmora::sdk;

sdk::HRESULT ScheduledFramePool::QueryInterface(sdk::REFIID iid, void** out) {
    if (!out) return sdk::E_POINTER;
    if (iid == sdk::IUnknown::kIID || iid == sdk::IDeckLinkVideoOutputCallback::kIID) {
        *out = static_cast<sdk::IDeckLinkVideoOutputCallback*>(this);
        AddRef();
        return sdk::S_OK;
    }
    *out = nullptr;
    return sdk::E_NOINTERFACE;
}

sdk::ULONG ScheduledFramePool::AddRef() {
    return static_cast<sdk::ULONG>(ref_count.fetch_add(1, std::memory_order_relaxed) + 1);
}

sdk::ULONG ScheduledFramePool::Release() {
    const std::int32_t left = ref_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return static_cast<sdk::ULONG>(left);
}

sdk::HRESULT ScheduledFramePool::ScheduledFrameCompleted(sdk::IDeckLinkVideoFrame* frame,
                                                         sdk::BMDOutputFrameCompletionResult result) {
    {
        std::lock_guard lock(mutex);
        // Matches the pointer given to queue(), which may be a wrapper, so a comparison with the
        // slot's own frame could miss it. The pointer is only compared, never followed.
        auto slot = std::find_if(slots.begin(), slots.end(),
                                 [frame](const Slot& s) { return s.state == State::Queued && s.sent == frame; });
        // A frame this pool did not queue (or reported twice) is not counted.
        if (slot == slots.end()) return sdk::S_OK;
        slot->state = State::Free;
        slot->sent = nullptr;
        // Moving the frame from queued to one result keeps scheduled equal to the sum of the
        // others: with 5 scheduled, 2 queued and 3 completed, a drop leaves 1 queued, 3 completed
        // and 1 dropped.
        --counted.queued;
        switch (result) {
            case sdk::bmdOutputFrameCompleted: ++counted.completed; break;
            case sdk::bmdOutputFrameDisplayedLate: ++counted.displayed_late; break;
            case sdk::bmdOutputFrameDropped: ++counted.dropped; break;
            default: ++counted.flushed; break;
        }
    }
    returned.notify_all();
    return sdk::S_OK;
}

sdk::HRESULT ScheduledFramePool::ScheduledPlaybackHasStopped() {
    {
        std::lock_guard lock(mutex);
        // Set under the mutex although it is atomic: otherwise the store and the notify could fall
        // between a waiter's test and its sleep, and the wake-up would be lost.
        stopped.store(true);
    }
    returned.notify_all();
    return sdk::S_OK;
}

void ScheduledFramePool::add(sdk::Ref<sdk::IDeckLinkMutableVideoFrame> frame, std::uint8_t* bytes) {
    std::lock_guard lock(mutex);
    Slot slot;
    slot.frame = std::move(frame);
    slot.bytes = bytes;
    slots.push_back(std::move(slot));
}

int ScheduledFramePool::free_index_locked() const noexcept {
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].state == State::Free && slots[i].frame) return static_cast<int>(i);
    }
    return -1;
}

int ScheduledFramePool::take(Clock::time_point deadline, InterruptCheck interrupted) {
    std::unique_lock lock(mutex);
    const auto ready = [this] { return closed || free_index_locked() >= 0; };
    int index = -1;
    for (;;) {
        // A closed pool hands out nothing, not even a frame the card
        // returned after the close.
        if (closed) return -1;
        index = free_index_locked();
        if (index >= 0) break;
        const Clock::time_point now = Clock::now();
        // Tested after the search, so a free frame is taken even when the deadline has already
        // passed.
        if (now >= deadline) return -1;
        if (!interrupted) {
            returned.wait_until(lock, deadline, ready);
        } else {
            returned.wait_until(lock, std::min(deadline, now + kInterruptSlice), ready);
            if (!ready()) {
                // The card's callback needs the mutex to return a frame, so it is not held during
                // the check. The loop then starts over, as the pool may have been closed or
                // refilled meanwhile.
                lock.unlock();
                if (interrupted()) throw WaitInterrupted();
                lock.lock();
            }
        }
    }
    slots[index].state = State::Taken;
    return index;
}

void ScheduledFramePool::queue(int index, sdk::IDeckLinkVideoFrame* sent) {
    std::lock_guard lock(mutex);
    slots[index].state = State::Queued;
    slots[index].sent = sent;
    ++counted.queued;
    ++counted.scheduled;
}

void ScheduledFramePool::give_back(int index) {
    {
        std::lock_guard lock(mutex);
        Slot& slot = slots[index];
        // A queued frame was counted by queue(), so both counts are undone; a frame only taken was
        // never counted.
        if (slot.state == State::Queued) {
            --counted.queued;
            --counted.scheduled;
        }
        slot.state = State::Free;
        slot.sent = nullptr;
    }
    returned.notify_all();
}

bool ScheduledFramePool::wait_all_returned(Clock::time_point deadline, bool and_stopped) {
    std::unique_lock lock(mutex);
    return returned.wait_until(lock, deadline,
                               [this, and_stopped] { return counted.queued == 0 && (!and_stopped || stopped.load()); });
}

std::int64_t ScheduledFramePool::out() const {
    std::lock_guard lock(mutex);
    return counted.queued;
}

PlaybackStats ScheduledFramePool::counts() const {
    std::lock_guard lock(mutex);
    return counted;
}

void ScheduledFramePool::release_free_frames() {
    std::vector<sdk::Ref<sdk::IDeckLinkMutableVideoFrame>> going;
    {
        std::lock_guard lock(mutex);
        closed = true;
        for (Slot& slot : slots) {
            // Taken frames are let go as well, so a pointer got from frame() or bytes() must not
            // be relied on after this call.
            if (slot.state != State::Queued && slot.frame) {
                going.push_back(std::move(slot.frame));
                slot.bytes = nullptr;
            }
        }
    }
    returned.notify_all();
    // Released with the lock free: a card frame's release may take the card's
    // own locks.
    going.clear();
}

}  // namespace DeckLink
