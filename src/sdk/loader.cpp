#include "loader.h"

#include <dlfcn.h>

#include <string>

namespace vidmora::sdk {

namespace {

struct Library {
    void* handle = nullptr;
    CreateIteratorFunction factory = nullptr;
    CreateAPIInformationFunction information = nullptr;
    // Why no iterator can be made, in plain words; empty when the factory
    // was found.
    std::string problem;

    Library() noexcept {
        try {
            ::dlerror();  // a stale message must not be taken for this call's
            handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_GLOBAL);
            if (!handle) {
                const char* why = ::dlerror();
                problem = std::string("the card driver's library could not be loaded (") +
                          (why ? why : kLibraryName) + ")";
                return;
            }
            // Kept open for the life of the process, whether or not the
            // factories are there: code of the library may still be referenced.
            factory = reinterpret_cast<CreateIteratorFunction>(::dlsym(handle, kIteratorFactorySymbol));
            information =
                reinterpret_cast<CreateAPIInformationFunction>(::dlsym(handle, kAPIInformationFactorySymbol));
            if (!factory) {
                problem = std::string("the card driver's library has no ") + kIteratorFactorySymbol +
                          ": the driver is too old for this module (12.0 or newer is needed)";
            }
        } catch (...) {
            // Out of memory for the text: the problem stays unnamed.
        }
    }
};

// Initialised by the first caller; C++ makes concurrent first calls wait for it.
const Library& library() noexcept {
    static const Library instance;
    return instance;
}

}  // namespace

bool library_available() noexcept { return library().factory != nullptr; }

const std::string& library_problem() noexcept { return library().problem; }

Ref<IDeckLinkIterator> create_iterator() noexcept {
    const CreateIteratorFunction factory = library().factory;
    if (!factory) return {};
    return Ref<IDeckLinkIterator>(factory());
}

Ref<IDeckLinkAPIInformation> create_api_information() noexcept {
    const CreateAPIInformationFunction factory = library().information;
    if (!factory) return {};
    return Ref<IDeckLinkAPIInformation>(factory());
}

}  // namespace vidmora::sdk
