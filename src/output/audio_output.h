// Embedded audio of scheduled playback: 48 kHz samples scheduled with each
// frame at that frame's place in the stream.
//
// Frame n of a run (n from 0) takes the samples from floor(n * 48000 * d / s)
// up to floor((n + 1) * 48000 * d / s), for a frame duration of d / s
// seconds: exact integer arithmetic, so that picture and sound stay locked
// over any length of run.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "sdk/decklink_api.h"
#include "sdk/ref.h"

namespace DeckLink {

constexpr std::int64_t kAudioSampleRate = 48000;

// Stream time, in samples, of the first sample of frame `frame` in a mode
// of `duration` / `scale` seconds a frame (both positive).
std::int64_t audio_frame_position(std::int64_t frame, std::int64_t duration, std::int64_t scale) noexcept;
// How many samples frame `frame` takes.
std::int64_t audio_frame_samples(std::int64_t frame, std::int64_t duration, std::int64_t scale) noexcept;

// Samples given by the program: `count` samples, sample i of channel c at
// data + i * sample_stride + c * channel_stride (strides in bytes, of any
// sign), each of the output's sample size.
struct AudioSamples {
    const std::uint8_t* data = nullptr;
    std::int64_t count = 0;
    std::int64_t sample_stride = 0;
    std::int64_t channel_stride = 0;
};

// The callback the card asks for samples through. Samples are scheduled
// with their frames, so it has nothing to do: it counts the card's calls,
// on the card's thread, and never calls into Python.
class AudioRenderCallback final : public vidmora::sdk::IDeckLinkAudioOutputCallback {
public:
    AudioRenderCallback() = default;
    AudioRenderCallback(const AudioRenderCallback&) = delete;
    AudioRenderCallback& operator=(const AudioRenderCallback&) = delete;
    vidmora::sdk::HRESULT QueryInterface(vidmora::sdk::REFIID iid, void** out) override;
    vidmora::sdk::ULONG AddRef() override;
    vidmora::sdk::ULONG Release() override;
    vidmora::sdk::HRESULT RenderAudioSamples(bool preroll) override;
    std::int64_t calls() const noexcept { return calls_.load(); }

private:
    ~AudioRenderCallback() = default;
    std::atomic<std::uint32_t> ref_count_{1};
    std::atomic<std::int64_t> calls_{0};
};

// The audio of one output: enabled or not, its format, the run's counts.
class PlayoutAudio {
public:
    bool enabled() const noexcept { return channels_ > 0; }
    std::int32_t channels() const noexcept { return channels_; }
    std::int32_t sample_bits() const noexcept { return sample_bits_; }

    // EnableAudioOutput (after turning a previous format off); reports a
    // refusal. `channels` and `sample_bits` are checked by the caller.
    bool enable(vidmora::sdk::IDeckLinkOutput& output, std::int32_t channels, std::int32_t sample_bits);
    // DisableAudioOutput when enabled.
    void disable(vidmora::sdk::IDeckLinkOutput& output);
    // Forgets the audio without calling the card (the output is another's).
    void forget() noexcept;

    // A run starts: the audio callback is set and the card's preroll begins.
    bool begin_run(vidmora::sdk::IDeckLinkOutput& output);
    // Before the stream starts: the preroll ends.
    bool end_preroll(vidmora::sdk::IDeckLinkOutput& output);
    // The run ends: buffered samples are flushed and the callback cleared.
    void end_run(vidmora::sdk::IDeckLinkOutput& output);

    // Schedules frame `frame`'s samples (silence for none) at its place in
    // the stream; reports and returns false when the card does not take
    // them all.
    bool schedule(vidmora::sdk::IDeckLinkOutput& output, const AudioSamples* samples, std::int64_t frame,
                  std::int64_t duration, std::int64_t scale);

    // Samples scheduled in the current (or last) run.
    std::int64_t scheduled() const noexcept { return scheduled_; }

private:
    std::int32_t channels_ = 0;
    std::int32_t sample_bits_ = 0;
    bool preroll_ = false;
    bool callback_set_ = false;
    std::int64_t scheduled_ = 0;
    vidmora::sdk::Ref<AudioRenderCallback> callback_;
    std::vector<std::uint8_t> scratch_;  // packed samples or silence
};

}  // namespace DeckLink
