// The base of every object the virtual card hands out: an atomic reference
// count, live-object counters per kind, and QueryInterface over the listed
// interfaces.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "sdk/decklink_api.h"

namespace vidmora::virtualcard {

using namespace vidmora::sdk;

// Kinds of card objects, for the live-object counters.
enum class Kind : int {
    Iterator,
    Device,
    Output,
    Input,
    Configuration,
    Attributes,
    Edid,
    DisplayModeIterator,
    DisplayMode,
    VideoFrame,
    InputFrame,
    Timecode,
    MetadataExtensions,
    AudioPacket,
    ApiInformation,
    Count
};

const char* kind_name(Kind kind) noexcept;

// Process-wide counters; plain atomics so that they outlive everything.
struct Counters {
    std::atomic<long> live[static_cast<int>(Kind::Count)]{};
    // Sum of the reference counts of all live card objects.
    std::atomic<long> references{0};
    // References the card holds on objects of the program (frames given to
    // DisplayVideoFrameSync or ScheduleVideoFrame, callbacks, allocators).
    std::atomic<long> program_references{0};
    // Card objects made since the process started.
    std::atomic<long> created{0};
    // Strings handed out since the process started (the receiver frees them).
    std::atomic<long> strings{0};
};

Counters& counters() noexcept;

// A string to hand out through an out-parameter (the receiver frees it).
inline CardString card_string(const std::string& text) noexcept {
    CardString s = new_card_string(text.data(), text.size());
    if (s) counters().strings.fetch_add(1);
    return s;
}

// A counted reference the card holds on an object of the program.
template <class T>
class ProgramRef {
public:
    ProgramRef() noexcept = default;
    explicit ProgramRef(T* object) noexcept : ptr_(object) {
        if (ptr_) {
            ptr_->AddRef();
            counters().program_references.fetch_add(1);
        }
    }
    ProgramRef(const ProgramRef&) = delete;
    ProgramRef& operator=(const ProgramRef&) = delete;
    ProgramRef(ProgramRef&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    ProgramRef& operator=(ProgramRef&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = other.ptr_;
            other.ptr_ = nullptr;
        }
        return *this;
    }
    ~ProgramRef() { reset(); }
    void reset() noexcept {
        if (T* p = ptr_) {
            ptr_ = nullptr;
            p->Release();
            counters().program_references.fetch_sub(1);
        }
    }
    T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

private:
    T* ptr_ = nullptr;
};

template <Kind K, class Primary, class... Others>
class CardObject : public Primary, public Others... {
public:
    CardObject() noexcept {
        counters().live[static_cast<int>(K)].fetch_add(1);
        counters().references.fetch_add(1);
        counters().created.fetch_add(1);
    }
    CardObject(const CardObject&) = delete;
    CardObject& operator=(const CardObject&) = delete;
    // A constructor that throws leaves the count at 1: the reference it was
    // counted with goes too.
    virtual ~CardObject() {
        counters().live[static_cast<int>(K)].fetch_sub(1);
        counters().references.fetch_sub(static_cast<long>(count_.load()));
    }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IUnknown::kIID) {
            *out = static_cast<IUnknown*>(static_cast<Primary*>(this));
        } else if (!find<Primary, Others...>(iid, out) && !query_more(iid, out)) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override {
        counters().references.fetch_add(1);
        return count_.fetch_add(1) + 1;
    }
    ULONG Release() override {
        const ULONG left = count_.fetch_sub(1) - 1;
        counters().references.fetch_sub(1);
        if (left == 0) delete this;
        return left;
    }

protected:
    // Further interfaces (base interfaces of the listed ones); store the
    // pointer and return true.
    virtual bool query_more(REFIID, void**) { return false; }

private:
    template <class I, class... Rest>
    bool find(REFIID iid, void** out) {
        if (iid == I::kIID) {
            *out = static_cast<I*>(this);
            return true;
        }
        if constexpr (sizeof...(Rest) > 0) return find<Rest...>(iid, out);
        return false;
    }

    std::atomic<ULONG> count_{1};
};

}  // namespace vidmora::virtualcard
