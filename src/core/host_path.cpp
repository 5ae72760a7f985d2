#include "core/host_path.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <unistd.h>

namespace Karsto {

namespace {

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether the path is the root or lies below it, component by component.
bool within(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        // A trailing separator of the root is an empty last component.
        if (r->empty() && std::next(r) == root.end()) return true;
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// The name made absolute and with "." and ".." taken out, as written: no link is looked at.
std::filesystem::path lexicalPlace(const std::string& name) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(name, error);
    if (error) absolute = name;
    return absolute.lexically_normal();
}

// The entry of /proc/self/fd that stands for the descriptor.
std::string descriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The file the descriptor refers to, links resolved; empty when it cannot be told.
std::string realPlace(int fd) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(descriptorName(fd).c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    return std::string(target, static_cast<size_t>(n));
}

} // namespace

std::string driveRoot() {
    const char* root = std::getenv(kDriveRootVariable);
    return root != nullptr ? root : "";
}

ConfinedFile::ConfinedFile(const std::string& hostFile, const std::string& root) {
    if (!root.empty() && !within(lexicalPlace(hostFile), lexicalPlace(root))) {
        outcome_ = Outcome::outside;
        return;
    }
    // Not blocking: a FIFO without a writer must not hold the open, nor may a terminal
    // become ours.
    constexpr int kReading = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (root.empty()) {
        fd_ = ::open(hostFile.c_str(), kReading);
        if (fd_ >= 0)
            keepIfRegular(fd_);
        else
            noteUnopened(hostFile);
        return;
    }
    // Where the name leads is found on a descriptor that opens nothing: opening a device
    // or a FIFO, inside the root or outside, can itself have effects (a FIFO's writer goes on).
    const int place = ::open(hostFile.c_str(), O_PATH | O_CLOEXEC);
    if (place < 0) {
        noteUnopened(hostFile);
        return;
    }
    char rootReal[PATH_MAX];
    const std::string target = realPlace(place);
    struct stat status {};
    if (::realpath(root.c_str(), rootReal) == nullptr || target.empty() ||
        !within(std::filesystem::path(target), std::filesystem::path(rootReal))) {
        outcome_ = Outcome::outside;
    } else if (::fstat(place, &status) != 0) {
        outcome_ = Outcome::missing;
    } else if (!S_ISREG(status.st_mode)) {
        outcome_ = Outcome::notRegular;
    } else {
        // Through the descriptor's own entry, which names the file itself and not a path:
        // the file opened for reading is the one checked, whatever the name leads to by now.
        fd_ = ::open(descriptorName(place).c_str(), kReading);
        if (fd_ >= 0)
            keepIfRegular(fd_);
        else
            noteUnopened(hostFile);
    }
    ::close(place);
}

void ConfinedFile::keepIfRegular(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        outcome_ = Outcome::opened;
        // Reads of a regular file go on as usual, also on a file system that would take the
        // flag for a request to fail them instead of waiting.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return;
    }
    outcome_ = Outcome::notRegular;
    ::close(fd);
    fd_ = -1;
}

void ConfinedFile::noteUnopened(const std::string& hostFile) {
    const int error = errno;
    struct stat status {};
    if (error == ENOENT || error == ENOTDIR) {
        // Nothing stands under the name, unless it is a link whose target is gone.
        if (::lstat(hostFile.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) readError_ = error;
    } else if (::stat(hostFile.c_str(), &status) != 0 || S_ISREG(status.st_mode)) {
        // What is found to be no regular file is none to read, as when it opens.
        readError_ = error;
    }
    // Readers of the outcome may still take the open's reason from errno.
    errno = error;
}

ConfinedFile::~ConfinedFile() {
    if (fd_ >= 0) ::close(fd_);
}

int ConfinedFile::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void OwnedDescriptor::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool OwnedDescriptor::close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

DescriptorReadBuffer::int_type DescriptorReadBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
        const ssize_t count = ::read(fd_.get(), buffer_, kBufferBytes);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) failed_ = true;
        if (count <= 0) return traits_type::eof();
        setg(buffer_, buffer_, buffer_ + count);
        return traits_type::to_int_type(*gptr());
    }
}

std::string hostPath(std::string_view path) {
    std::string mapped;
    if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':') {
        // Read on every call: tests and the entry set it at run time, and opens are rare.
        const char* root = std::getenv(kDriveRootVariable);
        if (root != nullptr) mapped = root;
        path.remove_prefix(2);
    }
    mapped.reserve(mapped.size() + path.size());
    for (const char c : path) mapped.push_back(c == '\\' ? '/' : c);
    return mapped;
}

} // namespace Karsto
