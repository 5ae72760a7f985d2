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
//
// A thread the system does not give (the user at its process limit, no address space
// for the stack) is no exception that ends the process: the caller is told why and goes
// on without it. Nothing may leave a thread's body either, so each body ends on what it
// cannot handle with a line (threadEndLine).

#include <signal.h>

#include <cerrno>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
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

// What the program's own threads are for: the names the environment's seam uses.
enum class ThreadPurpose : unsigned {
    refusalLog = 1,   // "refusal-log": writes the refusal counts once their second has passed
    portReceiver = 2, // "port-receiver": a router port's receiving thread
    router = 3,       // "router": the router's routing thread
};

// The process's environment variable that has starts of threads fail as where the
// system gives no thread (EAGAIN): comma-separated names of ThreadPurpose, each failing
// every start of its threads. Read once, at the first start.
inline constexpr const char* kThreadFaultVariable = "VORDASH_THREAD_FAULT";
// Whether starts of the purpose's threads fail, by the environment's seam or refuseThreads.
bool threadStartRefused(ThreadPurpose purpose);
// From now on every start of the purpose's threads fails (true) or works again (false),
// as the environment's seam does for a built program.
void refuseThreads(ThreadPurpose purpose, bool refused);

// Why an exception ended what a thread did, for a log line: "out of memory" for a failed
// allocation, else the exception's text (valid as long as the exception).
const char* exceptionReason(const std::exception& error) noexcept;
// An error line (formatted as printf does) about a thread's work that ended on an
// exception. Never throws: a line that cannot be made for want of memory is left out.
[[gnu::format(printf, 1, 2)]] void threadEndLine(const char* format, ...) noexcept;

// A thread that never takes a signal of blockEndingSignals: a new thread starts with the
// mask of the thread that makes it, so it has them blocked from its first instruction on.
// Where the system gives no thread the result is not joinable, refusal says why and the
// function is never called; nothing is thrown.
template <typename Function>
std::thread threadWithoutEndingSignals(ThreadPurpose purpose, Function&& function, std::string& refusal) {
    const EndingSignalsBlocked blocked;
    try {
        if (threadStartRefused(purpose)) throw std::system_error(EAGAIN, std::generic_category());
        return std::thread(std::forward<Function>(function));
    } catch (const std::system_error& e) {
        refusal = e.code().message();
    } catch (const std::bad_alloc&) {
        refusal = "out of memory";
    }
    return std::thread();
}

} // namespace Karsto
