// vidmora_virtual: the vtable slot of every method of the declared card
// interfaces, read from the compiler's own layout, so that a test can hold
// the declarations to the driver's binary interface.
#include <pybind11/stl.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>

#include "control_common.h"

namespace vidmora::virtualcard::control {

namespace {

// Under the Itanium C++ ABI (GCC and Clang on Linux), a pointer to a virtual
// member function holds 1 + the byte offset of its slot in the vtable.
template <class M>
long slot_of(M member) {
    // The Itanium form is two words, the function word and the adjustment to `this`, so 16 bytes
    // on a 64-bit build. A compiler with another layout stops here at compile time, before the
    // memcpy below could read past the end of a smaller member pointer.
    static_assert(sizeof(M) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t words[2];
    // The language has no cast from a member pointer to an integer, so its bytes are copied out.
    // Only the first word is used below; the adjustment in words[1] plays no part in the slot.
    std::memcpy(words, &member, sizeof words);
    // A non-virtual method stores its plain code address here, which is even, while a vtable
    // offset is a multiple of the pointer size and becomes odd through the added 1. The -1 is not
    // an error to the caller: it lands in the map as that method's slot.
    if ((words[0] & 1) == 0) return -1;  // not virtual
    // Slots count from 0 at the address an object's vtable pointer holds. With 8-byte pointers,
    // the fourth virtual method lies at offset 24 and is stored as 25, and (25 - 1) / 8 gives slot
    // 3.
    return static_cast<long>((words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

// Builds the table anew on each call. The numbers come from the order of the virtual methods in
// the interface declarations, not from the order of the lines here, so moving a line changes
// nothing, while inserting a virtual method in a declaration shifts the ones after it. A method
// left out of this list is simply absent from the result.
std::map<std::string, long> slots() {
    std::map<std::string, long> s;
// Makes key and value from the same two names, so they cannot drift apart: SLOT(IUnknown, AddRef)
// becomes s["IUnknown.AddRef"] = slot_of(&sdk::IUnknown::AddRef). A name that is not declared, or
// one that is overloaded and so leaves M undeducible, fails to compile.
#define SLOT(I, M) s[#I "." #M] = slot_of(&sdk::I::M)
    SLOT(IUnknown, QueryInterface);
    SLOT(IUnknown, AddRef);
    SLOT(IUnknown, Release);
    SLOT(IDeckLinkIterator, Next);
    // With the three IUnknown methods in slots 0 to 2, the first method of an interface derived
    // directly from IUnknown gets slot 3.
    SLOT(IDeckLink, GetModelName);
    SLOT(IDeckLink, GetDisplayName);
    SLOT(IDeckLinkDisplayModeIterator, Next);
    SLOT(IDeckLinkDisplayMode, GetName);
    SLOT(IDeckLinkDisplayMode, GetDisplayMode);
    SLOT(IDeckLinkDisplayMode, GetWidth);
    SLOT(IDeckLinkDisplayMode, GetHeight);
    SLOT(IDeckLinkDisplayMode, GetFrameRate);
    SLOT(IDeckLinkDisplayMode, GetFieldDominance);
    SLOT(IDeckLinkDisplayMode, GetFlags);
    SLOT(IDeckLinkOutput, DoesSupportVideoMode);
    SLOT(IDeckLinkOutput, GetDisplayMode);
    SLOT(IDeckLinkOutput, GetDisplayModeIterator);
    SLOT(IDeckLinkOutput, SetScreenPreviewCallback);
    SLOT(IDeckLinkOutput, EnableVideoOutput);
    SLOT(IDeckLinkOutput, DisableVideoOutput);
    SLOT(IDeckLinkOutput, SetVideoOutputFrameMemoryAllocator);
    SLOT(IDeckLinkOutput, CreateVideoFrame);
    SLOT(IDeckLinkOutput, CreateAncillaryData);
    SLOT(IDeckLinkOutput, DisplayVideoFrameSync);
    SLOT(IDeckLinkOutput, ScheduleVideoFrame);
    SLOT(IDeckLinkOutput, SetScheduledFrameCompletionCallback);
    SLOT(IDeckLinkOutput, GetBufferedVideoFrameCount);
    SLOT(IDeckLinkOutput, EnableAudioOutput);
    SLOT(IDeckLinkOutput, DisableAudioOutput);
    SLOT(IDeckLinkOutput, WriteAudioSamplesSync);
    SLOT(IDeckLinkOutput, BeginAudioPreroll);
    SLOT(IDeckLinkOutput, EndAudioPreroll);
    SLOT(IDeckLinkOutput, ScheduleAudioSamples);
    SLOT(IDeckLinkOutput, GetBufferedAudioSampleFrameCount);
    SLOT(IDeckLinkOutput, FlushBufferedAudioSamples);
    SLOT(IDeckLinkOutput, SetAudioCallback);
    SLOT(IDeckLinkOutput, StartScheduledPlayback);
    SLOT(IDeckLinkOutput, StopScheduledPlayback);
    SLOT(IDeckLinkOutput, IsScheduledPlaybackRunning);
    SLOT(IDeckLinkOutput, GetScheduledStreamTime);
    SLOT(IDeckLinkOutput, GetReferenceStatus);
    SLOT(IDeckLinkOutput, GetHardwareReferenceClock);
    SLOT(IDeckLinkOutput, GetFrameCompletionReferenceTimestamp);
    SLOT(IDeckLinkInput, DoesSupportVideoMode);
    SLOT(IDeckLinkInput, GetDisplayMode);
    SLOT(IDeckLinkInput, GetDisplayModeIterator);
    SLOT(IDeckLinkInput, SetScreenPreviewCallback);
    SLOT(IDeckLinkInput, EnableVideoInput);
    SLOT(IDeckLinkInput, DisableVideoInput);
    SLOT(IDeckLinkInput, GetAvailableVideoFrameCount);
    SLOT(IDeckLinkInput, SetVideoInputFrameMemoryAllocator);
    SLOT(IDeckLinkInput, EnableAudioInput);
    SLOT(IDeckLinkInput, DisableAudioInput);
    SLOT(IDeckLinkInput, GetAvailableAudioSampleFrameCount);
    SLOT(IDeckLinkInput, StartStreams);
    SLOT(IDeckLinkInput, StopStreams);
    SLOT(IDeckLinkInput, PauseStreams);
    SLOT(IDeckLinkInput, FlushStreams);
    SLOT(IDeckLinkInput, SetCallback);
    SLOT(IDeckLinkInput, GetHardwareReferenceClock);
    SLOT(IDeckLinkConfiguration, SetFlag);
    SLOT(IDeckLinkConfiguration, GetFlag);
    SLOT(IDeckLinkConfiguration, SetInt);
    SLOT(IDeckLinkConfiguration, GetInt);
    SLOT(IDeckLinkConfiguration, SetFloat);
    SLOT(IDeckLinkConfiguration, GetFloat);
    SLOT(IDeckLinkConfiguration, SetString);
    SLOT(IDeckLinkConfiguration, GetString);
    SLOT(IDeckLinkConfiguration, WriteConfigurationToPreferences);
    SLOT(IDeckLinkProfileAttributes, GetFlag);
    SLOT(IDeckLinkProfileAttributes, GetInt);
    SLOT(IDeckLinkProfileAttributes, GetFloat);
    SLOT(IDeckLinkProfileAttributes, GetString);
    SLOT(IDeckLinkHDMIInputEDID, SetInt);
    SLOT(IDeckLinkHDMIInputEDID, GetInt);
    SLOT(IDeckLinkHDMIInputEDID, WriteToEDID);
    SLOT(IDeckLinkVideoFrame, GetWidth);
    SLOT(IDeckLinkVideoFrame, GetHeight);
    SLOT(IDeckLinkVideoFrame, GetRowBytes);
    SLOT(IDeckLinkVideoFrame, GetPixelFormat);
    SLOT(IDeckLinkVideoFrame, GetFlags);
    SLOT(IDeckLinkVideoFrame, GetBytes);
    SLOT(IDeckLinkVideoFrame, GetTimecode);
    SLOT(IDeckLinkVideoFrame, GetAncillaryData);
    // Where an interface extends another, the base's slots come first in the vtable, so the
    // numbers of its own methods carry on from the base's last slot and move whenever the base
    // gains a method.
    SLOT(IDeckLinkMutableVideoFrame, SetFlags);
    SLOT(IDeckLinkMutableVideoFrame, SetTimecode);
    SLOT(IDeckLinkMutableVideoFrame, SetTimecodeFromComponents);
    SLOT(IDeckLinkMutableVideoFrame, SetAncillaryData);
    SLOT(IDeckLinkMutableVideoFrame, SetTimecodeUserBits);
    SLOT(IDeckLinkVideoInputFrame, GetStreamTime);
    SLOT(IDeckLinkVideoInputFrame, GetHardwareReferenceTimestamp);
    SLOT(IDeckLinkTimecode, GetBCD);
    SLOT(IDeckLinkTimecode, GetComponents);
    SLOT(IDeckLinkTimecode, GetString);
    SLOT(IDeckLinkTimecode, GetFlags);
    SLOT(IDeckLinkTimecode, GetTimecodeUserBits);
    SLOT(IDeckLinkVideoFrameMetadataExtensions, GetInt);
    SLOT(IDeckLinkVideoFrameMetadataExtensions, GetFloat);
    SLOT(IDeckLinkVideoFrameMetadataExtensions, GetFlag);
    SLOT(IDeckLinkVideoFrameMetadataExtensions, GetString);
    SLOT(IDeckLinkVideoFrameMetadataExtensions, GetBytes);
    SLOT(IDeckLinkInputCallback, VideoInputFormatChanged);
    SLOT(IDeckLinkInputCallback, VideoInputFrameArrived);
    SLOT(IDeckLinkVideoOutputCallback, ScheduledFrameCompleted);
    SLOT(IDeckLinkVideoOutputCallback, ScheduledPlaybackHasStopped);
    SLOT(IDeckLinkMemoryAllocator, AllocateBuffer);
    SLOT(IDeckLinkMemoryAllocator, ReleaseBuffer);
    SLOT(IDeckLinkMemoryAllocator, Commit);
    SLOT(IDeckLinkMemoryAllocator, Decommit);
    SLOT(IDeckLinkAudioInputPacket, GetSampleFrameCount);
    SLOT(IDeckLinkAudioInputPacket, GetBytes);
    SLOT(IDeckLinkAudioInputPacket, GetPacketTime);
    SLOT(IDeckLinkVideoFrameAncillary, GetBufferForVerticalBlankingLine);
    SLOT(IDeckLinkVideoFrameAncillary, GetPixelFormat);
    SLOT(IDeckLinkVideoFrameAncillary, GetDisplayMode);
    SLOT(IDeckLinkScreenPreviewCallback, DrawFrame);
    SLOT(IDeckLinkAudioOutputCallback, RenderAudioSamples);
    SLOT(IDeckLinkAPIInformation, GetFlag);
    SLOT(IDeckLinkAPIInformation, GetInt);
    SLOT(IDeckLinkAPIInformation, GetFloat);
    SLOT(IDeckLinkAPIInformation, GetString);
#undef SLOT
    return s;
}

// Writes the 16 bytes in the order they are stored, with no byte swapping, as upper-case hex in
// groups of 8-4-4-4-12 digits, 36 characters in all. A comparison with this text has to use upper
// case too.
std::string iid_text(const sdk::IID& iid) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // The hyphen goes in before the byte is written, so bytes 0 to 3 make the first group and
        // bytes 10 to 15 the last.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        // The high half of the byte comes first: 0x2F gives '2', then 'F'.
        out += hex[iid.bytes[i] >> 4];
        out += hex[iid.bytes[i] & 15];
    }
    return out;
}

// Covers the same interfaces as slots(), plus the keyer; an interface added to one list belongs in
// the other as well.
std::map<std::string, std::string> iids() {
    std::map<std::string, std::string> s;
// Reads the kIID member of each interface type, so a type without one does not compile here.
#define IID_OF(I) s[#I] = iid_text(sdk::I::kIID)
    IID_OF(IUnknown);
    IID_OF(IDeckLinkIterator);
    IID_OF(IDeckLink);
    IID_OF(IDeckLinkOutput);
    IID_OF(IDeckLinkInput);
    IID_OF(IDeckLinkConfiguration);
    IID_OF(IDeckLinkProfileAttributes);
    IID_OF(IDeckLinkHDMIInputEDID);
    IID_OF(IDeckLinkDisplayModeIterator);
    IID_OF(IDeckLinkDisplayMode);
    IID_OF(IDeckLinkVideoFrame);
    IID_OF(IDeckLinkMutableVideoFrame);
    IID_OF(IDeckLinkVideoInputFrame);
    IID_OF(IDeckLinkTimecode);
    IID_OF(IDeckLinkVideoFrameMetadataExtensions);
    IID_OF(IDeckLinkInputCallback);
    IID_OF(IDeckLinkVideoOutputCallback);
    IID_OF(IDeckLinkMemoryAllocator);
    IID_OF(IDeckLinkAudioInputPacket);
    IID_OF(IDeckLinkVideoFrameAncillary);
    IID_OF(IDeckLinkScreenPreviewCallback);
    IID_OF(IDeckLinkAudioOutputCallback);
    IID_OF(IDeckLinkAPIInformation);
#undef IID_OF
    // The keyer's identifier comes from a constant of its own rather than from an interface's
    // kIID, so the macro cannot produce this entry, and slots() has no methods for it.
    s["IDeckLinkKeyer"] = iid_text(sdk::kKeyerIID);
    return s;
}

}  // namespace

// Registers three functions that take no arguments. pybind11/stl.h turns their maps into new
// Python dicts, so a caller may change a result without affecting later calls.
void bind_abi(py::module_& m) {
    m.def("abi_slots", &slots,
          "The vtable slot of each method of the card interfaces as declared (\"Interface.Method\" -> slot)");
    m.def("abi_iids", &iids, "The identifier of each card interface as declared, in its text form");
    // Slots and identifiers can all match while an argument or a structure still has the wrong
    // width, which is what these sizes reveal.
    m.def("abi_sizes", [] {
        std::map<std::string, long> s;
        s["IID"] = sizeof(sdk::IID);
        s["HRESULT"] = sizeof(sdk::HRESULT);
        s["ULONG"] = sizeof(sdk::ULONG);
        // The width of the built-in type depends on the platform: 8 bytes on 64-bit Linux, 4 on
        // 64-bit Windows.
        s["long"] = sizeof(long);
        s["bool"] = sizeof(bool);
        s["BMDTimeValue"] = sizeof(sdk::BMDTimeValue);
        s["BMDDisplayMode"] = sizeof(sdk::BMDDisplayMode);
        return s;
    }, "Sizes in bytes of the interface's value types as declared");
}

}  // namespace vidmora::virtualcard::control
