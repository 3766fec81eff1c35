/*
 * Copies one packet's samples and 48 kHz time into a record, giving up early with no samples if
 * the card refuses either.
 */
#include "audio_input.h"

#include <vector>

namespace DeckLink {

namespace sdk = vidmora::sdk;

CapturedAudio read_audio_packet(sdk::IDeckLinkAudioInputPacket* packet, std::int32_t channels,
                                std::int32_t sample_bits) {
    CapturedAudio audio;
    audio.channels = channels;
    audio.sample_bits = sample_bits;
    if (!packet) return audio;
    const long count = packet->GetSampleFrameCount();
    void* bytes = nullptr;
    sdk::BMDTimeValue time = 0;
    if (count < 0 || packet->GetPacketTime(&time, 48000) != sdk::S_OK) return audio;
    // An empty packet skips this call: the null pointer then spans zero bytes, and the time is
    // still recorded.
    if (count > 0 && (packet->GetBytes(&bytes) != sdk::S_OK || !bytes)) return audio;
    // 1600 sample frames of 2 channels at 16 bits give 1600 * 2 * 2 = 6400 bytes.
    const std::size_t size = static_cast<std::size_t>(count) * static_cast<std::size_t>(channels) *
                             static_cast<std::size_t>(sample_bits / 8);
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    audio.samples = SharedBytes(SharedBytes::Block(first, first + size));
    audio.time = time;
    return audio;
}

}  // namespace DeckLink
