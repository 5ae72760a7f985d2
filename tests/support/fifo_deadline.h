#pragma once
// A writer for a FIFO that comes only once a test has run past its patience, and the
// witness of whether anything waited on the FIFO. A test that makes the code under test
// open a FIFO nobody writes would hang the suite if that open (or a read) blocked; this
// writer ends such a wait, so the test fails on its verdict instead of hanging.
//
// The verdict is what the FIFO shows, never how long the run took: a write open that does
// not block succeeds only while a reader has the FIFO open, a reader still blocked in its
// open included. So readerWaited() is true only once such an open succeeded; a run that is
// merely slow (a sanitizer, busy cores) and never waits leaves it false.
//
// Until the patience has passed the FIFO is left alone: the code under test may open it for
// reading without blocking, look at it and close it, and a writer that met that reader
// would be taken for proof of a wait. After the patience such a brief reader can still meet
// a writer, so the writers come sparsely. A second look with the write end held open would
// not tell the two apart: a reader released from a blocked open that closes at once (the
// very fault these tests look for) is gone by then as a brief one is.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace Karsto::test {

// The patience of a test's FifoDeadline: once it has passed, a wait is taken for granted.
// A run that is merely slow (a sanitizer on busy cores) can reach its own brief opens of
// the FIFO after a short patience and meet a writer there, so it lies minutes off.
inline constexpr auto kFifoPatience = std::chrono::minutes(5);

class FifoDeadline {
public:
    FifoDeadline(std::string fifo, std::chrono::milliseconds patience) : fifo_(std::move(fifo)) {
        thread_ = std::thread([this, patience] {
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, patience, [this] { return stopping_; })) return;
            // Again and again, for readers that come later, until the test is over. The lock
            // is held from the open until the verdict is noted, so a test that sees its
            // reader released sees the verdict too.
            while (!stopping_) {
                if (openedForAReader()) readerWaited_ = true;
                changed_.wait_for(lock, kBetweenWriters, [this] { return stopping_; });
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

    // Whether a writer found a reader on the FIFO after the patience: something had it open
    // then, most likely blocked in its open or its read.
    bool readerWaited() const {
        std::lock_guard lock(mutex_);
        return readerWaited_;
    }

private:
    // Long enough that a reader which opens and closes within microseconds is seldom met,
    // short enough that a run waiting once more after the patience goes on soon.
    static constexpr std::chrono::milliseconds kBetweenWriters{50};

    // Opens the FIFO for writing without blocking, which succeeds only while it has a
    // reader and releases one waiting in its open; the close at once ends a read that
    // follows. Only a FIFO counts: a save may have put a regular file in its place, and
    // that opens for writing with no reader at all.
    bool openedForAReader() const {
        const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat status {};
        const bool fifo = ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
        ::close(fd);
        return fifo;
    }

    std::string fifo_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool readerWaited_ = false;
    std::thread thread_;
};

} // namespace Karsto::test
