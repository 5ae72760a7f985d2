#pragma once
// The process's standard descriptors and standard output as the program entry sets them
// up: descriptors 0, 1 and 2 are never left closed, and a write to standard output that
// fails is found at the end of the run together with the system's reason.

#include <atomic>
#include <cstdio>
#include <memory>
#include <streambuf>

namespace Karsto {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null, so that no file or
// socket opened later takes its number and gets what is meant for the console. Called
// first of all, before anything is opened. 0, or the errno of /dev/null's open when a
// descriptor stays closed.
int openClosedStandardDescriptors();

// While it lives, stdout (and std::cout, written through it in the same order) is a
// stream on descriptor 1 that keeps the reason of its first failed write, buffered as
// the C library buffers standard output. The C library's own stream drops the reason
// when the write fails: the report at the end could only guess it. Made without throwing:
// where memory is short the C library's stream stays, unwatched.
class StandardOutputWatch {
public:
    StandardOutputWatch();
    // Flushes and puts the C library's own stream back.
    ~StandardOutputWatch();
    StandardOutputWatch(const StandardOutputWatch&) = delete;
    StandardOutputWatch& operator=(const StandardOutputWatch&) = delete;

    // Flushes; 0 when everything written so far reached descriptor 1, else the errno of
    // the first write that failed (EIO when the C library's own stream failed: its
    // reason is not kept).
    int flushFailure();

private:
    // std::cout's characters go into the watched stream.
    class Forward final : public std::streambuf {
    public:
        explicit Forward(std::FILE* file) : file_(file) {}

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;
        int sync() override;

    private:
        std::FILE* file_;
    };

    std::FILE* original_;
    std::FILE* watched_ = nullptr;
    std::streambuf* originalCout_ = nullptr;
    std::unique_ptr<Forward> forward_;
    // Set by the first failed write, on whichever thread flushed the stream.
    std::atomic<int> failure_ = 0;
};

} // namespace Karsto
