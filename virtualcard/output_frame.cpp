// The card's output frames and their buffers, and what the card reads of a
// frame it shows.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "output_side.h"
#include "types/hdr_metadata_items.h"
#include "types/huge_pages.h"
#include "types/pixel_formats.h"

namespace vidmora::virtualcard {

// The card lays each line out by the pixel format table's rule: v210 lines
// are whole 128-byte blocks of 48 pixels (the last block padded), so they
// are 128-byte aligned.
std::int64_t min_row_bytes(std::uint32_t format, std::int64_t width) noexcept {
    // Gives -1 for an unknown format or a negative width. By the v210 rule, 1920 pixels are 40
    // blocks, or 5120 bytes; 1280 pixels need 26.67 blocks, rounded up to 27, or 3456 bytes.
    const DeckLink::PixelFormatFacts* f = DeckLink::find_pixel_format(static_cast<std::int32_t>(format));
    return f && width >= 0 ? f->card_row_bytes(width) : -1;
}

// Longer rows than the minimum are fine as long as they stay a multiple of the format's line unit;
// a unit of 0 means there is no such demand. For v210 at 1280 pixels, 3456 and 3584 pass, while
// 3500 is long enough but not a multiple of 128.
bool row_bytes_allowed(std::uint32_t format, std::int64_t width, std::int64_t row_bytes) noexcept {
    const DeckLink::PixelFormatFacts* f = DeckLink::find_pixel_format(static_cast<std::int32_t>(format));
    const std::int64_t least = min_row_bytes(format, width);
    if (!f || least < 0 || row_bytes < least) return false;
    return f->line_bytes == 0 || row_bytes % f->line_bytes == 0;
}

// The memory comes from std::aligned_alloc and so has to go back through std::free; the default
// deleter's delete would not match.
void FreeBuffer::operator()(std::uint8_t* p) const noexcept { std::free(p); }

namespace {

// Zeroed; large buffers aligned to 2 MiB and offered transparent huge pages,
// as a driver maps its frame memory.
Buffer allocate(std::size_t size) {
    // Below two huge pages, rounding up could waste a large share of the block, so smaller sizes
    // get plain 64-byte alignment.
    const bool large = size >= 2 * kHugePage;
    // aligned_alloc wants a size that is a multiple of the alignment. A 1080-line v210 frame of
    // 5,529,600 bytes becomes three 2 MiB pages, 6,291,456 bytes; a request for 100 bytes becomes
    // 128.
    const std::size_t rounded = large ? (size + kHugePage - 1) / kHugePage * kHugePage : (size + 63) / 64 * 64;
    // A size of zero still asks for 64 bytes, so a null result can be read as a failure and
    // nothing else.
    void* p = std::aligned_alloc(large ? kHugePage : 64, rounded == 0 ? 64 : rounded);
    if (!p) throw std::bad_alloc();
    // The advice comes before the memset because that is the first touch of the pages, when the
    // kernel decides how to back them.
    if (large) advise_huge_pages(p, rounded);
    std::memset(p, 0, size);
    return Buffer(static_cast<std::uint8_t*>(p));
}

}  // namespace

// Reuse needs an exact size match, as the size is stored beside the buffer. A reused buffer still
// holds the bytes of its last frame; just new ones are zeroed. Allocation happens after the lock
// ends, so other threads do not wait while a large block is cleared.
Buffer BufferPool::take(std::size_t size) {
    {
        std::lock_guard lock(mutex_);
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->first == size) {
                auto buffer = std::move(it->second);
                free_.erase(it);
                return buffer;
            }
        }
    }
    return allocate(size);
}

void BufferPool::give(std::size_t size, Buffer buffer) {
    std::lock_guard lock(mutex_);
    // New entries go to the back, so the front is the one that has waited longest. Dropping it
    // lets buffers of a size no longer used leave the pool over time.
    if (free_.size() >= kKeep) free_.erase(free_.begin());
    free_.emplace_back(size, std::move(buffer));
}

