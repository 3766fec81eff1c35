// Display modes and their iterator.
#include "card.h"

namespace vidmora::virtualcard {

namespace {

// Describes video modes to a program and lists them one after another. The iterator owns a list of
// ModeConfig values and builds a DisplayMode from each through make_display_mode, and each
// DisplayMode keeps its own copy, so it stays usable after the iterator is gone. Both hold a
// device index rather than the device's state. Calls that return a result code go through the
// card's check with that index, while the plain getters answer directly.
class DisplayMode final : public CardObject<Kind::DisplayMode, IDeckLinkDisplayMode> {
public:
    DisplayMode(int device, ModeConfig mode) : device_(device), mode_(std::move(mode)) {}
    HRESULT GetName(CardString* name) override {
        if (!name) return E_POINTER;
        *name = nullptr;
        if (HRESULT hr = card().check(device_, "IDeckLinkDisplayMode.GetName", {mode_.mode})) return hr;
        // The device is looked up at each call, as only its index is kept. If the lookup finds
        // none, the name is given as usual.
        if (std::shared_ptr<DeviceState> d = card().device(device_); d && d->config.null_names) return S_OK;
        *name = card_string(mode_.name);
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    BMDDisplayMode GetDisplayMode() override { return mode_.mode; }
    long GetWidth() override { return mode_.width; }
    long GetHeight() override { return mode_.height; }
    HRESULT GetFrameRate(BMDTimeValue* duration, BMDTimeScale* scale) override {
        if (!duration || !scale) return E_POINTER;
        if (HRESULT hr = card().check(device_, "IDeckLinkDisplayMode.GetFrameRate", {mode_.mode})) return hr;
        *duration = mode_.frame_duration;
        *scale = mode_.time_scale;
        return S_OK;
    }
    BMDFieldDominance GetFieldDominance() override { return field_dominance(mode_); }
    BMDDisplayModeFlags GetFlags() override {
        // The colorimetry a mode's Y'CbCr is in: Rec.601 at standard
        // definition, Rec.709 and (from 2160 lines) Rec.2020 above.
        if (mode_.height < 720) return bmdDisplayModeColorspaceRec601;
        // For example, 576 lines give Rec.601 only, 1080 give Rec.709 only, and 2160 give both
        // flags.
        if (mode_.height >= 2160) return bmdDisplayModeColorspaceRec709 | bmdDisplayModeColorspaceRec2020;
        return bmdDisplayModeColorspaceRec709;
    }

private:
    const int device_;
    const ModeConfig mode_;
};

class DisplayModeIterator final : public CardObject<Kind::DisplayModeIterator, IDeckLinkDisplayModeIterator> {
public:
    DisplayModeIterator(int device, std::vector<ModeConfig> modes) : device_(device), modes_(std::move(modes)) {}
    HRESULT Next(IDeckLinkDisplayMode** mode) override {
        if (!mode) return E_POINTER;
        *mode = nullptr;
        if (HRESULT hr = card().check(device_, "IDeckLinkDisplayModeIterator.Next", {})) return hr;
        // next_ advances only when a mode is handed out, so a call refused by check does not skip
        // one.
        if (next_ >= modes_.size()) return S_FALSE;
        *mode = make_display_mode(device_, modes_[next_++]);
        return S_OK;
    }

private:
    const int device_;
    const std::vector<ModeConfig> modes_;
    std::size_t next_ = 0;
};

}  // namespace

BMDFieldDominance field_dominance(const ModeConfig& mode) noexcept {
    // Interlaced modes: NTSC (lower field first), PAL and 1080i (upper field
    // first); every other mode is progressive.
    if (mode.mode == fourcc("ntsc")) return bmdLowerFieldFirst;
    // The name must be longer than the five characters compared: "1080i50" matches, a bare "1080i"
    // does not and counts as progressive.
    if (mode.mode == fourcc("pal ") || (mode.name.size() > 5 && mode.name.compare(0, 5, "1080i") == 0)) {
        return bmdUpperFieldFirst;
    }
    return bmdProgressiveFrame;
}

IDeckLinkDisplayMode* make_display_mode(int device, const ModeConfig& mode) { return new DisplayMode(device, mode); }

// The list is taken by value and moved along, so the iterator has its own list whatever the caller
// does with the original.
IDeckLinkDisplayModeIterator* make_display_mode_iterator(int device, std::vector<ModeConfig> modes) {
    return new DisplayModeIterator(device, std::move(modes));
}

}  // namespace vidmora::virtualcard
