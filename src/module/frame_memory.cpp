#include "frame_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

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

// Slots of PyDataMem_SetHandler and PyDataMem_GetHandler in NumPy's C API
// table (since NumPy 1.22).
constexpr int kSetHandlerSlot = 304;
constexpr int kGetHandlerSlot = 305;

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
using GetHandler = PyObject* (*)();

struct Api {
    SetHandler set_handler;  // nullptr: NumPy's memory is used as it is
    PyObject* capsule;       // a reference kept for the life of the process
};

// NumPy's table, checked: the slot numbers hold for NumPy 2, and the
// current handler must be a handler capsule.
const Api& api() {
    static const Api a = []() -> Api {
        const py::module_ numpy = py::module_::import("numpy");
        const std::string version = py::str(numpy.attr("__version__"));
        if (version.rfind("2.", 0) != 0) return Api{nullptr, nullptr};
        py::object table = py::module_::import("numpy._core._multiarray_umath").attr("_ARRAY_API");
        void** slots = static_cast<void**>(PyCapsule_GetPointer(table.ptr(), nullptr));
        if (slots == nullptr) throw py::error_already_set();
        const py::object current =
            py::reinterpret_steal<py::object>(reinterpret_cast<GetHandler>(slots[kGetHandlerSlot])());
        if (!current) throw py::error_already_set();
        if (PyCapsule_IsValid(current.ptr(), "mem_handler") == 0) return Api{nullptr, nullptr};
        PyObject* capsule = PyCapsule_New(&handler, "mem_handler", nullptr);
        if (capsule == nullptr) throw py::error_already_set();
        return Api{reinterpret_cast<SetHandler>(slots[kSetHandlerSlot]), capsule};
    }();
    return a;
}

}  // namespace

FrameMemoryScope::FrameMemoryScope() : previous_(nullptr) {
    const Api& a = api();
    if (a.set_handler == nullptr) return;
    previous_ = a.set_handler(a.capsule);
    if (previous_ == nullptr) throw py::error_already_set();
}

FrameMemoryScope::~FrameMemoryScope() {
    if (previous_ == nullptr) return;
    // Puts the handler back, keeping any exception in flight.
    PyObject* raised = PyErr_GetRaisedException();
    PyObject* ours = api().set_handler(previous_);
    if (ours == nullptr) PyErr_WriteUnraisable(nullptr);
    Py_XDECREF(ours);
    Py_DECREF(previous_);
    PyErr_SetRaisedException(raised);
}

}  // namespace vidmora
