#include "host/zel/vek_socket.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/log.h"

namespace VekSocket {

Deadline deadlineIn(int milliseconds) {
    return Clock::now() + std::chrono::milliseconds(milliseconds);
}

namespace {

// Milliseconds left for poll; -1 waits without end.
int pollTimeout(const Deadline& deadline) {
    if (!deadline)
        return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60 * 60 * 1000));
}

bool expired(const Deadline& deadline) { return deadline && Clock::now() >= *deadline; }

// Waits until the socket is ready for the events or the deadline passes.
bool waitFor(int fd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, pollTimeout(deadline));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return true; // let the following call report the error
        if (n == 0 && expired(deadline))
            return false;
    }
}

// The last reason a port gave for not using the router: a port that tries again and
// again says why once, until the reason changes or a connect works.
std::mutex reportMutex;
std::string lastReport;

void report(const std::string& line) {
    {
        std::lock_guard lock(reportMutex);
        if (line == lastReport)
            return;
        lastReport = line;
    }
    Karsto::globalLog.error("%s", line.c_str());
}

void reportCleared() {
    std::lock_guard lock(reportMutex);
    lastReport.clear();
}

unsigned modeBits(const struct stat& st) { return static_cast<unsigned>(st.st_mode & 07777); }

// Empty when the directory is one of this user's own that nobody else may enter.
std::string privateDirectoryFault(const std::string& directory, const struct stat& st) {
    if (!S_ISDIR(st.st_mode))
        return formatted("'%s' is no directory", directory.c_str());
    if (st.st_uid != ::geteuid())
        return formatted("directory '%s' belongs to user %u", directory.c_str(), static_cast<unsigned>(st.st_uid));
    if ((st.st_mode & 077) != 0)
        return formatted("group or others may use directory '%s' (mode %04o)", directory.c_str(), modeBits(st));
    return {};
}

// Why the socket file at the default place is not to be used; empty when it may be.
std::string socketFileFault(const struct stat& st) {
    if (!S_ISSOCK(st.st_mode))
        return "it is no socket";
    if (!trustedUser(st.st_uid))
        return formatted("the socket belongs to user %u, not to this user or root", static_cast<unsigned>(st.st_uid));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return formatted("group or others may write the socket (mode %04o)", modeBits(st));
    return {};
}

} // namespace

std::string formatted(const char* format, ...) {
    va_list args;
    va_list again;
    va_start(args, format);
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

bool trustedUser(unsigned uid) { return uid == ::geteuid() || uid == 0; }

bool peerUser(int fd, unsigned& uid, int& pid) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return false;
    uid = credentials.uid;
    pid = credentials.pid;
    return true;
}

std::string preparePrivateDirectory(const std::string& directory) {
    if (::mkdir(directory.c_str(), 0700) == 0) {
        // The umask may have taken the owner's bits too.
        if (::chmod(directory.c_str(), 0700) != 0)
            return formatted("cannot set the mode of directory '%s': %s", directory.c_str(), std::strerror(errno));
    } else if (errno != EEXIST) {
        return formatted("cannot make directory '%s': %s", directory.c_str(), std::strerror(errno));
    }
    struct stat st;
    if (::lstat(directory.c_str(), &st) != 0)
        return formatted("cannot examine directory '%s': %s", directory.c_str(), std::strerror(errno));
    return privateDirectoryFault(directory, st);
}

std::string restrictToOwner(const std::string& path) {
    // Changed through a descriptor of the socket file itself, so that a link or another
    // file put in its place meanwhile is never changed instead.
    int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    std::string fault;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        fault = std::strerror(errno);
    else if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        fault = "the socket was replaced";
    else if (::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), 0600) != 0)
        fault = formatted("cannot set its mode: %s", std::strerror(errno));
    ::close(fd);
    return fault;
}

bool makeAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int connectTo(const std::string& path) {
    sockaddr_un address;
    if (!makeAddress(path, address))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A local stream connect either succeeds or fails at once; only then go non-blocking.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    setNonBlocking(fd);
    return fd;
}

