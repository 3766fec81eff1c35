// A small cache of large freed memory blocks, handed out again for
// requests of the same size.
//
// A program converting frame after frame frees each output before it asks
// for the next one of the same size. Blocks above the C library's mapping
// threshold (32 MiB in glibc: a 2160p frame of 16-bit R'G'B' is 50 MB)
// come as fresh pages from the kernel every time, and faulting in and
// zeroing them costs more than the conversion that fills them. Kept here,
// the next frame gets the pages already in place.
//
// Bounded: only blocks of at least kMinBytes are kept, at most kMaxBlocks
// of them and kMaxBytes in all; the oldest go first when a new one does not
// fit. A block is handed out again only for a request of the size it was
// given back with and never when the C library says it is smaller than
// that. Blocks come from aligned_alloc (on a 64-byte cache line) or malloc
// and go back to free.
#pragma once

#include <cstddef>
#include <mutex>

namespace vidmora {

class BlockCache {
public:
    static constexpr std::size_t kMinBytes = std::size_t{1} << 20;
    static constexpr int kMaxBlocks = 4;
    static constexpr std::size_t kMaxBytes = std::size_t{512} << 20;
    static constexpr std::size_t kAlignment = 64;  // of the blocks take allocates

    BlockCache() = default;
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;
    ~BlockCache();

    // A kept block of `size` bytes, else a new one (nullptr when that
    // fails): from aligned_alloc for kMinBytes or more, else malloc.
    void* take(std::size_t size) noexcept;
    // Keeps p (a block from take or malloc of `size` bytes), or frees it.
    void give(void* p, std::size_t size) noexcept;
    // Frees every kept block.
    void clear() noexcept;
    // The bytes of the blocks kept now.
    std::size_t kept_bytes() const noexcept;

private:
    struct Block {
        void* p;
        std::size_t size;
    };
    mutable std::mutex lock_;
    Block blocks_[kMaxBlocks]{};  // oldest first
    int count_ = 0;
    std::size_t bytes_ = 0;
};

// The cache of the module's output frames.
BlockCache& frame_blocks() noexcept;

}  // namespace vidmora
