// Ref<T>: the one owner of one counted reference to a card API object.
// It is moved, never copied, and releases its reference exactly once: on
// reset(), on assignment of another reference, or on destruction.
#pragma once

#include <utility>

#include "decklink_api.h"

namespace vidmora::sdk {

template <class T>
class Ref {
public:
    Ref() noexcept = default;
    // Takes over a reference the caller already owns (no AddRef).
    explicit Ref(T* adopted) noexcept : ptr_(adopted) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }
    ~Ref() { reset(); }

    // A new reference to an object the caller does not own a reference to.
    static Ref share(T* object) noexcept {
        if (object) object->AddRef();
        return Ref(object);
    }

    // Releases the reference, if any; the Ref is null afterwards.
    void reset() noexcept {
        if (T* p = std::exchange(ptr_, nullptr)) p->Release();
    }

    // Gives up ownership without releasing.
    [[nodiscard]] T* detach() noexcept { return std::exchange(ptr_, nullptr); }

    // For an out parameter: releases what is held, then gives the slot to
    // fill. The callee stores a new reference (or null) there.
    T** put() noexcept {
        reset();
        return &ptr_;
    }

    T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    T& operator*() const noexcept { return *ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

private:
    T* ptr_ = nullptr;
};

// QueryInterface for U's identifier. Returns null when the object is null or
// does not have U; `result`, if given, receives the call's result code.
template <class U, class T>
Ref<U> query(T* object, HRESULT* result = nullptr) noexcept {
    Ref<U> out;
    HRESULT hr = E_POINTER;
    if (object) {
        void* raw = nullptr;
        hr = object->QueryInterface(U::kIID, &raw);
        // Only a successful query hands out a reference.
        if (hr == S_OK) out = Ref<U>(static_cast<U*>(raw));
    }
    if (result) *result = hr;
    return out;
}

template <class U, class T>
Ref<U> query(const Ref<T>& object, HRESULT* result = nullptr) noexcept {
    return query<U>(object.get(), result);
}

}  // namespace vidmora::sdk
