// Transparent huge pages for a large block of memory about to be touched for
// the first time.
//
// Faulting in the 4 KiB pages of a fresh 2160p frame costs many times the
// copy of its bytes; where the kernel gives huge pages on request
// (transparent_hugepage=madvise), asking for them first makes the first
// touch cheap. Advice only: a failure changes nothing.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vidmora {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Advises huge pages for the whole 2 MiB pages inside [p, p + size).
inline void advise_huge_pages(void* p, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
    if (size < 2 * kHugePage) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
    const std::uintptr_t last = (begin + size) / kHugePage * kHugePage;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)size;
#endif
}

// A new block of `size` bytes, its memory advised for huge pages before it
// is first touched. Throws std::bad_alloc.
inline std::vector<std::uint8_t> huge_page_block(std::size_t size) {
    std::vector<std::uint8_t> block;
    block.reserve(size);
    advise_huge_pages(block.data(), size);
    return block;
}

}  // namespace vidmora
