// Access to the card driver's library, loaded on first use.
//
// The library is opened once per process through the dynamic loader by the
// name the driver installs (kLibraryName, platform.h), and its factory
// CreateDeckLinkIteratorInstance_0004 is looked up. The loader searches its
// default places (LD_LIBRARY_PATH, the cache of ldconfig, the system's
// library folders), and a library of that soname already loaded into the
// process is found first: that is how a program selects the virtual card
// (importing vidmora_virtual loads it). The first attempt is final: when it
// fails, later calls fail too without trying again. The library is never
// unloaded. Concurrent first calls are safe.
#pragma once

#include <string>

#include "decklink_api.h"
#include "ref.h"

namespace vidmora::sdk {

// True when the library and its factory were found (loads on first call).
bool library_available() noexcept;

// Why the library cannot make iterators, in plain words (the loader's own
// error when the library could not be opened); empty when its factory was
// found.
const std::string& library_problem() noexcept;

// A new device iterator, or null when the library or its factory is missing
// or the factory made none.
Ref<IDeckLinkIterator> create_iterator() noexcept;

// The driver's information object, or null when the library has no
// information factory or it made none.
Ref<IDeckLinkAPIInformation> create_api_information() noexcept;

}  // namespace vidmora::sdk
