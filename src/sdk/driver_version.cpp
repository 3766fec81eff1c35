/*
 * Asks the driver for its packed version number and turns it into text, so that a failed interface
 * query can be explained by an old driver.
 */
#include "driver_version.h"

#include "loader.h"

namespace vidmora::sdk {

std::optional<std::int64_t> driver_version() noexcept {
    const Ref<IDeckLinkAPIInformation> information = create_api_information();
    std::int64_t version = 0;
    if (!information || information->GetInt(BMDDeckLinkAPIVersion, &version) != S_OK) return std::nullopt;
    return version;
}

std::string version_text(std::int64_t version) {
    // Each shift and mask takes one byte, highest first; the lowest byte is not shown.
    return std::to_string((version >> 24) & 0xff) + "." + std::to_string((version >> 16) & 0xff) + "." +
           std::to_string((version >> 8) & 0xff);
}

std::string old_driver_reason() noexcept {
    try {
        const std::optional<std::int64_t> version = driver_version();
        // The major number sits in the highest byte, so comparing the packed integers orders
        // versions correctly. An unknown version gives no reason.
        if (!version || *version >= kOldestDriverVersion) return {};
        return "the card driver is version " + version_text(*version) + "; this module needs " +
               version_text(kOldestDriverVersion) + " or newer";
    } catch (...) {
        return {};
    }
}

}  // namespace vidmora::sdk
