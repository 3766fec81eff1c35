// The frames an input delivers, with their metadata and timecode, and the
// buffers they are made in.
#include <cstring>

#include "input_side.h"

namespace vidmora::virtualcard {

// Byte x of row y is 3 * y + x, kept to its low eight bits, so each row starts three higher than
// the one above. Row 2 starts at 6, and its byte 250 is 256, stored as 0. The pattern runs over
// the whole row_bytes, whatever the pixel format.
void fill_pattern(std::uint8_t* bytes, std::int64_t row_bytes, std::int64_t height) noexcept {
    for (std::int64_t y = 0; y < height; ++y) {
        std::uint8_t* row = bytes + y * row_bytes;
        const auto start = static_cast<std::uint8_t>(3 * y);
        for (std::int64_t x = 0; x < row_bytes; ++x) row[x] = static_cast<std::uint8_t>(start + x);
    }
}

// Stores the number lowest byte first on any host: 0x0102 becomes 02 01 and six zero bytes. A
// buffer shorter than eight bytes gets only the low part.
void write_sequence(std::uint8_t* bytes, std::size_t size, std::uint64_t sequence) noexcept {
    for (std::size_t i = 0; i < 8 && i < size; ++i) bytes[i] = static_cast<std::uint8_t>(sequence >> (8 * i));
}

InputBufferPool::Buffer InputBufferPool::take(const Key& key) {
    {
        // The lock covers only the search of the free list; allocating and filling a new buffer
        // happen after it is released, so they don't hold up give().
        std::lock_guard lock(mutex_);
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            // Pattern, row length and height must all match, because a reused buffer is returned
            // with the bytes it had when given back and is not filled again.
            if (it->key == key) {
                Buffer b = std::move(*it);
                free_.erase(it);
                return b;
            }
        }
    }
    const auto size = static_cast<std::size_t>(key.row_bytes * key.height);
    // This form of new leaves the bytes uninitialised, so both branches below have to fill the
    // whole buffer.
    Buffer b{key, std::unique_ptr<std::uint8_t[]>(new std::uint8_t[size])};
    if (key.pattern) {
        fill_pattern(b.bytes.get(), key.row_bytes, key.height);
    } else {
        std::memset(b.bytes.get(), 0, size);
    }
    return b;
}

void InputBufferPool::give(Buffer b) {
    std::lock_guard lock(mutex_);
    // Entries are in the order they were given back, so the front is the oldest. With four kept, a
    // fifth drops the first; this is also how buffers of a former geometry leave the pool.
    if (free_.size() >= kKeep) free_.erase(free_.begin());
    free_.push_back(std::move(b));
}

