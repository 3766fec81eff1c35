// The reported messages kept for the program's own log.
//
// Every message report() writes to the standard error stream is also kept
// here, in order, for a program thread to take and hand on (the bindings
// pass them to the program's logger). Any thread may keep a message, the
// card's threads included: keeping takes only this file's own lock, for a
// few list operations, and never waits for a program thread. At most
// kKeptMessages wait at a time; when more come before a program thread takes
// them, the oldest are let go.
//
// The lock is held across fork() (a pthread_atfork handler) so that a child
// finds it unlocked and the list whole; the child starts with no messages
// kept (the parent's are the parent's to hand on).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vidmora::sdk {

inline constexpr std::size_t kKeptMessages = 256;

// Keeps one message (without its line end).
void keep_message(std::string_view message) noexcept;
// True when messages wait: a look without the lock.
bool messages_kept() noexcept;
// The messages kept, oldest first; none are kept afterwards.
std::vector<std::string> take_messages();

}  // namespace vidmora::sdk
