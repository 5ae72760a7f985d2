#include "core/host_path.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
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

// The file the descriptor refers to, links resolved; empty when it cannot be told.
std::string realPlace(int fd) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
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
    // Not blocking: a FIFO without a writer must not hold the open (the reader refuses
    // anything but a regular file anyway), nor may a terminal become ours.
    fd_ = ::open(hostFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) return;
    outcome_ = Outcome::opened;
    if (root.empty()) return;
    char rootReal[PATH_MAX];
    const std::string place = realPlace(fd_);
    if (::realpath(root.c_str(), rootReal) == nullptr || place.empty() ||
        !within(std::filesystem::path(place), std::filesystem::path(rootReal))) {
        ::close(fd_);
        fd_ = -1;
        outcome_ = Outcome::outside;
    }
}

ConfinedFile::~ConfinedFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::string ConfinedFile::reopenName() const { return fd_ >= 0 ? "/proc/self/fd/" + std::to_string(fd_) : std::string(); }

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
