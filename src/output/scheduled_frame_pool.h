// ScheduledFramePool: the card frames of one run of scheduled playback, and
// the completion callback the card reports them back to.
//
// A pool frame is free (the program may fill it), taken (being filled by the
// program) or queued (scheduled; the card has it). The card's completion
// callback runs on the card's own thread: it only takes the pool's mutex,
// counts the result and marks the frame free again. It never calls into
// Python nor into the card.
//
// The object is counted like the card's objects: the output holds one
// reference and the card holds another while it is the output's completion
// callback, so a card that reports a frame after the program gave up waiting
// for it still reaches a live object.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sdk/decklink_api.h"
#include "sdk/ref.h"
#include "types/interrupt.h"
#include "types/records.h"

namespace DeckLink {

class ScheduledFramePool final : public vidmora::sdk::IDeckLinkVideoOutputCallback {
public:
    using HRESULT = vidmora::sdk::HRESULT;
    using ULONG = vidmora::sdk::ULONG;
    using Clock = std::chrono::steady_clock;

    // Reference count 1 (the creator's).
    ScheduledFramePool() noexcept = default;
    ScheduledFramePool(const ScheduledFramePool&) = delete;
    ScheduledFramePool& operator=(const ScheduledFramePool&) = delete;

    // IUnknown.
    HRESULT QueryInterface(vidmora::sdk::REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IDeckLinkVideoOutputCallback, on the card's thread.
    HRESULT ScheduledFrameCompleted(vidmora::sdk::IDeckLinkVideoFrame* frame,
                                    vidmora::sdk::BMDOutputFrameCompletionResult result) override;
    HRESULT ScheduledPlaybackHasStopped() override;

    // --- The program's side ---------------------------------------------------

    // A free frame of `bytes` (its buffer) joins the pool; the pool keeps the
    // reference.
    void add(vidmora::sdk::Ref<vidmora::sdk::IDeckLinkMutableVideoFrame> frame, std::uint8_t* bytes);
    std::size_t size() const noexcept { return slots.size(); }

    // A free frame, taken for the caller to fill: its index, or -1 when none
    // came free by `deadline` or the pool was closed. While it waits,
    // `interrupted` is asked at least every kInterruptSlice with no lock
    // held; when it says stop, the wait throws WaitInterrupted and nothing is
    // taken.
    int take(Clock::time_point deadline, InterruptCheck interrupted);
    vidmora::sdk::IDeckLinkMutableVideoFrame* frame(int index) const noexcept { return slots[index].frame.get(); }
    std::uint8_t* bytes(int index) const noexcept { return slots[index].bytes; }
    // The taken frame goes to the card as `sent` (the frame itself or a
    // wrapper of it: the pointer the card will report), and counts as
    // scheduled. Called before the card is asked, as the card may complete
    // the frame before it answers.
    void queue(int index, vidmora::sdk::IDeckLinkVideoFrame* sent);
    // The card refused the frame (no longer counted as scheduled), or the
    // caller did not send it: it is free again.
    void give_back(int index);

    // Waits until the card has returned every queued frame and, with
    // `and_stopped`, reported that playback stopped; false when that has not
    // happened by `deadline`.
    bool wait_all_returned(Clock::time_point deadline, bool and_stopped);
    // Frames the card has not returned.
    std::int64_t out() const;
    // Ends the pool's run: a wait in take() ends with nothing taken, and the
    // frames that are not with the card are let go. After a card that never
    // returned its frames, those stay referenced from here until the card
    // lets go of the callback.
    void release_free_frames();

    // The counts of this run at one moment (the record's count fields; the
    // stream's fields stay zero): each frame scheduled is queued or counted
    // in one of the card's results, so that `scheduled` is the sum of the
    // others.
    PlaybackStats counts() const;

    std::atomic<bool> stopped{false};  // the card said playback stopped

private:
    ~ScheduledFramePool() = default;  // only Release destroys the object

    enum class State { Free, Taken, Queued };
    struct Slot {
        vidmora::sdk::Ref<vidmora::sdk::IDeckLinkMutableVideoFrame> frame;
        std::uint8_t* bytes = nullptr;
        vidmora::sdk::IDeckLinkVideoFrame* sent = nullptr;  // while queued
        State state = State::Free;
    };

    int free_index_locked() const noexcept;

    std::vector<Slot> slots;  // fixed once playback starts
    mutable std::mutex mutex;
    std::condition_variable returned;
    PlaybackStats counted;  // `queued` is the frames the card has not returned
    bool closed = false;  // release_free_frames was called
    std::atomic<std::int32_t> ref_count{1};
};

}  // namespace DeckLink