// Returns a read-only copy that several holders can share. A block of the same size is reused if
// there is one, and the last holder to let go sends it back through the deleter. The bytes are
// copied outside the lock.
std::shared_ptr<const std::vector<std::uint8_t>> RecordPool::copy(const std::uint8_t* bytes, std::size_t size) {
    std::unique_ptr<std::vector<std::uint8_t>> block;
    {
        std::lock_guard lock(mutex_);
        // The block given back last is the likeliest still in the caches.
        for (auto it = free_.rbegin(); it != free_.rend(); ++it) {
            if ((*it)->size() == size) {
                block = std::move(*it);
                // A reverse iterator's base() lies one element further on, so it is advanced first
                // to name the same element. With three blocks and a match on the last,
                // next(it).base() is index 2, while it.base() would be the end.
                free_.erase(std::next(it).base());
                break;
            }
        }
    }
    if (!block) {
        block = std::make_unique<std::vector<std::uint8_t>>(huge_page_block(size));
        // assign also sets the vector's size, which is the key later searches compare; the other
        // branch already has a block of that size and needs just the bytes.
        block->assign(bytes, bytes + size);
    } else {
        std::memcpy(block->data(), bytes, size);
    }
    // The deleter hands the block back while the pool lives (it also runs
    // when the shared pointer cannot be made).
    std::weak_ptr<RecordPool> pool = weak_from_this();
    // The deleter holds a weak pointer, so a copy that is still kept somewhere does not keep the
    // pool alive. weak_from_this needs the pool to be owned by a shared_ptr, as both places that
    // create one arrange.
    return std::shared_ptr<const std::vector<std::uint8_t>>(
        block.release(), [pool](const std::vector<std::uint8_t>* b) {
            auto* owned = const_cast<std::vector<std::uint8_t>*>(b);
            // Locking the weak pointer also keeps the pool alive until give() has returned.
            if (std::shared_ptr<RecordPool> p = pool.lock()) {
                p->give(owned);
            } else {
                delete owned;
            }
        });
}

// Fills the list up to kKeep blocks, allocating with the lock free. Blocks of other sizes count as
// well, so a full list gets none of the new size.
void RecordPool::reserve(std::size_t size) {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (free_.size() >= kKeep) return;
        }
        auto block = std::make_unique<std::vector<std::uint8_t>>(huge_page_block(size));
        block->resize(size);  // touched: resident from now on
        std::lock_guard lock(mutex_);
        // Tested again since another thread may have filled the list during the allocation. The
        // surplus block is declared before the lock, so it is freed after unlocking.
        if (free_.size() >= kKeep) return;
        free_.push_back(std::move(block));
    }
}

void reserve_copies(DeviceState& device, std::size_t size) noexcept {
    // Copies are made when frames' bytes are recorded or a listener wants them; with neither, the
    // memory would be wasted.
    if (size == 0 || !(card().record_bytes || card().has_display_listener(device.index))) return;
    try {
        std::shared_ptr<RecordPool> pool;
        {
            std::lock_guard lock(device.mutex);
            if (!device.output.record_pool) device.output.record_pool = std::make_shared<RecordPool>();
            pool = device.output.record_pool;
        }
        // Running out of memory here is ignored, because this is a head start: RecordPool::copy
        // allocates for itself when it finds no block.
        pool->reserve(size);
    } catch (const std::bad_alloc&) {
    }
}

void RecordPool::give(std::vector<std::uint8_t>* block) noexcept {
    // Ownership is taken before anything can throw. If push_back fails, the block is still held
    // here and freed at the end, which lets this function be noexcept and run from a deleter.
    std::unique_ptr<std::vector<std::uint8_t>> owned(block);
    std::unique_ptr<std::vector<std::uint8_t>> dropped;  // freed after unlocking
    std::lock_guard lock(mutex_);
    try {
        // A full list gives up its oldest block, in keeping with copy(), which looks for the
        // newest first.
        if (free_.size() >= kKeep) {
            dropped = std::move(free_.front());
            free_.erase(free_.begin());
        }
        free_.push_back(std::move(owned));
    } catch (const std::bad_alloc&) {
        // No room in the list: the block is freed.
    }
}

