// The device classes' failure messages: one line on the C standard error
// stream (no prefix), written in one piece and flushed at once, and kept for
// the program's log (message_log.h).
#pragma once

#include <string_view>

#include "decklink_api.h"

namespace vidmora::sdk {

void report(std::string_view message) noexcept;
// The message followed by a number in decimal ("... at index 5").
void report(std::string_view message, long long number) noexcept;
// The message, the number, then a tail (", using defaults").
void report(std::string_view message, long long number, std::string_view tail) noexcept;

// The message of a call the card refused with `result`: a device opened by
// another program (E_ACCESSDENIED) is named as such after the message ("...:
// the device is in use by another program"); any other refusal gives the
// message alone.
void report_refusal(std::string_view message, HRESULT result) noexcept;
// The message followed by ": " and `reason`, or alone for an empty reason.
void report_with_reason(std::string_view message, std::string_view reason) noexcept;

}  // namespace vidmora::sdk
