#pragma once
// Which thread takes a signal that ends the process. The kernel hands a signal sent to
// the process to any one of its threads that does not block it, and a runtime that
// delivers signals at its own safe points (ThreadSanitizer) runs the handler only when
// that thread next enters the runtime: a thread waiting in a call the runtime does not
// know, or ending, may never run it, and the process goes on as if no signal had come.
// So one thread takes them, the one that runs the controller and makes every save: its
// handler removes the temporary file of the save it interrupted before anything else of
// that save is done. Every other thread of the program is started with them blocked
// (threadWithoutEndingSignals), and so are the threads those start.

#include <signal.h>

#include <thread>
#include <utility>

namespace Karsto {

// Blocks in the calling thread the signals that end the process when they are sent to
// it (TemporaryFilesRemovedAtSignals::endingSignals), but those that the kernel gives to
// the thread that caused them (SIGPIPE of a write without a reader, SIGABRT of abort,
// SIGSYS of a call refused), which end the process from any thread as before. Returns
// the thread's mask from before.
sigset_t blockEndingSignals();

// The signals of blockEndingSignals blocked in the calling thread for as long as it lives;
// its earlier mask after, when a signal that came meanwhile is taken.
class EndingSignalsBlocked {
public:
    EndingSignalsBlocked() : saved_(blockEndingSignals()) {}
    ~EndingSignalsBlocked();
    EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
    EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

// A thread that never takes a signal of blockEndingSignals: a new thread starts with the
// mask of the thread that makes it, so it has them blocked from its first instruction on.
template <typename Function>
std::thread threadWithoutEndingSignals(Function&& function) {
    const EndingSignalsBlocked blocked;
    return std::thread(std::forward<Function>(function));
}

} // namespace Karsto
