// Access to the card API library, loaded on first use.
//
// The library is opened once per process through the dynamic loader by a
// fixed name of the module's own (kLibraryName), and its factory
// CreateDeckLinkIteratorInstance_0004 is looked up. The first attempt is
// final: when it fails, later calls fail too without trying again. The
// library is never unloaded. Concurrent first calls are safe.
#pragma once

#include "decklink_api.h"
#include "ref.h"

namespace vidmora::sdk {

// The name passed to the dynamic loader. The dynamic loader also finds a
// library of this soname that the process has already loaded from elsewhere.
#if defined(__APPLE__)
inline constexpr const char* kLibraryName = "libvidmora_cardapi.1.dylib";
#else
inline constexpr const char* kLibraryName = "libvidmora_cardapi.so.1";
#endif

// True when the library and its factory were found (loads on first call).
bool library_available() noexcept;

// A new device iterator, or null when the library or its factory is missing
// or the factory made none.
Ref<IDeckLinkIterator> create_iterator() noexcept;

}  // namespace vidmora::sdk
