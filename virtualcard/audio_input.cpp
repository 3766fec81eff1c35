// An input's sound: the packet delivered with each frame.
#include <algorithm>
#include <cstring>

#include "audio.h"
#include "card.h"
#include "input_side.h"

namespace vidmora::virtualcard {

namespace {

// GetBytes hands out a pointer into block_ without copying. The packet shares ownership of the
// block and keeps the same one for life, so the pointer holds as long as the packet does; other
// holders may share the bytes, so they are for reading only.
class AudioPacket final : public CardObject<Kind::AudioPacket, IDeckLinkAudioInputPacket> {
public:
    AudioPacket(int device, std::shared_ptr<const AudioBlock> block) : device_(device), block_(std::move(block)) {}

    long GetSampleFrameCount() override { return static_cast<long>(block_->count()); }
    HRESULT GetBytes(void** buffer) override {
        if (!buffer) return E_POINTER;
        *buffer = nullptr;
        if (HRESULT hr = card().check(device_, "IDeckLinkAudioInputPacket.GetBytes", {})) return hr;
        *buffer = const_cast<std::uint8_t*>(block_->bytes.data());
        return S_OK;
    }
    HRESULT GetPacketTime(BMDTimeValue* packet_time, BMDTimeScale time_scale) override {
        if (!packet_time) return E_POINTER;
        if (HRESULT hr = card().check(device_, "IDeckLinkAudioInputPacket.GetPacketTime", {time_scale})) return hr;
        if (time_scale <= 0) return E_INVALIDARG;
        *packet_time = rescale(block_->time, kAudioRate, time_scale);
        return S_OK;
    }

private:
    const int device_;
    const std::shared_ptr<const AudioBlock> block_;
};

}  // namespace

IDeckLinkAudioInputPacket* make_audio_packet(int device, std::shared_ptr<const AudioBlock> block) {
    return new AudioPacket(device, std::move(block));
}

// Sound tied to pictures goes out whole with a fresh picture; a stream is cut to the frame's own
// span and looped. With no signal or no source the result is silence of the span's length.
std::shared_ptr<const AudioBlock> input_sound(const InputSignal& signal, AudioFormat format, std::uint64_t sequence,
                                              std::int64_t duration, std::int64_t scale, bool fresh_picture) {
    auto block = std::make_shared<AudioBlock>();
    block->format = format;
    const auto frame = static_cast<std::int64_t>(sequence);
    block->time = audio_frame_start(frame, duration, scale);
    // With duration 1001 and scale 30000, frame 1 starts at sample 1601 and frame 2 at 3203, so
    // frame 1 spans 1602 samples while frame 0 spans 1601.
    const std::int64_t span = std::max<std::int64_t>(0, audio_frame_start(frame + 1, duration, scale) - block->time);
    const AudioBlock* source = signal.present ? signal.audio.get() : nullptr;
    const std::size_t out_frame = format.frame_bytes();
    if (source && signal.audio_per_picture) {
        // A repeated picture does not repeat its sound: it gets zeros for its span. A fresh one
        // keeps the source's own count, which need not equal the span.
        const std::int64_t count = fresh_picture ? source->count() : span;
        block->bytes.assign(static_cast<std::size_t>(count) * out_frame, 0);
        if (fresh_picture) convert_samples(source->bytes.data(), source->format, count, block->bytes.data(), format);
    } else {
        block->bytes.assign(static_cast<std::size_t>(span) * out_frame, 0);
        const std::int64_t length = source ? source->count() : 0;
        // The stream plays on in a loop: the frame's span of it.
        std::int64_t done = 0;
        // Each pass copies up to the source's end, then wraps: from 47000 in a source of 48000
        // samples, a span of 1602 takes 1000 samples, then 602 from the beginning. An empty source
        // skips the loop, and with it a modulo by zero.
        while (length > 0 && done < span) {
            const std::int64_t at = (block->time + done) % length;
            const std::int64_t n = std::min(span - done, length - at);
            convert_samples(source->bytes.data() + static_cast<std::size_t>(at) * source->format.frame_bytes(),
                            source->format, n, block->bytes.data() + static_cast<std::size_t>(done) * out_frame,
                            format);
            done += n;
        }
    }
    return block;
}

}  // namespace vidmora::virtualcard
