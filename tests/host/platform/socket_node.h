#pragma once
// A Unix-domain socket left bound at a path, for tests of what a load does where a socket
// stands under a file's name. The path may be longer than a socket address holds: the
// socket is bound through the /proc/self/fd link of its directory, which names it in that
// directory under its last part.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace Karsto::test {

// Binds a socket at the path and closes it, which leaves its node there; "" on success,
// else what failed and why.
inline std::string bindSocketNode(const std::filesystem::path& path) {
    const int directory = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return "opening '" + path.parent_path().string() + "': " + std::strerror(errno);
    const std::string shortPath = "/proc/self/fd/" + std::to_string(directory) + "/" + path.filename().string();
    std::string failed;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (shortPath.size() >= sizeof(address.sun_path)) {
        failed = "'" + shortPath + "' is too long for a socket's address";
    } else if (fd < 0) {
        failed = std::string("socket: ") + std::strerror(errno);
    } else {
        std::memcpy(address.sun_path, shortPath.c_str(), shortPath.size() + 1);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            failed = "binding '" + path.string() + "': " + std::strerror(errno);
    }
    if (fd >= 0) ::close(fd);
    ::close(directory);
    return failed;
}

} // namespace Karsto::test
