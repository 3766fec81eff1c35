// The card driver's binary interface, as the module uses it: the COM-style
// interfaces of the driver generation that 12.x to 14.x drivers answer (and
// later drivers through their legacy interfaces), their identifiers, value
// types and result codes. Declarations follow the driver's vtable layout
// slot for slot, so the order of the virtual functions below is part of the
// binary interface: never reorder, insert or remove one.
//
// Conventions of every interface:
// - IUnknown: QueryInterface hands out another interface of the same object
//   (adding a reference), AddRef/Release count references, and the object
//   destroys itself when its count drops to zero. Identifiers are passed by
//   value (16 bytes, in the text order of the GUID).
// - Operations return an HRESULT: S_OK (0) is success, any other value a
//   failure (S_FALSE, 1, is "nothing more" for iterators). Out parameters
//   are written only on success unless stated.
// - An out parameter that receives an interface receives a new reference,
//   which the caller releases; strings (CardString, platform.h) are owned by
//   the receiver.
// - Modes, pixel formats, item and attribute identifiers are 32-bit FourCC
//   codes (big-endian reading: 'v210' is 0x76323130).
// - Most interfaces end in a protected virtual destructor, which takes two
//   vtable slots (complete and deleting destructor) after the interface's own
//   methods; for an interface derived from another one, its methods come
//   after those two slots of the base. IUnknown, IDeckLinkIterator and
//   IDeckLinkMemoryAllocator have no destructor slots.
#pragma once

#include <cstdint>

#include "platform.h"

namespace vidmora::sdk {

using HRESULT = int;
using ULONG = unsigned long;

// Result codes of the Linux driver.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80000001u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x80000002u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80000003u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80000004u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80000005u);
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80000006u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80000007u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80000008u);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80000009u);

// FourCC code of four characters, read big-endian.
constexpr std::uint32_t fourcc(const char (&s)[5]) noexcept {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[3]));
}

// Interface identifier: 16 bytes in the order the GUID is written. Passed by
// value (on x86-64 in two integer registers).
struct IID {
    std::uint8_t bytes[16];
    friend constexpr bool operator==(const IID& a, const IID& b) noexcept {
        for (int i = 0; i < 16; ++i) {
            if (a.bytes[i] != b.bytes[i]) return false;
        }
        return true;
    }
};
using REFIID = IID;
static_assert(sizeof(IID) == 16);

// An identifier from its text form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
consteval IID iid(const char (&text)[37]) {
    IID out{};
    int n = 0;
    auto nibble = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
        if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
        if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
        throw "not a hexadecimal digit";
    };
    for (int i = 0; i < 36;) {
        if (text[i] == '-') {
            if (i != 8 && i != 13 && i != 18 && i != 23) throw "misplaced dash";
            ++i;
            continue;
        }
        out.bytes[n++] = static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1]));
        i += 2;
    }
    if (n != 16) throw "an identifier has 16 bytes";
    return out;
}

// --- Value types --------------------------------------------------------------

using BMDDisplayMode = std::uint32_t;
using BMDPixelFormat = std::uint32_t;
using BMDFrameFlags = std::uint32_t;
using BMDFieldDominance = std::uint32_t;
using BMDDisplayModeFlags = std::uint32_t;
using BMDVideoOutputFlags = std::uint32_t;
using BMDVideoInputFlags = std::uint32_t;
using BMDVideoConnection = std::uint32_t;
using BMDVideoOutputConversionMode = std::uint32_t;
using BMDVideoInputConversionMode = std::uint32_t;
using BMDSupportedVideoModeFlags = std::uint32_t;
using BMDVideoInputFormatChangedEvents = std::uint32_t;
using BMDDetectedVideoInputFormatFlags = std::uint32_t;
using BMDTimecodeFormat = std::uint32_t;
using BMDTimecodeFlags = std::uint32_t;
using BMDTimecodeBCD = std::uint32_t;
using BMDTimecodeUserBits = std::uint32_t;
using BMDOutputFrameCompletionResult = std::uint32_t;
using BMDReferenceStatus = std::uint32_t;
using BMDAudioSampleRate = std::uint32_t;
using BMDAudioSampleType = std::uint32_t;
using BMDAudioOutputStreamType = std::uint32_t;
using BMDDeckLinkConfigurationID = std::uint32_t;
using BMDDeckLinkAttributeID = std::uint32_t;
using BMDDeckLinkFrameMetadataID = std::uint32_t;
using BMDDeckLinkHDMIInputEDIDID = std::uint32_t;
using BMDDeckLinkAPIInformationID = std::uint32_t;
using BMDTimeValue = std::int64_t;
using BMDTimeScale = std::int64_t;

