// The device iterator, the devices, and their configuration and attributes.
#include "card.h"

namespace vidmora::virtualcard {

namespace {

// --- Configuration and attributes ------------------------------------------------

class Configuration final : public CardObject<Kind::Configuration, IDeckLinkConfiguration> {
public:
    // A Configuration holds no settings itself, only shared ownership of the device's state.
    // Several Configuration objects of one device therefore see each other's changes, and a value
    // set through one remains after that object is gone.
    explicit Configuration(std::shared_ptr<DeviceState> device) : device_(std::move(device)) {}

    HRESULT SetFlag(BMDDeckLinkConfigurationID id, bool value) override {
        // The call goes through check with its arguments before the id is tested, so calls with an
        // unsupported id pass through it too. Any nonzero result ends the call with that result,
        // and nothing is stored.
        if (HRESULT hr = card().check(index(), "IDeckLinkConfiguration.SetFlag", {id, value})) return hr;
        if (id != bmdDeckLinkConfig444SDIVideoOutput) return E_INVALIDARG;
        // The settings are shared by every object of this device and are also read by the Python
        // configuration function, which takes the same mutex.
        std::lock_guard lock(device_->mutex);
        device_->config_flags[id] = value;
        return S_OK;
    }
    HRESULT GetFlag(BMDDeckLinkConfigurationID id, bool* value) override {
        // A null pointer is refused before check is called, so such a call never reaches it. The
        // other getters here keep the same order.
        if (!value) return E_POINTER;
        if (HRESULT hr = card().check(index(), "IDeckLinkConfiguration.GetFlag", {id})) return hr;
        if (id != bmdDeckLinkConfig444SDIVideoOutput) return E_INVALIDARG;
        std::lock_guard lock(device_->mutex);
        // find is used rather than operator[], which would add an entry for a flag that was merely
        // asked about, and that entry would then show up in the Python configuration dict. A
        // supported flag with no entry reads as false.
        auto it = device_->config_flags.find(id);
        *value = it != device_->config_flags.end() && it->second;
        return S_OK;
    }
    HRESULT SetInt(BMDDeckLinkConfigurationID id, std::int64_t value) override {
        if (HRESULT hr = card().check(index(), "IDeckLinkConfiguration.SetInt", {id, value})) return hr;
        // The test below needs exactly one bit, and that bit must be in the device's
        // input_connections. With a mask of 3, the value 2 passes (2 & 1 is 0, 2 & 3 is 2), 3
        // fails as two bits, and 4 fails because the device lacks it. Zero and negative values are
        // refused first.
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
        if (HRESULT hr = card().check(index(), "IDeckLinkConfiguration.GetInt", {id})) return hr;
        std::lock_guard lock(device_->mutex);
        auto it = device_->config_ints.find(id);
        // There is no list of accepted ids here, unlike in SetInt: whatever the map contains is
        // answered. An integer without an entry is an error rather than a default of 0.
        if (it == device_->config_ints.end()) return E_INVALIDARG;
        *value = it->second;
        return S_OK;
    }
    HRESULT SetFloat(BMDDeckLinkConfigurationID id, double) override {
        return card().unimplemented(index(), "IDeckLinkConfiguration.SetFloat", {id});
    }
    HRESULT GetFloat(BMDDeckLinkConfigurationID id, double*) override {
        return card().unimplemented(index(), "IDeckLinkConfiguration.GetFloat", {id});
    }
    HRESULT SetString(BMDDeckLinkConfigurationID id, const char*) override {
        return card().unimplemented(index(), "IDeckLinkConfiguration.SetString", {id});
    }
    HRESULT GetString(BMDDeckLinkConfigurationID id, CardString* value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        // The result was cleared above, so a caller that ignores the error code finds a null
        // string and not an old pointer.
        if (HRESULT hr = card().check(index(), "IDeckLinkConfiguration.GetString", {id})) return hr;
        // The device's label ('disn'), as programs show it beside the name.
        if (id != kDeviceLabel) return E_INVALIDARG;
        *value = card_string(device_->config.name);
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT WriteConfigurationToPreferences() override {
        return card().check(index(), "IDeckLinkConfiguration.WriteConfigurationToPreferences", {});
    }

private:
    static constexpr BMDDeckLinkConfigurationID kDeviceLabel = fourcc("disn");
    int index() const noexcept { return device_->index; }
    const std::shared_ptr<DeviceState> device_;
};

// Answers questions about what a device can do, from its DeviceConfig and a few fixed values.
// Nothing is changed here and the device's mutex is not taken. Each query runs in the same order:
// null pointer, check, then the id, with E_INVALIDARG for an id that is not offered.
class Attributes final : public CardObject<Kind::Attributes, IDeckLinkProfileAttributes> {
public:
    explicit Attributes(std::shared_ptr<DeviceState> device) : device_(std::move(device)) {}

