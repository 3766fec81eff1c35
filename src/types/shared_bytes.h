// An immutable, reference-counted block of bytes. Copies share the block;
// whoever still holds a copy (a record, or a view handed out of it) keeps the
// bytes alive, and nobody can change them once they are in the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace DeckLink {

class SharedBytes {
public:
    using Block = std::vector<std::uint8_t>;

    SharedBytes() = default;
    // Takes over the vector's storage; no bytes are copied.
    explicit SharedBytes(Block&& bytes)
        : block_(bytes.empty() ? nullptr : std::make_shared<const Block>(std::move(bytes))) {}

    // Shares a block made elsewhere (for example one that goes back to a pool
    // when its last holder lets go); an empty or null block gives no bytes.
    explicit SharedBytes(std::shared_ptr<const Block> block) noexcept
        : block_(block && !block->empty() ? std::move(block) : nullptr) {}

    const std::uint8_t* data() const noexcept { return block_ ? block_->data() : nullptr; }
    std::size_t size() const noexcept { return block_ ? block_->size() : 0; }
    bool empty() const noexcept { return size() == 0; }

    // The block itself, for a holder that must outlive this record.
    std::shared_ptr<const Block> block() const noexcept { return block_; }

private:
    std::shared_ptr<const Block> block_;
};

}  // namespace DeckLink