// Audio: the one sample rate, the sample types (bits per sample) and how an
// output takes the samples it is given (one after another, or each at the
// stream time it is scheduled for).
constexpr BMDAudioSampleRate bmdAudioSampleRate48kHz = 48000;
constexpr BMDAudioSampleType bmdAudioSampleType16bitInteger = 16;
constexpr BMDAudioSampleType bmdAudioSampleType32bitInteger = 32;
constexpr BMDAudioOutputStreamType bmdAudioOutputStreamContinuous = 0;
constexpr BMDAudioOutputStreamType bmdAudioOutputStreamContinuousDontResample = 1;
constexpr BMDAudioOutputStreamType bmdAudioOutputStreamTimestamped = 2;

// Frame flags.
constexpr BMDFrameFlags bmdFrameFlagDefault = 0;
constexpr BMDFrameFlags bmdFrameFlagFlipVertical = 1u << 0;
constexpr BMDFrameFlags bmdFrameContainsHDRMetadata = 1u << 1;
constexpr BMDFrameFlags bmdFrameHasNoInputSource = 1u << 31;

// Field dominance and flags of a display mode.
constexpr BMDFieldDominance bmdUnknownFieldDominance = 0;
constexpr BMDFieldDominance bmdLowerFieldFirst = fourcc("lowr");
constexpr BMDFieldDominance bmdUpperFieldFirst = fourcc("uppr");
constexpr BMDFieldDominance bmdProgressiveFrame = fourcc("prog");
constexpr BMDFieldDominance bmdProgressiveSegmentedFrame = fourcc("psf ");
constexpr BMDDisplayModeFlags bmdDisplayModeColorspaceRec601 = 1u << 1;
constexpr BMDDisplayModeFlags bmdDisplayModeColorspaceRec709 = 1u << 2;
constexpr BMDDisplayModeFlags bmdDisplayModeColorspaceRec2020 = 1u << 3;

// Output and input enable flags.
constexpr BMDVideoOutputFlags bmdVideoOutputFlagDefault = 0;
constexpr BMDVideoOutputFlags bmdVideoOutputRP188 = 1u << 2;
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
constexpr BMDVideoInputConversionMode bmdNoVideoInputConversion = fourcc("none");
constexpr BMDSupportedVideoModeFlags bmdSupportedVideoModeDefault = 0;

// The pixel formats' codes are in the pixel-format table (types/pixel_formats.h).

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
constexpr BMDTimecodeFormat bmdTimecodeRP188VITC1 = fourcc("rpv1");
constexpr BMDTimecodeFormat bmdTimecodeRP188VITC2 = fourcc("rp12");
constexpr BMDTimecodeFormat bmdTimecodeRP188LTC = fourcc("rplt");
constexpr BMDTimecodeFormat bmdTimecodeRP188HighFrameRate = fourcc("rphr");
constexpr BMDTimecodeFormat bmdTimecodeRP188Any = fourcc("rp18");
constexpr BMDTimecodeFlags bmdTimecodeFlagDefault = 0;
constexpr BMDTimecodeFlags bmdTimecodeIsDropFrame = 1u << 0;
constexpr BMDTimecodeFlags bmdTimecodeFieldMark = 1u << 1;

// How a scheduled frame left the output.
constexpr BMDOutputFrameCompletionResult bmdOutputFrameCompleted = 0;
constexpr BMDOutputFrameCompletionResult bmdOutputFrameDisplayedLate = 1;
constexpr BMDOutputFrameCompletionResult bmdOutputFrameDropped = 2;
constexpr BMDOutputFrameCompletionResult bmdOutputFrameFlushed = 3;

