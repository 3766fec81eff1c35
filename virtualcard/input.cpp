// The input side: IDeckLinkInput and IDeckLinkHDMIInputEDID. The card keeps
// what the program set in the device's InputState.
#include "card.h"

namespace vidmora::virtualcard {

namespace {

bool mode_supports(const ModeConfig& mode, std::uint32_t format) {
    for (std::uint32_t f : mode.pixel_formats) {
        if (f == format) return true;
    }
    return false;
}

class Input final : public CardObject<Kind::Input, IDeckLinkInput> {
public:
    explicit Input(std::shared_ptr<DeviceState> device) : device_(std::move(device)) {}

    HRESULT SetCallback(IDeckLinkInputCallback* callback) override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.SetCallback", {callback != nullptr})) return hr;
        Ref<IDeckLinkInputCallback> previous;
        {
            std::lock_guard lock(device_->mutex);
            previous = std::move(device_->input.callback);
            device_->input.callback = Ref<IDeckLinkInputCallback>::share(callback);
        }
        if (callback) counters().program_references.fetch_add(1);
        if (previous) {
            previous.reset();
            counters().program_references.fetch_sub(1);
        }
        return S_OK;
    }
    HRESULT EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat format, BMDVideoInputFlags flags) override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.EnableVideoInput", {mode, format, flags})) return hr;
        const ModeConfig* m = device_->find_mode(mode);
        if (!m || !mode_supports(*m, format)) return E_INVALIDARG;
        std::lock_guard lock(device_->mutex);
        device_->input.enabled = true;
        device_->input.mode = mode;
        device_->input.pixel_format = format;
        device_->input.flags = flags;
        return S_OK;
    }
    HRESULT DisableVideoInput() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.DisableVideoInput", {})) return hr;
        std::lock_guard lock(device_->mutex);
        device_->input.enabled = false;
        return S_OK;
    }
    HRESULT StartStreams() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.StartStreams", {})) return hr;
        std::lock_guard lock(device_->mutex);
        if (!device_->input.enabled) return E_ACCESSDENIED;
        device_->input.streams_running = true;
        device_->input.paused = false;
        return S_OK;
    }
    HRESULT StopStreams() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.StopStreams", {})) return hr;
        std::lock_guard lock(device_->mutex);
        device_->input.streams_running = false;
        return S_OK;
    }
    HRESULT PauseStreams() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.PauseStreams", {})) return hr;
        std::lock_guard lock(device_->mutex);
        device_->input.paused = true;
        return S_OK;
    }
    HRESULT FlushStreams() override {
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.FlushStreams", {})) return hr;
        return S_OK;
    }
    HRESULT GetDisplayMode(BMDDisplayMode mode, IDeckLinkDisplayMode** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.GetDisplayMode", {mode})) return hr;
        const ModeConfig* m = device_->find_mode(mode);
        if (!m) return E_INVALIDARG;
        *result = make_display_mode(index(), *m);
        return S_OK;
    }
    HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) override {
        if (!iterator) return E_POINTER;
        *iterator = nullptr;
        if (HRESULT hr = card().check(index(), "IDeckLinkInput.GetDisplayModeIterator", {})) return hr;
        *iterator = make_display_mode_iterator(index(), device_->config.modes);
        return S_OK;
    }

private:
    int index() const noexcept { return device_->index; }
    const std::shared_ptr<DeviceState> device_;
};

class Edid final : public CardObject<Kind::Edid, IDeckLinkHDMIInputEDID> {
public:
    explicit Edid(std::shared_ptr<DeviceState> device) : device_(std::move(device)) {}

    HRESULT SetInt(BMDDeckLinkHDMIInputEDIDID id, std::int64_t value) override {
        if (HRESULT hr = card().check(device_->index, "IDeckLinkHDMIInputEDID.SetInt", {id, value})) return hr;
        if (id != bmdDeckLinkHDMIInputEDIDDynamicRange) return E_INVALIDARG;
        std::lock_guard lock(device_->mutex);
        device_->input.edid_dynamic_range = value;
        device_->input.edid_dynamic_range_set = true;
        return S_OK;
    }
    HRESULT GetInt(BMDDeckLinkHDMIInputEDIDID id, std::int64_t* value) override {
        if (!value) return E_POINTER;
        if (HRESULT hr = card().check(device_->index, "IDeckLinkHDMIInputEDID.GetInt", {id})) return hr;
        if (id != bmdDeckLinkHDMIInputEDIDDynamicRange) return E_INVALIDARG;
        std::lock_guard lock(device_->mutex);
        *value = device_->input.edid_dynamic_range;
        return S_OK;
    }
    HRESULT WriteToEDID() override {
        if (HRESULT hr = card().check(device_->index, "IDeckLinkHDMIInputEDID.WriteToEDID", {})) return hr;
        std::lock_guard lock(device_->mutex);
        device_->input.edid_writes.push_back(device_->input.edid_dynamic_range);
        return S_OK;
    }

private:
    const std::shared_ptr<DeviceState> device_;
};

}  // namespace

IDeckLinkInput* make_input(std::shared_ptr<DeviceState> device) { return new Input(std::move(device)); }
IDeckLinkHDMIInputEDID* make_edid(std::shared_ptr<DeviceState> device) { return new Edid(std::move(device)); }

}  // namespace vidmora::virtualcard