    HRESULT GetFlag(BMDDeckLinkAttributeID id, bool* value) override {
        if (!value) return E_POINTER;
        if (HRESULT hr = card().check(index(), "IDeckLinkProfileAttributes.GetFlag", {id})) return hr;
        // Format detection (where the device has it) and the colorimetry
        // and HDR metadata of frames.
        if (id == BMDDeckLinkSupportsInputFormatDetection) {
            *value = device_->config.format_detection;
            return S_OK;
        }
        // These two are true for every device; no field of the configuration turns them off.
        if (id == BMDDeckLinkSupportsColorspaceMetadata || id == BMDDeckLinkSupportsHDRMetadata) {
            *value = true;
            return S_OK;
        }
        return E_INVALIDARG;
    }
    HRESULT GetInt(BMDDeckLinkAttributeID id, std::int64_t* value) override {
        if (!value) return E_POINTER;
        if (HRESULT hr = card().check(index(), "IDeckLinkProfileAttributes.GetInt", {id})) return hr;
        // Each branch fills the value and falls through to the S_OK at the end. The persistent id
        // depends on has_persistent_id as well: without it the query drops to the last branch and
        // gets E_INVALIDARG, as if the id were unknown. With it, device 2 answers 0x56430002.
        if (id == BMDDeckLinkVideoInputConnections) {
            *value = device_->config.input_connections;
        } else if (id == BMDDeckLinkVideoOutputConnections) {
            *value = device_->config.output_connections;
        } else if (id == BMDDeckLinkSupportedDynamicRange) {
            *value = bmdDynamicRangeSDR | bmdDynamicRangeHDRStaticPQ | bmdDynamicRangeHDRStaticHLG;
        } else if (id == BMDDeckLinkMaximumAudioChannels) {
            *value = device_->config.max_audio_channels;
        } else if (id == BMDDeckLinkPersistentID && device_->config.has_persistent_id) {
            // Stable across runs and unique per device, in the device order.
            *value = 0x56430000 + index();
        } else {
            return E_INVALIDARG;
        }
        return S_OK;
    }
    HRESULT GetFloat(BMDDeckLinkAttributeID id, double* value) override {
        if (!value) return E_POINTER;
        if (HRESULT hr = card().check(index(), "IDeckLinkProfileAttributes.GetFloat", {id})) return hr;
        // No floating-point attribute is offered, so a call that passes check still fails, and the
        // value is left untouched.
        return E_INVALIDARG;
    }
    HRESULT GetString(BMDDeckLinkAttributeID id, CardString* value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        if (HRESULT hr = card().check(index(), "IDeckLinkProfileAttributes.GetString", {id})) return hr;
        return E_INVALIDARG;
    }

private:
    int index() const noexcept { return device_->index; }
    const std::shared_ptr<DeviceState> device_;
};

// --- Devices and the iterator -------------------------------------------------------

class Device final : public CardObject<Kind::Device, IDeckLink> {
public:
    explicit Device(std::shared_ptr<DeviceState> device) : device_(std::move(device)) {}