int connectToRouter(std::string* fault) {
    const VekRouterPlace place = vekRouterPlace();
    const char* path = place.path.c_str();
    if (fault != nullptr)
        fault->clear();
    // A reason that waiting cannot mend, or the process's own want (descriptors, memory):
    // said once, and told to the caller.
    auto fail = [fault](const std::string& reason) {
        report("Vek router: " + reason);
        if (fault != nullptr)
            *fault = reason;
        return -1;
    };
    sockaddr_un address;
    if (!makeAddress(place.path, address))
        return fail(formatted("cannot use '%s': a socket path has at most %zu bytes, this one %zu", path,
                              sizeof address.sun_path - 1, place.path.size()));
    // A path named in the environment is checked as the default one: a shared directory
    // such as /tmp lets any user bind the name first.
    struct stat st;
    if (!place.privateDirectory.empty()) {
        if (::lstat(place.privateDirectory.c_str(), &st) != 0)
            return -1; // no router has made it yet
        if (std::string reason = privateDirectoryFault(place.privateDirectory, st); !reason.empty())
            return fail(formatted("refused '%s': %s", path, reason.c_str()));
    }
    if (::lstat(path, &st) == 0) {
        if (std::string reason = socketFileFault(st); !reason.empty())
            return fail(formatted("refused '%s': %s", path, reason.c_str()));
    }
    // Without a socket of its own the process cannot tell whether a router listens: the
    // reason is its own (descriptors or memory used up), never the router's absence.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(formatted("cannot connect to '%s': %s", path, std::strerror(errno)));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == ECONNREFUSED)
            return -1; // left behind by a router that ended: the next one replaces it
        if (error == ENOENT) {
            // The router makes its own directory; any other must be there beforehand.
            const std::string directory = std::filesystem::path(place.path).parent_path().string();
            if (directory != place.privateDirectory && !directory.empty() && ::stat(directory.c_str(), &st) != 0)
                return fail(formatted("cannot use '%s': directory '%s' does not exist", path, directory.c_str()));
            return -1;
        }
        return fail(formatted("cannot connect to '%s': %s", path, std::strerror(error)));
    }
    unsigned uid = 0;
    int pid = 0;
    if (!peerUser(fd, uid, pid) || !trustedUser(uid)) {
        ::close(fd);
        return fail(formatted("refused '%s': the router there runs as user %u, not as this user or root", path, uid));
    }
    setNonBlocking(fd);
    reportCleared();
    return fd;
}

SendResult sendAll(int fd, std::span<const std::uint8_t> bytes, const Deadline& deadline) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline))
                return done == 0 ? SendResult::timedOut : SendResult::broken;
            continue;
        }
        return SendResult::broken;
    }
    return SendResult::sent;
}

ReadResult FrameReader::take(VekCmd& out) {
    std::size_t available = buffer_.size() - start_;
    if (available < kVekHeadSize)
        return ReadResult::incomplete;
    std::uint32_t dataLength = vekGet32(buffer_.data() + start_ + 20);
    if (dataLength > kVekMaxDataLength) {
        announced_ = dataLength;
        return ReadResult::tooLarge;
    }
    std::size_t total = kVekHeadSize + dataLength;
    if (available < total)
        return ReadResult::incomplete;
    auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(start_);
    out = VekCmd::fromWire(std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(total)));
    start_ += total;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return ReadResult::frame;
}

bool FrameReader::fill(int fd) {
    // Drop what was consumed before growing, so the buffer never holds more than the
    // frame being assembled plus one read.
    if (start_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    std::uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            buffer_.insert(buffer_.end(), chunk, chunk + n);
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
}

std::string FrameReader::fault() const {
    return formatted("a command head announced %u data bytes, more than the %u a command may carry", announced_,
                     kVekMaxDataLength);
}

ReadResult FrameReader::read(int fd, const Deadline& deadline, VekCmd& out) {
    for (;;) {
        ReadResult r = take(out);
        if (r != ReadResult::incomplete)
            return r;
        if (!waitFor(fd, POLLIN, deadline))
            return ReadResult::timedOut;
        if (!fill(fd))
            return ReadResult::closed;
    }
}

} // namespace VekSocket