namespace {

// Set while the card itself reads a frame it shows, so that its own reads
// are neither logged nor failed on demand.
thread_local bool reading_for_display = false;

// A frame whose geometry is fixed at construction and whose buffer is on loan from the pool until
// destruction. The parts that can change are guarded separately: the flags are atomic and the
// timecode has a mutex, so the card can read both while the program sets them.
class VideoFrame final : public CardObject<Kind::VideoFrame, IDeckLinkMutableVideoFrame> {
public:
    // take() may throw std::bad_alloc. It then leaves the constructor and make_video_frame, and
    // CreateVideoFrame turns it into E_OUTOFMEMORY.
    VideoFrame(int device, std::shared_ptr<BufferPool> pool, long width, long height, long row_bytes,
               BMDPixelFormat format, BMDFrameFlags flags)
        : device_(device),
          pool_(std::move(pool)),
          width_(width),
          height_(height),
          row_bytes_(row_bytes),
          format_(format),
          size_(static_cast<std::size_t>(row_bytes) * static_cast<std::size_t>(height)),
          buffer_(pool_->take(size_)),
          flags_(flags) {}
    // The size travels with the buffer, since the pool has no other way to know which request it
    // can serve. Pointers obtained from GetBytes end here.
    ~VideoFrame() override { pool_->give(size_, std::move(buffer_)); }

    long GetWidth() override { return width_; }
    long GetHeight() override { return height_; }
    long GetRowBytes() override { return row_bytes_; }
    BMDPixelFormat GetPixelFormat() override { return format_; }
    BMDFrameFlags GetFlags() override { return flags_.load(); }
    HRESULT GetBytes(void** buffer) override {
        if (!buffer) return E_POINTER;
        // The flag is per thread, so while the card reads a frame on its worker, a program's call
        // on another thread is still checked.
        if (!reading_for_display) {
            if (HRESULT hr = card().check(device_, "IDeckLinkVideoFrame.GetBytes", {})) return hr;
        }
        *buffer = buffer_.get();
        return S_OK;
    }
    HRESULT GetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode** timecode) override {
        if (!timecode) return E_POINTER;
        *timecode = nullptr;
        std::lock_guard lock(mutex_);
        // S_FALSE means that the frame has no timecode of this format; the out pointer stays null.
        if (!answers_locked(format)) return S_FALSE;
        *timecode = make_timecode(device_, timecode_);
        return S_OK;
    }
    HRESULT GetAncillaryData(IDeckLinkVideoFrameAncillary** ancillary) override {
        if (ancillary) *ancillary = nullptr;
        return card().unimplemented(device_, "IDeckLinkVideoFrame.GetAncillaryData");
    }

    HRESULT SetFlags(BMDFrameFlags flags) override {
        flags_ = flags;
        return S_OK;
    }
    HRESULT SetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode* timecode) override {
        if (!timecode) return E_POINTER;
        TimecodeValue value;
        std::uint8_t* c = value.components;
        // The timecode may be the program's own object, so it is questioned without holding the
        // mutex. Nothing is stored until the components have been read and checked, which leaves
        // the earlier timecode intact on failure.
        if (HRESULT hr = timecode->GetComponents(&c[0], &c[1], &c[2], &c[3])) return hr;
        if (HRESULT hr = check_timecode(value)) return hr;
        value.flags = timecode->GetFlags();
        timecode->GetTimecodeUserBits(&value.user_bits);
        store_timecode(format, value);
        return S_OK;
    }
    HRESULT SetTimecodeFromComponents(BMDTimecodeFormat format, std::uint8_t hours, std::uint8_t minutes,
                                      std::uint8_t seconds, std::uint8_t frames, BMDTimecodeFlags flags) override {
        if (HRESULT hr = card().check(device_, "IDeckLinkMutableVideoFrame.SetTimecodeFromComponents",
                                      {format, hours, minutes, seconds, frames, flags})) {
            return hr;
        }
        TimecodeValue value;
        value.components[0] = hours;
        value.components[1] = minutes;
        value.components[2] = seconds;
        value.components[3] = frames;
        value.flags = flags;
        if (HRESULT hr = check_timecode(value)) return hr;
        // The whole value is replaced, user bits included, so bits set earlier are lost.
        // SetTimecodeUserBits has to come after this call.
        store_timecode(format, value);
        return S_OK;
    }
    HRESULT SetAncillaryData(IDeckLinkVideoFrameAncillary*) override {
        return card().unimplemented(device_, "IDeckLinkMutableVideoFrame.SetAncillaryData");
    }
    HRESULT SetTimecodeUserBits(BMDTimecodeFormat format, BMDTimecodeUserBits bits) override {
        std::lock_guard lock(mutex_);
        // Bits belong to an existing timecode: without one that answers to this format there is
        // nothing to attach them to, and the call is refused.
        if (!answers_locked(format)) return E_ACCESSDENIED;
        timecode_.user_bits = bits;
        return S_OK;
    }

