// DeckLinkHdrVideoFrame: a frame of the program's own that display_frame
// hands to the card instead of the card's frame once colorimetry or HDR
// signalling was asked for. It shows the wrapped frame unchanged, says that
// the frame carries HDR metadata, and answers the card's metadata queries
// from a copy of the values current when it was made.
#pragma once

#include <atomic>
#include <cstdint>

#include "sdk/decklink_api.h"
#include "sdk/ref.h"
#include "types/records.h"

namespace DeckLink {

class DeckLinkHdrVideoFrame final : public vidmora::sdk::IDeckLinkVideoFrame,
                                    public vidmora::sdk::IDeckLinkVideoFrameMetadataExtensions {
public:
    using HRESULT = vidmora::sdk::HRESULT;
    using ULONG = vidmora::sdk::ULONG;

    // Reference count 1 (the creator's). Adds a reference of its own to
    // `frame`, held until the wrapper is destroyed.
    DeckLinkHdrVideoFrame(vidmora::sdk::IDeckLinkVideoFrame* frame, const HdrStaticMetadata& metadata, Eotf eotf,
                          Matrix matrix) noexcept;
    DeckLinkHdrVideoFrame(const DeckLinkHdrVideoFrame&) = delete;
    DeckLinkHdrVideoFrame& operator=(const DeckLinkHdrVideoFrame&) = delete;

    // IUnknown, shared by both interfaces.
    HRESULT QueryInterface(vidmora::sdk::REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IDeckLinkVideoFrame: the wrapped frame's answers; GetFlags adds the
    // contains-HDR-metadata flag.
    long GetWidth() override;
    long GetHeight() override;
    long GetRowBytes() override;
    vidmora::sdk::BMDPixelFormat GetPixelFormat() override;
    vidmora::sdk::BMDFrameFlags GetFlags() override;
    HRESULT GetBytes(void** buffer) override;
    HRESULT GetTimecode(vidmora::sdk::BMDTimecodeFormat format, vidmora::sdk::IDeckLinkTimecode** timecode) override;
    HRESULT GetAncillaryData(vidmora::sdk::IDeckLinkVideoFrameAncillary** ancillary) override;

private:
    // Only Release destroys the object.
    virtual ~DeckLinkHdrVideoFrame();

public:
    // IDeckLinkVideoFrameMetadataExtensions.
    HRESULT GetInt(vidmora::sdk::BMDDeckLinkFrameMetadataID id, std::int64_t* value) override;
    HRESULT GetFloat(vidmora::sdk::BMDDeckLinkFrameMetadataID id, double* value) override;
    HRESULT GetFlag(vidmora::sdk::BMDDeckLinkFrameMetadataID id, bool* value) override;
    HRESULT GetString(vidmora::sdk::BMDDeckLinkFrameMetadataID id, vidmora::sdk::CardString* value) override;
    HRESULT GetBytes(vidmora::sdk::BMDDeckLinkFrameMetadataID id, void* buffer, std::uint32_t* size) override;

private:
    vidmora::sdk::Ref<vidmora::sdk::IDeckLinkVideoFrame> wrapped_frame;
    const HdrStaticMetadata metadata;
    const std::int32_t eotf;
    const std::int32_t matrix;
    std::atomic<std::int32_t> ref_count{1};
};

}  // namespace DeckLink
