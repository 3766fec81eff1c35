// Memory advice for the large arrays the conversions write.
#pragma once

#include <cstddef>

namespace vidmora::convert {

// Asks the kernel to back the whole 2 MiB pages inside a new output buffer of
// `bytes` bytes with transparent huge pages, before anything is written to
// it. A 3840x2160 frame spans thousands of 4 KiB pages: on first touch each
// is a page fault, and walking them costs TLB misses on every pass; huge
// pages take both away. Buffers below a few megabytes, and systems without
// the advice, are left as they are. Only a hint: nothing changes in the data.
void advise_large_output(void* data, std::size_t bytes) noexcept;

}  // namespace vidmora::convert
