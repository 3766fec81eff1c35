// Telling devices apart: their names, models and the persistent IDs their
// driver keeps for them, which stay the same across restarts and changes of
// the card's device order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "decklink_api.h"
#include "types/records.h"

namespace vidmora::sdk {

// Whether a device has video inputs and outputs: its 'vicn' and 'vocn'
// connection sets are not empty (false where the card answers none).
std::pair<bool, bool> device_sides(IDeckLink& device) noexcept;

// Every device, in the card's order. A name or model that cannot be had or
// converted reads empty; a persistent ID the driver does not answer is none.
// Empty without a card library.
std::vector<DeckLink::DeviceInfo> describe_devices();

// The index of the first device whose persistent ID is `id`.
std::optional<std::int32_t> find_device(const std::vector<DeckLink::DeviceInfo>& devices, std::int64_t id) noexcept;
// The index of the first device whose display name is `name`, else of the
// first whose model name is.
std::optional<std::int32_t> find_device(const std::vector<DeckLink::DeviceInfo>& devices,
                                        const std::string& name) noexcept;

}  // namespace vidmora::sdk
