// The frames field of an RP188 timecode. Up to 30 frames per second it is
// the frame number. Above 30 it counts frame pairs (0-29 at 60 frames per
// second) and the field mark tells the second frame of a pair. Capture reads
// timecodes and output writes them by this one rule.
#pragma once

#include <cstdint>

#include "decklink_api.h"

namespace vidmora::sdk {

// Whether timecodes of a signal of `framerate` frames per second count
// frame pairs.
constexpr bool rp188_counts_pairs(double framerate) noexcept { return framerate > 30.0; }

// The frame number a timecode's frames field and flags stand for. A field of
// 30 or more is taken as the frame number already (a source that counts
// whole frames).
constexpr std::uint8_t rp188_frame_number(std::uint8_t frames, BMDTimecodeFlags flags, double framerate) noexcept {
    if (!rp188_counts_pairs(framerate) || frames >= 30) return frames;
    return static_cast<std::uint8_t>(frames * 2 + ((flags & bmdTimecodeFieldMark) ? 1 : 0));
}

// The frames field of frame number `frame`, and the field mark when it is
// the second frame of a pair.
struct Rp188Frames {
    std::uint8_t frames = 0;
    BMDTimecodeFlags flags = bmdTimecodeFlagDefault;
};

constexpr Rp188Frames rp188_frames_of(std::uint8_t frame, double framerate) noexcept {
    if (!rp188_counts_pairs(framerate)) return {frame, bmdTimecodeFlagDefault};
    return {static_cast<std::uint8_t>(frame / 2), (frame % 2) ? bmdTimecodeFieldMark : bmdTimecodeFlagDefault};
}

}  // namespace vidmora::sdk
