/*
 * Walks the card's devices once to build a list of records, then answers lookups from that list
 * without calling the card again. describe_devices numbers the devices as the iterator yields
 * them, and find_device returns that stored number, so a result fits only while the card's order
 * matches the list.
 */
#include "device_identity.h"

#include "loader.h"
#include "ref.h"
#include "sdk_string.h"

namespace vidmora::sdk {

std::pair<bool, bool> device_sides(IDeckLink& device) noexcept {
    std::pair<bool, bool> sides{false, false};
    if (Ref<IDeckLinkProfileAttributes> attributes = query<IDeckLinkProfileAttributes>(&device)) {
        std::int64_t value = 0;
        if (attributes->GetInt(BMDDeckLinkVideoInputConnections, &value) == S_OK) sides.first = value != 0;
        value = 0;
        if (attributes->GetInt(BMDDeckLinkVideoOutputConnections, &value) == S_OK) sides.second = value != 0;
    }
    return sides;
}

namespace {

// The member pointer picks which text getter to call; a refused call and a failed conversion both
// end as an empty string.
std::string text_of(IDeckLink& device, HRESULT (IDeckLink::*get)(CardString*)) {
    OwnedString text;
    if ((device.*get)(text.put()) != S_OK) return {};
    return text.utf8().value_or(std::string());
}

}  // namespace

std::vector<DeckLink::DeviceInfo> describe_devices() {
    std::vector<DeckLink::DeviceInfo> devices;
    Ref<IDeckLinkIterator> iterator = create_iterator();
    if (!iterator) return devices;
    Ref<IDeckLink> device;
    // The index also counts devices whose texts or attributes could not be read, so it agrees with
    // nth_device, which counts every device from 0 too.
    for (std::int32_t index = 0; iterator->Next(device.put()) == S_OK && device; ++index) {
        DeckLink::DeviceInfo info;
        info.index = index;
        info.name = text_of(*device, &IDeckLink::GetDisplayName);
        info.model = text_of(*device, &IDeckLink::GetModelName);
        if (Ref<IDeckLinkProfileAttributes> attributes = query<IDeckLinkProfileAttributes>(device)) {
            std::int64_t id = 0;
            if (attributes->GetInt(BMDDeckLinkPersistentID, &id) == S_OK) info.persistent_id = id;
        }
        std::tie(info.has_input, info.has_output) = device_sides(*device);
        devices.push_back(std::move(info));
        device.reset();
    }
    return devices;
}

std::optional<std::int32_t> find_device(const std::vector<DeckLink::DeviceInfo>& devices, std::int64_t id) noexcept {
    for (const DeckLink::DeviceInfo& d : devices) {
        if (d.persistent_id == id) return d.index;
    }
    return std::nullopt;
}

std::optional<std::int32_t> find_device(const std::vector<DeckLink::DeviceInfo>& devices,
                                        const std::string& name) noexcept {
    for (const DeckLink::DeviceInfo& d : devices) {
        if (d.name == name) return d.index;
    }
    // Models are tried only after every display name has failed: if device 0 has model "X" and
    // device 1 has display name "X", looking up "X" gives 1.
    for (const DeckLink::DeviceInfo& d : devices) {
        if (d.model == name) return d.index;
    }
    return std::nullopt;
}

}  // namespace vidmora::sdk
