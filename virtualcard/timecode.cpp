// Timecodes the card hands out with frames.
#include <cstdio>

#include "card.h"

namespace vidmora::virtualcard {

namespace {

// Wraps a copied TimecodeValue in a card object that a program reads as packed BCD, as separate
// numbers or as text. make_timecode does no range check; check_timecode is a separate test.
// GetComponents and GetString first ask card().check and return its nonzero result, while the
// other getters answer straight from the copy. A component fits its BCD byte while below 100: 29
// becomes 0x29.
std::uint32_t bcd(std::uint8_t v) noexcept { return static_cast<std::uint32_t>((v / 10) << 4 | (v % 10)); }

class Timecode final : public CardObject<Kind::Timecode, IDeckLinkTimecode> {
public:
    Timecode(int device, const TimecodeValue& value) : device_(device), value_(value) {}

    // Hours, minutes, seconds and frames as two BCD digits each, hours first.
    BMDTimecodeBCD GetBCD() override {
        const std::uint8_t* c = value_.components;
        // 01:02:03:04 gives 0x01020304.
        return bcd(c[0]) << 24 | bcd(c[1]) << 16 | bcd(c[2]) << 8 | bcd(c[3]);
    }
    HRESULT GetComponents(std::uint8_t* hours, std::uint8_t* minutes, std::uint8_t* seconds,
                          std::uint8_t* frames) override {
        if (!hours || !minutes || !seconds || !frames) return E_POINTER;
        // Checked before any write, so a failing call leaves all four outputs untouched.
        if (HRESULT hr = card().check(device_, "IDeckLinkTimecode.GetComponents", {})) return hr;
        *hours = value_.components[0];
        *minutes = value_.components[1];
        *seconds = value_.components[2];
        *frames = value_.components[3];
        return S_OK;
    }
    // "hh:mm:ss:ff", with ';' before the frames of a drop-frame timecode.
    HRESULT GetString(CardString* text) override {
        if (!text) return E_POINTER;
        *text = nullptr;
        if (HRESULT hr = card().check(device_, "IDeckLinkTimecode.GetString", {})) return hr;
        // Fits even four three-digit components: 12 digits, 3 separators and the terminator make
        // 16, so n is never a truncated length.
        char buffer[16];
        const std::uint8_t* c = value_.components;
        const int n = std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u%c%02u", c[0], c[1], c[2],
                                    (value_.flags & bmdTimecodeIsDropFrame) ? ';' : ':', c[3]);
        *text = card_string(std::string(buffer, static_cast<std::size_t>(n)));
        return *text ? S_OK : E_OUTOFMEMORY;
    }
    BMDTimecodeFlags GetFlags() override { return value_.flags; }
    HRESULT GetTimecodeUserBits(BMDTimecodeUserBits* bits) override {
        if (!bits) return E_POINTER;
        *bits = value_.user_bits;
        return S_OK;
    }

private:
    const int device_;
    // An own constant copy, so the caller's value may change or go away afterwards.
    const TimecodeValue value_;
};

}  // namespace

IDeckLinkTimecode* make_timecode(int device, const TimecodeValue& value) { return new Timecode(device, value); }

bool is_rp188_format(BMDTimecodeFormat format) noexcept {
    return format == bmdTimecodeRP188VITC1 || format == bmdTimecodeRP188VITC2 || format == bmdTimecodeRP188LTC ||
           format == bmdTimecodeRP188HighFrameRate || format == bmdTimecodeRP188Any;
}

// The frame number is not examined: 23:59:59:75 passes, 24:00:00:00 gives E_INVALIDARG.
HRESULT check_timecode(const TimecodeValue& value) noexcept {
    const std::uint8_t* c = value.components;
    return c[0] > 23 || c[1] > 59 || c[2] > 59 ? E_INVALIDARG : S_OK;
}

}  // namespace vidmora::virtualcard
