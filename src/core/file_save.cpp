#include "core/file_save.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/exception.h"
#include "core/host_path.h"

namespace Karsto {

namespace {

// The injected failure: the step (0 none) and its error number.
std::atomic<int> injectedStep{0};
std::atomic<int> injectedError{0};

const char* stepText(SaveStep step) {
    switch (step) {
    case SaveStep::open: return "open";
    case SaveStep::write: return "write";
    case SaveStep::close: return "close";
    case SaveStep::rename: return "rename";
    }
    return "?";
}

// Whether the step is to fail without being done; its error number in `error`.
bool injected(SaveStep step, int& error) {
    int expected = static_cast<int>(step);
    if (!injectedStep.compare_exchange_strong(expected, 0)) return false;
    error = injectedError.load();
    return true;
}

bool writeAllBytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Creates the temporary file anew, never through what stands under its name: a link
// planted there (even one to a file elsewhere) is not followed, an existing file is not
// truncated. Whatever a save that was cut short (or someone else) left under the name is
// removed first (unlink removes a link itself, never its target), once; a directory is
// not, and the open fails with the reason the removal gave.
int openExclusively(const std::string& temporary) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    constexpr mode_t kMode = 0644;
    const int fd = ::open(temporary.c_str(), kFlags, kMode);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (::unlink(temporary.c_str()) != 0) return -1;
    return ::open(temporary.c_str(), kFlags, kMode);
}

} // namespace

void failNextSave(SaveStep step, int error) {
    injectedError.store(error);
    injectedStep.store(static_cast<int>(step));
}

FileSaver::FileSaver(const std::string& path, const std::string& temporaryPath)
    : path_(hostPath(path)), temporary_(hostPath(temporaryPath)), buffer_(new char[kBufferBytes]) {
    setp(buffer_.get(), buffer_.get() + kBufferBytes);
    int error = 0;
    if (injected(SaveStep::open, error)) {
        fail(SaveStep::open, error);
        return;
    }
    fd_ = openExclusively(temporary_);
    // What an open that failed finds at the temporary name is not ours to remove.
    if (fd_ < 0) fail(SaveStep::open, errno);
    created_ = fd_ >= 0;
}

FileSaver::~FileSaver() {
    if (committed_) return;
    if (fd_ >= 0) ::close(fd_);
    if (created_) ::unlink(temporary_.c_str());
}

void FileSaver::fail(SaveStep step, int error) {
    if (error_ != 0) return;
    step_ = step;
    error_ = error != 0 ? error : EIO; // a failure always has a reason
    setp(nullptr, nullptr); // every later write fails at once
}

bool FileSaver::flush() {
    if (error_ != 0) return false;
    int error = 0;
    if (injected(SaveStep::write, error)) {
        fail(SaveStep::write, error);
        return false;
    }
    if (!writeAllBytes(fd_, std::string_view(pbase(), static_cast<size_t>(pptr() - pbase())))) {
        fail(SaveStep::write, errno);
        return false;
    }
    setp(buffer_.get(), buffer_.get() + kBufferBytes);
    return true;
}

FileSaver::int_type FileSaver::overflow(int_type ch) {
    if (!flush()) return traits_type::eof();
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
}

int FileSaver::sync() { return flush() ? 0 : -1; }

bool FileSaver::commit() {
    if (committed_) return true;
    // Every step runs, so each can fail even for a file without bytes.
    flush();
    if (error_ == 0) {
        // The descriptor is gone after close whatever it reports.
        const int closed = ::close(fd_);
        fd_ = -1;
        int error = 0;
        if (injected(SaveStep::close, error))
            fail(SaveStep::close, error);
        else if (closed != 0)
            fail(SaveStep::close, errno);
    }
    if (error_ == 0) {
        int error = 0;
        // rename replaces the file atomically: no moment without it.
        if (injected(SaveStep::rename, error))
            fail(SaveStep::rename, error);
        else if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
            fail(SaveStep::rename, errno);
    }
    if (error_ != 0) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (created_) ::unlink(temporary_.c_str());
        created_ = false;
        return false;
    }
    committed_ = true;
    return true;
}

void saveFileWhole(const std::string& path, const std::string& temporaryPath, std::string_view bytes) {
    FileSaver saver(path, temporaryPath);
    saver.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (saver.commit()) return;
    failRuntime("Can not save file '%s': %s of '%s' failed: %s", path.c_str(), stepText(saver.failedStep()),
                temporaryPath.c_str(), std::strerror(saver.failedError()));
}

} // namespace Karsto
