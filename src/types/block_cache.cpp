#include "types/block_cache.h"

#include <malloc.h>

#include <cstdlib>

namespace vidmora {

BlockCache::~BlockCache() { clear(); }

void* BlockCache::take(std::size_t size) noexcept {
    if (size >= kMinBytes) {
        std::lock_guard<std::mutex> hold(lock_);
        // The newest block of that size: the one most likely still in the cache lines.
        for (int i = count_ - 1; i >= 0; --i) {
            if (blocks_[i].size != size || ::malloc_usable_size(blocks_[i].p) < size) continue;
            void* p = blocks_[i].p;
            for (int j = i; j + 1 < count_; ++j) blocks_[j] = blocks_[j + 1];
            --count_;
            bytes_ -= size;
            return p;
        }
    }
    if (size >= kMinBytes) {
        // On a cache line: the C library's large blocks start 16 bytes into
        // a page, which splits every other 32-byte store of a kernel across
        // two lines.
        return std::aligned_alloc(kAlignment, (size + kAlignment - 1) / kAlignment * kAlignment);
    }
    return std::malloc(size);
}

void BlockCache::give(void* p, std::size_t size) noexcept {
    if (p == nullptr) return;
    if (size < kMinBytes || size > kMaxBytes) {
        std::free(p);
        return;
    }
    void* drop[kMaxBlocks];
    int dropped = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        int first = 0;
        while (count_ - first == kMaxBlocks || bytes_ + size > kMaxBytes) {
            drop[dropped++] = blocks_[first].p;
            bytes_ -= blocks_[first].size;
            ++first;
        }
        for (int j = first; j < count_; ++j) blocks_[j - first] = blocks_[j];
        count_ -= first;
        blocks_[count_++] = Block{p, size};
        bytes_ += size;
    }
    for (int i = 0; i < dropped; ++i) std::free(drop[i]);  // unmapping outside the lock
}

void BlockCache::clear() noexcept {
    Block drop[kMaxBlocks];
    int dropped;
    {
        std::lock_guard<std::mutex> hold(lock_);
        dropped = count_;
        for (int i = 0; i < count_; ++i) drop[i] = blocks_[i];
        count_ = 0;
        bytes_ = 0;
    }
    for (int i = 0; i < dropped; ++i) std::free(drop[i].p);
}

std::size_t BlockCache::kept_bytes() const noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    return bytes_;
}

BlockCache& frame_blocks() noexcept {
    // Never destroyed: arrays may give their blocks back while the
    // interpreter shuts down, after static destructors would have run.
    static BlockCache* cache = new BlockCache;
    return *cache;
}

}  // namespace vidmora
