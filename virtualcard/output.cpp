// The output side: IDeckLinkOutput, the card's video frames, and what the
// card does with a displayed frame.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "card.h"

namespace vidmora::virtualcard {

std::int64_t min_row_bytes(std::uint32_t format, std::int64_t width) noexcept {
    if (format == fourcc("2vuy")) return width * 2;
    if (format == fourcc("BGRA") || format == fourcc("R10l") || format == fourcc("r210")) return width * 4;
    if (format == fourcc("v210")) return (width + 5) / 6 * 16;
    if (format == fourcc("R12L") || format == fourcc("R12B")) return (width + 7) / 8 * 36;
    return -1;
}

struct FreeBuffer {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t[], FreeBuffer>;

// Frame buffers of one device, reused from frame to frame as a card driver
// reuses its buffers. A buffer comes back when its frame is destroyed.
class BufferPool {
public:
    Buffer take(std::size_t size) {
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
    void give(std::size_t size, Buffer buffer) {
        std::lock_guard lock(mutex_);
        if (free_.size() >= kKeep) free_.erase(free_.begin());
        free_.emplace_back(size, std::move(buffer));
    }

private:
    // Zeroed; large buffers aligned to 2 MiB and offered transparent huge
    // pages, as a driver maps its frame memory.
    static Buffer allocate(std::size_t size) {
        constexpr std::size_t kAlign = std::size_t{2} << 20;
        const bool large = size >= (std::size_t{4} << 20);
        const std::size_t rounded = large ? (size + kAlign - 1) / kAlign * kAlign : (size + 63) / 64 * 64;
        void* p = std::aligned_alloc(large ? kAlign : 64, rounded == 0 ? 64 : rounded);
        if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        if (large) ::madvise(p, rounded, MADV_HUGEPAGE);
#endif
        std::memset(p, 0, size);
        return Buffer(static_cast<std::uint8_t*>(p));
    }

    static constexpr std::size_t kKeep = 4;
    std::mutex mutex_;
    std::vector<std::pair<std::size_t, Buffer>> free_;
};

namespace {

// Set while the card itself reads a displayed frame, so that its own reads
// are neither logged nor failed on demand.
thread_local bool reading_for_display = false;

class VideoFrame final : public CardObject<Kind::VideoFrame, IDeckLinkVideoFrame> {
public:
    VideoFrame(int device, std::shared_ptr<BufferPool> pool, long width, long height, long row_bytes,
               BMDPixelFormat format, BMDFrameFlags flags)
        : device_(device),
          pool_(std::move(pool)),
          width_(width),
          height_(height),
          row_bytes_(row_bytes),
          format_(format),
          flags_(flags),
          size_(static_cast<std::size_t>(row_bytes) * static_cast<std::size_t>(height)),
          buffer_(pool_->take(size_)) {}
    ~VideoFrame() override { pool_->give(size_, std::move(buffer_)); }

