// The module's messages in the program's log.
//
// Every message the module writes to the standard error stream is kept
// (sdk/message_log.h) and handed, on a program thread, to the Python logger
// "vidmora" at level WARNING, when the program has configured logging for
// it: the logging module is imported and the logger "vidmora" has handlers,
// its own or an ancestor's it propagates to (Logger.hasHandlers(); a
// logging.basicConfig() counts). Without such a handler the messages are
// let go: the standard error stream has them already, and logging's last
// resort would write them there a second time.
//
// Messages are handed on when a program thread enters or leaves a call of a
// device object, takes a frame from an iterator, or lists or finds devices;
// a message made on a card's thread waits for the next of these. A handler
// that raises does not fail the call: the error is reported as logging
// reports errors of its own handlers (on sys.stderr when
// logging.raiseExceptions is true, otherwise not at all), except a
// KeyboardInterrupt, which is raised again in the program once the call
// returns (as a Ctrl-C then would be).
#pragma once

namespace vidmora {

// Hands the kept messages on; needs the interpreter lock. Leaves any Python
// exception being raised as it was, and raises none of its own.
void deliver_messages() noexcept;

// Hands them on when it goes out of scope.
class MessageDelivery {
public:
    MessageDelivery() = default;
    MessageDelivery(const MessageDelivery&) = delete;
    MessageDelivery& operator=(const MessageDelivery&) = delete;
    ~MessageDelivery() { deliver_messages(); }
};

}  // namespace vidmora
