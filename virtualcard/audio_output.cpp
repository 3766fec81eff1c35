// The card's audio formats and an output's scheduled sound.
#include <algorithm>
#include <cstring>

#include "audio.h"
#include "card.h"

namespace vidmora::virtualcard {

// `format` is written only once every test has passed, so a refused request leaves the caller's
// value as it was.
bool audio_format_of(BMDAudioSampleRate rate, BMDAudioSampleType type, std::uint32_t channels,
                     std::int64_t max_channels, AudioFormat& format) noexcept {
    if (rate != bmdAudioSampleRate48kHz) return false;
    if (type != bmdAudioSampleType16bitInteger && type != bmdAudioSampleType32bitInteger) return false;
    if (channels != 2 && channels != 8 && channels != 16) return false;
    if (static_cast<std::int64_t>(channels) > max_channels) return false;
    format.channels = channels;
    // The SDK's sample type values are the bit counts themselves, 16 and 32, which gives 2 or 4
    // bytes.
    format.sample_bytes = type / 8;
    return true;
}

// Each sample passes through a 32-bit value, so one loop serves every pair of formats. The two
// buffers must not overlap, and `dst` needs room for count * to.frame_bytes() bytes.
void convert_samples(const std::uint8_t* src, AudioFormat from, std::int64_t count, std::uint8_t* dst,
                     AudioFormat to) noexcept {
    if (from == to) {
        std::memcpy(dst, src, static_cast<std::size_t>(count) * from.frame_bytes());
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint8_t* in = src + static_cast<std::size_t>(i) * from.frame_bytes();
        std::uint8_t* out = dst + static_cast<std::size_t>(i) * to.frame_bytes();
        for (std::uint32_t c = 0; c < to.channels; ++c) {
            std::int32_t value = 0;  // as a 32-bit sample
            if (c < from.channels) {
                if (from.sample_bytes == 2) {
                    std::int16_t v;
                    std::memcpy(&v, in + c * 2, 2);
                    // Widened with its sign, then shifted as unsigned bits: -2 becomes 0xFFFE0000,
                    // which is -131072 or -2 * 65536.
                    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) << 16);
                } else {
                    std::memcpy(&value, in + c * 4, 4);
                }
            }
            if (to.sample_bytes == 2) {
                const auto v = static_cast<std::int16_t>(value >> 16);
                std::memcpy(out + c * 2, &v, 2);
            } else {
                std::memcpy(out + c * 4, &value, 4);
            }
        }
    }
}

// Counting each start from frame 0 keeps rounding from adding up. At 1001 / 30000 the starts are
// 0, 1601, 3203, 4804, 6406 and 8008, so five frames hold exactly 8008 samples. The product is 128
// bits wide, the quotient is rounded down for negative frames too, and results beyond 64 bits are
// clamped.
std::int64_t audio_frame_start(std::int64_t frame, std::int64_t duration, std::int64_t scale) noexcept {
    if (scale <= 0) return 0;
    const __int128 product = static_cast<__int128>(frame) * duration * kAudioRate;
    __int128 q = product / scale;
    if (product % scale != 0 && product < 0) --q;
    if (q > INT64_MAX) return INT64_MAX;
    if (q < INT64_MIN) return INT64_MIN;
    return static_cast<std::int64_t>(q);
}

// Playback may already be running: running_ and position_ are left alone, and sound then starts
// with the next span played. Counts and the played record start anew here, not in disable(), so
// both can still be read after the audio is turned off.
HRESULT AudioOutput::enable(BMDAudioSampleRate rate, BMDAudioSampleType type, std::uint32_t channels,
                            BMDAudioOutputStreamType stream_type, std::int64_t max_channels, const void* owner) {
    AudioFormat format;
    if (!audio_format_of(rate, type, channels, max_channels, format) || stream_type > bmdAudioOutputStreamTimestamped) {
        return E_INVALIDARG;
    }
    std::lock_guard lock(mutex_);
    if (enabled_) return E_ACCESSDENIED;  // disable first
    enabled_ = true;
    owner_ = owner;
    format_ = format;
    stream_type_ = stream_type;
    preroll_ = false;
    flush_locked();
    played_.clear();
    counts_ = State{};
    return S_OK;
}

bool AudioOutput::disable(const void* owner) {
    std::lock_guard lock(mutex_);
    if (!enabled_ || (owner && owner_ != owner)) return false;
    enabled_ = false;
    owner_ = nullptr;
    preroll_ = false;
    flush_locked();
    return true;
}

// The posted task holds a shared reference, so this object outlives it even if the output goes
// first; the object must therefore be owned by a shared_ptr. render() takes the lock again on the
// worker and does nothing if the audio was disabled in between.
HRESULT AudioOutput::begin_preroll() {
    {
        std::lock_guard lock(mutex_);
        if (!enabled_ || running_) return E_ACCESSDENIED;
        preroll_ = true;
    }
    // The card asks the program for its preroll samples from its own thread.
    card().worker().post([self = shared_from_this()] { self->render(true); });
    return S_OK;
}

