// Taking the strings the card hands out (CardString, platform.h) as UTF-8.
#pragma once

#include <optional>
#include <string>

#include "decklink_api.h"

namespace vidmora::sdk {

// The owner of one string received from the card: releases it once, on
// destruction. Pass put() as the out-parameter.
class OwnedString {
public:
    OwnedString() noexcept = default;
    OwnedString(const OwnedString&) = delete;
    OwnedString& operator=(const OwnedString&) = delete;
    ~OwnedString() { release_string(text_); }

    CardString* put() noexcept {
        release_string(text_);
        text_ = nullptr;
        return &text_;
    }
    CardString get() const noexcept { return text_; }

    // The text as UTF-8, or nothing when there is none (null) or it is not
    // valid UTF-8.
    std::optional<std::string> utf8() const;

private:
    CardString text_ = nullptr;
};

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or code points above U+10FFFF).
bool valid_utf8(const char* text, std::size_t length) noexcept;

}  // namespace vidmora::sdk
