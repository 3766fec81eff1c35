// The embedded audio formats a device takes: 48 kHz, 2, 8 or 16 channels
// (no more than the device's 'mach' attribute), 16- or 32-bit samples.
#pragma once

#include <cstdint>

#include "decklink_api.h"

namespace vidmora::sdk {

// Whether `device` carries audio of `channels` channels of `sample_bits`
// bits; reports why not.
bool audio_format_allowed(IDeckLink& device, std::int32_t channels, std::int32_t sample_bits);

}  // namespace vidmora::sdk
