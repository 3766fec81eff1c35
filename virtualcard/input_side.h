// Shared by the input side's files: frame buffers, the frames the card
// delivers, the delivery thread and the signal.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "card.h"

namespace vidmora::virtualcard {

// Frame buffers of one input, kept filled with the test pattern (or zeros)
// of their geometry, so that a delivery only writes the frame counter.
class InputBufferPool {
public:
    struct Key {
        bool pattern;
        std::int64_t row_bytes, height;
        bool operator==(const Key&) const = default;
    };
    struct Buffer {
        Key key;
        std::unique_ptr<std::uint8_t[]> bytes;
    };
    // Throws std::bad_alloc.
    Buffer take(const Key& key);
    void give(Buffer b);

private:
    static constexpr std::size_t kKeep = 4;
    std::mutex mutex_;
    std::vector<Buffer> free_;
};

// A buffer from the program's allocator (SetVideoInputFrameMemoryAllocator),
// given back to it when the frame goes.
struct ProgramBuffer {
    ProgramRef<IDeckLinkMemoryAllocator> allocator;
    void* bytes = nullptr;
};

struct FrameGeometry {
    long width = 0, height = 0, row_bytes = 0;
    BMDPixelFormat format = 0;
    BMDFrameFlags flags = 0;
    std::int64_t frame_duration = 1000, time_scale = 25000;
    std::int64_t arrival_ns = 0;  // hardware reference time of the frame's arrival
};

// A frame of the input (count 1). Its bytes are the signal's own, a buffer
// of the card's pool, or a buffer of the program's allocator.
IDeckLinkVideoInputFrame* make_input_frame(int device, const FrameGeometry& g, std::uint64_t sequence,
                                           std::shared_ptr<const InputSignal> signal,
                                           std::shared_ptr<InputBufferPool> pool, InputBufferPool::Buffer buffer,
                                           ProgramBuffer program_buffer);

// The sound of frame `sequence` of an input in a mode of duration / scale
// seconds a frame, in `format`: the samples of the frame's time span of the
// signal's looping stream, the sound of the signal's picture (when
// `fresh_picture`: a picture is heard once), or silence. Its time is the
// frame's first sample. Throws std::bad_alloc.
std::shared_ptr<const AudioBlock> input_sound(const InputSignal& signal, AudioFormat format, std::uint64_t sequence,
                                              std::int64_t duration, std::int64_t scale, bool fresh_picture);

// The detected-signal flags that describe a pixel format's colour.
inline constexpr std::uint32_t kColourFlags = bmdDetectedVideoInputYCbCr422 | bmdDetectedVideoInputRGB444 |
                                              bmdDetectedVideoInput8BitDepth | bmdDetectedVideoInput10BitDepth |
                                              bmdDetectedVideoInput12BitDepth;

void fill_pattern(std::uint8_t* bytes, std::int64_t row_bytes, std::int64_t height) noexcept;
void write_sequence(std::uint8_t* bytes, std::size_t size, std::uint64_t sequence) noexcept;

// Starts the device's delivery thread if it is not running. Called with the
// device's mutex held.
void ensure_delivery_thread(DeviceState& d);

// Waits until no tick of the device's delivery thread runs, unless called
// from a delivery thread (the program calling the card from its callback).
// The delivery thread lets a waiter in before it starts its next tick.
void wait_for_delivery(DeviceState& d);

// Replaces the signal of a device; a change of mode or flags may be
// announced again. Returns when no frame of the old signal is on its way (a
// tick in progress has ended).
void replace_signal(DeviceState& d, std::shared_ptr<const InputSignal> signal);
// The same without waiting: a tick in progress delivers the old signal, the
// next one the new.
// With `lock_period`, the signal is a frame an output shows on its clock,
// one every lock_period: an input timed at the mode's rate delivers it half a
// period from now.
void present_signal(DeviceState& d, std::shared_ptr<const InputSignal> signal,
                    std::chrono::steady_clock::duration lock_period = {});

}  // namespace vidmora::virtualcard