protected:
    bool query_more(REFIID iid, void** out) override {
        if (iid == IDeckLinkVideoFrame::kIID) {
            *out = static_cast<IDeckLinkVideoFrame*>(this);
            return true;
        }
        return false;
    }

private:
    // Whether the frame's timecode is one of `format`: its own format, or
    // any RP188 one for bmdTimecodeRP188Any.
    bool answers_locked(BMDTimecodeFormat format) const noexcept {
        // Needed because the format field starts at 0 and would otherwise match a request for
        // format 0. The caller holds the mutex. The wildcard works one way: a timecode stored
        // under a specific RP188 format answers bmdTimecodeRP188Any, but one stored under that
        // wildcard does not answer a specific format.
        if (!has_timecode_) return false;
        return format == timecode_format_ || (format == bmdTimecodeRP188Any && is_rp188_format(timecode_format_));
    }
    void store_timecode(BMDTimecodeFormat format, const TimecodeValue& value) {
        // A frame has room for one timecode, so storing one of another format replaces the first.
        // The three fields change together under the lock, and a reader cannot pair a new value
        // with an old format.
        std::lock_guard lock(mutex_);
        timecode_ = value;
        timecode_format_ = format;
        has_timecode_ = true;
    }

    const int device_;
    const std::shared_ptr<BufferPool> pool_;
    const long width_, height_, row_bytes_;
    const BMDPixelFormat format_;
    // Members are initialised in the order they are declared, and the buffer is taken from the
    // pool with this size, so the pool and the size must both stay above the buffer.
    const std::size_t size_;
    Buffer buffer_;
    std::atomic<BMDFrameFlags> flags_;
    std::mutex mutex_;  // the timecode
    bool has_timecode_ = false;
    BMDTimecodeFormat timecode_format_ = 0;
    TimecodeValue timecode_;
};

// Asks `object` for an interface the way a driver does; returns the result
// code and releases what it got.
template <class T>
HRESULT probe_interface(T* object, REFIID iid, bool* out_null_on_failure) {
    // The pointer starts as a non-null marker, so a null after a failed query shows that the
    // object cleared it, as COM requires. It is not dereferenced unless the query succeeds.
    void* out = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1));
    const HRESULT hr = object->QueryInterface(iid, &out);
    if (hr == S_OK) {
        if (out) static_cast<IUnknown*>(out)->Release();
        *out_null_on_failure = true;
    } else {
        *out_null_on_failure = out == nullptr;
    }
    return hr;
}

// The metadata items the card asks a frame for, by the call that answers each.
const BMDDeckLinkFrameMetadataID kIntItems[] = {VIDMORA_HDR_INT_ITEMS(VIDMORA_HDR_ITEM_ID)};
const BMDDeckLinkFrameMetadataID kFloatItems[] = {
    VIDMORA_HDR_FLOAT_ITEMS(VIDMORA_HDR_GROUP_ITEMS, VIDMORA_HDR_ITEM_ID)};

