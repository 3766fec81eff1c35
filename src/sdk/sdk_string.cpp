#include "sdk_string.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vidmora::sdk {

std::optional<std::string> to_utf8(IDeckLinkString* text) {
    if (!text) return std::nullopt;
    const std::uint32_t length = text->GetLength();
    const char16_t* units = text->GetCharacters();
    if (length > 0 && !units) return std::nullopt;
    // At most three UTF-8 bytes per UTF-16 unit (a surrogate pair gives four
    // bytes for two units), plus the terminating zero.
    std::vector<char> buffer(static_cast<std::size_t>(length) * 3 + 1);
    std::size_t n = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        std::uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= length) return std::nullopt;
            const std::uint32_t low = units[i + 1];
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        if (c < 0x80) {
            buffer[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            buffer[n++] = static_cast<char>(0xC0 | (c >> 6));
            buffer[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            buffer[n++] = static_cast<char>(0xE0 | (c >> 12));
            buffer[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buffer[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            buffer[n++] = static_cast<char>(0xF0 | (c >> 18));
            buffer[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            buffer[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buffer[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    buffer[n] = '\0';
    // The text up to the first zero, as a C string conversion would give.
    return std::string(buffer.data());
}

std::optional<std::string> take_utf8(Ref<IDeckLinkString>& text) {
    std::optional<std::string> result = to_utf8(text.get());
    text.reset();
    return result;
}

}  // namespace vidmora::sdk
