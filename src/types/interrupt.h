// Abandoning a long wait on the caller's request.
//
// A method that may wait for a long time (for a signal format or a frame)
// asks its caller's check, between slices of the wait, whether to go on. The
// check is supplied with each call, so the core knows nothing of what it
// looks at (the Python bindings check for signals there and run their
// handlers); a null check never abandons a wait. A check that says stop
// makes the method throw WaitInterrupted once it has left the object in the
// state of its ordinary failure paths, so the object stays usable. The
// check runs on the calling thread with none of the object's locks held.
#pragma once

#include <chrono>
#include <exception>

namespace DeckLink {

// True: abandon the wait.
using InterruptCheck = bool (*)();

// The longest stretch of a wait between two checks.
inline constexpr std::chrono::milliseconds kInterruptSlice{20};

class WaitInterrupted : public std::exception {
public:
    const char* what() const noexcept override { return "wait interrupted"; }
};

}  // namespace DeckLink
