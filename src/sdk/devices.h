// Walking the card's devices: shared by the output and input objects.
#pragma once

#include <string>
#include <vector>

#include "decklink_api.h"
#include "ref.h"

namespace vidmora::sdk {

// The device at `index` in the iterator's order: Next is called index + 1
// times, each device before the last released. Null when a Next fails (fewer
// devices) or the index is negative. The iterator is not released.
Ref<IDeckLink> nth_device(IDeckLinkIterator& iterator, int index) noexcept;

// The display names of all devices, in the card's order. A device whose name
// cannot be had or converted is left out. Empty without a card library.
std::vector<std::string> device_names();

}  // namespace vidmora::sdk