// Configuration, attribute, EDID and metadata item identifiers.
constexpr BMDDeckLinkConfigurationID bmdDeckLinkConfig444SDIVideoOutput = fourcc("444o");
constexpr BMDDeckLinkConfigurationID bmdDeckLinkConfigVideoInputConnection = fourcc("vicn");
constexpr BMDDeckLinkAttributeID BMDDeckLinkVideoInputConnections = fourcc("vicn");
constexpr BMDDeckLinkAttributeID BMDDeckLinkVideoOutputConnections = fourcc("vocn");
constexpr BMDDeckLinkAttributeID BMDDeckLinkMaximumAudioChannels = fourcc("mach");
constexpr BMDDeckLinkAttributeID BMDDeckLinkSupportsInputFormatDetection = fourcc("infd");
constexpr BMDDeckLinkAttributeID BMDDeckLinkSupportsColorspaceMetadata = fourcc("cmet");
constexpr BMDDeckLinkAttributeID BMDDeckLinkSupportsHDRMetadata = fourcc("hdrm");
constexpr BMDDeckLinkAttributeID BMDDeckLinkSupportedDynamicRange = fourcc("sudr");
constexpr BMDDeckLinkAttributeID BMDDeckLinkPersistentID = fourcc("peid");
constexpr BMDDeckLinkHDMIInputEDIDID bmdDeckLinkHDMIInputEDIDDynamicRange = fourcc("HIDy");
constexpr BMDDeckLinkAPIInformationID BMDDeckLinkAPIVersion = fourcc("vers");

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

class IUnknown {
public:
    static constexpr IID kIID = iid("00000000-0000-0000-C000-000000000046");
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;  // slot 0
    virtual ULONG AddRef() = 0;                                  // 1
    virtual ULONG Release() = 0;                                 // 2

protected:
    ~IUnknown() = default;  // no slot
};

class IDeckLinkTimecode : public IUnknown {
public:
    static constexpr IID kIID = iid("BC6CFBD3-8317-4325-AC1C-1216391E9340");
    virtual BMDTimecodeBCD GetBCD() = 0;  // 3
    virtual HRESULT GetComponents(std::uint8_t* hours, std::uint8_t* minutes, std::uint8_t* seconds,
                                  std::uint8_t* frames) = 0;         // 4
    virtual HRESULT GetString(CardString* text) = 0;                 // 5
    virtual BMDTimecodeFlags GetFlags() = 0;                         // 6
    virtual HRESULT GetTimecodeUserBits(BMDTimecodeUserBits* bits) = 0;  // 7

protected:
    virtual ~IDeckLinkTimecode() {}  // 8, 9
};

// Vertical-blanking data of a frame.
class IDeckLinkVideoFrameAncillary : public IUnknown {
public:
    static constexpr IID kIID = iid("732E723C-D1A4-4E29-9E8E-4A88797A0004");
    virtual HRESULT GetBufferForVerticalBlankingLine(std::uint32_t line, void** buffer) = 0;  // 3
    virtual BMDPixelFormat GetPixelFormat() = 0;                                              // 4
    virtual BMDDisplayMode GetDisplayMode() = 0;                                              // 5

protected:
    virtual ~IDeckLinkVideoFrameAncillary() {}  // 6, 7
};

// The audio that arrives with an input frame.
class IDeckLinkAudioInputPacket : public IUnknown {
public:
    static constexpr IID kIID = iid("E43D5870-2894-11DE-8C30-0800200C9A66");
    virtual long GetSampleFrameCount() = 0;                                        // 3
    virtual HRESULT GetBytes(void** buffer) = 0;                                   // 4
    virtual HRESULT GetPacketTime(BMDTimeValue* packet_time, BMDTimeScale scale) = 0;  // 5

protected:
    virtual ~IDeckLinkAudioInputPacket() {}  // 6, 7
};

