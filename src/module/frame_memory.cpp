#include "frame_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "types/block_cache.h"

namespace vidmora {

namespace {

// NumPy's memory handler, version 1, as its C API lays it out: a name, a
// version byte, then the allocator's context and functions. The capsule
// holding it is named "mem_handler".
struct NumpyAllocator {
    void* ctx;
    void* (*malloc)(void* ctx, std::size_t size);
    void* (*calloc)(void* ctx, std::size_t count, std::size_t size);
    void* (*realloc)(void* ctx, void* p, std::size_t size);
    void (*free)(void* ctx, void* p, std::size_t size);
};
struct NumpyMemHandler {
    char name[127];
    std::uint8_t version;
    NumpyAllocator allocator;
};

// Slot of PyDataMem_SetHandler in NumPy's C API table (since NumPy 1.22).
constexpr int kSetHandlerSlot = 304;

void* take(void*, std::size_t size) { return frame_blocks().take(size); }
void* take_zeroed(void*, std::size_t count, std::size_t size) { return std::calloc(count, size); }
void* resize(void*, void* p, std::size_t size) { return std::realloc(p, size); }
void give(void*, void* p, std::size_t size) { frame_blocks().give(p, size); }

NumpyMemHandler make_handler() {
    NumpyMemHandler h{};
    std::strncpy(h.name, "vidmora_frame_memory", sizeof h.name - 1);
    h.version = 1;
    h.allocator = NumpyAllocator{nullptr, take, take_zeroed, resize, give};
    return h;
}

NumpyMemHandler handler = make_handler();

using SetHandler = PyObject* (*)(PyObject*);

struct Api {
    SetHandler set_handler;
    PyObject* capsule;  // a reference kept for the life of the process
};

const Api& api() {
    static const Api a = [] {
        py::object table = py::module_::import("numpy._core._multiarray_umath").attr("_ARRAY_API");
        void** slots = static_cast<void**>(PyCapsule_GetPointer(table.ptr(), nullptr));
        if (slots == nullptr) throw py::error_already_set();
        PyObject* capsule = PyCapsule_New(&handler, "mem_handler", nullptr);
        if (capsule == nullptr) throw py::error_already_set();
        return Api{reinterpret_cast<SetHandler>(slots[kSetHandlerSlot]), capsule};
    }();
    return a;
}

}  // namespace

FrameMemoryScope::FrameMemoryScope() {
    const Api& a = api();
    previous_ = a.set_handler(a.capsule);
    if (previous_ == nullptr) throw py::error_already_set();
}

FrameMemoryScope::~FrameMemoryScope() {
    // Puts the handler back, keeping any exception in flight.
    PyObject* raised = PyErr_GetRaisedException();
    PyObject* ours = api().set_handler(previous_);
    if (ours == nullptr) PyErr_WriteUnraisable(nullptr);
    Py_XDECREF(ours);
    Py_DECREF(previous_);
    PyErr_SetRaisedException(raised);
}

}  // namespace vidmora