    // Hands out the device's parts as separate objects that share its state. Which parts exist is
    // decided by the has_ fields of the configuration, so a device can lack an output or an input.
    // Identifiers not named here go to the base class.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        const DeviceConfig& c = device_->config;
        // The order is what makes the outcome predictable: check comes first, so its failure wins
        // over E_NOINTERFACE and queries for a part the device lacks still pass through it. make
        // runs last, so a refused query creates no object and leaves the result null.
        auto sub = [&](const char* op, bool has, auto make) -> HRESULT {
            if (HRESULT hr = card().check(device_->index, op, {})) return hr;
            if (!has) return E_NOINTERFACE;
            *out = make();
            return S_OK;
        };
        // A driver older than this interface generation does not know the
        // output's and input's identifiers.
        const bool current = card().driver_version >= kOldestDriverVersion;
        // With an older driver version the device is still listed and can still give its names,
        // configuration and attributes, but output and input are refused with E_NOINTERFACE.
        if (iid == IDeckLinkOutput::kIID) {
            return sub("IDeckLink.QueryInterface.IDeckLinkOutput", c.has_output && current,
                       [&] { return static_cast<void*>(make_output(device_)); });
        }
        if (iid == IDeckLinkInput::kIID) {
            return sub("IDeckLink.QueryInterface.IDeckLinkInput", c.has_input && current,
                       [&] { return static_cast<void*>(make_input(device_)); });
        }
        if (iid == IDeckLinkConfiguration::kIID) {
            return sub("IDeckLink.QueryInterface.IDeckLinkConfiguration", c.has_configuration, [&] {
                // The pointer is converted to the interface before it becomes void*. The caller
                // will treat the bare address as an IDeckLinkConfiguration, so it has to be the
                // address of that base and not just of the whole object.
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
        if (iid == kKeyerIID) {
            // No keyer: the query is logged and refused with a null result.
            card().check(device_->index, "IDeckLink.QueryInterface.IDeckLinkKeyer", {});
            // The result of check is dropped on purpose of the fixed answer: whatever it returns,
            // the caller gets E_NOINTERFACE.
            return E_NOINTERFACE;
        }
        return CardObject::QueryInterface(iid, out);
    }

    HRESULT GetModelName(CardString* name) override {
        if (!name) return E_POINTER;
        *name = nullptr;
        if (HRESULT hr = card().check(device_->index, "IDeckLink.GetModelName", {})) return hr;
        // null_names makes the call succeed with a null string, a case that a caller testing only
        // the result code would not notice. It is distinct from a failure by check, which returns
        // an error code.
        if (device_->config.null_names) return S_OK;
        *name = card_string(device_->config.model);
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetDisplayName(CardString* name) override {
        if (!name) return E_POINTER;
        *name = nullptr;
        if (HRESULT hr = card().check(device_->index, "IDeckLink.GetDisplayName", {})) return hr;
        if (device_->config.null_names) return S_OK;
        // Works on a copy, so the extra byte goes only into this answer and the configured name
        // stays intact.
        std::string text = device_->config.name;
        if (device_->config.invalid_name) text += "\xC3";  // a lead byte without its continuation: not UTF-8
        *name = card_string(text);
        return *name ? S_OK : E_OUTOFMEMORY;
    }

private:
    const std::shared_ptr<DeviceState> device_;
};

// --- The driver's information ---------------------------------------------------------

class ApiInformation final : public CardObject<Kind::ApiInformation, IDeckLinkAPIInformation> {
public:
    HRESULT GetFlag(BMDDeckLinkAPIInformationID, bool* value) override {
        if (!value) return E_POINTER;
        return E_INVALIDARG;  // the only item is the version, an integer and a text
    }
    HRESULT GetInt(BMDDeckLinkAPIInformationID id, std::int64_t* value) override {
        if (!value) return E_POINTER;
        // The index -1 is passed because the driver's information belongs to no single device.
        if (HRESULT hr = card().check(-1, "IDeckLinkAPIInformation.GetInt", {id})) return hr;
        if (id != BMDDeckLinkAPIVersion) return E_INVALIDARG;
        *value = card().driver_version;
        return S_OK;
    }
    HRESULT GetFloat(BMDDeckLinkAPIInformationID, double* value) override {
        if (!value) return E_POINTER;
        return E_INVALIDARG;
    }
    HRESULT GetString(BMDDeckLinkAPIInformationID id, CardString* value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        if (HRESULT hr = card().check(-1, "IDeckLinkAPIInformation.GetString", {id})) return hr;
        // The version is the single item, available as a number from GetInt and as text here.
        // Taking one byte at a time, 0x0E020100 gives 14, 2 and 1, hence "14.2.1"; the lowest byte
        // is left out.
        if (id != BMDDeckLinkAPIVersion) return E_INVALIDARG;
        // 0xMMmmpp00 as "M.m.p".
        const std::int64_t v = card().driver_version;
        *value = card_string(std::to_string((v >> 24) & 0xFF) + "." + std::to_string((v >> 16) & 0xFF) + "." +
                             std::to_string((v >> 8) & 0xFF));
        return *value ? S_OK : E_OUTOFMEMORY;
    }
};

// Walks the card's devices in order and makes a new Device object for each. Two objects for the
// same entry, from two iterators, share one DeviceState.
class Iterator final : public CardObject<Kind::Iterator, IDeckLinkIterator> {
public:
    // The list is copied when the iterator is made, so a later change to the card's list does not
    // disturb a walk in progress. A new iterator is needed to see it.
    Iterator() : devices_(card().devices()) {}

    // The iterator also answers for the driver's information.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IDeckLinkAPIInformation::kIID) {
            *out = nullptr;
            if (HRESULT hr = card().check(-1, "IDeckLinkIterator.QueryInterface.IDeckLinkAPIInformation", {})) {
                return hr;
            }
            *out = static_cast<IDeckLinkAPIInformation*>(new ApiInformation());
            return S_OK;
        }
        return CardObject::QueryInterface(iid, out);
    }
    HRESULT Next(IDeckLink** device) override {
        if (!device) return E_POINTER;
        *device = nullptr;
        // At the end of the list there is no device to name, so check receives -1. It is called
        // even then, which means that the final call can fail too instead of returning S_FALSE.
        const int index = next_ < devices_.size() ? static_cast<int>(next_) : -1;
        if (HRESULT hr = card().check(index, "IDeckLinkIterator.Next", {})) return hr;
        // S_FALSE with a null pointer marks the end, and repeated calls keep returning it. next_
        // moves only when a device is handed out, so after a failure by check the following call
        // yields the device that was due.
        if (next_ >= devices_.size()) return S_FALSE;
        *device = new Device(devices_[next_++]);
        return S_OK;
    }

private:
    const std::vector<std::shared_ptr<DeviceState>> devices_;
    std::size_t next_ = 0;
};

}  // namespace

}  // namespace vidmora::virtualcard

// The library's entry points: the device iterator, the driver's
// information, and the driver's other factories, which make nothing here (a
// program looks them up with the iterator's and treats a null result as "not
// available").
#define VIDMORA_CARD_EXPORT extern "C" __attribute__((visibility("default")))

// extern "C" keeps the name unmangled and default visibility exports it, so a program can find the
// function by this exact text. Renaming it would hide the card from such a lookup.
VIDMORA_CARD_EXPORT vidmora::sdk::IDeckLinkIterator* CreateDeckLinkIteratorInstance_0004() {
    using namespace vidmora::virtualcard;
    // A factory has no result code to return, so any result other than S_OK reaches the caller as
    // a null pointer.
    if (card().check(-1, "CreateDeckLinkIteratorInstance", {}) != S_OK) return nullptr;
    return new Iterator();
}

VIDMORA_CARD_EXPORT vidmora::sdk::IDeckLinkAPIInformation* CreateDeckLinkAPIInformationInstance_0001() {
    using namespace vidmora::virtualcard;
    if (card().check(-1, "CreateDeckLinkAPIInformationInstance", {}) != S_OK) return nullptr;
    return new ApiInformation();
}

// #name turns the macro's argument into the text given to unimplemented, so the reported name
// always equals the exported symbol.
#define VIDMORA_CARD_NULL_FACTORY(name)                                  \
    VIDMORA_CARD_EXPORT void* name() {                                   \
        vidmora::virtualcard::card().unimplemented(-1, #name, {});       \
        return nullptr;                                                  \
    }
VIDMORA_CARD_NULL_FACTORY(CreateDeckLinkDiscoveryInstance_0003)
VIDMORA_CARD_NULL_FACTORY(CreateVideoConversionInstance_0001)
VIDMORA_CARD_NULL_FACTORY(CreateVideoFrameAncillaryPacketsInstance_0001)
