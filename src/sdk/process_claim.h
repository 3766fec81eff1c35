// Which process a device object's card references belong to.
//
// A child made by fork() inherits a copy of its parent's memory: the device
// objects, the card library's state, and every lock as it was at the moment
// of the fork, but none of the other threads. The card's threads (and the
// locks they held, in the card library and in the objects they call back)
// stay behind in the parent. So a child must not call the card through an
// object its parent opened, nor wait on a lock such a thread may hold: it
// could wait for ever. Each fork() made in this process after the first use
// of this file counts one generation in the child (a pthread_atfork handler,
// registered once); an object records the generation in which it took its
// references and compares it before each use.
#pragma once

#include <cstdint>

namespace vidmora::sdk {

// Forks between the process that first asked and this one: 0 there, 1 in a
// child of it, 2 in a grandchild.
std::uint64_t process_generation() noexcept;

// The claim of one object on its card references.
class ProcessClaim {
public:
    // The references about to be taken belong to the calling process.
    void claim() noexcept {
        generation_ = process_generation();
        claimed_ = true;
    }
    // The references were given back by the process that claimed them.
    void drop() noexcept { claimed_ = false; }
    // True in a child made by fork(), at any depth, of the process that
    // claimed the references and had not given them back at the time.
    bool inherited() const noexcept { return claimed_ && generation_ != process_generation(); }

private:
    std::uint64_t generation_ = 0;
    bool claimed_ = false;
};

}  // namespace vidmora::sdk
