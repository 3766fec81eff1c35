// The input side of a virtual device: what the program set through
// IDeckLinkInput and IDeckLinkHDMIInputEDID. Guarded by DeviceState::mutex.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/decklink_api.h"
#include "sdk/ref.h"

namespace vidmora::virtualcard {

struct InputState {
    bool enabled = false;
    std::uint32_t mode = 0;
    std::uint32_t pixel_format = 0;
    std::uint32_t flags = 0;
    bool streams_running = false;
    bool paused = false;
    // The program's callback, while one is set (a reference the card holds).
    sdk::Ref<sdk::IDeckLinkInputCallback> callback;
    // EDID: the values given to SetInt, and each value written by WriteToEDID.
    std::int64_t edid_dynamic_range = 0;
    bool edid_dynamic_range_set = false;
    std::vector<std::int64_t> edid_writes;
};

}  // namespace vidmora::virtualcard