HRESULT AudioOutput::end_preroll() {
    std::lock_guard lock(mutex_);
    if (!enabled_) return E_ACCESSDENIED;
    preroll_ = false;
    return S_OK;
}

// May take fewer samples than offered and still return S_OK, so callers must go by *written. With
// 470000 samples buffered and 48000 offered, there is room for 10000 and only those are copied. A
// full buffer or a count of 0 writes 0.
HRESULT AudioOutput::schedule(const void* buffer, std::uint32_t count, BMDTimeValue time, BMDTimeScale scale,
                              std::uint32_t* written) {
    if (!written) return E_POINTER;
    *written = 0;
    std::lock_guard lock(mutex_);
    if (!enabled_) return E_ACCESSDENIED;
    if ((!buffer && count > 0) || (stream_type_ == bmdAudioOutputStreamTimestamped && scale <= 0)) {
        return E_INVALIDARG;
    }
    const std::int64_t room = std::max<std::int64_t>(0, kMaxBuffered - buffered_locked());
    const auto take = static_cast<std::uint32_t>(std::min<std::int64_t>(count, room));
    if (take == 0) return S_OK;
    std::int64_t at = 0;
    if (stream_type_ == bmdAudioOutputStreamTimestamped) {
        at = rescale(time, scale, kAudioRate);
    } else {
        // Continuous samples follow the previous ones, but never start behind the clock: with
        // append_at_ at 4800 and the clock at 9600, they go to 9600, since the time before that
        // has passed.
        at = std::max(append_at_, clock_locked());
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // Chunks are keyed by their first sample's time; scheduling again at the same time replaces
    // the chunk held there.
    chunks_[at].assign(bytes, bytes + static_cast<std::size_t>(take) * format_.frame_bytes());
    append_at_ = at + take;
    counts_.scheduled += take;
    *written = take;
    return S_OK;
}

// Takes the wall time since the start, scaled by speed_: half a second at speed 1 adds 24000
// samples to clock_time_. The result is never behind position_, so sound already handed out by
// play() does not count as still to come.
std::int64_t AudioOutput::clock_locked() const {
    if (!running_) return position_;
    const double elapsed = static_cast<double>(hardware_time_ns() - clock_wall_ns_) * speed_;
    return std::max(position_, clock_time_ + static_cast<std::int64_t>(elapsed * kAudioRate / 1e9));
}

// Counts only the part of each chunk from the clock on: with the clock at 1600, a chunk covering
// [1000, 2600) adds 1000, and one that ended earlier adds 0.
std::int64_t AudioOutput::buffered_locked() const {
    const std::int64_t now = clock_locked();
    std::int64_t total = 0;
    for (const auto& [start, bytes] : chunks_) {
        const std::int64_t end = start + static_cast<std::int64_t>(bytes.size() / format_.frame_bytes());
        total += std::max<std::int64_t>(0, end - std::max(start, now));
    }
    return total;
}

HRESULT AudioOutput::buffered(std::uint32_t* count) {
    if (!count) return E_POINTER;
    std::lock_guard lock(mutex_);
    *count = enabled_ ? static_cast<std::uint32_t>(buffered_locked()) : 0;
    return S_OK;
}

// Continuous samples given after a flush go on from the point played up to. Call with mutex_ held.
void AudioOutput::flush_locked() {
    chunks_.clear();
    append_at_ = position_;
}

HRESULT AudioOutput::flush() {
    std::lock_guard lock(mutex_);
    if (!enabled_) return E_ACCESSDENIED;
    flush_locked();
    return S_OK;
}

// Both references are declared before the lock, so they are destroyed after it and the old
// callback is let go with the mutex free. Keep this order of declarations.
void AudioOutput::set_callback(IDeckLinkAudioOutputCallback* callback) {
    ProgramRef<IDeckLinkAudioOutputCallback> next(callback);
    ProgramRef<IDeckLinkAudioOutputCallback> previous;  // released after the lock
    std::lock_guard lock(mutex_);
    previous = std::exchange(callback_, std::move(next));
}

void AudioOutput::release_callback() { set_callback(nullptr); }

void AudioOutput::playback_started(std::int64_t time, std::int64_t wall_ns, double speed) {
    std::lock_guard lock(mutex_);
    running_ = true;
    clock_time_ = time;
    clock_wall_ns_ = wall_ns;
    speed_ = speed;
    preroll_ = false;
    // Samples of a continuous stream given before the start (its preroll)
    // are the first to play: they move to the start of the stream.
    if (stream_type_ != bmdAudioOutputStreamTimestamped && !chunks_.empty()) {
        // Chunks at 0 and 4800 with a start at 48000 move to 48000 and 52800, and append_at_ goes
        // from 9600 to 57600. The gaps between chunks stay as they were.
        const std::int64_t shift = time - chunks_.begin()->first;
        std::map<std::int64_t, std::vector<std::uint8_t>> moved;
        for (auto& [start, bytes] : chunks_) moved.emplace(start + shift, std::move(bytes));
        chunks_ = std::move(moved);
        append_at_ += shift;
    } else {
        append_at_ = time;
    }
    // Set outright, since play() only ever raises position_: a new run may start at an earlier
    // stream time than the last one reached.
    position_ = time;
    played_.clear();
    played_time_ = time;
}

// position_ stays where playing ended; clock_locked() reports it while nothing runs.
void AudioOutput::playback_stopped() {
    std::lock_guard lock(mutex_);
    running_ = false;
    flush_locked();
}

// Also null when `spans` is empty. Every span goes into the counts and the played record, though
// only the last one's block is returned.
std::shared_ptr<const AudioBlock> AudioOutput::play(const std::vector<Span>& spans) {
    std::lock_guard lock(mutex_);
    if (!enabled_ || !running_) return nullptr;
    const std::size_t frame = format_.frame_bytes();
    std::shared_ptr<AudioBlock> block;
    for (const Span& span : spans) {
        block = std::make_shared<AudioBlock>();
        block->format = format_;
        block->time = span.start;
        const std::int64_t count = std::max<std::int64_t>(0, span.end - span.start);
        block->bytes.assign(static_cast<std::size_t>(count) * frame, 0);
        std::int64_t covered = 0;
        for (auto it = chunks_.begin(); it != chunks_.end();) {
            const std::int64_t start = it->first;
            const std::int64_t stop = start + static_cast<std::int64_t>(it->second.size() / frame);
            if (start >= span.end) break;
            // Copies the overlap of chunk and span. For a span [1601, 3203) and a chunk [0, 4800)
            // that is 1602 samples from offset 1601; the chunk ends after the span, so it stays
            // for the next one. A chunk that ended before the span copies nothing and is dropped.
            const std::int64_t from = std::max(start, span.start);
            const std::int64_t to = std::min(stop, span.end);
            if (to > from) {
                std::memcpy(block->bytes.data() + static_cast<std::size_t>(from - span.start) * frame,
                            it->second.data() + static_cast<std::size_t>(from - start) * frame,
                            static_cast<std::size_t>(to - from) * frame);
                covered += to - from;
            }
            // Sound up to the end of the span has had its time.
            it = stop <= span.end ? chunks_.erase(it) : std::next(it);
        }
        position_ = std::max(position_, span.end);
        counts_.played += count;
        // Where chunks overlap, `covered` counts the shared samples twice and may exceed `count`;
        // the lower bound of 0 keeps the underruns from going down.
        counts_.underruns += std::max<std::int64_t>(0, count - covered);
        if (played_.size() + block->bytes.size() > kPlayedLimit) {
            // A quarter of the record goes at once, so that the bytes kept
            // move seldom, not with every frame, while the playback thread
            // holds the lock.
            const std::size_t over = played_.size() + block->bytes.size() - kPlayedLimit + kPlayedLimit / 4;
            // Rounded up to whole sample frames, so the record still begins with the first
            // channel: 10 bytes over with 4-byte frames cut 12.
            const std::size_t cut = std::min(played_.size(), (over + frame - 1) / frame * frame);
            played_.erase(played_.begin(), played_.begin() + static_cast<std::ptrdiff_t>(cut));
            played_time_ += static_cast<std::int64_t>(cut / frame);
        }
        // An emptied record takes its time from the block about to be added, which is why
        // clear_played() need not touch played_time_.
        if (played_.empty()) played_time_ = block->time;
        // The record's whole room at once: growing it step by step copied
        // tens of megabytes at a time while the playback thread held the lock.
        if (played_.capacity() < kPlayedLimit) played_.reserve(kPlayedLimit);
        played_.insert(played_.end(), block->bytes.begin(), block->bytes.end());
    }
    return block;
}

// Holds a reference of its own during the call, so the callback may be replaced meanwhile. With
// the mutex released, the program can call schedule() from inside its callback.
void AudioOutput::render(bool preroll) {
    ProgramRef<IDeckLinkAudioOutputCallback> callback;
    {
        std::lock_guard lock(mutex_);
        if (!enabled_ || !callback_) return;
        callback = ProgramRef<IDeckLinkAudioOutputCallback>(callback_.get());
        ++counts_.render_calls;
    }
    callback->RenderAudioSamples(preroll);
}

// counts_ carries only the running totals; the other fields are filled in on the copy from the
// live members.
AudioOutput::State AudioOutput::state() {
    std::lock_guard lock(mutex_);
    State s = counts_;
    s.enabled = enabled_;
    s.format = format_;
    s.stream_type = stream_type_;
    s.preroll = preroll_;
    s.has_callback = static_cast<bool>(callback_);
    s.buffered = enabled_ ? buffered_locked() : 0;
    return s;
}

AudioBlock AudioOutput::played() {
    std::lock_guard lock(mutex_);
    AudioBlock b;
    b.format = format_;
    b.time = played_time_;
    b.bytes = played_;
    return b;
}

void AudioOutput::clear_played() {
    std::lock_guard lock(mutex_);
    played_.clear();
}

}  // namespace vidmora::virtualcard
