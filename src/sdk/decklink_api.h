// The card API: the COM-style interfaces through which the module reaches a
// video I/O card, and the codes they exchange. The module loads an
// implementation of these interfaces at run time (loader.h); the virtual card
// in virtualcard/ is one.
//
// Conventions of every interface:
// - Each derives from IUnknown: QueryInterface hands out another interface of
//   the same object (adding a reference), AddRef/Release count references, and
//   the object destroys itself when its count drops to zero.
// - Operations return an HRESULT: S_OK (0) is success, any other value
//   failure. Out parameters are written only on success unless stated.
// - An out parameter that receives an interface receives a new reference,
//   which the caller releases.
// - Modes, pixel formats, item and attribute identifiers are 32-bit FourCC
//   codes (big-endian reading: 'v210' is 0x76323130).
// - Names are IDeckLinkString objects (UTF-16 text); the caller releases them.
#pragma once

#include <cstdint>

namespace vidmora::sdk {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80000003u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80000004u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);

// FourCC code of four characters, read big-endian.
constexpr std::uint32_t fourcc(const char (&s)[5]) noexcept {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[3]));
}

// Interface identifier: 16 bytes.
struct IID {
    std::uint8_t bytes[16];
    friend constexpr bool operator==(const IID& a, const IID& b) noexcept {
        for (int i = 0; i < 16; ++i) {
            if (a.bytes[i] != b.bytes[i]) return false;
        }
        return true;
    }
};
using REFIID = const IID&;

// The identifiers of this API. They belong to the module's own interface
// declarations; no other API's identifiers are reused. The first eight bytes
// are the same for all, the last byte numbers the interface.
#define VIDMORA_SDK_IID(n) \
    IID { { 0x76, 0x6d, 0x63, 0x61, 0x72, 0x64, 0x41, 0x50, 0x49, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, n } }

// --- Value types --------------------------------------------------------------

using BMDDisplayMode = std::uint32_t;
using BMDPixelFormat = std::uint32_t;
using BMDFrameFlags = std::uint32_t;
using BMDVideoOutputFlags = std::uint32_t;
using BMDVideoInputFlags = std::uint32_t;
using BMDVideoConnection = std::uint32_t;
using BMDVideoOutputConversionMode = std::uint32_t;
using BMDSupportedVideoModeFlags = std::uint32_t;
using BMDVideoInputFormatChangedEvents = std::uint32_t;
using BMDDetectedVideoInputFormatFlags = std::uint32_t;
using BMDTimecodeFormat = std::uint32_t;
using BMDTimecodeFlags = std::uint32_t;
using BMDDeckLinkConfigurationID = std::uint32_t;
using BMDDeckLinkAttributeID = std::uint32_t;
using BMDDeckLinkFrameMetadataID = std::uint32_t;
using BMDDeckLinkHDMIInputEDIDID = std::uint32_t;
using BMDTimeValue = std::int64_t;
using BMDTimeScale = std::int64_t;

// Frame flags.
constexpr BMDFrameFlags bmdFrameFlagDefault = 0;
constexpr BMDFrameFlags bmdFrameFlagFlipVertical = 1u << 0;
constexpr BMDFrameFlags bmdFrameContainsHDRMetadata = 1u << 1;
constexpr BMDFrameFlags bmdFrameHasNoInputSource = 1u << 31;

// Output and input enable flags.
constexpr BMDVideoOutputFlags bmdVideoOutputFlagDefault = 0;
constexpr BMDVideoInputFlags bmdVideoInputFlagDefault = 0;
constexpr BMDVideoInputFlags bmdVideoInputEnableFormatDetection = 1u << 0;

// Video connections (bits; the values of the module's InputConnection).
constexpr BMDVideoConnection bmdVideoConnectionUnspecified = 0;
constexpr BMDVideoConnection bmdVideoConnectionSDI = 1u << 0;
constexpr BMDVideoConnection bmdVideoConnectionHDMI = 1u << 1;
constexpr BMDVideoConnection bmdVideoConnectionOpticalSDI = 1u << 2;
constexpr BMDVideoConnection bmdVideoConnectionComponent = 1u << 3;
constexpr BMDVideoConnection bmdVideoConnectionComposite = 1u << 4;
constexpr BMDVideoConnection bmdVideoConnectionSVideo = 1u << 5;

