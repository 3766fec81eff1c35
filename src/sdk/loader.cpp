#include "loader.h"

#include <dlfcn.h>

namespace vidmora::sdk {

namespace {

struct Library {
    void* handle = nullptr;
    CreateIteratorFunction factory = nullptr;

    Library() noexcept {
        handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_GLOBAL);
        if (!handle) return;
        // Kept open for the life of the process, whether or not the factory is
        // there: code of the library may still be referenced.
        factory = reinterpret_cast<CreateIteratorFunction>(::dlsym(handle, kIteratorFactorySymbol));
    }
};

// Initialised by the first caller; C++ makes concurrent first calls wait for it.
const Library& library() noexcept {
    static const Library instance;
    return instance;
}

}  // namespace

bool library_available() noexcept { return library().factory != nullptr; }

Ref<IDeckLinkIterator> create_iterator() noexcept {
    const CreateIteratorFunction factory = library().factory;
    if (!factory) return {};
    return Ref<IDeckLinkIterator>(factory());
}

}  // namespace vidmora::sdk
