// The enumerations shared by the device classes and the conversion functions
// (PixelFormat, with its table, in pixel_formats.h). PixelFormat, DisplayMode
// and InputConnection hold the card API's own codes, so a value passes to and
// from the card by a plain cast.
#pragma once

#include <cstdint>

#include "types/fourcc.h"
#include "types/pixel_formats.h"

namespace DeckLink {

// Every display mode, in the order the module exposes them.
#define VIDMORA_DISPLAY_MODES(X) \
    X(NTSC, "ntsc") \
    X(NTSC2398, "nt23") \
    X(PAL, "pal ") \
    X(NTSCp, "ntsp") \
    X(PALp, "palp") \
    X(HD1080p2398, "23ps") \
    X(HD1080p24, "24ps") \
    X(HD1080p25, "Hp25") \
    X(HD1080p2997, "Hp29") \
    X(HD1080p30, "Hp30") \
    X(HD1080p4795, "Hp47") \
    X(HD1080p48, "Hp48") \
    X(HD1080p50, "Hp50") \
    X(HD1080p5994, "Hp59") \
    X(HD1080p60, "Hp60") \
    X(HD1080p9590, "Hp95") \
    X(HD1080p96, "Hp96") \
    X(HD1080p100, "Hp10") \
    X(HD1080p11988, "Hp11") \
    X(HD1080p120, "Hp12") \
    X(HD1080i50, "Hi50") \
    X(HD1080i5994, "Hi59") \
    X(HD1080i60, "Hi60") \
    X(HD720p50, "hp50") \
    X(HD720p5994, "hp59") \
    X(HD720p60, "hp60") \
    X(Mode2k2398, "2k23") \
    X(Mode2k24, "2k24") \
    X(Mode2k25, "2k25") \
    X(Mode2kDCI2398, "2d23") \
    X(Mode2kDCI24, "2d24") \
    X(Mode2kDCI25, "2d25") \
    X(Mode2kDCI2997, "2d29") \
    X(Mode2kDCI30, "2d30") \
    X(Mode2kDCI4795, "2d47") \
    X(Mode2kDCI48, "2d48") \
    X(Mode2kDCI50, "2d50") \
    X(Mode2kDCI5994, "2d59") \
    X(Mode2kDCI60, "2d60") \
    X(Mode2kDCI9590, "2d95") \
    X(Mode2kDCI96, "2d96") \
    X(Mode2kDCI100, "2d10") \
    X(Mode2kDCI11988, "2d11") \
    X(Mode2kDCI120, "2d12") \
    X(Mode4K2160p2398, "4k23") \
    X(Mode4K2160p24, "4k24") \
    X(Mode4K2160p25, "4k25") \
    X(Mode4K2160p2997, "4k29") \
    X(Mode4K2160p30, "4k30") \
    X(Mode4K2160p4795, "4k47") \
    X(Mode4K2160p48, "4k48") \
    X(Mode4K2160p50, "4k50") \
    X(Mode4K2160p5994, "4k59") \
    X(Mode4K2160p60, "4k60") \
    X(Mode4K2160p9590, "4k95") \
    X(Mode4K2160p96, "4k96") \
    X(Mode4K2160p100, "4k10") \
    X(Mode4K2160p11988, "4k11") \
    X(Mode4K2160p120, "4k12") \
    X(Mode4kDCI2398, "4d23") \
    X(Mode4kDCI24, "4d24") \
    X(Mode4kDCI25, "4d25") \
    X(Mode4kDCI2997, "4d29") \
    X(Mode4kDCI30, "4d30") \
    X(Mode4kDCI4795, "4d47") \
    X(Mode4kDCI48, "4d48") \
    X(Mode4kDCI50, "4d50") \
    X(Mode4kDCI5994, "4d59") \
    X(Mode4kDCI60, "4d60") \
    X(Mode4kDCI9590, "4d95") \
    X(Mode4kDCI96, "4d96") \
    X(Mode4kDCI100, "4d10") \
    X(Mode4kDCI11988, "4d11") \
    X(Mode4kDCI120, "4d12") \
    X(Mode8K4320p2398, "8k23") \
    X(Mode8K4320p24, "8k24") \
    X(Mode8K4320p25, "8k25") \
    X(Mode8K4320p2997, "8k29") \
    X(Mode8K4320p30, "8k30") \
    X(Mode8K4320p4795, "8k47") \
    X(Mode8K4320p48, "8k48") \
    X(Mode8K4320p50, "8k50") \
    X(Mode8K4320p5994, "8k59") \
    X(Mode8K4320p60, "8k60") \
    X(Mode8kDCI2398, "8d23") \
    X(Mode8kDCI24, "8d24") \
    X(Mode8kDCI25, "8d25") \
    X(Mode8kDCI2997, "8d29") \
    X(Mode8kDCI30, "8d30") \
    X(Mode8kDCI4795, "8d47") \
    X(Mode8kDCI48, "8d48") \
    X(Mode8kDCI50, "8d50") \
    X(Mode8kDCI5994, "8d59") \
    X(Mode8kDCI60, "8d60") \
    X(Mode640x480p60, "vga6") \
    X(Mode800x600p60, "svg6") \
    X(Mode1440x900p50, "wxg5") \
    X(Mode1440x900p60, "wxg6") \
    X(Mode1440x1080p50, "sxg5") \
    X(Mode1440x1080p60, "sxg6") \
    X(Mode1600x1200p50, "uxg5") \
    X(Mode1600x1200p60, "uxg6") \
    X(Mode1920x1200p50, "wux5") \
    X(Mode1920x1200p60, "wux6") \
    X(Mode1920x1440p50, "1945") \
    X(Mode1920x1440p60, "1946") \
    X(Mode2560x1440p50, "wqh5") \
    X(Mode2560x1440p60, "wqh6") \
    X(Mode2560x1600p50, "wqx5") \
    X(Mode2560x1600p60, "wqx6") \

// Turns one row of the list into an enumerator whose value is its code packed big-endian: "Hp25"
// becomes 0x48703235. fourcc takes an array of exactly five chars, so a literal that is not four
// characters plus the terminator does not compile. The comma belongs to the macro because the rows
// follow each other with no separator.
#define VIDMORA_ENUM_MEMBER(name, code) name = fourcc(code),

// Case and spaces are part of a code: "Hp50" is 1080p50 and "hp50" is 720p50, and "pal " needs its
// trailing space. An enum accepts equal values, so the compiler does not report a repeated code.
// mode_frame_rate (mode_rates.h) reads the rate from the last characters, after a table of
// exceptions: "Hi50" is listed there because its ending alone would give 50 frames per second
// instead of 25. A new mode whose ending does not tell its rate needs a row in that table.
enum class DisplayMode : std::int32_t { VIDMORA_DISPLAY_MODES(VIDMORA_ENUM_MEMBER) };

#undef VIDMORA_ENUM_MEMBER

// These numbers are not the card's colorspace codes, so a plain cast will not do here: the value
// is converted on its way to or from the metadata item (hdr_metadata_items.h).
enum class Matrix : std::int32_t { Rec601 = 0, Rec709 = 1, Rec2020 = 2 };

// Numbered like Matrix but a type of its own, so passing one where the other is expected does not
// compile.
enum class Gamut : std::int32_t { Rec601 = 0, Rec709 = 1, Rec2020 = 2 };

// Values of the EOTF field of CEA-861.3 Type 1 HDR static metadata.
enum class Eotf : std::int32_t { SDR = 0, HDR_Traditional = 1, PQ = 2, HLG = 3 };

// Single bits, equal to the card API's video connection flags.
enum class InputConnection : std::int32_t {
    // Each value is a separate power of two, so a set of connections fits in one integer: SDI and
    // HDMI together are 3, which is no member itself. An enum class has no | or & of its own, so
    // cast to the integer type before combining or testing.
    SDI = 1,
    HDMI = 2,
    // A bit apart from SDI: testing a mask of 4 for SDI gives 4 & 1 = 0.
    OpticalSDI = 4,
    Component = 8,
    Composite = 16,
    SVideo = 32,
};

}  // namespace DeckLink
