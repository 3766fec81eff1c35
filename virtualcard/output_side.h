// Shared by the output side's files: the card's frame buffers and frames,
// and what the card does with a frame it shows.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "card.h"

namespace vidmora::virtualcard {

struct FreeBuffer {
    void operator()(std::uint8_t* p) const noexcept;
};
using Buffer = std::unique_ptr<std::uint8_t[], FreeBuffer>;

// Frame buffers of one device, reused from frame to frame as a card driver
// reuses its buffers. A buffer comes back when its frame is destroyed.
class BufferPool {
public:
    // Throws std::bad_alloc when there is no memory for a new buffer.
    Buffer take(std::size_t size);
    void give(std::size_t size, Buffer buffer);

private:
    static constexpr std::size_t kKeep = 4;
    std::mutex mutex_;
    std::vector<std::pair<std::size_t, Buffer>> free_;
};

// Copies of displayed frames' bytes (the card's recording, a loopback's
// signal), in blocks reused once their last holder lets go: faulting in the
// fresh pages of a 4K frame costs many times the copy itself. Blocks are
// given back from any thread.
class RecordPool : public std::enable_shared_from_this<RecordPool> {
public:
    // A block holding a copy of the `size` bytes at `bytes`. Throws
    // std::bad_alloc.
    std::shared_ptr<const std::vector<std::uint8_t>> copy(const std::uint8_t* bytes, std::size_t size);
    // Makes blocks of `size` bytes ready (their memory resident) until the
    // pool keeps as many as it ever keeps. Throws std::bad_alloc.
    void reserve(std::size_t size);

private:
    void give(std::vector<std::uint8_t>* block) noexcept;
    // The recording's steady state gives back one block per frame taken; a
    // loopback holds one in its signal and one in the frame being delivered.
    static constexpr std::size_t kKeep = 4;
    std::mutex mutex_;
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> free_;
};

// When the device's displayed bytes are copied (recording, a loopback),
// readies the copies' blocks for frames of `size` bytes, as a card
// allocates its buffers when the program makes its frames rather than when
// it shows them. Never throws: without memory, blocks come when needed.
void reserve_copies(DeviceState& device, std::size_t size) noexcept;

// A new frame of the card (count 1). Throws std::bad_alloc.
IDeckLinkMutableVideoFrame* make_video_frame(int device, std::shared_ptr<BufferPool> pool, long width, long height,
                                             long row_bytes, BMDPixelFormat format, BMDFrameFlags flags);

// How a frame came to be shown.
struct ShowInfo {
    bool on_card_thread = false;
    bool scheduled = false;
    std::int64_t display_time = 0, display_duration = 0, time_scale = 0;
    // The sound played with the frame, if any.
    std::shared_ptr<const AudioBlock> audio;
};

// Shows a frame: reads it as the card does (geometry, metadata, timecode,
// bytes), records it in the device's history and hands it to the display
// listeners (loopback). Returns the displayed-frame sequence number.
std::uint64_t show_frame(DeviceState& device, IDeckLinkVideoFrame* frame, const ShowInfo& info);

// After showing: the card keeps the frame as the one on screen
// (keep_last_frame) or lets it go.
void keep_or_release(DeviceState& device, ProgramRef<IDeckLinkVideoFrame> frame);

}  // namespace vidmora::virtualcard
