#pragma once
// A fresh directory for a test's Unix-domain sockets, removed with everything in it.
// A socket's path holds at most 107 bytes (sun_path, 108 with its terminating NUL), and
// $TMPDIR may be long (a CI job's or a sandbox's own directory): the directory goes into
// the temporary directory only while its path leaves room for the names the tests give
// below it, else into /tmp.

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Karsto::test {

class SocketDirectory {
public:
    // The longest path the directory may have: 107 bytes less the longest name the tests
    // put below it, the router's default place in a user's directory
    // ("/vordash-4294967295/vordash-vek.sock", 36 bytes), and a spare for the others.
    static constexpr std::size_t kLongestPath = 60;

    SocketDirectory() {
        std::string refusals;
        std::error_code unavailable;
        const std::filesystem::path temp = std::filesystem::temp_directory_path(unavailable);
        for (const std::filesystem::path& base : {unavailable ? std::filesystem::path() : temp,
                                                  std::filesystem::path("/tmp")}) {
            if (base.empty()) continue;
            // Absolute, since children running in other working directories get the paths.
            std::string pattern = std::filesystem::absolute(base / "vd-XXXXXX").string();
            if (pattern.size() > kLongestPath) {
                refusals += " '" + pattern + "' is longer than " + std::to_string(kLongestPath) + " bytes;";
            } else if (::mkdtemp(pattern.data()) == nullptr) {
                refusals += " '" + pattern + "': " + std::strerror(errno) + ";";
            } else {
                path_ = pattern;
                return;
            }
        }
        // Thrown, not just reported: a test must not go on to put its sockets at relative paths.
        throw std::runtime_error("no directory for sockets:" + refusals);
    }
    ~SocketDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    SocketDirectory(const SocketDirectory&) = delete;
    SocketDirectory& operator=(const SocketDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace Karsto::test