namespace {

// A separate object with its own reference count. It shares the signal, so it can still answer
// after the frame it came from is gone.
class Metadata final : public CardObject<Kind::MetadataExtensions, IDeckLinkVideoFrameMetadataExtensions> {
public:
    Metadata(int device, std::shared_ptr<const InputSignal> signal) : device_(device), signal_(std::move(signal)) {}
    HRESULT GetInt(BMDDeckLinkFrameMetadataID id, std::int64_t* value) override {
        if (!value) return E_POINTER;
        // S_OK is zero, so any other result from the check ends the call here, with *value
        // untouched.
        if (HRESULT hr = card().check(device_, "IDeckLinkVideoFrameMetadataExtensions.GetInt", {id})) return hr;
        // If an id is listed twice, the first entry wins.
        for (const auto& [item, v] : signal_->ints) {
            if (item == id) {
                *value = v;
                return S_OK;
            }
        }
        return E_INVALIDARG;
    }
    HRESULT GetFloat(BMDDeckLinkFrameMetadataID id, double* value) override {
        if (!value) return E_POINTER;
        if (HRESULT hr = card().check(device_, "IDeckLinkVideoFrameMetadataExtensions.GetFloat", {id})) return hr;
        // Floats have their own list: an id present only among the ints ends in E_INVALIDARG here.
        for (const auto& [item, v] : signal_->floats) {
            if (item == id) {
                *value = v;
                return S_OK;
            }
        }
        return E_INVALIDARG;
    }
    HRESULT GetFlag(BMDDeckLinkFrameMetadataID, bool*) override { return E_INVALIDARG; }
    HRESULT GetString(BMDDeckLinkFrameMetadataID, CardString* value) override {
        // Cleared even though the call fails, so the caller is not left with an uninitialised
        // string to free.
        if (value) *value = nullptr;
        return E_INVALIDARG;
    }
    HRESULT GetBytes(BMDDeckLinkFrameMetadataID, void*, std::uint32_t* size) override {
        if (size) *size = 0;
        return E_INVALIDARG;
    }

private:
    const int device_;
    const std::shared_ptr<const InputSignal> signal_;
};

class InputFrame final : public CardObject<Kind::InputFrame, IDeckLinkVideoInputFrame> {
public:
    InputFrame(int device, const FrameGeometry& g, std::uint64_t sequence, std::shared_ptr<const InputSignal> signal,
               std::shared_ptr<InputBufferPool> pool, InputBufferPool::Buffer buffer, ProgramBuffer program_buffer)
        : device_(device),
          g_(g),
          sequence_(sequence),
          signal_(std::move(signal)),
          pool_(std::move(pool)),
          buffer_(std::move(buffer)),
          program_buffer_(std::move(program_buffer)) {
        // Reads the members, since the parameters have already been moved from. The program's
        // buffer comes first, then the pool's, then the signal's own bytes; signal_ must not be
        // null.
        bytes_ = program_buffer_.bytes ? static_cast<std::uint8_t*>(program_buffer_.bytes)
                 : buffer_.bytes       ? buffer_.bytes.get()
                 : signal_->data       ? signal_->data->data()
                                       : nullptr;
    }
    ~InputFrame() override {
        // The destructor body runs before the members are destroyed, so the pool and the allocator
        // still exist when their buffers go back. The signal's own bytes need no step here.
        if (buffer_.bytes) pool_->give(std::move(buffer_));
        if (program_buffer_.bytes) program_buffer_.allocator->ReleaseBuffer(program_buffer_.bytes);
    }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Handled ahead of the base class because the answer is a new object, not this one. It
        // starts with a count of 1, which is the caller's reference, so no AddRef follows.
        if (iid == IDeckLinkVideoFrameMetadataExtensions::kIID) {
            if (HRESULT hr = card().check(
                    device_, "IDeckLinkVideoInputFrame.QueryInterface.IDeckLinkVideoFrameMetadataExtensions", {})) {
                return hr;
            }
            if (!signal_->metadata_extensions) return E_NOINTERFACE;
            *out = static_cast<IDeckLinkVideoFrameMetadataExtensions*>(new Metadata(device_, signal_));
            return S_OK;
        }
        return CardObject::QueryInterface(iid, out);
    }

