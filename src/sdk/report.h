// The device classes' failure messages: one line on the C standard error
// stream (no prefix), written in one piece and flushed at once.
#pragma once

#include <string_view>

namespace vidmora::sdk {

void report(std::string_view message) noexcept;
// The message followed by a number in decimal ("... at index 5").
void report(std::string_view message, long long number) noexcept;
// The message, the number, then a tail (", using defaults").
void report(std::string_view message, long long number, std::string_view tail) noexcept;

}  // namespace vidmora::sdk
