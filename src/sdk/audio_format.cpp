/*
 * Checks a requested audio format first against fixed lists, then against the channel maximum the
 * device itself gives, and reports the first reason to refuse.
 */
#include "audio_format.h"

#include "devices.h"
#include "ref.h"
#include "report.h"

namespace vidmora::sdk {

bool audio_format_allowed(IDeckLink& device, std::int32_t channels, std::int32_t sample_bits) {
    if (channels != 2 && channels != 8 && channels != 16) {
        report("Invalid audio channel count ", channels, " (2, 8 or 16)");
        return false;
    }
    if (sample_bits != 16 && sample_bits != 32) {
        report("Invalid audio sample size ", sample_bits, " bits (16 or 32)");
        return false;
    }
    std::int64_t most = 0;
    const Ref<IDeckLinkProfileAttributes> attributes = query<IDeckLinkProfileAttributes>(&device);
    // A device without the attributes interface is refused just like a failed query. With a
    // maximum of 8, a request for 16 channels fails below and one for 8 passes.
    if (!attributes || attributes->GetInt(BMDDeckLinkMaximumAudioChannels, &most) != S_OK) {
        report("Could not get the device's audio channel count");
        return false;
    }
    if (channels > most) {
        report("Too many audio channels: the device carries at most ", most, "");
        return false;
    }
    return true;
}

}  // namespace vidmora::sdk
