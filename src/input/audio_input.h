// Embedded audio of a capture: the packet that arrives with each frame,
// copied into the frame's record.
#pragma once

#include <cstdint>

#include "sdk/decklink_api.h"
#include "types/records.h"

namespace DeckLink {

// The samples of `packet` (none for null: the frame came without one) for
// an input whose audio has `channels` channels of `sample_bits` bits, with
// the packet's time at 48 kHz. A packet the card cannot hand out (its bytes
// or time refused) gives no samples and time -1. Throws std::bad_alloc.
CapturedAudio read_audio_packet(vidmora::sdk::IDeckLinkAudioInputPacket* packet, std::int32_t channels,
                                std::int32_t sample_bits);

}  // namespace DeckLink