class IDeckLinkVideoFrame : public IUnknown {
public:
    static constexpr IID kIID = iid("3F716FE0-F023-4111-BE5D-EF4414C05B17");
    virtual long GetWidth() = 0;                  // 3
    virtual long GetHeight() = 0;                 // 4
    virtual long GetRowBytes() = 0;               // 5
    virtual BMDPixelFormat GetPixelFormat() = 0;  // 6
    virtual BMDFrameFlags GetFlags() = 0;         // 7
    virtual HRESULT GetBytes(void** buffer) = 0;  // 8
    virtual HRESULT GetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode** timecode) = 0;  // 9
    virtual HRESULT GetAncillaryData(IDeckLinkVideoFrameAncillary** ancillary) = 0;          // 10

protected:
    virtual ~IDeckLinkVideoFrame() {}  // 11, 12
};

// A frame made by the output for the program to fill.
class IDeckLinkMutableVideoFrame : public IDeckLinkVideoFrame {
public:
    static constexpr IID kIID = iid("69E2639F-40DA-4E19-B6F2-20ACE815C390");
    virtual HRESULT SetFlags(BMDFrameFlags flags) = 0;                                        // 13
    virtual HRESULT SetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode* timecode) = 0;  // 14
    virtual HRESULT SetTimecodeFromComponents(BMDTimecodeFormat format, std::uint8_t hours, std::uint8_t minutes,
                                              std::uint8_t seconds, std::uint8_t frames,
                                              BMDTimecodeFlags flags) = 0;                    // 15
    virtual HRESULT SetAncillaryData(IDeckLinkVideoFrameAncillary* ancillary) = 0;            // 16
    virtual HRESULT SetTimecodeUserBits(BMDTimecodeFormat format, BMDTimecodeUserBits bits) = 0;  // 17

protected:
    ~IDeckLinkMutableVideoFrame() override {}  // overrides 11, 12
};

// A frame delivered by an input.
class IDeckLinkVideoInputFrame : public IDeckLinkVideoFrame {
public:
    static constexpr IID kIID = iid("05CFE374-537C-4094-9A57-680525118F44");
    virtual HRESULT GetStreamTime(BMDTimeValue* frame_time, BMDTimeValue* frame_duration,
                                  BMDTimeScale time_scale) = 0;  // 13
    virtual HRESULT GetHardwareReferenceTimestamp(BMDTimeScale time_scale, BMDTimeValue* frame_time,
                                                  BMDTimeValue* frame_duration) = 0;  // 14

protected:
    ~IDeckLinkVideoInputFrame() override {}
};

// Metadata items carried with a frame (colorimetry, HDR static metadata).
// Unknown items answer E_INVALIDARG.
class IDeckLinkVideoFrameMetadataExtensions : public IUnknown {
public:
    static constexpr IID kIID = iid("E232A5B7-4DB4-44C9-9152-F47C12E5F051");
    virtual HRESULT GetInt(BMDDeckLinkFrameMetadataID id, std::int64_t* value) = 0;  // 3
    virtual HRESULT GetFloat(BMDDeckLinkFrameMetadataID id, double* value) = 0;      // 4
    virtual HRESULT GetFlag(BMDDeckLinkFrameMetadataID id, bool* value) = 0;         // 5
    virtual HRESULT GetString(BMDDeckLinkFrameMetadataID id, CardString* value) = 0; // 6
    // `size` is the buffer's size on entry and the item's size on return.
    virtual HRESULT GetBytes(BMDDeckLinkFrameMetadataID id, void* buffer, std::uint32_t* size) = 0;  // 7

protected:
    virtual ~IDeckLinkVideoFrameMetadataExtensions() {}  // 8, 9
};

