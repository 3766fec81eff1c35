/*
 * Finds devices by walking a fresh iterator from its start, since a position is reached only by
 * repeated Next calls. open_device makes the iterator and hands it to nth_device, while
 * device_names does its own full walk.
 */
#include "devices.h"

#include "loader.h"
#include "report.h"
#include "sdk_string.h"

namespace vidmora::sdk {

Ref<IDeckLink> nth_device(IDeckLinkIterator& iterator, int index) noexcept {
    Ref<IDeckLink> device;
    if (index < 0) return device;
    // Index 2 takes three Next calls, and the third device is the one kept.
    for (int i = 0; i <= index; ++i) {
        // put() releases the device obtained before.
        if (iterator.Next(device.put()) != S_OK || !device) {
            device.reset();
            return device;
        }
    }
    return device;
}

Ref<IDeckLink> open_device(int index, bool report_failure) {
    Ref<IDeckLinkIterator> iterator = create_iterator();
    if (!iterator) {
        if (report_failure) report_with_reason("Could not create DeckLink iterator", library_problem());
        return {};
    }
    Ref<IDeckLink> found = nth_device(*iterator, index);
    if (!found && report_failure) report("Could not find DeckLink device at index ", index);
    return found;
}

std::vector<std::string> device_names() {
    std::vector<std::string> names;
    Ref<IDeckLinkIterator> iterator = create_iterator();
    if (!iterator) return names;
    Ref<IDeckLink> device;
    while (iterator->Next(device.put()) == S_OK && device) {
        OwnedString name;
        if (device->GetDisplayName(name.put()) == S_OK) {
            // A skipped name closes the gap, so a position in this list can differ from the
            // device's index.
            if (std::optional<std::string> text = name.utf8()) names.push_back(std::move(*text));
        }
        device.reset();
    }
    return names;
}

}  // namespace vidmora::sdk
