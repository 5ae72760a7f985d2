#pragma once
// The error lines about requests refused for the port they came from: a peer that sends
// thousands of them must not flood the log (nor the kernel's logger, which gets every
// error line). Per port, the first refusal is logged with its own line; the refusals that
// follow within a second of the port's last line are only counted, and once that second
// has passed one line says how many there were:
//   "Port %u: %llu more requests refused since the last line about it"
// So a port gets at most one line a second however fast it sends. The count line is
// written by a thread of the object's own as soon as the second has passed, so no count
// waits for a next refusal that may never come; flush writes every count at once. Where
// the system gives no such thread (or it ends on a failure), that is said once and the
// counts are written where they are counted: by the port's first refusal after its
// second has passed, or by flush. A later count tries to start the thread again.
//
// Threads: refused and flush may be called from any thread. The object's mutex is taken
// before the Log's; nothing that logs a refusal may hold the Log's mutex.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace Karsto {

class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{1000};

    explicit RefusalLog(std::chrono::milliseconds interval = kInterval);
    // Writes the counts not yet written, then ends the thread.
    ~RefusalLog();
    RefusalLog(const RefusalLog&) = delete;
    RefusalLog& operator=(const RefusalLog&) = delete;

    // A request from the port was refused: the error line (formatted as printf does) is
    // logged, or only counted while the port's last line is younger than the interval.
    [[gnu::format(printf, 3, 4)]] void refused(uint16_t port, const char* format, ...);
    // Writes the count line of every port with refusals not yet logged, at once.
    void flush();

private:
    struct PortLines {
        Clock::time_point lastLine; // when the port's last line was written
        uint64_t notLogged = 0;     // refusals since then without a line
    };

    // The thread: writes each count line once its port's interval has passed, and
    // forgets ports whose interval passed without a refusal (writeDue, under the lock),
    // until the destructor; a failure ends it with a line.
    void run();
    void writeDue(std::unique_lock<std::mutex>& lock);
    // Writes the count line of the port (under the mutex).
    void countLine(uint16_t port, PortLines& lines, Clock::time_point now);
    // Starts the thread (under the mutex); false, said once until a start works, where
    // the system gives none.
    bool startWriter();

    const std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<uint16_t, PortLines> ports_; // guarded by mutex_
    bool stopping_ = false;               // guarded by mutex_
    bool writerRunning_ = false;          // guarded by mutex_: the thread writes the counts
    bool writerRefusalSaid_ = false;      // guarded by mutex_: a failed start was said
    std::thread writer_;                  // started at the first refusal that is only counted
};

} // namespace Karsto
