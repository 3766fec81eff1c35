// Which live object of this process owns each device's output and input.
//
// The card keeps one output and one input per device for the whole process:
// the object that enables a device's output, or sets its input's callback,
// has it from then on, and a second one that does the same takes it over.
// The device objects record here what they took, so that an object stops,
// disables or releases only what it still owns, a refusal of the card while
// another live object owns the device is never forced, and an object that
// lost its device to another learns of it on its next call.
//
// Only this module's objects are recorded: another program in the process
// (a media framework using the same driver) leaves no record.
#pragma once

#include <cstdint>

namespace vidmora::sdk {

enum class DeviceSide { Output, Input };

// Who owns a device's side, as seen by the object that asks.
enum class DeviceHolder {
    Nobody,  // no object of this module (another program may hold it)
    Self,    // the object that asks
    Live,    // another live object of this process
    Left,    // an object that let go of it with the card perhaps still running
             // it, or one opened by a parent process before fork()
};

// One object's hold on one side of one device.
class DeviceOwnership {
public:
    explicit DeviceOwnership(DeviceSide side) noexcept : side_(side) {}
    ~DeviceOwnership() { release(); }
    DeviceOwnership(const DeviceOwnership&) = delete;
    DeviceOwnership& operator=(const DeviceOwnership&) = delete;

    // The object owns `device`'s side from now on; an object that owned it
    // before has lost it. Who owned it until now (Self for this object).
    DeviceHolder take(std::int32_t device) noexcept;
    // Gives up what the object still owns (nothing when it lost it). With
    // `left_running`, the card may still run the side: the next object that
    // asks sees it as Left, and may turn it off.
    void release(bool left_running = false) noexcept;
    // Forgets what the object took without touching its record: for an
    // object abandoned in a child made by fork(), whose record, taken in the
    // parent, reads as Left there.
    void abandon() noexcept { ticket_ = 0; }
    // The object took a device's side and another object has taken it over
    // since. Cleared by release().
    bool lost() const noexcept;
    // Who owns `device`'s side.
    DeviceHolder holder(std::int32_t device) const noexcept;

private:
    DeviceSide side_;
    std::int32_t device_ = -1;
    std::uint64_t ticket_ = 0;  // 0: nothing taken
};

}  // namespace vidmora::sdk