class IDeckLinkDisplayMode : public IUnknown {
public:
    static constexpr IID kIID = iid("3EB2C1AB-0A3D-4523-A3AD-F40D7FB14E78");
    virtual HRESULT GetName(CardString* name) = 0;  // 3
    virtual BMDDisplayMode GetDisplayMode() = 0;    // 4
    virtual long GetWidth() = 0;                    // 5
    virtual long GetHeight() = 0;                   // 6
    // Frames per second = time_scale / frame_duration.
    virtual HRESULT GetFrameRate(BMDTimeValue* frame_duration, BMDTimeScale* time_scale) = 0;  // 7
    virtual BMDFieldDominance GetFieldDominance() = 0;  // 8
    virtual BMDDisplayModeFlags GetFlags() = 0;         // 9

protected:
    virtual ~IDeckLinkDisplayMode() {}  // 10, 11
};

class IDeckLinkDisplayModeIterator : public IUnknown {
public:
    static constexpr IID kIID = iid("9C88499F-F601-4021-B80B-032E4EB41C35");
    // S_FALSE (and null) after the last mode.
    virtual HRESULT Next(IDeckLinkDisplayMode** mode) = 0;  // 3

protected:
    virtual ~IDeckLinkDisplayModeIterator() {}  // 4, 5
};

// Buffers for frames, given by the program to the card. Buffers must be at
// least 16-byte aligned.
class IDeckLinkMemoryAllocator : public IUnknown {
public:
    static constexpr IID kIID = iid("B36EB6E7-9D29-4AA8-92EF-843B87A289E8");
    virtual HRESULT AllocateBuffer(std::uint32_t size, void** buffer) = 0;  // 3
    virtual HRESULT ReleaseBuffer(void* buffer) = 0;                       // 4
    virtual HRESULT Commit() = 0;                                          // 5
    virtual HRESULT Decommit() = 0;                                        // 6
    // no destructor slots
};

class IDeckLinkScreenPreviewCallback : public IUnknown {
public:
    static constexpr IID kIID = iid("B1D3F49A-85FE-4C5D-95C8-0B5D5DCCD438");
    virtual HRESULT DrawFrame(IDeckLinkVideoFrame* frame) = 0;  // 3

protected:
    virtual ~IDeckLinkScreenPreviewCallback() {}  // 4, 5
};

class IDeckLinkAudioOutputCallback : public IUnknown {
public:
    static constexpr IID kIID = iid("403C681B-7F46-4A12-B993-2BB127084EE6");
    virtual HRESULT RenderAudioSamples(bool preroll) = 0;  // 3
    // no destructor slots
};

// Implemented by the program for scheduled playback; the card calls it on a
// thread of its own.
class IDeckLinkVideoOutputCallback : public IUnknown {
public:
    static constexpr IID kIID = iid("20AA5225-1958-47CB-820B-80A8D521A6EE");
    // `frame` is the very pointer that was given to ScheduleVideoFrame.
    virtual HRESULT ScheduledFrameCompleted(IDeckLinkVideoFrame* frame,
                                            BMDOutputFrameCompletionResult result) = 0;  // 3
    virtual HRESULT ScheduledPlaybackHasStopped() = 0;                                  // 4

protected:
    virtual ~IDeckLinkVideoOutputCallback() {}  // 5, 6
};