constexpr BMDVideoOutputConversionMode bmdNoVideoOutputConversion = fourcc("none");
constexpr BMDSupportedVideoModeFlags bmdSupportedVideoModeDefault = 0;

// Pixel formats beyond the module's PixelFormat members: the big-endian RGB
// layouts that an input can be enabled in.
constexpr BMDPixelFormat bmdFormat10BitRGB = fourcc("r210");
constexpr BMDPixelFormat bmdFormat12BitRGB = fourcc("R12B");

// Input format change events and detected-signal flags.
constexpr BMDVideoInputFormatChangedEvents bmdVideoInputDisplayModeChanged = 1u << 0;
constexpr BMDVideoInputFormatChangedEvents bmdVideoInputFieldDominanceChanged = 1u << 1;
constexpr BMDVideoInputFormatChangedEvents bmdVideoInputColorspaceChanged = 1u << 2;
constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInputYCbCr422 = 1u << 0;
constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInputRGB444 = 1u << 1;
constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInput12BitDepth = 1u << 3;
constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInput10BitDepth = 1u << 4;
constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInput8BitDepth = 1u << 5;

// Timecodes.
constexpr BMDTimecodeFormat bmdTimecodeRP188Any = fourcc("rp18");
constexpr BMDTimecodeFlags bmdTimecodeFlagDefault = 0;
constexpr BMDTimecodeFlags bmdTimecodeIsDropFrame = 1u << 0;
constexpr BMDTimecodeFlags bmdTimecodeFieldMark = 1u << 1;

// Configuration, attribute, EDID and metadata item identifiers.
constexpr BMDDeckLinkConfigurationID bmdDeckLinkConfig444SDIVideoOutput = fourcc("444o");
constexpr BMDDeckLinkConfigurationID bmdDeckLinkConfigVideoInputConnection = fourcc("vicn");
constexpr BMDDeckLinkAttributeID BMDDeckLinkVideoInputConnections = fourcc("vicn");
constexpr BMDDeckLinkAttributeID BMDDeckLinkVideoOutputConnections = fourcc("vocn");
constexpr BMDDeckLinkHDMIInputEDIDID bmdDeckLinkHDMIInputEDIDDynamicRange = fourcc("HIDy");

constexpr std::int64_t bmdDynamicRangeSDR = 0;
constexpr std::int64_t bmdDynamicRangeHDRStaticPQ = std::int64_t{1} << 29;
constexpr std::int64_t bmdDynamicRangeHDRStaticHLG = std::int64_t{1} << 30;

constexpr BMDDeckLinkFrameMetadataID bmdDeckLinkFrameMetadataColorspace = fourcc("cspc");
constexpr BMDDeckLinkFrameMetadataID bmdDeckLinkFrameMetadataHDRElectroOpticalTransferFunc = fourcc("eotf");
constexpr BMDDeckLinkFrameMetadataID bmdDeckLinkFrameMetadataHDRDisplayPrimariesRedX = fourcc("hdrx");
constexpr BMDDeckLinkFrameMetadataID bmdDeckLinkFrameMetadataHDRDisplayPrimariesRedY = fourcc("hdry");
constexpr BMDDeckLinkFrameMetadataID bmdDeckLinkFrameMetadataHDRDisplayPrimariesGreenX = fourcc("hdgx");
constexpr BMDDeckLinkFrameMetadataID bmdDeckLinkFrameMetadataHDRDisplayPrimariesGreenY = fourcc("hdgy");
constexpr BMDDeckLinkFrameMetadataID bmdDeckLinkFrameMetadataHDRDisplayPrimariesBlueX = fourcc("hdbx");
constexpr BMDDeckLinkFrameMetadataID bmdDeckLinkFrameMetadataHDRDisplayPrimariesBlueY = fourcc("hdby");
constexpr BMDDeckLinkFrameMetadataID bmdDeckLinkFrameMetadataHDRWhitePointX = fourcc("hdwx");
constexpr BMDDeckLinkFrameMetadataID bmdDeckLinkFrameMetadataHDRWhitePointY = fourcc("hdwy");
constexpr BMDDeckLinkFrameMetadataID bmdDeckLinkFrameMetadataHDRMaxDisplayMasteringLuminance = fourcc("hdml");
constexpr BMDDeckLinkFrameMetadataID bmdDeckLinkFrameMetadataHDRMinDisplayMasteringLuminance = fourcc("hmil");
constexpr BMDDeckLinkFrameMetadataID bmdDeckLinkFrameMetadataHDRMaximumContentLightLevel = fourcc("mcll");
constexpr BMDDeckLinkFrameMetadataID bmdDeckLinkFrameMetadataHDRMaximumFrameAverageLightLevel = fourcc("fall");

