/*
 * Turns frame numbers into places on a 48 kHz sample timeline and hands each frame's sound to the
 * card there. PlayoutAudio is enabled with a format, then each run goes through begin_run,
 * schedule for each frame, end_preroll before the stream starts, and end_run. A channel count
 * above zero is what marks audio as on, so begin_run, end_preroll and end_run succeed or do
 * nothing while it is off. The callback object exists to satisfy the card's interface; the samples
 * themselves go through schedule.
 */
#include "audio_output.h"

#include <algorithm>
#include <cstring>

#include "sdk/report.h"

namespace DeckLink {

namespace sdk = vidmora::sdk;
using sdk::S_OK;

std::int64_t audio_frame_position(std::int64_t frame, std::int64_t duration, std::int64_t scale) noexcept {
    // The cast comes first so that both multiplications run in 128 bits; a long run with a large
    // duration could overflow 64.
    const __int128 product = static_cast<__int128>(frame) * duration * kAudioSampleRate;
    __int128 q = product / scale;
    // Division truncates toward zero, so an inexact negative result is moved down to the floor:
    // frame -1 at 1001/30000 gives -1601.6, truncated to -1601, then -1602.
    if (product % scale != 0 && product < 0) --q;
    return static_cast<std::int64_t>(q);
}

std::int64_t audio_frame_samples(std::int64_t frame, std::int64_t duration, std::int64_t scale) noexcept {
    // Subtracting neighbouring positions leaves no gap or overlap. At 1001/30000 the positions 0,
    // 1601, 3203, 4804, 6406, 8008 give counts of 1601, 1602, 1601, 1602, 1602.
    return audio_frame_position(frame + 1, duration, scale) - audio_frame_position(frame, duration, scale);
}

// --- AudioRenderCallback ----------------------------------------------------------

sdk::HRESULT AudioRenderCallback::QueryInterface(sdk::REFIID iid, void** out) {
    if (!out) return sdk::E_POINTER;
    if (iid == sdk::IUnknown::kIID || iid == sdk::IDeckLinkAudioOutputCallback::kIID) {
        AddRef();
        *out = static_cast<sdk::IDeckLinkAudioOutputCallback*>(this);
        return S_OK;
    }
    *out = nullptr;
    return sdk::E_NOINTERFACE;
}

sdk::ULONG AudioRenderCallback::AddRef() { return ref_count_.fetch_add(1) + 1; }

sdk::ULONG AudioRenderCallback::Release() {
    // The new count is kept in a local because the object may be gone by the time it is returned.
    const sdk::ULONG count = ref_count_.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return count;
}

sdk::HRESULT AudioRenderCallback::RenderAudioSamples(bool) {
    calls_.fetch_add(1);
    return S_OK;
}

// --- PlayoutAudio --------------------------------------------------------------------

bool PlayoutAudio::enable(sdk::IDeckLinkOutput& output, std::int32_t channels, std::int32_t sample_bits) {
    if (enabled()) disable(output);
    const sdk::HRESULT result =
        output.EnableAudioOutput(sdk::bmdAudioSampleRate48kHz, static_cast<sdk::BMDAudioSampleType>(sample_bits),
                                 static_cast<std::uint32_t>(channels), sdk::bmdAudioOutputStreamTimestamped);
    if (result != S_OK) {
        sdk::report_refusal("Could not enable audio output", result);
        return false;
    }
    // Stored only after the card accepts, since channels_ decides enabled(); after a refusal audio
    // stays off.
    channels_ = channels;
    sample_bits_ = sample_bits;
    scheduled_ = 0;
    return true;
}

void PlayoutAudio::disable(sdk::IDeckLinkOutput& output) {
    if (!enabled()) return;
    if (callback_set_) output.SetAudioCallback(nullptr);
    output.DisableAudioOutput();
    forget();
}

// scheduled_ is left alone, so the last run's total can still be read.
void PlayoutAudio::forget() noexcept {
    channels_ = 0;
    sample_bits_ = 0;
    preroll_ = false;
    callback_set_ = false;
}

bool PlayoutAudio::begin_run(sdk::IDeckLinkOutput& output) {
    scheduled_ = 0;
    if (!enabled()) return true;
    if (!callback_) callback_ = sdk::Ref<AudioRenderCallback>(new AudioRenderCallback());
    if (output.SetAudioCallback(callback_.get()) != S_OK) {
        sdk::report("Could not set audio callback");
        return false;
    }
    // Set before the preroll is tried, so that end_run clears the callback if the card refuses.
    callback_set_ = true;
    if (const sdk::HRESULT refused = output.BeginAudioPreroll()) {
        sdk::report_refusal("Could not begin audio preroll", refused);
        end_run(output);
        return false;
    }
    preroll_ = true;
    return true;
}

bool PlayoutAudio::end_preroll(sdk::IDeckLinkOutput& output) {
    if (!preroll_) return true;
    if (const sdk::HRESULT refused = output.EndAudioPreroll()) {
        sdk::report_refusal("Could not end audio preroll", refused);
        return false;
    }
    // After a refusal the flag stays set, so the next attempt to start the stream asks the card
    // again.
    preroll_ = false;
    return true;
}

void PlayoutAudio::end_run(sdk::IDeckLinkOutput& output) {
    preroll_ = false;
    if (!enabled()) return;
    output.FlushBufferedAudioSamples();
    if (callback_set_) output.SetAudioCallback(nullptr);
    callback_set_ = false;
}

bool PlayoutAudio::schedule(sdk::IDeckLinkOutput& output, const AudioSamples* samples, std::int64_t frame,
                            std::int64_t duration, std::int64_t scale) {
    // The count comes from the frame's slot, not from samples->count; the caller must make sure
    // the two agree, as schedule_frame does.
    const std::int64_t count = audio_frame_samples(frame, duration, scale);
    const auto sample_bytes = static_cast<std::size_t>(sample_bits_ / 8);
    const std::size_t frame_bytes = sample_bytes * static_cast<std::size_t>(channels_);
    const auto packed_stride = static_cast<std::int64_t>(frame_bytes);
    const std::uint8_t* bytes = nullptr;
    // With 16-bit stereo, strides of 4 and 2 bytes are used in place; other layouts, such as one
    // plane per channel, are packed into scratch_ first.
    if (samples && samples->sample_stride == packed_stride &&
        samples->channel_stride == static_cast<std::int64_t>(sample_bytes)) {
        bytes = samples->data;  // already interleaved: the card copies it
    } else {
        scratch_.resize(static_cast<std::size_t>(count) * frame_bytes);
        if (!samples) {
            std::memset(scratch_.data(), 0, scratch_.size());
        } else {
            std::uint8_t* out = scratch_.data();
            for (std::int64_t i = 0; i < count; ++i) {
                const std::uint8_t* row = samples->data + i * samples->sample_stride;
                for (std::int32_t c = 0; c < channels_; ++c, out += sample_bytes) {
                    std::memcpy(out, row + c * samples->channel_stride, sample_bytes);
                }
            }
        }
        bytes = scratch_.data();
    }
    // A card may take fewer samples than given; the rest follow at their time.
    const std::int64_t position = audio_frame_position(frame, duration, scale);
    std::int64_t done = 0;
    // If the card takes 1000 of 1602 samples, the next call offers 602 at position + 1000.
    while (done < count) {
        std::uint32_t written = 0;
        const sdk::HRESULT result = output.ScheduleAudioSamples(
            const_cast<std::uint8_t*>(bytes + static_cast<std::size_t>(done) * frame_bytes),
            static_cast<std::uint32_t>(count - done), position + done, kAudioSampleRate, &written);
        if (result != S_OK) {
            scheduled_ += done;
            sdk::report_refusal("Could not schedule audio samples", result);
            return false;
        }
        // Success with nothing taken would otherwise repeat forever.
        if (written == 0) break;
        done += written;
    }
    scheduled_ += done;
    if (done < count) {
        sdk::report("Could not schedule audio samples: the card's audio buffer is full");
        return false;
    }
    return true;
}

}  // namespace DeckLink