class IDeckLinkOutput : public IUnknown {
public:
    static constexpr IID kIID = iid("BE2D9020-461E-442F-84B7-E949CB953B9D");
    virtual HRESULT DoesSupportVideoMode(BMDVideoConnection connection, BMDDisplayMode mode, BMDPixelFormat format,
                                         BMDVideoOutputConversionMode conversion, BMDSupportedVideoModeFlags flags,
                                         BMDDisplayMode* actual_mode, bool* supported) = 0;        // 3
    virtual HRESULT GetDisplayMode(BMDDisplayMode mode, IDeckLinkDisplayMode** result) = 0;        // 4
    virtual HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) = 0;           // 5
    virtual HRESULT SetScreenPreviewCallback(IDeckLinkScreenPreviewCallback* callback) = 0;        // 6
    virtual HRESULT EnableVideoOutput(BMDDisplayMode mode, BMDVideoOutputFlags flags) = 0;         // 7
    virtual HRESULT DisableVideoOutput() = 0;                                                      // 8
    virtual HRESULT SetVideoOutputFrameMemoryAllocator(IDeckLinkMemoryAllocator* allocator) = 0;   // 9
    // A new frame with a buffer of row_bytes * height bytes.
    virtual HRESULT CreateVideoFrame(std::int32_t width, std::int32_t height, std::int32_t row_bytes,
                                     BMDPixelFormat format, BMDFrameFlags flags,
                                     IDeckLinkMutableVideoFrame** frame) = 0;                      // 10
    virtual HRESULT CreateAncillaryData(BMDPixelFormat format, IDeckLinkVideoFrameAncillary** result) = 0;  // 11
    // Returns when the card has taken the frame.
    virtual HRESULT DisplayVideoFrameSync(IDeckLinkVideoFrame* frame) = 0;                         // 12
    virtual HRESULT ScheduleVideoFrame(IDeckLinkVideoFrame* frame, BMDTimeValue display_time,
                                       BMDTimeValue display_duration, BMDTimeScale time_scale) = 0;  // 13
    virtual HRESULT SetScheduledFrameCompletionCallback(IDeckLinkVideoOutputCallback* callback) = 0;  // 14
    virtual HRESULT GetBufferedVideoFrameCount(std::uint32_t* count) = 0;                          // 15
    virtual HRESULT EnableAudioOutput(BMDAudioSampleRate rate, BMDAudioSampleType type, std::uint32_t channels,
                                      BMDAudioOutputStreamType stream_type) = 0;                   // 16
    virtual HRESULT DisableAudioOutput() = 0;                                                      // 17
    virtual HRESULT WriteAudioSamplesSync(void* buffer, std::uint32_t count, std::uint32_t* written) = 0;  // 18
    virtual HRESULT BeginAudioPreroll() = 0;                                                       // 19
    virtual HRESULT EndAudioPreroll() = 0;                                                         // 20
    virtual HRESULT ScheduleAudioSamples(void* buffer, std::uint32_t count, BMDTimeValue stream_time,
                                         BMDTimeScale time_scale, std::uint32_t* written) = 0;     // 21
    virtual HRESULT GetBufferedAudioSampleFrameCount(std::uint32_t* count) = 0;                    // 22
    virtual HRESULT FlushBufferedAudioSamples() = 0;                                               // 23
    virtual HRESULT SetAudioCallback(IDeckLinkAudioOutputCallback* callback) = 0;                  // 24
    virtual HRESULT StartScheduledPlayback(BMDTimeValue start_time, BMDTimeScale time_scale, double speed) = 0;  // 25
    virtual HRESULT StopScheduledPlayback(BMDTimeValue stop_time, BMDTimeValue* actual_stop_time,
                                          BMDTimeScale time_scale) = 0;                            // 26
    virtual HRESULT IsScheduledPlaybackRunning(bool* running) = 0;                                 // 27
    virtual HRESULT GetScheduledStreamTime(BMDTimeScale time_scale, BMDTimeValue* stream_time, double* speed) = 0;  // 28
    virtual HRESULT GetReferenceStatus(BMDReferenceStatus* status) = 0;                            // 29
    virtual HRESULT GetHardwareReferenceClock(BMDTimeScale time_scale, BMDTimeValue* hardware_time,
                                              BMDTimeValue* time_in_frame, BMDTimeValue* ticks_per_frame) = 0;  // 30
    virtual HRESULT GetFrameCompletionReferenceTimestamp(IDeckLinkVideoFrame* frame, BMDTimeScale time_scale,
                                                         BMDTimeValue* timestamp) = 0;             // 31

protected:
    virtual ~IDeckLinkOutput() {}  // 32, 33
};

// Implemented by the program; the card calls it on a thread of its own.
class IDeckLinkInputCallback : public IUnknown {
public:
    static constexpr IID kIID = iid("C6FCE4C9-C4E4-4047-82FB-5D238232A902");
    virtual HRESULT VideoInputFormatChanged(BMDVideoInputFormatChangedEvents events, IDeckLinkDisplayMode* mode,
                                            BMDDetectedVideoInputFormatFlags flags) = 0;          // 3
    virtual HRESULT VideoInputFrameArrived(IDeckLinkVideoInputFrame* frame, IDeckLinkAudioInputPacket* audio) = 0;  // 4

protected:
    virtual ~IDeckLinkInputCallback() {}  // 5, 6
};