// Notes both what the frame tells and how it behaves: return codes and out values go into
// rec.probes by name, metadata into rec.ints and rec.floats. A frame without the metadata
// extension leaves early, with the first four probes alone.
void read_metadata(IDeckLinkVideoFrame* frame, OutputFrameRecord& rec) {
    auto probe = [&](std::string name, std::int64_t value) { rec.probes.emplace_back(std::move(name), value); };
    bool null_out = false;
    probe("QueryInterface.IUnknown", probe_interface(frame, IUnknown::kIID, &null_out));
    probe("QueryInterface.IDeckLinkVideoFrame", probe_interface(frame, IDeckLinkVideoFrame::kIID, &null_out));
    probe("QueryInterface.IDeckLinkVideoFrameAncillary",
          probe_interface(frame, IDeckLinkVideoFrameAncillary::kIID, &null_out));
    // null_out still holds the result of the query just above, so this line has to follow it
    // before another probe overwrites the variable.
    probe("QueryInterface.IDeckLinkVideoFrameAncillary.null", null_out);

    void* raw = nullptr;
    if (frame->QueryInterface(IDeckLinkVideoFrameMetadataExtensions::kIID, &raw) != S_OK || !raw) return;
    auto* ext = static_cast<IDeckLinkVideoFrameMetadataExtensions*>(raw);
    rec.has_metadata_extensions = true;
    for (BMDDeckLinkFrameMetadataID id : kIntItems) {
        std::int64_t v = 0;
        // An item the frame does not answer with S_OK is left out, so a missing entry differs from
        // one whose value is 0.
        if (ext->GetInt(id, &v) == S_OK) rec.ints.emplace_back(id, v);
    }
    for (BMDDeckLinkFrameMetadataID id : kFloatItems) {
        double v = 0.0;
        if (ext->GetFloat(id, &v) == S_OK) rec.floats.emplace_back(id, v);
    }
    // Answers to what the frame should refuse, and whether it left the out
    // value alone.
    std::int64_t int_out = 0x5A5A;
    // The types are crossed on purpose: a floating-point item is asked for as an integer, and
    // below the integer colorspace item as other types. The markers 0x5A5A and -7.0 show
    // afterwards whether the out value was written.
    probe("GetInt.hdrx", ext->GetInt(bmdDeckLinkFrameMetadataHDRDisplayPrimariesRedX, &int_out));
    probe("GetInt.hdrx.untouched", int_out == 0x5A5A);
    double float_out = -7.0;
    probe("GetFloat.cspc", ext->GetFloat(bmdDeckLinkFrameMetadataColorspace, &float_out));
    probe("GetFloat.cspc.untouched", float_out == -7.0);
    bool flag_out = true;
    probe("GetFlag.cspc", ext->GetFlag(bmdDeckLinkFrameMetadataColorspace, &flag_out));
    CardString text = nullptr;
    probe("GetString.cspc", ext->GetString(bmdDeckLinkFrameMetadataColorspace, &text));
    release_string(text);
    std::uint8_t buffer[16];
    // Goes in as the capacity of the buffer and is recorded below as whatever the frame left in
    // it.
    std::uint32_t size = sizeof buffer;
    probe("GetBytes.cspc", ext->GetBytes(bmdDeckLinkFrameMetadataColorspace, buffer, &size));
    probe("GetBytes.cspc.size", size);
    probe("Extensions.QueryInterface.IDeckLinkVideoFrame",
          probe_interface(ext, IDeckLinkVideoFrame::kIID, &null_out));
    probe("Extensions.QueryInterface.IDeckLinkVideoFrameAncillary",
          probe_interface(ext, IDeckLinkVideoFrameAncillary::kIID, &null_out));
    // Balances the reference that QueryInterface handed out; without it the frame would not be
    // freed.
    ext->Release();
}

void read_timecode(IDeckLinkVideoFrame* frame, OutputFrameRecord& rec) {
    IDeckLinkTimecode* timecode = nullptr;
    // A frame without an RP188 timecode is normal: the record simply keeps has_timecode as it was.
    // The components are written straight into the record, and the flag is set once they have been
    // read successfully.
    if (frame->GetTimecode(bmdTimecodeRP188Any, &timecode) != S_OK || !timecode) return;
    std::uint8_t* c = rec.timecode;
    if (timecode->GetComponents(&c[0], &c[1], &c[2], &c[3]) == S_OK) {
        rec.has_timecode = true;
        rec.timecode_flags = timecode->GetFlags();
    }
    timecode->Release();
}

}  // namespace

IDeckLinkMutableVideoFrame* make_video_frame(int device, std::shared_ptr<BufferPool> pool, long width, long height,
                                             long row_bytes, BMDPixelFormat format, BMDFrameFlags flags) {
    return new VideoFrame(device, std::move(pool), width, height, row_bytes, format, flags);
}