    long GetWidth() override { return g_.width; }
    long GetHeight() override { return g_.height; }
    long GetRowBytes() override { return g_.row_bytes; }
    BMDPixelFormat GetPixelFormat() override { return g_.format; }
    BMDFrameFlags GetFlags() override { return g_.flags; }
    HRESULT GetBytes(void** buffer) override {
        if (!buffer) return E_POINTER;
        if (HRESULT hr = card().check(device_, "IDeckLinkVideoInputFrame.GetBytes", {})) return hr;
        *buffer = const_cast<std::uint8_t*>(bytes_);
        return S_OK;
    }
    // The signal's RP188 timecode, as any RP188 or as VITC1 (where the card
    // finds it); other timecodes are not in the signal.
    HRESULT GetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode** timecode) override {
        if (!timecode) return E_POINTER;
        *timecode = nullptr;
        if (HRESULT hr = card().check(device_, "IDeckLinkVideoInputFrame.GetTimecode", {format})) return hr;
        // S_FALSE counts as success for SUCCEEDED(), so a caller has to look at the pointer, which
        // is null here, to learn that there is no timecode.
        if ((format != bmdTimecodeRP188Any && format != bmdTimecodeRP188VITC1) || !signal_->has_timecode) {
            return S_FALSE;
        }
        TimecodeValue value;
        // Copies hours, minutes, seconds and frames in that order: {1, 2, 3, 4} stands for
        // 01:02:03:04.
        std::copy(std::begin(signal_->timecode), std::end(signal_->timecode), value.components);
        value.flags = signal_->timecode_flags;
        *timecode = make_timecode(device_, value);
        return S_OK;
    }
    HRESULT GetAncillaryData(IDeckLinkVideoFrameAncillary** ancillary) override {
        if (ancillary) *ancillary = nullptr;
        return card().unimplemented(device_, "IDeckLinkVideoInputFrame.GetAncillaryData");
    }
    // The frame's place in the stream: its sequence number times the frame
    // duration.
    HRESULT GetStreamTime(BMDTimeValue* frame_time, BMDTimeValue* frame_duration, BMDTimeScale time_scale) override {
        if (HRESULT hr = card().check(device_, "IDeckLinkVideoInputFrame.GetStreamTime", {time_scale})) return hr;
        // On failure neither result is written. The time is a multiple of the already rescaled
        // duration: at 1000/25000 and a time_scale of 1000 a frame lasts 40, so sequence 3 is at
        // 120.
        if (!frame_time || !frame_duration || time_scale <= 0 || g_.time_scale <= 0) return E_INVALIDARG;
        *frame_duration = rescale(g_.frame_duration, g_.time_scale, time_scale);
        *frame_time = static_cast<BMDTimeValue>(sequence_) * *frame_duration;
        return S_OK;
    }
    // When the frame arrived, on the card's hardware reference clock.
    HRESULT GetHardwareReferenceTimestamp(BMDTimeScale time_scale, BMDTimeValue* frame_time,
                                          BMDTimeValue* frame_duration) override {
        if (HRESULT hr = card().check(device_, "IDeckLinkVideoInputFrame.GetHardwareReferenceTimestamp",
                                      {time_scale})) {
            return hr;
        }
        // The arrival is held in nanoseconds, so 2'000'000'000 at a time_scale of 1000 gives 2000.
        // The duration is the nominal one from the geometry, not measured between arrivals.
        if (!frame_time || !frame_duration || time_scale <= 0 || g_.time_scale <= 0) return E_INVALIDARG;
        *frame_time = rescale(g_.arrival_ns, 1'000'000'000, time_scale);
        *frame_duration = rescale(g_.frame_duration, g_.time_scale, time_scale);
        return S_OK;
    }

protected:
    bool query_more(REFIID iid, void** out) override {
        // The base class searches only the interfaces named in its template arguments, so this
        // parent interface is matched here. CardObject::QueryInterface adds the reference after
        // true is returned; adding one here would leak the frame.
        if (iid == IDeckLinkVideoFrame::kIID) {
            *out = static_cast<IDeckLinkVideoFrame*>(this);
            return true;
        }
        return false;
    }

private:
    const int device_;
    const FrameGeometry g_;
    const std::uint64_t sequence_;
    const std::shared_ptr<const InputSignal> signal_;
    // Shared so that a frame the program still holds can return its buffer after the input has let
    // go of the pool.
    const std::shared_ptr<InputBufferPool> pool_;
    // Not const, because the destructor moves it back into the pool.
    InputBufferPool::Buffer buffer_;
    ProgramBuffer program_buffer_;
    // Owns nothing: it points into program_buffer_, buffer_ or the signal's data, which the
    // members above keep alive as long as the frame.
    const std::uint8_t* bytes_ = nullptr;
};

}  // namespace

IDeckLinkVideoInputFrame* make_input_frame(int device, const FrameGeometry& g, std::uint64_t sequence,
                                           std::shared_ptr<const InputSignal> signal,
                                           std::shared_ptr<InputBufferPool> pool, InputBufferPool::Buffer buffer,
                                           ProgramBuffer program_buffer) {
    // The caller receives the one reference and gives up both buffers. Leaving both empty makes
    // the frame show the signal's own bytes.
    return new InputFrame(device, g, sequence, std::move(signal), std::move(pool), std::move(buffer),
                          std::move(program_buffer));
}

}  // namespace vidmora::virtualcard
