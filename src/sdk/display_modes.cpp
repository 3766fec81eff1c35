/*
 * Turns the card's display mode objects into plain records and settings. describe_modes walks an
 * iterator and reads each mode through frame_rate and mode_name, while describe_mode fills in
 * settings for a single mode.
 */
#include "display_modes.h"

#include <cstdint>
#include <utility>

#include "ref.h"
#include "sdk_string.h"

namespace vidmora::sdk {

std::optional<double> frame_rate(IDeckLinkDisplayMode& mode) noexcept {
    BMDTimeValue duration = 0;
    BMDTimeScale scale = 0;
    if (mode.GetFrameRate(&duration, &scale) != S_OK) return std::nullopt;
    // The rate is units per second over units per frame: scale 30000 with duration 1001 gives
    // about 29.97. Both are converted first, as an integer division would give 29.
    return static_cast<double>(scale) / static_cast<double>(duration);
}

void describe_mode(IDeckLinkDisplayMode& mode, DeckLink::VideoSettings& settings) noexcept {
    settings.width = static_cast<std::int32_t>(mode.GetWidth());
    settings.height = static_cast<std::int32_t>(mode.GetHeight());
    // Without a rate, the caller's earlier framerate stays beside the new width and height.
    if (std::optional<double> rate = frame_rate(mode)) settings.framerate = *rate;
}

std::string mode_name(IDeckLinkDisplayMode& mode) {
    OwnedString name;
    if (mode.GetName(name.put()) != S_OK) return {};
    return name.utf8().value_or(std::string());
}

std::vector<DeckLink::DisplayModeInfo> describe_modes(IDeckLinkDisplayModeIterator& iterator) {
    std::vector<DeckLink::DisplayModeInfo> list;
    Ref<IDeckLinkDisplayMode> mode;
    while (iterator.Next(mode.put()) == S_OK && mode) {
        DeckLink::DisplayModeInfo info;
        info.display_mode = static_cast<DeckLink::DisplayMode>(mode->GetDisplayMode());
        info.width = static_cast<std::int32_t>(mode->GetWidth());
        info.height = static_cast<std::int32_t>(mode->GetHeight());
        if (std::optional<double> rate = frame_rate(*mode)) info.framerate = *rate;
        info.name = mode_name(*mode);
        list.push_back(std::move(info));
    }
    return list;
}

}  // namespace vidmora::sdk