class IDeckLinkInput : public IUnknown {
public:
    static constexpr IID kIID = iid("C21CDB6E-F414-46E4-A636-80A566E0ED37");
    virtual HRESULT DoesSupportVideoMode(BMDVideoConnection connection, BMDDisplayMode mode, BMDPixelFormat format,
                                         BMDVideoInputConversionMode conversion, BMDSupportedVideoModeFlags flags,
                                         BMDDisplayMode* actual_mode, bool* supported) = 0;        // 3
    virtual HRESULT GetDisplayMode(BMDDisplayMode mode, IDeckLinkDisplayMode** result) = 0;        // 4
    virtual HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) = 0;           // 5
    virtual HRESULT SetScreenPreviewCallback(IDeckLinkScreenPreviewCallback* callback) = 0;        // 6
    virtual HRESULT EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat format, BMDVideoInputFlags flags) = 0;  // 7
    virtual HRESULT DisableVideoInput() = 0;                                                       // 8
    virtual HRESULT GetAvailableVideoFrameCount(std::uint32_t* count) = 0;                         // 9
    virtual HRESULT SetVideoInputFrameMemoryAllocator(IDeckLinkMemoryAllocator* allocator) = 0;    // 10
    virtual HRESULT EnableAudioInput(BMDAudioSampleRate rate, BMDAudioSampleType type, std::uint32_t channels) = 0;  // 11
    virtual HRESULT DisableAudioInput() = 0;                                                       // 12
    virtual HRESULT GetAvailableAudioSampleFrameCount(std::uint32_t* count) = 0;                   // 13
    virtual HRESULT StartStreams() = 0;                                                            // 14
    virtual HRESULT StopStreams() = 0;                                                             // 15
    virtual HRESULT PauseStreams() = 0;                                                            // 16
    virtual HRESULT FlushStreams() = 0;                                                            // 17
    // Null removes the callback. Holds a reference to the callback while set.
    virtual HRESULT SetCallback(IDeckLinkInputCallback* callback) = 0;                             // 18
    virtual HRESULT GetHardwareReferenceClock(BMDTimeScale time_scale, BMDTimeValue* hardware_time,
                                              BMDTimeValue* time_in_frame, BMDTimeValue* ticks_per_frame) = 0;  // 19

protected:
    virtual ~IDeckLinkInput() {}  // 20, 21
};

class IDeckLinkConfiguration : public IUnknown {
public:
    static constexpr IID kIID = iid("912F634B-2D4E-40A4-8AAB-8D80B73F1289");
    virtual HRESULT SetFlag(BMDDeckLinkConfigurationID id, bool value) = 0;              // 3
    virtual HRESULT GetFlag(BMDDeckLinkConfigurationID id, bool* value) = 0;             // 4
    virtual HRESULT SetInt(BMDDeckLinkConfigurationID id, std::int64_t value) = 0;       // 5
    virtual HRESULT GetInt(BMDDeckLinkConfigurationID id, std::int64_t* value) = 0;      // 6
    virtual HRESULT SetFloat(BMDDeckLinkConfigurationID id, double value) = 0;           // 7
    virtual HRESULT GetFloat(BMDDeckLinkConfigurationID id, double* value) = 0;          // 8
    virtual HRESULT SetString(BMDDeckLinkConfigurationID id, const char* value) = 0;     // 9
    virtual HRESULT GetString(BMDDeckLinkConfigurationID id, CardString* value) = 0;     // 10
    virtual HRESULT WriteConfigurationToPreferences() = 0;                               // 11

protected:
    virtual ~IDeckLinkConfiguration() {}  // 12, 13
};

