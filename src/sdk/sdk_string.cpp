/*
 * Turns a string held from the card into a std::string, letting it through only after a one-pass
 * check that its bytes are well-formed UTF-8.
 */
#include "sdk_string.h"

#include <cstring>

namespace vidmora::sdk {

bool valid_utf8(const char* text, std::size_t length) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < length) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // Tested before any continuation byte is read: a lead of E2 (extra 2) with 2 bytes left
        // fails here.
        if (length - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // E0 80 80 decodes to 0, below 0x800, so it is refused as overlong. Two-byte overlongs
        // need no test, since leads C0 and C1 were refused above.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

std::optional<std::string> OwnedString::utf8() const {
    if (!text_) return std::nullopt;
    const std::size_t length = std::strlen(text_);
    if (!valid_utf8(text_, length)) return std::nullopt;
    return std::string(text_, length);
}

}  // namespace vidmora::sdk
