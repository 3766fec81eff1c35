/*
 * Presents one card frame through two interfaces: picture calls are forwarded to the wrapped
 * frame, metadata calls are answered from members set at construction. QueryInterface leads to the
 * metadata interface, and GetFlags announces that there is metadata to ask for. The object lives
 * by its reference count: each successful QueryInterface adds one, and the Release that reaches 0
 * destroys the object and its hold on the wrapped frame.
 */
#include "hdr_video_frame.h"

namespace DeckLink {

namespace sdk = vidmora::sdk;

// metadata, eotf and matrix are const members, so the metadata queries can read them without a
// lock on whichever thread asks.
DeckLinkHdrVideoFrame::DeckLinkHdrVideoFrame(sdk::IDeckLinkVideoFrame* frame, const HdrStaticMetadata& metadata_,
                                             Eotf eotf_, Matrix matrix_) noexcept
    : wrapped_frame(sdk::Ref<sdk::IDeckLinkVideoFrame>::share(frame)),
      metadata(metadata_),
      eotf(static_cast<std::int32_t>(eotf_)),
      matrix(static_cast<std::int32_t>(matrix_)) {}

DeckLinkHdrVideoFrame::~DeckLinkHdrVideoFrame() = default;  // releases wrapped_frame

sdk::HRESULT DeckLinkHdrVideoFrame::QueryInterface(sdk::REFIID iid, void** out) {
    if (!out) return sdk::E_POINTER;
    // Both interfaces carry IUnknown, so the cast has to pick one. IUnknown is answered with the
    // IDeckLinkVideoFrame pointer each time, as COM identity requires the same address for every
    // such query.
    if (iid == sdk::IUnknown::kIID || iid == sdk::IDeckLinkVideoFrame::kIID) {
        *out = static_cast<sdk::IDeckLinkVideoFrame*>(this);
    } else if (iid == sdk::IDeckLinkVideoFrameMetadataExtensions::kIID) {
        *out = static_cast<sdk::IDeckLinkVideoFrameMetadataExtensions*>(this);
    } else {
        *out = nullptr;
        return sdk::E_NOINTERFACE;
    }
    AddRef();
    return sdk::S_OK;
}

sdk::ULONG DeckLinkHdrVideoFrame::AddRef() {
    return static_cast<sdk::ULONG>(ref_count.fetch_add(1, std::memory_order_relaxed) + 1);
}

sdk::ULONG DeckLinkHdrVideoFrame::Release() {
    // acq_rel makes other threads' earlier use of the object visible before the delete. The result
    // sits in a local because the object may be gone by the return.
    const std::int32_t left = ref_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return static_cast<sdk::ULONG>(left);
}

long DeckLinkHdrVideoFrame::GetWidth() { return wrapped_frame->GetWidth(); }
long DeckLinkHdrVideoFrame::GetHeight() { return wrapped_frame->GetHeight(); }
long DeckLinkHdrVideoFrame::GetRowBytes() { return wrapped_frame->GetRowBytes(); }
sdk::BMDPixelFormat DeckLinkHdrVideoFrame::GetPixelFormat() { return wrapped_frame->GetPixelFormat(); }

sdk::BMDFrameFlags DeckLinkHdrVideoFrame::GetFlags() {
    return wrapped_frame->GetFlags() | sdk::bmdFrameContainsHDRMetadata;
}

sdk::HRESULT DeckLinkHdrVideoFrame::GetBytes(void** buffer) { return wrapped_frame->GetBytes(buffer); }

sdk::HRESULT DeckLinkHdrVideoFrame::GetTimecode(sdk::BMDTimecodeFormat format, sdk::IDeckLinkTimecode** timecode) {
    return wrapped_frame->GetTimecode(format, timecode);
}

sdk::HRESULT DeckLinkHdrVideoFrame::GetAncillaryData(sdk::IDeckLinkVideoFrameAncillary** ancillary) {
    return wrapped_frame->GetAncillaryData(ancillary);
}

sdk::HRESULT DeckLinkHdrVideoFrame::GetInt(sdk::BMDDeckLinkFrameMetadataID id, std::int64_t* value) {
    if (!value) return sdk::E_INVALIDARG;
    switch (id) {
        // Whatever is neither Rec601 nor Rec709 is reported as Rec2020, so a further Matrix value
        // would need its own branch here.
        case sdk::bmdDeckLinkFrameMetadataColorspace:
            *value = matrix == static_cast<std::int32_t>(Matrix::Rec601)   ? sdk::bmdColorspaceRec601
                     : matrix == static_cast<std::int32_t>(Matrix::Rec709) ? sdk::bmdColorspaceRec709
                                                                            : sdk::bmdColorspaceRec2020;
            return sdk::S_OK;
        case sdk::bmdDeckLinkFrameMetadataHDRElectroOpticalTransferFunc:
            *value = static_cast<std::int64_t>(eotf);
            return sdk::S_OK;
        default:
            return sdk::E_INVALIDARG;
    }
}

sdk::HRESULT DeckLinkHdrVideoFrame::GetFloat(sdk::BMDDeckLinkFrameMetadataID id, double* value) {
    if (!value) return sdk::E_INVALIDARG;
    switch (id) {
// The list expands to one case per item, each copying the metadata field it names, so an item
// added to the list is answered here too. default_value is not used in this expansion.
#define VIDMORA_HDR_CASE(field, id, default_value) \
    case sdk::id:                                  \
        *value = metadata.field;                   \
        break;
        VIDMORA_HDR_FLOAT_ITEMS(VIDMORA_HDR_GROUP_ITEMS, VIDMORA_HDR_CASE)
#undef VIDMORA_HDR_CASE
        default:
            return sdk::E_INVALIDARG;
    }
    return sdk::S_OK;
}

sdk::HRESULT DeckLinkHdrVideoFrame::GetFlag(sdk::BMDDeckLinkFrameMetadataID, bool*) { return sdk::E_INVALIDARG; }

sdk::HRESULT DeckLinkHdrVideoFrame::GetString(sdk::BMDDeckLinkFrameMetadataID, sdk::CardString* value) {
    // Cleared so that a caller who ignores the error does not read an uninitialised pointer.
    if (value) *value = nullptr;
    return sdk::E_INVALIDARG;
}

sdk::HRESULT DeckLinkHdrVideoFrame::GetBytes(sdk::BMDDeckLinkFrameMetadataID, void*, std::uint32_t* size) {
    if (size) *size = 0;
    return sdk::E_INVALIDARG;
}

}  // namespace DeckLink
