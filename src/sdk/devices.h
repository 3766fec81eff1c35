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

// The device at `index` of a new iterator, or null when the card library is
// missing or has no such device. With `report`, a failure is reported as
// "Could not create DeckLink iterator" or "Could not find DeckLink device at
// index N".
Ref<IDeckLink> open_device(int index, bool report);

// The display names of all devices, in the card's order. A device whose name
// cannot be had or converted is left out. Empty without a card library.
std::vector<std::string> device_names();

}  // namespace vidmora::sdk
