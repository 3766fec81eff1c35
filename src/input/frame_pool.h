// Byte blocks for captured frames, recycled from frame to frame. A block goes
// back to its pool when its last holder (the input's slot, a CapturedFrame,
// a memoryview of it) lets go, so a steady capture does not ask the system
// for fresh memory, and fault in its pages, for every frame.
//
// A pool inherited by a child made by fork() is left alone there: the card's
// thread of the parent may have held its lock, or been changing its list of
// free blocks, at the moment of the fork. In the child, copies get fresh
// blocks, blocks given back are freed, and the list is never touched.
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
    FramePool();
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // A block holding a copy of the `size` bytes at `bytes` (one pass over
    // them). Throws std::bad_alloc when no memory can be had.
    SharedBytes copy(const std::uint8_t* bytes, std::size_t size);

    // Frees the blocks kept for reuse.
    void clear() noexcept;

private:
    using Block = SharedBytes::Block;
    void give(Block* block) noexcept;
    // True in a child made by fork() from the process that made the pool.
    bool inherited() const noexcept;

    // Enough for the slot, the frame being copied, the caller's record and
    // one more record the caller keeps (the frame before, to compare with):
    // with fewer, a program that keeps the previous frame frees a block and
    // faults a fresh one in at every capture, which at 2160p costs more than
    // a frame period.
    static constexpr std::size_t kKeep = 4;
    std::mutex mutex_;
    // Let go without being destroyed by an inherited pool.
    std::unique_ptr<std::vector<std::unique_ptr<Block>>> free_;
    const std::uint64_t generation_;
};

}  // namespace DeckLink