    long GetWidth() override { return width_; }
    long GetHeight() override { return height_; }
    long GetRowBytes() override { return row_bytes_; }
    BMDPixelFormat GetPixelFormat() override { return format_; }
    BMDFrameFlags GetFlags() override { return flags_; }
    HRESULT GetBytes(void** buffer) override {
        if (!buffer) return E_POINTER;
        if (!reading_for_display) {
            if (HRESULT hr = card().check(device_, "IDeckLinkVideoFrame.GetBytes", {})) return hr;
        }
        *buffer = buffer_.get();
        return S_OK;
    }
    HRESULT GetTimecode(BMDTimecodeFormat, IDeckLinkTimecode** timecode) override {
        if (timecode) *timecode = nullptr;
        return E_FAIL;  // output frames carry no timecode here
    }
    HRESULT GetAncillaryData(IDeckLinkVideoFrameAncillary** ancillary) override {
        if (ancillary) *ancillary = nullptr;
        return E_FAIL;
    }

private:
    const int device_;
    const std::shared_ptr<BufferPool> pool_;
    const long width_, height_, row_bytes_;
    const BMDPixelFormat format_;
    const BMDFrameFlags flags_;
    const std::size_t size_;
    Buffer buffer_;
};

// Asks `object` for an interface the way a driver does; returns the result
// code and releases what it got.
template <class T>
HRESULT probe_interface(T* object, REFIID iid, bool* out_null_on_failure) {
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

const BMDDeckLinkFrameMetadataID kIntItems[] = {bmdDeckLinkFrameMetadataColorspace,
                                                bmdDeckLinkFrameMetadataHDRElectroOpticalTransferFunc};
const BMDDeckLinkFrameMetadataID kFloatItems[] = {
    bmdDeckLinkFrameMetadataHDRDisplayPrimariesRedX,       bmdDeckLinkFrameMetadataHDRDisplayPrimariesRedY,
    bmdDeckLinkFrameMetadataHDRDisplayPrimariesGreenX,     bmdDeckLinkFrameMetadataHDRDisplayPrimariesGreenY,
    bmdDeckLinkFrameMetadataHDRDisplayPrimariesBlueX,      bmdDeckLinkFrameMetadataHDRDisplayPrimariesBlueY,
    bmdDeckLinkFrameMetadataHDRWhitePointX,                bmdDeckLinkFrameMetadataHDRWhitePointY,
    bmdDeckLinkFrameMetadataHDRMaxDisplayMasteringLuminance, bmdDeckLinkFrameMetadataHDRMinDisplayMasteringLuminance,
    bmdDeckLinkFrameMetadataHDRMaximumContentLightLevel,   bmdDeckLinkFrameMetadataHDRMaximumFrameAverageLightLevel,
};

void read_metadata(IDeckLinkVideoFrame* frame, OutputFrameRecord& rec) {
    auto probe = [&](std::string name, std::int64_t value) { rec.probes.emplace_back(std::move(name), value); };
    bool null_out = false;
    probe("QueryInterface.IUnknown", probe_interface(frame, IUnknown::kIID, &null_out));
    probe("QueryInterface.IDeckLinkVideoFrame", probe_interface(frame, IDeckLinkVideoFrame::kIID, &null_out));
    probe("QueryInterface.IDeckLinkVideoFrameAncillary",
          probe_interface(frame, IDeckLinkVideoFrameAncillary::kIID, &null_out));
    probe("QueryInterface.IDeckLinkVideoFrameAncillary.null", null_out);

    void* raw = nullptr;
    if (frame->QueryInterface(IDeckLinkVideoFrameMetadataExtensions::kIID, &raw) != S_OK || !raw) return;
    auto* ext = static_cast<IDeckLinkVideoFrameMetadataExtensions*>(raw);
    rec.has_metadata_extensions = true;
    for (BMDDeckLinkFrameMetadataID id : kIntItems) {
        std::int64_t v = 0;
        if (ext->GetInt(id, &v) == S_OK) rec.ints.emplace_back(id, v);
    }
    for (BMDDeckLinkFrameMetadataID id : kFloatItems) {
        double v = 0.0;
        if (ext->GetFloat(id, &v) == S_OK) rec.floats.emplace_back(id, v);
    }
    // Answers to what the frame should refuse, and whether it left the out
    // value alone.
    std::int64_t int_out = 0x5A5A;
    probe("GetInt.hdrx", ext->GetInt(bmdDeckLinkFrameMetadataHDRDisplayPrimariesRedX, &int_out));
    probe("GetInt.hdrx.untouched", int_out == 0x5A5A);
    double float_out = -7.0;
    probe("GetFloat.cspc", ext->GetFloat(bmdDeckLinkFrameMetadataColorspace, &float_out));
    probe("GetFloat.cspc.untouched", float_out == -7.0);
    bool flag_out = true;
    probe("GetFlag.cspc", ext->GetFlag(bmdDeckLinkFrameMetadataColorspace, &flag_out));
    IDeckLinkString* text = nullptr;
    probe("GetString.cspc", ext->GetString(bmdDeckLinkFrameMetadataColorspace, &text));
    if (text) text->Release();
    std::uint8_t buffer[16];
    std::uint32_t size = sizeof buffer;
    probe("GetBytes.cspc", ext->GetBytes(bmdDeckLinkFrameMetadataColorspace, buffer, &size));
    probe("GetBytes.cspc.size", size);
    probe("Extensions.QueryInterface.IDeckLinkVideoFrame",
          probe_interface(ext, IDeckLinkVideoFrame::kIID, &null_out));
    probe("Extensions.QueryInterface.IDeckLinkVideoFrameAncillary",
          probe_interface(ext, IDeckLinkVideoFrameAncillary::kIID, &null_out));
    ext->Release();
}

// What the card does with a frame given to DisplayVideoFrameSync.
void take_frame(DeviceState& device, IDeckLinkVideoFrame* frame, bool on_card_thread) {
    reading_for_display = true;
    OutputFrameRecord rec;
    rec.device = device.index;
    rec.on_card_thread = on_card_thread;
    rec.width = frame->GetWidth();
    rec.height = frame->GetHeight();
    rec.row_bytes = frame->GetRowBytes();
    rec.pixel_format = frame->GetPixelFormat();
    rec.flags = frame->GetFlags();
    read_metadata(frame, rec);
    void* bytes = nullptr;
    std::size_t size = 0;
    if (frame->GetBytes(&bytes) == S_OK && bytes && rec.row_bytes > 0 && rec.height > 0) {
        size = static_cast<std::size_t>(rec.row_bytes) * static_cast<std::size_t>(rec.height);
        if (card().record_bytes) {
            auto copy = std::make_shared<std::vector<std::uint8_t>>(size);
            std::memcpy(copy->data(), bytes, size);
            rec.bytes = std::move(copy);
        }
    }
    reading_for_display = false;
    {
        std::lock_guard lock(device.mutex);
        auto flag = device.config_flags.find(bmdDeckLinkConfig444SDIVideoOutput);
        rec.rgb444 = flag != device.config_flags.end() && flag->second;
        rec.mode = device.output.mode;
        rec.sequence = device.output.displayed++;
        const std::size_t limit = card().history_limit;
        if (limit > 0) {
            while (device.output.history.size() >= limit) device.output.history.pop_front();
            device.output.history.push_back(rec);
        }
    }
    card().notify_displayed(device.index, DisplayedFrame{&rec, static_cast<const std::uint8_t*>(bytes), size});
}

// Keeps the frame as the one on screen (keep_last_frame) or releases it.
void keep_or_release(DeviceState& device, IDeckLinkVideoFrame* frame) {
    Ref<IDeckLinkVideoFrame> previous;
    if (card().keep_last_frame) {
        std::lock_guard lock(device.mutex);
        previous = std::move(device.output.held_frame);
        device.output.held_frame = Ref<IDeckLinkVideoFrame>(frame);
    } else {
        previous = Ref<IDeckLinkVideoFrame>(frame);
    }
    if (previous) {
        previous.reset();
        counters().program_references.fetch_sub(1);
    }
}

class Output final : public CardObject<Kind::Output, IDeckLinkOutput> {
public:
    explicit Output(std::shared_ptr<DeviceState> device) : device_(std::move(device)) {
        std::lock_guard lock(device_->mutex);
        if (!device_->output.pool) device_->output.pool = std::make_shared<BufferPool>();
        pool_ = device_->output.pool;
    }

    HRESULT DoesSupportVideoMode(BMDVideoConnection connection, BMDDisplayMode mode, BMDPixelFormat format,
                                 BMDVideoOutputConversionMode conversion, BMDSupportedVideoModeFlags flags,
                                 BMDDisplayMode* actual_mode, bool* supported) override {
        if (!supported) return E_POINTER;
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.DoesSupportVideoMode",
                                      {connection, mode, format, conversion, flags})) {
            return hr;
        }
        const ModeConfig* m = device_->find_mode(mode);
        bool ok = m != nullptr &&
                  (connection == 0 || (static_cast<std::int64_t>(connection) & device_->config.output_connections));
        if (ok) {
            ok = false;
            for (std::uint32_t f : m->pixel_formats) ok = ok || f == format;
        }
        *supported = ok;
        if (actual_mode) *actual_mode = ok ? mode : 0;
        return S_OK;
    }
    HRESULT GetDisplayMode(BMDDisplayMode mode, IDeckLinkDisplayMode** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.GetDisplayMode", {mode})) return hr;
        const ModeConfig* m = device_->find_mode(mode);
        if (!m) return E_INVALIDARG;
        *result = make_display_mode(index(), *m);
        return S_OK;
    }
    HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) override {
        if (!iterator) return E_POINTER;
        *iterator = nullptr;
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.GetDisplayModeIterator", {})) return hr;
        *iterator = make_display_mode_iterator(index(), device_->config.modes);
        return S_OK;
    }
    HRESULT EnableVideoOutput(BMDDisplayMode mode, BMDVideoOutputFlags flags) override {
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.EnableVideoOutput", {mode, flags})) return hr;
        if (!device_->find_mode(mode)) return E_INVALIDARG;
        std::lock_guard lock(device_->mutex);
        if (device_->output.enabled) return E_ACCESSDENIED;  // disable first
        device_->output.enabled = true;
        device_->output.mode = mode;
        return S_OK;
    }
    HRESULT DisableVideoOutput() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.DisableVideoOutput", {})) return hr;
        card().worker().drain();  // frames taken before are dealt with first
        Ref<IDeckLinkVideoFrame> held;
        {
            std::lock_guard lock(device_->mutex);
            device_->output.enabled = false;
            held = std::move(device_->output.held_frame);
        }
        if (held) counters().program_references.fetch_sub(1);
        return S_OK;
    }
    HRESULT CreateVideoFrame(std::int32_t width, std::int32_t height, std::int32_t row_bytes, BMDPixelFormat format,
                             BMDFrameFlags flags, IDeckLinkVideoFrame** frame) override {
        if (!frame) return E_POINTER;
        *frame = nullptr;
        if (HRESULT hr =
                card().check(index(), "IDeckLinkOutput.CreateVideoFrame", {width, height, row_bytes, format, flags})) {
            return hr;
        }
        const std::int64_t min_rb = min_row_bytes(format, width);
        if (width <= 0 || height <= 0 || min_rb < 0 || row_bytes < min_rb) return E_INVALIDARG;
        try {
            *frame = new VideoFrame(index(), pool_, width, height, row_bytes, format, flags);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT DisplayVideoFrameSync(IDeckLinkVideoFrame* frame) override {
        if (HRESULT hr = card().check(index(), "IDeckLinkOutput.DisplayVideoFrameSync", {})) return hr;
        if (!frame) return E_INVALIDARG;
        bool on_card_thread = false;
        {
            std::lock_guard lock(device_->mutex);
            if (!device_->output.enabled) return E_ACCESSDENIED;
            switch (card().display_thread.load()) {
                case DisplayThread::Caller: on_card_thread = false; break;
                case DisplayThread::Card: on_card_thread = true; break;
                case DisplayThread::Alternate: on_card_thread = (device_->output.displayed % 2) == 1; break;
            }
        }
        // The card takes the frame: it holds a reference of its own while it
        // reads the frame, on its own thread or on this one, and returns when
        // it is done (a loopback input has the frame by then).
        frame->AddRef();
        counters().program_references.fetch_add(1);
        if (on_card_thread) {
            DeviceState& device = *device_;
            card().worker().run([&device, frame] {
                take_frame(device, frame, true);
                keep_or_release(device, frame);
            });
        } else {
            card().worker().drain();  // frames are dealt with in order
            take_frame(*device_, frame, false);
            keep_or_release(*device_, frame);
        }
        return S_OK;
    }

private:
    int index() const noexcept { return device_->index; }

    const std::shared_ptr<DeviceState> device_;
    std::shared_ptr<BufferPool> pool_;
};

}  // namespace

IDeckLinkOutput* make_output(std::shared_ptr<DeviceState> device) { return new Output(std::move(device)); }

void release_output_state(DeviceState& device) {
    card().worker().drain();
    Ref<IDeckLinkVideoFrame> held;
    {
        std::lock_guard lock(device.mutex);
        held = std::move(device.output.held_frame);
        device.output.enabled = false;
    }
    if (held) counters().program_references.fetch_sub(1);
}

}  // namespace vidmora::virtualcard