// Values of the colorspace item.
constexpr std::int64_t bmdColorspaceRec601 = fourcc("r601");
constexpr std::int64_t bmdColorspaceRec709 = fourcc("r709");
constexpr std::int64_t bmdColorspaceRec2020 = fourcc("2020");

// --- Interfaces -------------------------------------------------------------
// Destructors are protected and not virtual: objects are destroyed only by
// their own Release.

class IUnknown {
public:
    static constexpr IID kIID = VIDMORA_SDK_IID(0x00);
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// Text handed out by the card: UTF-16 code units, not terminated. The
// module converts it with to_utf8 (string.h).
class IDeckLinkString : public IUnknown {
public:
    static constexpr IID kIID = VIDMORA_SDK_IID(0x01);
    virtual std::uint32_t GetLength() = 0;           // in UTF-16 code units
    virtual const char16_t* GetCharacters() = 0;     // GetLength() units

protected:
    ~IDeckLinkString() = default;
};

class IDeckLinkTimecode : public IUnknown {
public:
    static constexpr IID kIID = VIDMORA_SDK_IID(0x02);
    virtual HRESULT GetComponents(std::uint8_t* hours, std::uint8_t* minutes, std::uint8_t* seconds,
                                  std::uint8_t* frames) = 0;
    virtual BMDTimecodeFlags GetFlags() = 0;

protected:
    ~IDeckLinkTimecode() = default;
};

// Ancillary data of a frame and the audio of an input frame: not used by the
// module, declared so that the frame operations have their full signatures.
class IDeckLinkVideoFrameAncillary : public IUnknown {
public:
    static constexpr IID kIID = VIDMORA_SDK_IID(0x03);

protected:
    ~IDeckLinkVideoFrameAncillary() = default;
};

class IDeckLinkAudioInputPacket : public IUnknown {
public:
    static constexpr IID kIID = VIDMORA_SDK_IID(0x04);

protected:
    ~IDeckLinkAudioInputPacket() = default;
};

class IDeckLinkVideoFrame : public IUnknown {
public:
    static constexpr IID kIID = VIDMORA_SDK_IID(0x05);
    virtual long GetWidth() = 0;
    virtual long GetHeight() = 0;
    virtual long GetRowBytes() = 0;
    virtual BMDPixelFormat GetPixelFormat() = 0;
    virtual BMDFrameFlags GetFlags() = 0;
    virtual HRESULT GetBytes(void** buffer) = 0;
    virtual HRESULT GetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode** timecode) = 0;
    virtual HRESULT GetAncillaryData(IDeckLinkVideoFrameAncillary** ancillary) = 0;

protected:
    ~IDeckLinkVideoFrame() = default;
};

// A frame delivered by an input.
class IDeckLinkVideoInputFrame : public IDeckLinkVideoFrame {
public:
    static constexpr IID kIID = VIDMORA_SDK_IID(0x06);
    virtual HRESULT GetStreamTime(BMDTimeValue* frame_time, BMDTimeValue* frame_duration, BMDTimeScale time_scale) = 0;

protected:
    ~IDeckLinkVideoInputFrame() = default;
};

