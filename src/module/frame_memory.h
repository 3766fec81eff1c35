// New output arrays whose memory comes from the cache of large freed blocks
// (types/block_cache.h), through NumPy's per-array memory handlers: the
// arrays are ordinary ones that own their data, and NumPy gives each
// block back to the cache when the array goes.
#pragma once

#include "bindings.h"

namespace vidmora {

// While one of these lives, the arrays NumPy makes in this thread (and
// context) take their memory from the frame cache. Only for arrays the
// module fills completely before returning them: a block handed out again
// holds the bytes of the frame before.
class FrameMemoryScope {
public:
    FrameMemoryScope();
    ~FrameMemoryScope();
    FrameMemoryScope(const FrameMemoryScope&) = delete;
    FrameMemoryScope& operator=(const FrameMemoryScope&) = delete;

private:
    PyObject* previous_;
};

// A new C-ordered array of the given shape on frame memory.
template <class T>
py::array_t<T> new_frame_array(std::initializer_list<py::ssize_t> shape) {
    FrameMemoryScope scope;
    return py::array_t<T>(std::vector<py::ssize_t>(shape));
}

}  // namespace vidmora
