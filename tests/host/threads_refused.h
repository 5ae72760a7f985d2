#pragma once
// Starts of one kind of the program's threads fail for as long as the object lives, as
// where the system gives no thread (the user at its process limit): the seam a built
// program takes from VORDASH_THREAD_FAULT. Later tests in the process start them again.

#include "host/ending_signals_blocked.h"

namespace Karsto::test {

class ThreadsRefused {
public:
    explicit ThreadsRefused(ThreadPurpose purpose) : purpose_(purpose) { refuseThreads(purpose_, true); }
    ~ThreadsRefused() { refuseThreads(purpose_, false); }
    ThreadsRefused(const ThreadsRefused&) = delete;
    ThreadsRefused& operator=(const ThreadsRefused&) = delete;

private:
    ThreadPurpose purpose_;
};

// What a start refused so says, as the system's EAGAIN does.
inline constexpr const char* kNoThreadReason = "Resource temporarily unavailable";

} // namespace Karsto::test
