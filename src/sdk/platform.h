// What differs between the platforms the card driver runs on: the name of
// its library, how the loader opens it, and the type of the strings its
// interfaces hand out, with their release. Everything else in src/sdk is
// the same on every platform.
//
// Linux: the driver installs `libDeckLinkAPI.so`; strings are UTF-8 C
// strings that the callee allocates and the caller frees with free().
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__APPLE__)
#error "the macOS form (framework bundle, CoreFoundation strings) is not written yet"
#endif

namespace vidmora::sdk {

// A string handed out through an out-parameter. The receiver owns it.
using CardString = const char*;

// Releases a string received from the card (null is allowed).
inline void release_string(CardString text) noexcept {
    std::free(const_cast<char*>(text));
}

// Makes a string to hand out, for an implementation of the interfaces (the
// virtual card): a copy the receiver releases with release_string. Null when
// out of memory.
inline CardString new_card_string(const char* utf8, std::size_t length) noexcept {
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, utf8, length);
    copy[length] = '\0';
    return copy;
}

// The name passed to the dynamic loader. Without a slash, the loader also
// finds an already loaded library whose soname is this name.
inline constexpr const char* kLibraryName = "libDeckLinkAPI.so";

}  // namespace vidmora::sdk
