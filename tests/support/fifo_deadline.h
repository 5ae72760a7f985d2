#pragma once
// A writer for a FIFO that comes only once a test has waited too long. A test that makes
// the code under test open a FIFO nobody writes would hang the suite if that open (or a
// read) blocked; this writer ends such a wait at the deadline, so the test fails on its
// time and its result instead. Until the deadline the FIFO is left alone: an open for
// reading that does not block is not released by anyone.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace Karsto::test {

class FifoDeadline {
public:
    FifoDeadline(std::string fifo, std::chrono::milliseconds patience) : fifo_(std::move(fifo)) {
        thread_ = std::thread([this, patience] {
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, patience, [this] { return stopping_; })) return;
            expired_ = true;
            // A reader that waits in its open counts already: a writer that does not
            // block opens then, and its close ends the reader's read. Again and again,
            // for readers that come later, until the test is over.
            while (!stopping_) {
                const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
                changed_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stopping_; });
            }
        });
    }
    ~FifoDeadline() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    FifoDeadline(const FifoDeadline&) = delete;
    FifoDeadline& operator=(const FifoDeadline&) = delete;

    // Whether the deadline passed: something waited on the FIFO that long, or the test did.
    bool expired() const { return expired_; }

private:
    std::string fifo_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::atomic<bool> expired_{false};
    std::thread thread_;
};

} // namespace Karsto::test
