// The card's embedded audio: sample formats, an output's scheduled samples
// played against its stream clock, and the packets an input delivers with
// its frames.
//
// Sound is 48 kHz, interleaved, 16- or 32-bit signed samples of 2, 8 or 16
// channels (no more than the device's 'mach' attribute). Stream times of
// sound are counted in samples (time scale 48000).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "object.h"

namespace vidmora::virtualcard {

constexpr std::int64_t kAudioRate = 48000;

struct AudioFormat {
    std::uint32_t channels = 0;
    std::uint32_t sample_bytes = 0;  // 2 or 4
    std::size_t frame_bytes() const noexcept { return std::size_t{channels} * sample_bytes; }
    bool operator==(const AudioFormat&) const = default;
};

// What EnableAudioOutput and EnableAudioInput take: 48 kHz, 16 or 32 bits,
// 2, 8 or 16 channels up to `max_channels`. The format, or none.
bool audio_format_of(BMDAudioSampleRate rate, BMDAudioSampleType type, std::uint32_t channels,
                     std::int64_t max_channels, AudioFormat& format) noexcept;

// `count` samples of `from` at `src` as `to` at `dst`: channels beyond the
// source's are silent, channels beyond the target's dropped; 16-bit samples
// become the upper half of 32-bit ones and 32-bit ones keep their upper half.
void convert_samples(const std::uint8_t* src, AudioFormat from, std::int64_t count, std::uint8_t* dst,
                     AudioFormat to) noexcept;

// The samples of frame `frame` of a mode (duration / scale seconds a frame):
// the first at floor(frame * 48000 * duration / scale), up to the next
// frame's first.
std::int64_t audio_frame_start(std::int64_t frame, std::int64_t duration, std::int64_t scale) noexcept;

// Sound that went with one picture, or a stretch of a stream.
struct AudioBlock {
    AudioFormat format;
    std::int64_t time = 0;  // stream time of the first sample
    std::vector<std::uint8_t> bytes;
    std::int64_t count() const noexcept {
        return format.frame_bytes() ? static_cast<std::int64_t>(bytes.size() / format.frame_bytes()) : 0;
    }
};

// An output's audio: enabled through IDeckLinkOutput, scheduled samples
// kept by stream time, played as scheduled playback shows its frames (each
// frame that leaves the queue plays the sound up to its end: frames the
// playback thread skips lose no sound), and the program's audio callback.
// Its own mutex; the program is called with it released.
class AudioOutput : public std::enable_shared_from_this<AudioOutput> {
public:
    HRESULT enable(BMDAudioSampleRate rate, BMDAudioSampleType type, std::uint32_t channels,
                   BMDAudioOutputStreamType stream_type, std::int64_t max_channels, const void* owner);
    // Disables the audio (flushing it) when `owner` enabled it (any owner
    // for null); the callback stays set. Whether it did.
    bool disable(const void* owner = nullptr);
    HRESULT begin_preroll();
    HRESULT end_preroll();
    HRESULT schedule(const void* buffer, std::uint32_t count, BMDTimeValue time, BMDTimeScale scale,
                     std::uint32_t* written);
    HRESULT buffered(std::uint32_t* count);
    HRESULT flush();
    void set_callback(IDeckLinkAudioOutputCallback* callback);
    // Releases the program's callback (the output interface goes).
    void release_callback();

    // Scheduled playback started at `time` (48 kHz samples) at `wall_ns` on
    // the card's clock, running at `speed`; or stopped: what is buffered then
    // is flushed.
    void playback_started(std::int64_t time, std::int64_t wall_ns, double speed);
    void playback_stopped();
    // Plays the sound of frames leaving the playback queue, each for its own
    // time span [start, end) in stream samples, in order: what was scheduled
    // of it, silence (counted as underrun) for what was not. Each frame's
    // sound is taken when the frame leaves the queue, not on the card's
    // clock, so that a playback thread that falls behind loses no sound.
    // Returns the sound of the last span (what goes out with the picture
    // shown); null when audio is off.
    struct Span {
        std::int64_t start, end;
    };
    std::shared_ptr<const AudioBlock> play(const std::vector<Span>& spans);
    // Calls the program's audio callback (with no lock held).
    void render(bool preroll);

    struct State {
        bool enabled = false;
        AudioFormat format;
        std::uint32_t stream_type = 0;
        bool preroll = false;
        bool has_callback = false;
        std::int64_t buffered = 0;
        std::int64_t scheduled = 0;  // samples taken by ScheduleAudioSamples
        std::int64_t played = 0;     // samples played, silence included
        std::int64_t underruns = 0;  // samples played as silence: none was scheduled
        std::int64_t render_calls = 0;
    };
    State state();
    // The most recent samples played (at most kPlayedLimit bytes, and at
    // least three quarters of that once the record is full), as one block.
    AudioBlock played();
    void clear_played();

    static constexpr std::size_t kPlayedLimit = 64u << 20;
    // The most samples the card buffers: ten seconds.
    static constexpr std::int64_t kMaxBuffered = 10 * kAudioRate;

private:
    // Samples not yet due on the card's clock: those from its current stream
    // time on (those of frames not yet played, before playback runs).
    std::int64_t buffered_locked() const;
    // The card's stream time in samples while playback runs, else where
    // playing stopped.
    std::int64_t clock_locked() const;
    void flush_locked();

    std::mutex mutex_;
    bool enabled_ = false;
    const void* owner_ = nullptr;
    AudioFormat format_;
    std::uint32_t stream_type_ = 0;
    bool preroll_ = false;
    bool running_ = false;
    std::int64_t position_ = 0;     // stream time played up to
    std::int64_t clock_time_ = 0;   // stream time at clock_wall_ns_
    std::int64_t clock_wall_ns_ = 0;
    double speed_ = 1.0;
    std::int64_t append_at_ = 0;    // where continuous samples go next
    std::map<std::int64_t, std::vector<std::uint8_t>> chunks_;  // by stream time
    ProgramRef<IDeckLinkAudioOutputCallback> callback_;
    State counts_;
    std::vector<std::uint8_t> played_;
    std::int64_t played_time_ = 0;  // stream time of played_'s first sample
};

// The audio packet delivered with an input frame (count 1).
IDeckLinkAudioInputPacket* make_audio_packet(int device, std::shared_ptr<const AudioBlock> block);

}  // namespace vidmora::virtualcard
