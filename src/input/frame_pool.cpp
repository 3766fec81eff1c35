#include "frame_pool.h"

#include <utility>

#include "sdk/process_claim.h"
#include "types/huge_pages.h"

namespace DeckLink {

FramePool::FramePool()
    : free_(std::make_unique<std::vector<std::unique_ptr<Block>>>()),
      generation_(vidmora::sdk::process_generation()) {}

FramePool::~FramePool() {
    // In a child, the list may be half changed: it is left as it is.
    if (inherited()) (void)free_.release();
}

bool FramePool::inherited() const noexcept { return generation_ != vidmora::sdk::process_generation(); }

SharedBytes FramePool::copy(const std::uint8_t* bytes, std::size_t size) {
    std::unique_ptr<Block> block;
    if (!inherited()) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Prefer a block of the same size, else one that is large enough.
        auto pick = free_->end();
        for (auto it = free_->begin(); it != free_->end(); ++it) {
            if ((*it)->size() == size) {
                pick = it;
                break;
            }
            if (pick == free_->end() && (*it)->capacity() >= size) pick = it;
        }
        if (pick != free_->end()) {
            block = std::move(*pick);
            free_->erase(pick);
        }
    }
    if (!block) block = std::make_unique<Block>(vidmora::huge_page_block(size));
    // Within the capacity this copies in place, without a new allocation.
    block->assign(bytes, bytes + size);
    // Should making the shared block fail, the deleter still takes the block back.
    std::shared_ptr<const Block> shared(block.release(), [pool = shared_from_this()](const Block* b) {
        pool->give(const_cast<Block*>(b));
    });
    return SharedBytes(std::move(shared));
}

void FramePool::give(Block* block) noexcept {
    std::unique_ptr<Block> owned(block);
    if (inherited()) return;
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_->size() < kKeep) free_->push_back(std::move(owned));
    } catch (...) {
    }
    // A block not kept is freed here, outside the lock.
}

void FramePool::clear() noexcept {
    if (inherited()) return;
    std::vector<std::unique_ptr<Block>> spare;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        spare.swap(*free_);
    }
}

}  // namespace DeckLink