// Metadata items carried with a frame (colorimetry, HDR static metadata).
// Unknown items answer E_INVALIDARG.
class IDeckLinkVideoFrameMetadataExtensions : public IUnknown {
public:
    static constexpr IID kIID = VIDMORA_SDK_IID(0x07);
    virtual HRESULT GetInt(BMDDeckLinkFrameMetadataID id, std::int64_t* value) = 0;
    virtual HRESULT GetFloat(BMDDeckLinkFrameMetadataID id, double* value) = 0;
    virtual HRESULT GetFlag(BMDDeckLinkFrameMetadataID id, bool* value) = 0;
    virtual HRESULT GetString(BMDDeckLinkFrameMetadataID id, IDeckLinkString** value) = 0;
    // `size` is the buffer's size on entry and the item's size on return.
    virtual HRESULT GetBytes(BMDDeckLinkFrameMetadataID id, void* buffer, std::uint32_t* size) = 0;

protected:
    ~IDeckLinkVideoFrameMetadataExtensions() = default;
};

class IDeckLinkDisplayMode : public IUnknown {
public:
    static constexpr IID kIID = VIDMORA_SDK_IID(0x08);
    virtual HRESULT GetName(IDeckLinkString** name) = 0;
    virtual BMDDisplayMode GetDisplayMode() = 0;
    virtual long GetWidth() = 0;
    virtual long GetHeight() = 0;
    // Frames per second = time_scale / frame_duration.
    virtual HRESULT GetFrameRate(BMDTimeValue* frame_duration, BMDTimeScale* time_scale) = 0;

protected:
    ~IDeckLinkDisplayMode() = default;
};

class IDeckLinkDisplayModeIterator : public IUnknown {
public:
    static constexpr IID kIID = VIDMORA_SDK_IID(0x09);
    // S_FALSE (and null) after the last mode.
    virtual HRESULT Next(IDeckLinkDisplayMode** mode) = 0;

protected:
    ~IDeckLinkDisplayModeIterator() = default;
};

class IDeckLinkOutput : public IUnknown {
public:
    static constexpr IID kIID = VIDMORA_SDK_IID(0x0a);
    virtual HRESULT DoesSupportVideoMode(BMDVideoConnection connection, BMDDisplayMode mode, BMDPixelFormat format,
                                         BMDVideoOutputConversionMode conversion, BMDSupportedVideoModeFlags flags,
                                         BMDDisplayMode* actual_mode, bool* supported) = 0;
    virtual HRESULT GetDisplayMode(BMDDisplayMode mode, IDeckLinkDisplayMode** result) = 0;
    virtual HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) = 0;
    virtual HRESULT EnableVideoOutput(BMDDisplayMode mode, BMDVideoOutputFlags flags) = 0;
    virtual HRESULT DisableVideoOutput() = 0;
    // A new frame with a buffer of row_bytes * height bytes.
    virtual HRESULT CreateVideoFrame(std::int32_t width, std::int32_t height, std::int32_t row_bytes,
                                     BMDPixelFormat format, BMDFrameFlags flags, IDeckLinkVideoFrame** frame) = 0;
    // Returns when the card has taken the frame.
    virtual HRESULT DisplayVideoFrameSync(IDeckLinkVideoFrame* frame) = 0;

protected:
    ~IDeckLinkOutput() = default;
};

// Implemented by the program; the card calls it on a thread of its own.
class IDeckLinkInputCallback : public IUnknown {
public:
    static constexpr IID kIID = VIDMORA_SDK_IID(0x0b);
    virtual HRESULT VideoInputFormatChanged(BMDVideoInputFormatChangedEvents events, IDeckLinkDisplayMode* mode,
                                            BMDDetectedVideoInputFormatFlags flags) = 0;
    virtual HRESULT VideoInputFrameArrived(IDeckLinkVideoInputFrame* frame, IDeckLinkAudioInputPacket* audio) = 0;

protected:
    ~IDeckLinkInputCallback() = default;
};

