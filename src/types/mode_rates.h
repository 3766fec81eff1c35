// The exact frame rate of every display mode, from its code: a frame lasts
// duration / scale seconds (1001 / 30000 at 29.97, 1 / 25 at 25). Interlaced
// modes count whole frames (two fields).
#pragma once

#include <cstdint>
#include <optional>

#include "enums.h"

namespace DeckLink {

struct FrameRate {
    std::int64_t duration = 0;
    std::int64_t scale = 0;
};

constexpr std::optional<FrameRate> mode_frame_rate(DisplayMode mode) noexcept {
    const auto code = static_cast<std::uint32_t>(mode);
    const char c[4] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
                       static_cast<char>(code)};
    struct Named {
        DisplayMode mode;
        FrameRate rate;
    };
    // Modes whose code does not end in their rate.
    constexpr Named named[] = {
        {DisplayMode::NTSC, {1001, 30000}},        {DisplayMode::NTSC2398, {1001, 24000}},
        {DisplayMode::PAL, {1000, 25000}},         {DisplayMode::NTSCp, {1001, 60000}},
        {DisplayMode::PALp, {1000, 50000}},        {DisplayMode::HD1080p2398, {1001, 24000}},
        {DisplayMode::HD1080p24, {1000, 24000}},   {DisplayMode::HD1080i50, {1000, 25000}},
        {DisplayMode::HD1080i5994, {1001, 30000}}, {DisplayMode::HD1080i60, {1000, 30000}},
    };
    for (const Named& n : named) {
        if (n.mode == mode) return n.rate;
    }
    // Progressive modes end in two characters of their rate ("Hp29", "4k59").
    struct Suffix {
        char a, b;
        FrameRate rate;
    };
    constexpr Suffix suffixes[] = {
        {'2', '3', {1001, 24000}}, {'2', '4', {1000, 24000}},  {'2', '5', {1000, 25000}},
        {'2', '9', {1001, 30000}}, {'3', '0', {1000, 30000}},  {'4', '7', {1001, 48000}},
        {'4', '8', {1000, 48000}}, {'5', '0', {1000, 50000}},  {'5', '9', {1001, 60000}},
        {'6', '0', {1000, 60000}}, {'9', '5', {1001, 96000}},  {'9', '6', {1000, 96000}},
        {'1', '0', {1000, 100000}}, {'1', '1', {1001, 120000}}, {'1', '2', {1000, 120000}},
    };
    for (const Suffix& s : suffixes) {
        if (c[2] == s.a && c[3] == s.b) return s.rate;
    }
    // Computer modes end in 5 (50 Hz) or 6 (60 Hz).
    if (c[3] == '5') return FrameRate{1000, 50000};
    if (c[3] == '6') return FrameRate{1000, 60000};
    return std::nullopt;
}

}  // namespace DeckLink
