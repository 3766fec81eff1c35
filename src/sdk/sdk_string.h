// Turning the card's names (IDeckLinkString, UTF-16) into UTF-8.
#pragma once

#include <optional>
#include <string>

#include "decklink_api.h"
#include "ref.h"

namespace vidmora::sdk {

// The text in UTF-8, or nothing when it is not valid UTF-16 (an unpaired
// surrogate) or the string is null. Does not release the string.
std::optional<std::string> to_utf8(IDeckLinkString* text);

// As above, then releases the string (the Ref is null afterwards).
std::optional<std::string> take_utf8(Ref<IDeckLinkString>& text);

}  // namespace vidmora::sdk
