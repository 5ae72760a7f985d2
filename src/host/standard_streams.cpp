#include "host/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <new>

namespace Karsto {

namespace {

// The watched stream's write: everything reaches descriptor 1, or the reason of the first
// failure is kept. A count short of the size tells the C library that the write failed.
ssize_t writeStandardOutput(void* cookie, const char* data, size_t size) {
    auto& failure = *static_cast<std::atomic<int>*>(cookie);
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(STDOUT_FILENO, data + written, size - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        int none = 0;
        failure.compare_exchange_strong(none, n < 0 ? errno : EIO); // EIO: no progress, no reason
        break;
    }
    return static_cast<ssize_t>(written);
}

} // namespace

int openClosedStandardDescriptors() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lower ones are open by now, so the lowest free number is this one.
        const int opened = ::open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0) return errno;
        if (opened != descriptor) {
            ::close(opened);
            return EBADF;
        }
    }
    return 0;
}

StandardOutputWatch::StandardOutputWatch() : original_(stdout) {
    // Where memory is short the C library's stream stays, unwatched: nothing here throws,
    // as the watch is made before the program entry takes errors in hand.
    cookie_io_functions_t functions{};
    functions.write = writeStandardOutput;
    watched_ = ::fopencookie(&failure_, "w", functions);
    if (watched_ == nullptr) return;
    forward_.reset(new (std::nothrow) Forward(watched_));
    if (forward_ == nullptr) {
        std::fclose(watched_);
        watched_ = nullptr;
        return;
    }
    std::fflush(original_);
    // Buffered as the C library buffers standard output: by line on a terminal.
    std::setvbuf(watched_, nullptr, ::isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
    stdout = watched_;
    std::cout.flush();
    originalCout_ = std::cout.rdbuf(forward_.get());
}

StandardOutputWatch::~StandardOutputWatch() {
    if (watched_ == nullptr) return;
    std::cout.flush();
    std::cout.rdbuf(originalCout_);
    stdout = original_;
    std::fclose(watched_); // flushes; descriptor 1 stays open
}

int StandardOutputWatch::flushFailure() {
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    const int flushError = errno;
    if (const int failure = failure_.load(); failure != 0) return failure;
    if (!flushed) return flushError;
    return std::ferror(stdout) ? EIO : 0;
}

StandardOutputWatch::Forward::int_type StandardOutputWatch::Forward::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return std::fputc(traits_type::to_char_type(c), file_) == EOF ? traits_type::eof() : c;
}

std::streamsize StandardOutputWatch::Forward::xsputn(const char* text, std::streamsize count) {
    return static_cast<std::streamsize>(std::fwrite(text, 1, static_cast<size_t>(count), file_));
}

int StandardOutputWatch::Forward::sync() { return std::fflush(file_) == 0 ? 0 : -1; }

} // namespace Karsto
