// The C++ control API of the virtual card's input side (used by the Python
// control module). Device indices are positions in the card's current device
// list; an unknown index throws std::out_of_range.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "card.h"

namespace vidmora::virtualcard {

// Replaces the signal at the input. Returns when no frame of the old signal
// is being delivered any more.
VIDMORA_CARD_API void set_input_signal(int device, InputSignal signal);
VIDMORA_CARD_API std::shared_ptr<const InputSignal> input_signal(int device);

// Delivery: manual (only the ticks step_input asks for) or timed; fps < 0
// follows the enabled mode's rate, 0 delivers as fast as possible.
VIDMORA_CARD_API void set_input_delivery(int device, bool manual, double fps);

// Runs `count` ticks on the card's delivery thread (manual delivery) and
// waits until they are done or `timeout_s` passed. A tick announces a pending
// format change, then delivers one frame, as far as the input is enabled,
// its streams run and a callback is set. Returns the number of frames
// delivered by these ticks, or -1 on time-out. A time-out above 10^9 seconds
// (infinity included) is 10^9 seconds; a negative one, or not a number,
// throws std::invalid_argument.
VIDMORA_CARD_API std::int64_t step_input(int device, std::int64_t count, double timeout_s);

// The next tick announces a format change even when the signal matches the
// enabled mode and pixel format.
VIDMORA_CARD_API void force_input_format_change(int device);

// The next tick that delivers a frame waits before handing it to the
// program's callback (with the frame and its signal taken, as a delivery in
// progress), until release_input_delivery or `timeout_s` passed (at most an
// hour; a negative one, or not a number, throws std::invalid_argument), or
// until the frame can no longer go to that callback (the streams stopped or
// paused, the input disabled, the callback changed): the frame is then
// dropped. Lets a test act while a delivery is under way.
VIDMORA_CARD_API void hold_input_delivery(int device, double timeout_s);
VIDMORA_CARD_API void release_input_delivery(int device);

struct InputSnapshot {
    bool enabled = false;
    std::uint32_t mode = 0;
    std::uint32_t pixel_format = 0;
    std::uint32_t flags = 0;
    bool streams_running = false;
    bool paused = false;
    bool has_callback = false;
    bool manual = false;
    double fps = -1.0;
    std::uint64_t frames_delivered = 0;
    bool holding = false;  // a tick waits at a hold
    std::uint64_t format_changes = 0;
    std::int64_t edid_dynamic_range = 0;
    bool edid_dynamic_range_set = false;
    std::vector<std::int64_t> edid_writes;
    bool in_use = false;  // opened by another program
    bool audio_enabled = false;
    std::uint32_t audio_channels = 0;
    std::uint32_t audio_sample_bits = 0;
};
VIDMORA_CARD_API InputSnapshot input_snapshot(int device);
VIDMORA_CARD_API std::vector<DeliveryRecord> input_deliveries(int device);

// The detected-signal flags of a signal in a pixel format (0 for an unknown
// format).
VIDMORA_CARD_API std::uint32_t signal_flags_of(std::uint32_t pixel_format) noexcept;

// The bytes the card generates for frame `sequence` in a pixel format and
// raster: byte x of line y is (x + 3 y) mod 256, then the first eight bytes
// are replaced by the sequence number (little-endian).
VIDMORA_CARD_API std::vector<std::uint8_t> test_pattern(std::uint32_t pixel_format, std::int32_t width,
                                                        std::int32_t height, std::int32_t row_bytes,
                                                        std::uint64_t sequence);

// Loopback: every frame displayed by output device `from` becomes the signal
// of input device `to` (mode, detected flags of its pixel format, bytes,
// metadata items). The display never waits for the input: the input's next
// tick delivers the newest picture. Returns an id for remove_loopback.
// Card::reset removes all loopbacks.
VIDMORA_CARD_API int add_loopback(int from, int to);
VIDMORA_CARD_API void remove_loopback(int id);

}  // namespace vidmora::virtualcard