class IDeckLinkProfileAttributes : public IUnknown {
public:
    static constexpr IID kIID = iid("17D4BF8E-4911-473A-80A0-731CF6FF345B");
    virtual HRESULT GetFlag(BMDDeckLinkAttributeID id, bool* value) = 0;            // 3
    virtual HRESULT GetInt(BMDDeckLinkAttributeID id, std::int64_t* value) = 0;     // 4
    virtual HRESULT GetFloat(BMDDeckLinkAttributeID id, double* value) = 0;         // 5
    virtual HRESULT GetString(BMDDeckLinkAttributeID id, CardString* value) = 0;    // 6

protected:
    virtual ~IDeckLinkProfileAttributes() {}  // 7, 8
};

class IDeckLinkHDMIInputEDID : public IUnknown {
public:
    static constexpr IID kIID = iid("ABBBACBC-45BC-4665-9D92-ACE6E5A97902");
    virtual HRESULT SetInt(BMDDeckLinkHDMIInputEDIDID id, std::int64_t value) = 0;   // 3
    virtual HRESULT GetInt(BMDDeckLinkHDMIInputEDIDID id, std::int64_t* value) = 0;  // 4
    virtual HRESULT WriteToEDID() = 0;                                               // 5

protected:
    virtual ~IDeckLinkHDMIInputEDID() {}  // 6, 7
};

// One device. QueryInterface gives its IDeckLinkOutput, IDeckLinkInput,
// IDeckLinkConfiguration, IDeckLinkProfileAttributes and
// IDeckLinkHDMIInputEDID, as far as the device has them.
class IDeckLink : public IUnknown {
public:
    static constexpr IID kIID = iid("C418FBDD-0587-48ED-8FE5-640F0A14AF91");
    virtual HRESULT GetModelName(CardString* name) = 0;    // 3
    virtual HRESULT GetDisplayName(CardString* name) = 0;  // 4

protected:
    virtual ~IDeckLink() {}  // 5, 6
};

class IDeckLinkIterator : public IUnknown {
public:
    static constexpr IID kIID = iid("50FB36CD-3063-4B73-BDBB-958087F2D8BA");
    // S_FALSE (and null) after the last device.
    virtual HRESULT Next(IDeckLink** device) = 0;  // 3
    // no destructor slots
};

// The driver's own description of itself, made by the library's
// information factory (and answered by its iterators' QueryInterface).
// 'vers' read with GetInt is the driver's version as 0xMMmmpp00 (12.2.2 is
// 0x0c020200); GetString gives it as text ("12.2.2").
class IDeckLinkAPIInformation : public IUnknown {
public:
    static constexpr IID kIID = iid("7BEA3C68-730D-4322-AF34-8A7152B532A4");
    virtual HRESULT GetFlag(BMDDeckLinkAPIInformationID id, bool* value) = 0;          // 3
    virtual HRESULT GetInt(BMDDeckLinkAPIInformationID id, std::int64_t* value) = 0;   // 4
    virtual HRESULT GetFloat(BMDDeckLinkAPIInformationID id, double* value) = 0;       // 5
    virtual HRESULT GetString(BMDDeckLinkAPIInformationID id, CardString* value) = 0;  // 6

protected:
    virtual ~IDeckLinkAPIInformation() {}  // 7, 8
};

// Identifier of the keyer interface of a device, which programs may ask a
// device for; neither the module nor the virtual card offers it.
inline constexpr IID kKeyerIID = iid("89AFCAF5-65F8-421E-98F7-96FE5F5BFBA3");

// The library's iterator factory: a new device iterator (count 1), or null.
using CreateIteratorFunction = IDeckLinkIterator* (*)();
constexpr const char* kIteratorFactorySymbol = "CreateDeckLinkIteratorInstance_0004";

// The library's information factory: a new IDeckLinkAPIInformation (count
// 1), or null.
using CreateAPIInformationFunction = IDeckLinkAPIInformation* (*)();
constexpr const char* kAPIInformationFactorySymbol = "CreateDeckLinkAPIInformationInstance_0001";

// The oldest driver whose interfaces these declarations are (12.0.0).
constexpr std::int64_t kOldestDriverVersion = 0x0c000000;

}  // namespace vidmora::sdk
