// Byte blocks for captured frames, recycled from frame to frame. A block goes
// back to its pool when its last holder (the input's slot, a CapturedFrame,
// a memoryview of it) lets go, so a steady capture does not ask the system
// for fresh memory, and fault in its pages, for every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "types/shared_bytes.h"

namespace DeckLink {

class FramePool : public std::enable_shared_from_this<FramePool> {
public:
    // A block holding a copy of the `size` bytes at `bytes` (one pass over
    // them). Throws std::bad_alloc when no memory can be had.
    SharedBytes copy(const std::uint8_t* bytes, std::size_t size);

    // Frees the blocks kept for reuse.
    void clear() noexcept;

private:
    using Block = SharedBytes::Block;
    void give(Block* block) noexcept;

    // Enough for the slot, the caller's record and the frame being copied.
    static constexpr std::size_t kKeep = 2;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Block>> free_;
};

}  // namespace DeckLink