class IDeckLinkInput : public IUnknown {
public:
    static constexpr IID kIID = VIDMORA_SDK_IID(0x0c);
    // Null removes the callback. Holds a reference to the callback while set.
    virtual HRESULT SetCallback(IDeckLinkInputCallback* callback) = 0;
    virtual HRESULT EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat format, BMDVideoInputFlags flags) = 0;
    virtual HRESULT DisableVideoInput() = 0;
    virtual HRESULT StartStreams() = 0;
    virtual HRESULT StopStreams() = 0;
    virtual HRESULT PauseStreams() = 0;
    virtual HRESULT FlushStreams() = 0;
    virtual HRESULT GetDisplayMode(BMDDisplayMode mode, IDeckLinkDisplayMode** result) = 0;
    virtual HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) = 0;

protected:
    ~IDeckLinkInput() = default;
};

class IDeckLinkConfiguration : public IUnknown {
public:
    static constexpr IID kIID = VIDMORA_SDK_IID(0x0d);
    virtual HRESULT SetFlag(BMDDeckLinkConfigurationID id, bool value) = 0;
    virtual HRESULT GetFlag(BMDDeckLinkConfigurationID id, bool* value) = 0;
    virtual HRESULT SetInt(BMDDeckLinkConfigurationID id, std::int64_t value) = 0;
    virtual HRESULT GetInt(BMDDeckLinkConfigurationID id, std::int64_t* value) = 0;

protected:
    ~IDeckLinkConfiguration() = default;
};

class IDeckLinkProfileAttributes : public IUnknown {
public:
    static constexpr IID kIID = VIDMORA_SDK_IID(0x0e);
    virtual HRESULT GetFlag(BMDDeckLinkAttributeID id, bool* value) = 0;
    virtual HRESULT GetInt(BMDDeckLinkAttributeID id, std::int64_t* value) = 0;
    virtual HRESULT GetFloat(BMDDeckLinkAttributeID id, double* value) = 0;
    virtual HRESULT GetString(BMDDeckLinkAttributeID id, IDeckLinkString** value) = 0;

protected:
    ~IDeckLinkProfileAttributes() = default;
};

class IDeckLinkHDMIInputEDID : public IUnknown {
public:
    static constexpr IID kIID = VIDMORA_SDK_IID(0x0f);
    virtual HRESULT SetInt(BMDDeckLinkHDMIInputEDIDID id, std::int64_t value) = 0;
    virtual HRESULT GetInt(BMDDeckLinkHDMIInputEDIDID id, std::int64_t* value) = 0;
    virtual HRESULT WriteToEDID() = 0;

protected:
    ~IDeckLinkHDMIInputEDID() = default;
};

// One device. QueryInterface gives its IDeckLinkOutput, IDeckLinkInput,
// IDeckLinkConfiguration, IDeckLinkProfileAttributes and
// IDeckLinkHDMIInputEDID, as far as the device has them.
class IDeckLink : public IUnknown {
public:
    static constexpr IID kIID = VIDMORA_SDK_IID(0x10);
    virtual HRESULT GetModelName(IDeckLinkString** name) = 0;
    virtual HRESULT GetDisplayName(IDeckLinkString** name) = 0;

protected:
    ~IDeckLink() = default;
};

class IDeckLinkIterator : public IUnknown {
public:
    static constexpr IID kIID = VIDMORA_SDK_IID(0x11);
    // S_FALSE (and null) after the last device.
    virtual HRESULT Next(IDeckLink** device) = 0;

protected:
    ~IDeckLinkIterator() = default;
};

#undef VIDMORA_SDK_IID

// The library's one exported entry point: a new device iterator (count 1),
// or null.
using CreateIteratorFunction = IDeckLinkIterator* (*)();
constexpr const char* kIteratorFactorySymbol = "CreateDeckLinkIteratorInstance_0004";

}  // namespace vidmora::sdk
