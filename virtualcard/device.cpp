// The device iterator, the devices and their configuration, attributes,
// display modes and names.
#include <cstdlib>

#include "card.h"

namespace vidmora::virtualcard {

namespace {

// --- Strings ------------------------------------------------------------------

class String final : public CardObject<Kind::String, IDeckLinkString> {
public:
    explicit String(std::u16string text) : text_(std::move(text)) {}
    std::uint32_t GetLength() override { return static_cast<std::uint32_t>(text_.size()); }
    const char16_t* GetCharacters() override { return text_.data(); }

private:
    const std::u16string text_;
};

std::u16string utf8_to_utf16(const std::string& s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        int extra;
        if (c < 0x80) cp = c, extra = 0;
        else if ((c >> 5) == 6) cp = c & 0x1F, extra = 1;
        else if ((c >> 4) == 14) cp = c & 0x0F, extra = 2;
        else cp = c & 0x07, extra = 3;
        ++i;
        for (int k = 0; k < extra && i < s.size(); ++k, ++i) {
            cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// --- Display modes -----------------------------------------------------------

class DisplayMode final : public CardObject<Kind::DisplayMode, IDeckLinkDisplayMode> {
public:
    DisplayMode(int device, ModeConfig mode) : device_(device), mode_(std::move(mode)) {}
    HRESULT GetName(IDeckLinkString** name) override {
        if (!name) return E_POINTER;
        if (HRESULT hr = card().check(device_, "IDeckLinkDisplayMode.GetName", {mode_.mode})) return hr;
        *name = make_string(mode_.name);
        return S_OK;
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
        if (next_ >= modes_.size()) return S_FALSE;
        *mode = make_display_mode(device_, modes_[next_++]);
        return S_OK;
    }

private:
    const int device_;
    const std::vector<ModeConfig> modes_;
    std::size_t next_ = 0;
};

// --- Configuration and attributes ------------------------------------------------

class Configuration final : public CardObject<Kind::Configuration, IDeckLinkConfiguration> {
public:
    explicit Configuration(std::shared_ptr<DeviceState> device) : device_(std::move(device)) {}

    HRESULT SetFlag(BMDDeckLinkConfigurationID id, bool value) override {
        if (HRESULT hr = card().check(device_->index, "IDeckLinkConfiguration.SetFlag", {id, value})) return hr;
        if (id != bmdDeckLinkConfig444SDIVideoOutput) return E_INVALIDARG;
        std::lock_guard lock(device_->mutex);
        device_->config_flags[id] = value;
        return S_OK;
    }
    HRESULT GetFlag(BMDDeckLinkConfigurationID id, bool* value) override {
        if (!value) return E_POINTER;
        if (HRESULT hr = card().check(device_->index, "IDeckLinkConfiguration.GetFlag", {id})) return hr;
        if (id != bmdDeckLinkConfig444SDIVideoOutput) return E_INVALIDARG;
        std::lock_guard lock(device_->mutex);
        auto it = device_->config_flags.find(id);
        *value = it != device_->config_flags.end() && it->second;
        return S_OK;
    }
    HRESULT SetInt(BMDDeckLinkConfigurationID id, std::int64_t value) override {
        if (HRESULT hr = card().check(device_->index, "IDeckLinkConfiguration.SetInt", {id, value})) return hr;
        if (id != bmdDeckLinkConfigVideoInputConnection) return E_INVALIDARG;
        // One connection that the device has.
        if (value <= 0 || (value & (value - 1)) != 0 || (value & device_->config.input_connections) == 0) {
            return E_INVALIDARG;
        }
        std::lock_guard lock(device_->mutex);
        device_->config_ints[id] = value;
        return S_OK;
    }
    HRESULT GetInt(BMDDeckLinkConfigurationID id, std::int64_t* value) override {
        if (!value) return E_POINTER;
        if (HRESULT hr = card().check(device_->index, "IDeckLinkConfiguration.GetInt", {id})) return hr;
        std::lock_guard lock(device_->mutex);
        auto it = device_->config_ints.find(id);
        if (it == device_->config_ints.end()) return E_INVALIDARG;
        *value = it->second;
        return S_OK;
    }

private:
    const std::shared_ptr<DeviceState> device_;
};

class Attributes final : public CardObject<Kind::Attributes, IDeckLinkProfileAttributes> {
public:
    explicit Attributes(std::shared_ptr<DeviceState> device) : device_(std::move(device)) {}

    HRESULT GetFlag(BMDDeckLinkAttributeID id, bool* value) override {
        if (!value) return E_POINTER;
        if (HRESULT hr = card().check(device_->index, "IDeckLinkProfileAttributes.GetFlag", {id})) return hr;
        return E_INVALIDARG;
    }
    HRESULT GetInt(BMDDeckLinkAttributeID id, std::int64_t* value) override {
        if (!value) return E_POINTER;
        if (HRESULT hr = card().check(device_->index, "IDeckLinkProfileAttributes.GetInt", {id})) return hr;
        if (id == BMDDeckLinkVideoInputConnections) {
            *value = device_->config.input_connections;
        } else if (id == BMDDeckLinkVideoOutputConnections) {
            *value = device_->config.output_connections;
        } else {
            return E_INVALIDARG;
        }
        return S_OK;
    }
    HRESULT GetFloat(BMDDeckLinkAttributeID id, double* value) override {
        if (!value) return E_POINTER;
        if (HRESULT hr = card().check(device_->index, "IDeckLinkProfileAttributes.GetFloat", {id})) return hr;
        return E_INVALIDARG;
    }
    HRESULT GetString(BMDDeckLinkAttributeID id, IDeckLinkString** value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        if (HRESULT hr = card().check(device_->index, "IDeckLinkProfileAttributes.GetString", {id})) return hr;
        return E_INVALIDARG;
    }

private:
    const std::shared_ptr<DeviceState> device_;
};

// --- Devices and the iterator -------------------------------------------------------

class Device final : public CardObject<Kind::Device, IDeckLink> {
public:
    explicit Device(std::shared_ptr<DeviceState> device) : device_(std::move(device)) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        const DeviceConfig& c = device_->config;
        auto sub = [&](const char* op, bool has, auto make) -> HRESULT {
            if (HRESULT hr = card().check(device_->index, op, {})) return hr;
            if (!has) return E_NOINTERFACE;
            *out = make();
            return S_OK;
        };
        if (iid == IDeckLinkOutput::kIID) {
            return sub("IDeckLink.QueryInterface.IDeckLinkOutput", c.has_output,
                       [&] { return static_cast<void*>(make_output(device_)); });
        }
        if (iid == IDeckLinkInput::kIID) {
            return sub("IDeckLink.QueryInterface.IDeckLinkInput", c.has_input,
                       [&] { return static_cast<void*>(make_input(device_)); });
        }
        if (iid == IDeckLinkConfiguration::kIID) {
            return sub("IDeckLink.QueryInterface.IDeckLinkConfiguration", c.has_configuration, [&] {
                return static_cast<void*>(static_cast<IDeckLinkConfiguration*>(new Configuration(device_)));
            });
        }
        if (iid == IDeckLinkProfileAttributes::kIID) {
            return sub("IDeckLink.QueryInterface.IDeckLinkProfileAttributes", c.has_attributes, [&] {
                return static_cast<void*>(static_cast<IDeckLinkProfileAttributes*>(new Attributes(device_)));
            });
        }
        if (iid == IDeckLinkHDMIInputEDID::kIID) {
            return sub("IDeckLink.QueryInterface.IDeckLinkHDMIInputEDID", c.has_edid,
                       [&] { return static_cast<void*>(make_edid(device_)); });
        }
        return CardObject::QueryInterface(iid, out);
    }

    HRESULT GetModelName(IDeckLinkString** name) override {
        if (!name) return E_POINTER;
        *name = nullptr;
        if (HRESULT hr = card().check(device_->index, "IDeckLink.GetModelName", {})) return hr;
        *name = make_string(device_->config.model);
        return S_OK;
    }
    HRESULT GetDisplayName(IDeckLinkString** name) override {
        if (!name) return E_POINTER;
        *name = nullptr;
        if (HRESULT hr = card().check(device_->index, "IDeckLink.GetDisplayName", {})) return hr;
        if (device_->config.invalid_name) {
            std::u16string text = utf8_to_utf16(device_->config.name);
            text.push_back(static_cast<char16_t>(0xD800));  // unpaired surrogate
            *name = make_string(text);
        } else {
            *name = make_string(device_->config.name);
        }
        return S_OK;
    }

private:
    const std::shared_ptr<DeviceState> device_;
};

class Iterator final : public CardObject<Kind::Iterator, IDeckLinkIterator> {
public:
    Iterator() : devices_(card().devices()) {}
    HRESULT Next(IDeckLink** device) override {
        if (!device) return E_POINTER;
        *device = nullptr;
        const int index = next_ < devices_.size() ? static_cast<int>(next_) : -1;
        if (HRESULT hr = card().check(index, "IDeckLinkIterator.Next", {})) return hr;
        if (next_ >= devices_.size()) return S_FALSE;
        *device = new Device(devices_[next_++]);
        return S_OK;
    }

private:
    const std::vector<std::shared_ptr<DeviceState>> devices_;
    std::size_t next_ = 0;
};

}  // namespace

IDeckLinkString* make_string(const std::u16string& text) { return new String(text); }
IDeckLinkString* make_string(const std::string& utf8) { return new String(utf8_to_utf16(utf8)); }

IDeckLinkDisplayMode* make_display_mode(int device, const ModeConfig& mode) { return new DisplayMode(device, mode); }

IDeckLinkDisplayModeIterator* make_display_mode_iterator(int device, std::vector<ModeConfig> modes) {
    return new DisplayModeIterator(device, std::move(modes));
}

}  // namespace vidmora::virtualcard

// The library's entry point.
extern "C" __attribute__((visibility("default"))) vidmora::sdk::IDeckLinkIterator*
CreateDeckLinkIteratorInstance_0004() {
    using namespace vidmora::virtualcard;
    if (card().check(-1, "CreateDeckLinkIteratorInstance", {}) != S_OK) return nullptr;
    return new Iterator();
}