// Reads the frame into a record, copies its bytes if somebody wants them, files the record in the
// history and then tells the listeners. The frame must stay referenced by the caller throughout,
// since listeners get a pointer into its own memory. Returns the frame's sequence number.
std::uint64_t show_frame(DeviceState& device, IDeckLinkVideoFrame* frame, const ShowInfo& info) {
    reading_for_display = true;
    OutputFrameRecord rec;
    rec.device = device.index;
    rec.on_card_thread = info.on_card_thread;
    rec.scheduled = info.scheduled;
    rec.display_time = info.display_time;
    rec.display_duration = info.display_duration;
    rec.time_scale = info.time_scale;
    rec.width = frame->GetWidth();
    rec.height = frame->GetHeight();
    rec.row_bytes = frame->GetRowBytes();
    rec.pixel_format = frame->GetPixelFormat();
    rec.flags = frame->GetFlags();
    read_metadata(frame, rec);
    read_timecode(frame, rec);
    void* bytes = nullptr;
    std::size_t size = 0;
    // One copy of the bytes at most, shared by the recording and a loopback.
    std::shared_ptr<const std::vector<std::uint8_t>> copy;
    const bool record = card().record_bytes;
    // The signs are tested before the casts to size_t. A frame that gives no bytes is still
    // recorded and announced, with a size of 0.
    if (frame->GetBytes(&bytes) == S_OK && bytes && rec.row_bytes > 0 && rec.height > 0) {
        size = static_cast<std::size_t>(rec.row_bytes) * static_cast<std::size_t>(rec.height);
        if (record || card().has_display_listener(device.index)) {
            try {
                std::shared_ptr<RecordPool> pool;
                {
                    std::lock_guard lock(device.mutex);
                    if (!device.output.record_pool) device.output.record_pool = std::make_shared<RecordPool>();
                    pool = device.output.record_pool;
                }
                copy = pool->copy(static_cast<const std::uint8_t*>(bytes), size);
            } catch (const std::bad_alloc&) {
                // No memory for a copy: the frame is recorded and passed on without its bytes.
            }
        }
    }
    // Left empty when the copy was made for a listener alone, so the history does not hold on to
    // memory that recording did not ask for.
    if (record) rec.bytes = copy;
    // Cleared before the listeners run, so that reads of the frame they make on this thread go
    // through the usual check.
    reading_for_display = false;
    {
        // Numbering and filing share one lock, so records stand in the history in the order of
        // their numbers, even with several threads showing frames.
        std::lock_guard lock(device.mutex);
        rec.rgb444 = device.output.rgb444;  // as applied when the output was enabled
        rec.timecode_sent = (device.output.enable_flags & bmdVideoOutputRP188) != 0;
        rec.mode = device.output.mode;
        // The first frame gets 0. The count rises even when the history limit is 0 and nothing is
        // stored.
        rec.sequence = device.output.displayed++;
        const std::size_t limit = card().history_limit;
        if (limit > 0) {
            auto& history = device.output.history;
            while (history.size() >= limit) history.pop_front();
            history.push_back(rec);
            // Only the most recent frames keep their bytes.
            const std::size_t with_bytes = card().bytes_limit;
            // With a limit of 2 and five records, index 5 - 1 - 2 = 2 loses its bytes and 3 and 4
            // keep theirs. One reset per new record is enough, as earlier ones were cleared on
            // previous calls.
            if (history.size() > with_bytes) history[history.size() - 1 - with_bytes].bytes.reset();
        }
    }
    // Called with the mutex free, so a listener may use the device. The copy is moved into the
    // message; a recorded frame keeps its own share through rec.bytes.
    card().notify_displayed(device.index,
                            DisplayedFrame{&rec, static_cast<const std::uint8_t*>(bytes), size, std::move(copy)});
    return rec.sequence;
}

void keep_or_release(DeviceState& device, ProgramRef<IDeckLinkVideoFrame> frame) {
    // A kept frame stays referenced until the next one takes its place or release_output_state
    // lets it go. Without the option, the parameter's destructor drops the reference on return.
    if (card().keep_last_frame) {
        ProgramRef<IDeckLinkVideoFrame> previous;
        {
            std::lock_guard lock(device.mutex);
            previous = std::move(device.output.held_frame);
            device.output.held_frame = std::move(frame);
        }
    }
    // Whatever is not kept is released here, outside the device's lock.
}

}  // namespace vidmora::virtualcard
