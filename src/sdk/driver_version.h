// The installed driver's version, asked through its information factory, to
// tell a program in plain words that its driver is too old for the
// interfaces the module speaks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vidmora::sdk {

// The driver's version as 0xMMmmpp00, when the driver tells it.
std::optional<std::int64_t> driver_version() noexcept;

// "12.2.2" for 0x0c020200.
std::string version_text(std::int64_t version);

// When the driver is older than the interfaces' generation: a reason to add
// to a failed interface query's message ("the card driver is version 11.5.0;
// this module needs 12.0.0 or newer"); otherwise empty.
std::string old_driver_reason() noexcept;

}  // namespace vidmora::sdk
