// Reading the card's display modes: shared by the output and input objects.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "decklink_api.h"
#include "ref.h"
#include "report.h"
#include "types/records.h"

namespace vidmora::sdk {

// Frames per second of a display mode (time scale / frame duration); none
// when the card cannot give the rate.
std::optional<double> frame_rate(IDeckLinkDisplayMode& mode) noexcept;

// The mode's name as UTF-8; empty when the card gives none or it does not
// convert.
std::string mode_name(IDeckLinkDisplayMode& mode);

// The mode's raster and rate into `settings` (the rate only when the card
// gives one).
void describe_mode(IDeckLinkDisplayMode& mode, DeckLink::VideoSettings& settings) noexcept;

// The modes of an output or input (anything with GetDisplayModeIterator), or
// an empty list after reporting "Could not get display mode iterator".
template <class Device>
std::vector<DeckLink::DisplayModeInfo> supported_modes(Device& device);

// Every mode the iterator yields, in the card's order, each released after
// it is read. A rate that cannot be had reads 0.0, a name empty.
std::vector<DeckLink::DisplayModeInfo> describe_modes(IDeckLinkDisplayModeIterator& iterator);

template <class Device>
std::vector<DeckLink::DisplayModeInfo> supported_modes(Device& device) {
    Ref<IDeckLinkDisplayModeIterator> modes;
    if (device.GetDisplayModeIterator(modes.put()) != S_OK || !modes) {
        report("Could not get display mode iterator");
        return {};
    }
    return describe_modes(*modes);
}

}  // namespace vidmora::sdk
