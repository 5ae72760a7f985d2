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

void saveFileWhole(const std::string& path, const std::string& temporaryPath, std::string_view bytes) {
    const std::string temporary = hostPath(temporaryPath);
    SaveStep step = SaveStep::open;
    int error = 0;
    int fd = -1;
    if (!injected(step, error)) {
        fd = openExclusively(temporary);
        if (fd < 0) error = errno;
    }
    // What an open that failed finds at the temporary name is not ours to remove.
    const bool created = fd >= 0;
    if (error == 0) {
        step = SaveStep::write;
        if (!injected(step, error) && !writeAllBytes(fd, bytes)) error = errno;
    }
    if (error == 0) {
        step = SaveStep::close;
        // The descriptor is gone after close whatever it reports.
        const int closed = ::close(fd);
        fd = -1;
        if (!injected(step, error) && closed != 0) error = errno;
    }
    if (error == 0) {
        step = SaveStep::rename;
        // rename replaces the file atomically: no moment without it.
        if (!injected(step, error) && std::rename(temporary.c_str(), hostPath(path).c_str()) != 0) error = errno;
    }
    if (error == 0) return;
    if (fd >= 0) ::close(fd);
    if (created) ::unlink(temporary.c_str());
    failRuntime("Can not save file '%s': %s of '%s' failed: %s", path.c_str(), stepText(step),
                temporaryPath.c_str(), std::strerror(error));
}

} // namespace Karsto
